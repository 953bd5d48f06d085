/*
 * Implements the out-of-line parts of RetCodeFull: promoting a plain code word to a shared
 * CErrInfo, attaching system numbers, info and header lines, dumping, translating system numbers
 * to codes, and mapping caught exceptions to codes. The adding operations and Dump first call
 * AssureInfoObject, which carries the current plain code over into a new information object. When
 * that allocation fails, the word becomes the plain O_E_NOT_ENOUGH_MEMORY and the operation does
 * nothing further.
 */
#include "opl/errinfo/RetCode.h"

#include <cstdarg>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace opl {

namespace {

// Never written: all threads may hand it out at the same time.
const wchar_t stBuf[512] = L"<Not enough memory to dump error>";

} // namespace

bool RetCodeFull::AssureInfoObject() const noexcept
{
    if (HasInfoObject())
        return true;
    // Read before the word is replaced by the pointer, which overwrites the plain value.
    const RetCodePi code(m_word.GetValue());
    CErrInfo* info = nullptr;
    try {
        info = new CErrInfo;
    } catch (const std::bad_alloc&) {
        m_word.SetValue(O_E_NOT_ENOUGH_MEMORY.Value());
        return false;
    }
    m_word = info;
    info->Set(code);
    return true;
}

RetCodeFull& RetCodeFull::SetSysErr(int num) noexcept
{
    // Setting zero on a plain code changes nothing, so no object is allocated for it.
    if (num == 0 && !HasInfoObject())
        return *this;
    if (!AssureInfoObject())
        return *this;
    m_word->SetSysErr(num);
    return *this;
}

RetCodeFull& RetCodeFull::Resume() noexcept
{
    if (HasInfoObject())
        m_word->Resume();
    else
        m_word.SetValue(0);
    return *this;
}

RetCodeFull& RetCodeFull::AddInfo(const char* format, ...) noexcept
{
    if (!AssureInfoObject())
        return *this;
    va_list args;
    va_start(args, format);
    m_word->AddInfoLA(format, args);
    va_end(args);
    return *this;
}

RetCodeFull& RetCodeFull::AddInfoW(const wchar_t* format, ...) noexcept
{
    if (!AssureInfoObject())
        return *this;
    va_list args;
    va_start(args, format);
    m_word->AddInfoLW(format, args);
    va_end(args);
    return *this;
}

const wchar_t* RetCodeFull::Dump() const noexcept
{
    if (!AssureInfoObject())
        return stBuf;
    return m_word->Dump();
}

RetCodeFull& RetCodeFull::Translate(const CStaticVectorT<Sys2Pi>& table, const RetCodePi& defaultCode) noexcept
{
    const int sysNum = SysNum();
    // The first row with the current system number wins; a plain failed code reports SysNum 14, so
    // a row for 14 matches it.
    for (const Sys2Pi& row : table) {
        if (row.sysErr == sysNum)
            return Set(row.code);
    }
    return Set(defaultCode);
}

RetCodeFull& RetCodeFull::MarkUnanswered() noexcept
{
    if (Failed() && AssureInfoObject())
        m_word->MarkUnanswered();
    return *this;
}

void RetCodeFull::AddHeader(CStrW name, CStrW value) noexcept
{
    if (!AssureInfoObject())
        return;
    CStrWNoThrow line;
    line.Append(stHeaderPrefix());
    line.Append(name.Get());
    line.Append(stHeaderValueSeparator());
    line.Append(value.Get());
    // A line cut short by exhausted memory is dropped rather than stored half-built.
    if (line.Length() != 3 + name.Length() + value.Length())
        return;
    m_word->AddInfoLineW(line.Get(), line.Length());
}

CStrW RetCodeFull::GetHeader(CStrW name) const
{
    if (!HasInfoObject())
        return CStrW();
    // Only the start of an info line counts, so text inside an ordinary line cannot pose as a header.
    CStrW key(L"  ");
    key.Append(stHeaderPrefix());
    key.Append(name);
    key.Append(stHeaderValueSeparator());

    const CStrW info(m_word->GetInfo(), m_word->GetInfoLength());
    const wchar_t* text = info.Get();
    const std::size_t length = info.Length();
    const std::size_t keyLength = key.Length();
    std::size_t lineStart = 0;
    while (lineStart < length) {
        const wchar_t* lineEnd = std::wmemchr(text + lineStart, L'\n', length - lineStart);
        const std::size_t end = lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - text) : length;
        // Trace: with info lines "  Where: f" and "  $Retry: 5 " and name Retry, the first line is
        // skipped, the key "  $Retry: " matches the second, and "5" is returned after trimming.
        if (end - lineStart >= keyLength && std::wmemcmp(text + lineStart, key.Get(), keyLength) == 0) {
            CStrW result(text + lineStart + keyLength, end - lineStart - keyLength);
            result.Trim(L" \t");
            return result;
        }
        lineStart = end + 1;
    }
    return CStrW();
}

void SetRetCodeFromCurrentException(RetCodeFull& rc)
{
    try {
        // Rethrows the exception in flight so the handlers below can sort it by type; an exception
        // that none of them catches leaves this function.
        throw;
    } catch (const RetCodeFull& caught) {
        rc = caught;
    } catch (const std::bad_alloc&) {
        rc.Set(O_E_NOT_ENOUGH_MEMORY);
    } catch (const std::bad_exception&) {
        rc.Set(O_E_BAD_EXCEPTION);
    } catch (const std::bad_cast&) {
        rc.Set(O_E_BAD_CAST);
    } catch (const std::bad_typeid&) {
        rc.Set(O_E_BAD_TYPEID);
    } catch (const std::invalid_argument&) {
        rc.Set(O_E_INVALID_PARAMETER);
    } catch (const std::overflow_error&) {
        rc.Set(O_E_OVERFLOW_ERROR);
    } catch (const std::out_of_range&) {
        rc.Set(O_E_OUT_OF_RANGE);
    } catch (const std::length_error&) {
        rc.Set(O_E_LENGTH_ERROR);
    } catch (const std::exception&) {
        rc.Set(O_E_FAILURE);
    }
}

} // namespace opl
