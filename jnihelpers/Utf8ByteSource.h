#pragma once
// The bytes of a UTF-8 text as the source of the base library's decoder (opl::utf::CDecodeUtf8T);
// a read can be set back, so that the byte that ends an ill-formed part starts the next one.

#include <cstddef>

#include "opl/encode/Utf.h"

namespace jnih {

class CUtf8ByteSource {
public:
    void SetSource(const unsigned char* bytes, std::size_t length) noexcept
    {
        m_pCur = bytes;
        m_pEnd = bytes + length;
    }
    int Get() noexcept { return m_pCur == m_pEnd ? static_cast<int>(opl::utf::kEndOfSource) : *m_pCur++; }
    bool AtEnd() const noexcept { return m_pCur == m_pEnd; }
    const unsigned char* Position() const noexcept { return m_pCur; }
    void SetPosition(const unsigned char* at) noexcept { m_pCur = at; }

private:
    const unsigned char* m_pCur = nullptr;
    const unsigned char* m_pEnd = nullptr;
};

} // namespace jnih
