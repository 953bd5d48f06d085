#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "opl/errinfo/RetCodePi.h"
#include "opl/system/alloc/Allocators.h"
#include "opl/system/alloc/NewDelete.h"
#include "opl/types/Str.h"

namespace opl {

// The code part of error information: the code and its text, built on first use.
class CPiErr {
public:
    RetCodePi Num() const noexcept { return m_code; }
    bool Failed() const noexcept { return m_code.Value() >= 0x1000; }
    CPiErr& operator=(const RetCodePi& code) noexcept;

    const wchar_t* Msg() noexcept;
    void SetErrorText() noexcept;
    // The table row of the code, or null when the code is not in the table.
    const ErrTable* ErrorLookup() const noexcept;
    void Reset() noexcept;

private:
    RetCodePi m_code;
    CStrWNoThrow m_text;
};

// The system part of error information: an errno value and its text, built on first use.
class CSysErr {
public:
    std::int32_t Num() const noexcept { return m_num; }
    bool Failed() const noexcept { return m_num != 0; }
    CSysErr& operator=(std::int32_t num) noexcept;

    const wchar_t* Msg() noexcept;
    void SetErrorText() noexcept;
    void SetGeneralError() noexcept { *this = GetGeneralError(); }
    // EFAULT: the number a failure carries when nobody recorded a system error.
    static std::int32_t GetGeneralError() noexcept { return 14; }
    void Reset() noexcept;

private:
    std::int32_t m_num = 0;
    CStrWNoThrow m_text;
};

// The shared information behind a failed result. Its texts sit on the non-throwing
// allocator: building them never throws, they only stay short when memory runs out. Only the count is thread-safe: copies
// of one result may be released on different threads, but the texts and codes belong to
// one thread at a time (a result handed to another thread is handed over, not shared).
class CErrInfo : public CBaseNewDeleteImplT<CCrtAllocator> {
public:
    CErrInfo() noexcept = default;
    CErrInfo(const CErrInfo&) = delete;
    CErrInfo& operator=(const CErrInfo&) = delete;
    virtual ~CErrInfo();

    long AddRef() noexcept { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    long Release() noexcept
    {
        const long count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
            delete this;
        return count;
    }

    void Set(const RetCodePi& code) noexcept;
    void SetSysErr(int num) noexcept;
    void Resume() noexcept;

    RetCodePi Num() const noexcept { return m_pi.Num(); }
    int SysNum() const noexcept { return m_sys.Num(); }
    bool PiFailed() const noexcept { return m_pi.Failed(); }
    bool SysFailed() const noexcept { return m_sys.Failed(); }
    void MarkUnanswered() noexcept { m_unanswered = true; }
    bool IsUnanswered() const noexcept { return m_unanswered; }

    const wchar_t* Msg() noexcept;
    const wchar_t* GetInfo() const noexcept { return m_info.Get(); }
    std::size_t GetInfoLength() const noexcept { return m_info.Length(); }
    const wchar_t* Dump() noexcept;

    void AddInfoLA(const char* format, va_list args) noexcept;
    void AddInfoLW(const wchar_t* format, va_list args) noexcept;
    // Appends one info line taken verbatim (no format characters are interpreted).
    void AddInfoLineW(const wchar_t* text, std::size_t length) noexcept;

    static std::int32_t GetGeneralError() noexcept { return CSysErr::GetGeneralError(); }

    // Plain heap memory; std::bad_alloc when none is left.
    static void* operator new(std::size_t size);
    // Test hook: the next `count` allocations of information objects on the calling
    // thread fail as if memory were exhausted.
    static void stFailAllocationsForTest(int count) noexcept;

private:
    void AppendLineA(const char* text, std::size_t length) noexcept;

    std::atomic<long> m_refCount{0};
    CPiErr m_pi;
    CSysErr m_sys;
    CStrWNoThrow m_msg;
    CStrWNoThrow m_info;
    CStrWNoThrow m_dump;
    bool m_unanswered = false;
};

} // namespace opl
