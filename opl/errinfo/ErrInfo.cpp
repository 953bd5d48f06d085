/*
 * Implements the error-information classes. CPiErr and CSysErr each hold a number and build its
 * text on the first Msg after the number changes; CErrInfo combines both with free-form info lines
 * into the message and the dump. Setting a failed code fills in the general system error when none
 * is recorded, and a failing system number on a non-failed code raises O_E_FAILURE. Info lines are
 * stored as two spaces, the text and a newline, appended in place to one wide string.
 */
#include "opl/errinfo/ErrInfo.h"

#include <cstring>
#include <new>

#include "opl/encode/Utf.h"

namespace opl {

namespace {

// The indent and end of every info line: "  " + text + "\n".
constexpr std::size_t kLineFrame = 3;

// Counts the information objects still to fail on this thread; each failure that operator new
// takes from it lowers the count by one.
thread_local int tlFailingAllocations = 0;

} // namespace

// ---- CPiErr ----

CPiErr& CPiErr::operator=(const RetCodePi& code) noexcept
{
    m_code = code;
    m_text.Empty();
    return *this;
}

const ErrTable* CPiErr::ErrorLookup() const noexcept
{
    const ErrTable* row = ErrTable::stGet();
    // A linear walk that stops at the sentinel row, recognised by its null name, so the sentinel's
    // code is never matched.
    while (row->name != nullptr && row->code != m_code)
        ++row;
    return row->name != nullptr ? row : nullptr;
}

void CPiErr::SetErrorText() noexcept
{
    // An unknown code is shown signed in decimal and as four hex digits; for example, code 0x1234
    // gives <Opl error #4660 = 0x1234>.
    if (const ErrTable* row = ErrorLookup())
        m_text.Format(L"%hs: %hs", row->name, row->text);
    else
        m_text.Format(L"<Opl error #%hd = 0x%04hX>", static_cast<short>(m_code.Value()),
                      static_cast<unsigned short>(m_code.Value()));
}

const wchar_t* CPiErr::Msg() noexcept
{
    // Assignment empties the text, so it is rebuilt for the new number on first use.
    if (m_text.IsEmpty())
        SetErrorText();
    return m_text.Get();
}

void CPiErr::Reset() noexcept
{
    m_code = RetCodePi(0);
    m_text.Free();
}

// ---- CSysErr ----

CSysErr& CSysErr::operator=(std::int32_t num) noexcept
{
    m_num = num;
    m_text.Empty();
    return *this;
}

void CSysErr::SetErrorText() noexcept
{
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(m_num, buffer, sizeof(buffer));
    m_text.Format(L"%s", text);
}

const wchar_t* CSysErr::Msg() noexcept
{
    if (m_text.IsEmpty())
        SetErrorText();
    return m_text.Get();
}

void CSysErr::Reset() noexcept
{
    m_num = 0;
    m_text.Free();
}

// ---- CErrInfo ----

CErrInfo::~CErrInfo() = default;

void* CErrInfo::operator new(std::size_t size)
{
    if (tlFailingAllocations > 0) {
        --tlFailingAllocations;
        throw std::bad_alloc();
    }
    return CBaseNewDeleteImplT<CCrtAllocator>::operator new(size);
}

void CErrInfo::stFailAllocationsForTest(int count) noexcept
{
    tlFailingAllocations = count;
}

void CErrInfo::Set(const RetCodePi& code) noexcept
{
    m_pi = code;
    // A system number already recorded is kept; only a failure without one gets the general error
    // 14.
    if (m_pi.Failed() && m_sys.Num() == 0)
        m_sys.SetGeneralError();
}

void CErrInfo::SetSysErr(int num) noexcept
{
    m_sys = num;
    if (m_sys.Failed() && !m_pi.Failed())
        Set(O_E_FAILURE);
}

void CErrInfo::Resume() noexcept
{
    m_pi.Reset();
    m_sys.Reset();
    m_msg.Free();
    m_info.Free();
    m_dump.Free();
    m_unanswered = false;
}

const wchar_t* CErrInfo::Msg() noexcept
{
    m_msg.Empty();
    // Each line is added only for a nonzero number, so a success with no system error yields an
    // empty message.
    if (m_pi.Num().Value() != 0)
        m_msg.FormatAdd(L"PI: 0x%04hX - %ls\n", static_cast<unsigned short>(m_pi.Num().Value()), m_pi.Msg());
    if (m_sys.Num() != 0)
        m_msg.FormatAdd(L"SYS: %d - %ls\n", m_sys.Num(), m_sys.Msg());
    return m_msg.Get();
}

const wchar_t* CErrInfo::Dump() noexcept
{
    Msg();
    m_dump.Empty();
    m_dump.Append(m_msg);
    m_dump.Append(L"{\n");
    m_dump.Append(m_info);
    m_dump.Append(L"}\n");
    return m_dump.Get();
}

void CErrInfo::AddInfoLineW(const wchar_t* text, std::size_t length) noexcept
{
    // Grows the text by the line plus its frame and writes into the new tail; when the growth
    // fails the whole line is dropped.
    wchar_t* line = m_info.GetBlob().GrowData(static_cast<long>(length + kLineFrame));
    if (line == nullptr)
        return;
    line[0] = L' ';
    line[1] = L' ';
    std::memcpy(line + 2, text, length * sizeof(wchar_t));
    line[2 + length] = L'\n';
}

void CErrInfo::AppendLineA(const char* text, std::size_t length) noexcept
{
    // One character per byte at most; what the decoding saves is given back below.
    wchar_t* line = m_info.GetBlob().GrowData(static_cast<long>(length + kLineFrame));
    if (line == nullptr)
        return;
    line[0] = L' ';
    line[1] = L' ';
    // The narrow lines carry UTF-8; a byte that is not UTF-8 keeps its own value.
    std::size_t written = 2;
    utf::DecodeUtf8OrBytes(text, length, [&](int cp) noexcept {
        line[written++] = static_cast<wchar_t>(cp);
    });
    line[written++] = L'\n';
    // Gives back the slots the decoding did not use. For example, 4 bytes holding one two-byte
    // sequence and two ASCII bytes grow 7 slots, fill 2+2+1=5, and return 2.
    m_info.GetBlob().GrowData(-static_cast<long>(length + kLineFrame - written));
}

void CErrInfo::AddInfoLA(const char* format, va_list args) noexcept
{
    CStrANoThrow line;
    line.FormatArgs(format, args);
    AppendLineA(line.Get(), line.Length());
}

void CErrInfo::AddInfoLW(const wchar_t* format, va_list args) noexcept
{
    CStrWNoThrow line;
    line.FormatArgs(format, args);
    AddInfoLineW(line.Get(), line.Length());
}

} // namespace opl
