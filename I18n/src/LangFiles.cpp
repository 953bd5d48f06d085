// Reading the language files into a translator's string table, and looking strings up.
#include <cstdint>
#include <cwchar>

#include "I18n/src/I18nImpl.h"
#include "I18n/src/I18nLog.h"
#include "opl/encode/StrConv.h"
#include "opl/system/io/File.h"
#include "opl/system/ipc/AutoLock.h"

namespace I18n {

OPL_LOG_NAMESPACE_AUTOREGISTER()

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;

const wchar_t* const CI18nImpl::kStrIdPrefix = L"_";
const wchar_t* const CI18nImpl::kStrIdPostfix = L"_";
const wchar_t* const CI18nImpl::kArgumentIdPrefix = L"{";
const wchar_t* const CI18nImpl::kArgumentIdPostfix = L"}";
const std::size_t CI18nImpl::kStrIdPrefixLen = std::wcslen(CI18nImpl::kStrIdPrefix);
const std::size_t CI18nImpl::kStrIdPostfixLen = std::wcslen(CI18nImpl::kStrIdPostfix);
const std::size_t CI18nImpl::kArgumentIdPrefixLen = std::wcslen(CI18nImpl::kArgumentIdPrefix);
const std::size_t CI18nImpl::kArgumentIdPosfixLen = std::wcslen(CI18nImpl::kArgumentIdPostfix);

namespace {

const wchar_t kIdSeparator = L'=';
const wchar_t kValueBlanks[] = L" \t\n\r";
// Reads past the size the file had when opened come in pieces of this many bytes.
const std::size_t kReadPieceBytes = 64 * 1024;

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// The four characters of an escape as a number: leading blanks skipped, then the leading hex
// digits; 0 when there is none.
unsigned EscapeValue(const wchar_t* four)
{
    std::size_t i = 0;
    while (i < 4 && IsBlank(four[i]))
        ++i;
    unsigned value = 0;
    for (; i < 4; ++i) {
        const int digit = HexDigit(four[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool IsHighSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// One pass over the text, in place: an escape never makes it longer. A decoded backslash is
// held back, since with a following "u" and four characters it opens another escape
// ('\u005Cu0041' is 'A'). A high surrogate escape directly followed by a low one gives their
// character; a lone surrogate gives U+FFFD, as no wide text may hold one.
void DecodeEscapes(CStrW& text)
{
    wchar_t* s = text.Get();
    const std::size_t n = text.Length();
    std::size_t o = 0;
    std::size_t i = 0;
    bool held = false;
    for (;;) {
        const std::size_t u = held ? i : i + 1;
        const bool backslash = held || (i < n && s[i] == L'\\');
        if (backslash && u < n && s[u] == L'u' && n - (u + 1) >= 4) {
            unsigned value = EscapeValue(s + u + 1);
            i = u + 5;
            held = false;
            if (IsHighSurrogate(value) && n - i >= 6 && s[i] == L'\\' && s[i + 1] == L'u') {
                const unsigned low = EscapeValue(s + i + 2);
                if (IsLowSurrogate(low)) {
                    value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            if (IsHighSurrogate(value) || IsLowSurrogate(value))
                value = 0xFFFD;
            if (value == L'\\')
                held = true;
            else
                s[o++] = static_cast<wchar_t>(value);
            continue;
        }
        if (held) {
            s[o++] = L'\\';
            held = false;
            continue;
        }
        if (i >= n)
            break;
        s[o++] = s[i++];
    }
    text.Resize(o);
}

} // namespace

CI18nImpl::CI18nImpl() = default;

CI18nImpl::~CI18nImpl()
{
    Clear();
    AttachFilter(nullptr);
}

RetCodeFull CI18nImpl::LoadLangFiles(const CStrW& master, const CStrW& platformMaster, const CStrW& edition,
                                     const CStrW& platformEdition, const CStrW& language, bool failIfEditionNotPresent)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(
        "CI18nImpl::LoadLangFiles [opl::RetCode(CI18nImpl::*PFN)(const opl::CStrW&, const opl::CStrW&, const "
        "opl::CStrW&, const opl::CStrW&, const opl::CStrW&, bool)]",
        rc);
    try {
        CLangStrings strings;
        rc = LoadResFile(master, language, strings);
        if (rc.Succeeded())
            rc = LoadResFile(platformMaster, language, strings);
        for (const CStrW* path : {&edition, &platformEdition}) {
            if (rc.Failed())
                break;
            rc = LoadResFile(*path, language, strings);
            if (rc.Failed() && !failIfEditionNotPresent)
                rc.Resume();
        }
        if (rc.Succeeded())
            rc = AddStringsToGlobalMemory(strings);
        if (rc.Succeeded()) {
            opl::CAutoLock lock(m_mutex);
            m_masterPath = master;
            m_editionPath = edition;
            m_language = language;
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

RetCodeFull CI18nImpl::LoadResFile(const CStrW& path, const CStrW& language, CLangStrings& strings)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::LoadResFile", rc);
    rc = LoadLangFileToMap(path, strings);
    if (rc.Succeeded()) {
        CStrW variant(path);
        CompoundLangFileName(variant, language);
        rc = LoadLangFileToMap(variant, strings);
    }
    return rc;
}

RetCodeFull CI18nImpl::LoadLangFileToMap(const CStrW& path, CLangStrings& strings)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::LoadLangFileToMap", rc);
    opl::system::io::CFile file;
    // Read only, with the exclusive lock; a FIFO or a device is refused, never waited on.
    rc = file.OpenPlaced(path, 1, 0);
    if (rc.Failed()) {
        rc.AddInfoW(L"Can't load file %ls", path.Get());
        return rc;
    }
    // The buffer is sized by the file, not by the cap; a file that grows meanwhile is read on.
    const long long size = file.GetSize();
    std::size_t expected = size < 0 ? kReadPieceBytes : static_cast<std::size_t>(size);
    if (expected > kMaxLangFileBytes)
        expected = kMaxLangFileBytes;
    CStrA bytes;
    bytes.GetBlob().EnsureCapacityB(expected + kReadPieceBytes < kMaxLangFileBytes ? expected + kReadPieceBytes
                                                                                   : kMaxLangFileBytes);
    std::size_t total = 0;
    while (total < kMaxLangFileBytes) {
        std::size_t piece = total < expected ? expected - total : kReadPieceBytes;
        if (piece > kMaxLangFileBytes - total)
            piece = kMaxLangFileBytes - total;
        rc = file.Read(bytes.GetBlob(), total, piece);
        if (rc.Failed())
            return rc;
        const std::size_t now = bytes.GetBlob().DataSizeB();
        if (rc == O_S_EOF || now == total)
            break;
        total = now;
    }
    rc.Resume();
    file.Close();
    rc = AddLangText(bytes, strings);
    return rc;
}

RetCodeFull CI18nImpl::AddLangText(const CStrA& bytes, CLangStrings& strings)
{
    CStrW text;
    RetCodeFull rc = ConvertToUTF16(bytes, text);
    if (rc.Succeeded())
        AddLinesToMap(text, strings);
    return rc;
}

// Lines end at LF alone; a NUL is an ordinary character. The key is everything before the
// first "=", as written; the value the rest, trimmed of blanks, tabs and line ends.
void CI18nImpl::AddLinesToMap(const CStrW& text, CLangStrings& strings)
{
    const wchar_t* s = text.Get();
    const std::size_t n = text.Length();
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && s[end] != L'\n')
            ++end;
        std::size_t eq = start;
        while (eq < end && s[eq] != kIdSeparator)
            ++eq;
        if (eq < end) {
            CStrW value(s + eq + 1, end - eq - 1);
            value.Trim(kValueBlanks);
            strings[MD5CodeOf(s + start, eq - start)] <<= value;
        }
        start = end + 1;
    }
}

void CI18nImpl::CompoundLangFileName(CStrW& fileName, const CStrW& language)
{
    CStrW suffix(kStrIdPrefix);
    suffix.Append(language);
    const wchar_t* name = fileName.Get();
    for (std::size_t i = fileName.Length(); i > 1;) {
        --i;
        if (name[i] == L'.') {
            fileName.Insert(i, suffix.Get(), suffix.Length());
            return;
        }
    }
    fileName.Append(suffix);
}

RetCodeFull CI18nImpl::ConvertToUTF16(const CStrA& text, CStrW& out)
{
    RetCodeFull rc = opl::CStrConv::Utf8ToUtfW(text, out);
    if (rc.Succeeded())
        DecodeEscapes(out);
    return rc;
}

std::size_t CI18nImpl::ComputeGlobalMemorySize(const CLangStrings& strings)
{
    std::size_t size = 0;
    for (const auto& entry : strings)
        size += entry.second.Length() * sizeof(wchar_t) + kRecordHeaderBytes;
    return size;
}

// The new block and map are built aside and swapped in under one hold of the mutex, so a
// lookup sees the old table or the new one, and a failure leaves the old one.
RetCodeFull CI18nImpl::AddStringsToGlobalMemory(const CLangStrings& strings)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::AddStringsToGlobalMemory", rc);
    try {
        const std::size_t size = ComputeGlobalMemorySize(strings);
        std::unique_ptr<unsigned char[]> block(new unsigned char[size != 0 ? size : 1]);
        std::unordered_map<MD5Code, StringGlobalMemDescriptor, MD5Hasher> lookup;
        lookup.reserve(strings.size());
        std::size_t used = 0;
        for (const auto& [code, value] : strings) {
            const std::uint64_t length = value.Length() * sizeof(wchar_t);
            if (kRecordHeaderBytes + length > size - used) {
                rc.Set(O_E_INSUFFICIENT_BUFFER).AddInfo("There is not enough space in global memory");
                continue;
            }
            unsigned char* record = block.get() + used;
            std::memcpy(record, code.bytes, sizeof code.bytes);
            std::memcpy(record + sizeof code.bytes, &length, sizeof length);
            if (length != 0)
                std::memcpy(record + kRecordHeaderBytes, value.Get(), length);
            lookup[code] = {reinterpret_cast<const wchar_t*>(record + kRecordHeaderBytes), length};
            used += kRecordHeaderBytes + length;
        }
        opl::CAutoLock lock(m_mutex);
        if (m_globalMemory != nullptr)
            Clear();
        m_globalMemory = std::move(block);
        m_globalMemorySize = size;
        m_lookup.swap(lookup);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

RetCodeFull CI18nImpl::GetString(const CStrW& id, CStrW& out)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::GetString", rc);
    switch (FindString(id.Get(), id.Length(), out)) {
    case ELookup::NoTable:
        rc.Set(O_E_NOT_FOUND).AddInfo("I18 not initialized");
        break;
    case ELookup::NotFound:
        out.Empty();
        rc.Set(O_E_NOT_FOUND).AddInfo("String not found");
        break;
    case ELookup::Found:
        break;
    }
    return rc;
}

// `out` receives the string when it is found and is not touched otherwise; the id may lie in it.
CI18nImpl::ELookup CI18nImpl::FindString(const wchar_t* id, std::size_t length, CStrW& out)
{
    const MD5Code code = MD5CodeOf(id, length);
    opl::CAutoLock lock(m_mutex);
    if (m_globalMemory == nullptr)
        return ELookup::NoTable;
    const auto found = m_lookup.find(code);
    if (found == m_lookup.end() || found->second.text == nullptr)
        return ELookup::NotFound;
    out.Set(found->second.text, found->second.byteLength / sizeof(wchar_t));
    return ELookup::Found;
}

void CI18nImpl::Clear()
{
    opl::CAutoLock lock(m_mutex);
    m_globalMemory.reset();
    m_globalMemorySize = 0;
    m_lookup.clear();
    m_masterPath.Empty();
    m_editionPath.Empty();
}

std::vector<unsigned char> CI18nImpl::SnapshotGlobalMemory()
{
    opl::CAutoLock lock(m_mutex);
    if (m_globalMemory == nullptr)
        return {};
    return std::vector<unsigned char>(m_globalMemory.get(), m_globalMemory.get() + m_globalMemorySize);
}

} // namespace I18n
