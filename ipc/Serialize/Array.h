#pragma once
// The reference-counted array of the remote interfaces, passed by smart pointer.

#include <stdexcept>
#include <vector>

#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"

namespace oipc {

template <typename T>
class CArrayT final : public opl::FObject, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // A new empty array; the receiving smart pointer holds the first reference.
    static CArrayT* CreateInstance() { return new CArrayT; }

    // New items are empty; items beyond count are destroyed.
    opl::RetCodeFull SetSize(int count)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CArrayT::SetSize", rc);
        try {
            if (count < 0) {
                throw std::length_error("negative array size");
            }
            m_Items.resize(static_cast<size_t>(count));
        }
        OPL_CATCH_TO_RETCODE(rc)
        return rc;
    }

    int GetSize() const { return static_cast<int>(m_Items.size()); }

    // No bounds check: callers stay below GetSize().
    T& operator[](int index) { return m_Items[static_cast<size_t>(index)]; }
    const T& operator[](int index) const { return m_Items[static_cast<size_t>(index)]; }

    OPL_IMPLEMENT_REFCOUNT(CArrayT)

private:
    CArrayT() = default;
    ~CArrayT() = default;

    std::vector<T> m_Items;
};

} // namespace oipc
