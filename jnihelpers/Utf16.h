#pragma once
// The UTF-16 parts of the base library's conversion framework, for Java strings: a source of
// jchar units, their decoder and the encoder into jchar units.

#include <jni.h>

#include <cstddef>

#include "opl/encode/Utf.h"

namespace jnih::utf16 {

// The units of a Java string as JNI hands them out.
struct SUnits
{
    const jchar* data = nullptr;
    std::size_t length = 0;
};

class CSourceJchar
{
public:
    using TSrcStr = SUnits;
    using TUnit = jchar;
    static constexpr unsigned long kUnitBytes = sizeof(jchar);

    void SetSource(const SUnits& source) noexcept
    {
        m_pCur = source.data;
        m_pEnd = source.data + source.length;
    }
    int Get() noexcept { return m_pCur == m_pEnd ? static_cast<int>(opl::utf::kEndOfSource) : *m_pCur++; }

    static const char* stSourceName() noexcept { return "CSourceJchar"; }
    static const char* stSourceSwap() noexcept { return "No"; }

private:
    const jchar* m_pCur = nullptr;
    const jchar* m_pEnd = nullptr;
};

// A surrogate pair is one code point; a lone low surrogate, or a high one followed by any
// other unit (consumed with it), is illegal input; a high one at the end is incomplete.
template <class Src>
class CDecodeUtf16T : public Src
{
public:
    int Get() noexcept
    {
        const int unit = Src::Get();
        if (unit < 0xD800 || unit >= 0xE000)
            return unit; // also the end of the source
        if (unit >= 0xDC00)
            return opl::utf::kIllegalInput;
        const int low = Src::Get();
        if (low == opl::utf::kEndOfSource)
            return opl::utf::kIncompleteInput;
        if (low < 0xDC00 || low > 0xDFFF)
            return opl::utf::kIllegalInput;
        return 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF);
    }

    static const char* stDecoder() noexcept { return "CDecodeUtf16T"; }
};

// Code points below 0x10000 are one unit (surrogate values pass unchanged), up to 0x10FFFF a
// pair; anything above is illegal input.
template <class Dst>
class CEncodeUtf16T : public Dst
{
public:
    template <class D2>
    using TRebindT = CEncodeUtf16T<typename Dst::template TRebindT<D2>>;

    int Put(int cp)
    {
        if (cp < 0 || cp >= 0x110000)
            return opl::utf::kIllegalInput;
        if (cp < 0x10000)
            return Dst::Put(cp);
        const int v = cp - 0x10000;
        const int result = Dst::Put(0xD800 | (v >> 10));
        return result != 0 ? result : Dst::Put(0xDC00 | (v & 0x3FF));
    }

    static const char* stEncoder() noexcept { return "CEncodeUtf16T"; }
};

} // namespace jnih::utf16
