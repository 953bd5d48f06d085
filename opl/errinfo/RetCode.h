#pragma once

#include <cstdint>
#include <exception>

#include "opl/errinfo/ErrInfo.h"
#include "opl/errinfo/RetCodePi.h"
#include "opl/errinfo/StaticVector.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace opl {

// The result of nearly every function: one word that is either a plain code (below
// 0x10000) or a counted CErrInfo shared by all copies. Copying a failed result promotes
// it first, so the copy and the source see the same lines.
class RetCodeFull {
public:
    struct Sys2Pi {
        std::int32_t sysErr;
        RetCodePi code;
    };

    RetCodeFull() noexcept : m_word(static_cast<unsigned short>(0)) {}
    RetCodeFull(const RetCodePi& code) noexcept : m_word(static_cast<unsigned short>(code.Value())) {}
    RetCodeFull(const RetCodeFull& other) noexcept : m_word(PromotedWord(other)) {}
    ~RetCodeFull() = default;

    RetCodeFull& operator=(const RetCodeFull& other) noexcept
    {
        m_word = other.m_word;
        return *this;
    }

    RetCodeFull& Set(const RetCodePi& code) noexcept
    {
        if (HasInfoObject())
            m_word->Set(code);
        else
            m_word.SetValue(code.Value());
        return *this;
    }
    RetCodeFull& operator=(const RetCodePi& code) noexcept { return Set(code); }
    RetCodeFull& operator()(const RetCodePi& code) noexcept { return Set(code); }

    RetCodeFull& SetSysErr(int num) noexcept;
    RetCodeFull& operator=(int num) noexcept { return SetSysErr(num); }

    RetCodeFull& Resume() noexcept;

    RetCodePi Num() const noexcept { return HasInfoObject() ? m_word->Num() : RetCodePi(m_word.GetValue()); }
    int SysNum() const noexcept
    {
        if (HasInfoObject())
            return m_word->SysNum();
        return Failed() ? CErrInfo::GetGeneralError() : 0;
    }
    bool Succeeded() const noexcept { return Num().Value() < 0x1000; }
    bool Failed() const noexcept { return !Succeeded(); }

    bool operator==(const RetCodePi& code) const noexcept { return Num() == code; }
    bool operator!=(const RetCodePi& code) const noexcept { return Num() != code; }

    bool HasInfoObject() const noexcept { return m_word.IsValid(); }
    // Allowed on a const result: the word changes, what it means does not (except that
    // exhausted memory leaves the plain code O_E_NOT_ENOUGH_MEMORY).
    bool AssureInfoObject() const noexcept;

    RetCodeFull& AddInfo(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    RetCodeFull& AddInfoW(const wchar_t* format, ...) noexcept;

    // Valid until the next Dump() of the same information object or its destruction.
    const wchar_t* Dump() const noexcept;

    void ThrowIfFailed() const
    {
        if (Failed())
            throw RetCodeFull(*this);
    }

    // Sets the code from SysNum() through the table; the system number stays.
    RetCodeFull& Translate(const CStaticVectorT<Sys2Pi>& table, const RetCodePi& defaultCode) noexcept;

    // Set by a call path on a failure that came without any answer of the peer it called (the
    // connection was gone, or went during the call), for a retry rule further up. Only a failure
    // is marked; every copy shares the mark, the dump does not show it, Resume clears it.
    RetCodeFull& MarkUnanswered() noexcept;
    bool IsUnanswered() const noexcept { return Failed() && HasInfoObject() && m_word->IsUnanswered(); }

    void AddHeader(CStrW name, CStrW value) noexcept;
    CStrW GetHeader(CStrW name) const;

    static const wchar_t* stHeaderPrefix() noexcept { return L"$"; }
    static const wchar_t* stHeaderValueSeparator() noexcept { return L": "; }

private:
    static const CSimpleSmartPtrT<CErrInfo, CStdPtrValidatorT>& PromotedWord(const RetCodeFull& other) noexcept
    {
        if (other.Failed())
            other.AssureInfoObject();
        return other.m_word;
    }

    mutable CSimpleSmartPtrT<CErrInfo, CStdPtrValidatorT> m_word;
};

static_assert(sizeof(RetCodeFull) == sizeof(void*));

using RetCode = RetCodeFull;

// The call frame: declared right after a function's result variable, it stamps
// "Where: <name>" onto that variable when the function leaves with a failure.
class CErrorPolicyStackFuncNamesOnly {
public:
    // The function pointer only ties the frame to the function that opens it.
    template <class F>
    CErrorPolicyStackFuncNamesOnly(F /*function*/, const char* name, RetCodeFull& result) noexcept
        : m_name(name), m_result(&result)
    {
    }
    // For overloaded functions and lambdas, whose address cannot be named without a cast.
    CErrorPolicyStackFuncNamesOnly(const char* name, RetCodeFull& result) noexcept : m_name(name), m_result(&result) {}
    CErrorPolicyStackFuncNamesOnly(const CErrorPolicyStackFuncNamesOnly&) = delete;
    CErrorPolicyStackFuncNamesOnly& operator=(const CErrorPolicyStackFuncNamesOnly&) = delete;

    ~CErrorPolicyStackFuncNamesOnly()
    {
        if (m_result->Failed())
            m_result->AddInfo("Where: %s", m_name);
    }

    const char* operator()() const noexcept { return m_name; }

private:
    const char* m_name;
    RetCodeFull* m_result;
};

// Maps the exception being handled onto rc, in the boundary order: a thrown result is
// shared as it is, the standard exceptions get their codes, any other std::exception
// O_E_FAILURE. Call it only inside a handler of RetCodeFull or std::exception; any other
// exception is rethrown.
void SetRetCodeFromCurrentException(RetCodeFull& rc);

} // namespace opl

// The handlers of a component boundary: `try { ... } OPL_CATCH_TO_RETCODE(rc)`.
// Only results and standard exceptions are caught, so a thread's forced unwind passes.
#define OPL_CATCH_TO_RETCODE(rc)                                                                                       \
    catch (const ::opl::RetCodeFull& opl_caught_result)                                                                \
    {                                                                                                                  \
        (rc) = opl_caught_result;                                                                                      \
    }                                                                                                                  \
    catch (const ::std::exception&)                                                                                    \
    {                                                                                                                  \
        ::opl::SetRetCodeFromCurrentException(rc);                                                                     \
    }
