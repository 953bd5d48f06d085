/*
 * Loads a key=value file from an already open CFile. ReadFile reads up to the file's size as UTF-8
 * and converts it to wide text. Parse normalizes line ends, clears the map and hands each line to
 * ParseLine. ParseLine skips blank lines, comment lines and lines without a separator, and stores
 * the rest; since the map is a multimap, repeated keys keep every value.
 */
#include "opl/system/io/ConfigFileParser.h"

#include "opl/encode/StrConv.h"

namespace opl::system::io {

RetCodeFull CConfigFileParser::Load(std::multimap<CStrW, CStrW>& map)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CConfigFileParser::Load", rc);
    // An unopened file is refused before any read.
    if (!m_file.IsOpen()) {
        rc = O_E_NOT_OPEN;
        rc.AddInfo("File must be opened.");
        return rc;
    }
    CStrW text;
    rc = ReadFile(text);
    if (rc.Failed()) {
        return rc;
    }
    rc = Parse(text, map);
    return rc;
}

// Reads until the file's size is in or the end comes: one read may return less.
RetCodeFull CConfigFileParser::ReadFile(CStrW& text)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CConfigFileParser::ReadFile", rc);
    long long size = m_file.GetSize();
    if (size < 0) {
        rc = O_E_FAILURE;
        rc.AddInfo("the size of the file is unknown");
        return rc;
    }
    const size_t maxBytes = static_cast<size_t>(size);
    CStrA narrow;
    CBaseBlob& blob = narrow.GetBlob();
    // Each read asks only for the rest of the size taken at the start, from the bytes already
    // held. A short read is continued, and bytes added to the file later are not read.
    while (blob.DataSizeB() < maxBytes) {
        size_t have = blob.DataSizeB();
        rc = m_file.Read(blob, have, maxBytes - have);
        if (rc.Failed()) {
            return rc;
        }
        if (rc == O_S_EOF) {
            break;
        }
    }
    rc = CStrConv::Utf8ToUtfW(narrow, text);
    return rc;
}

void CConfigFileParser::NormalizeEOL(CStrW& text)
{
    const wchar_t* in = text.Get();
    const size_t length = text.Length();
    size_t at = 0;
    // Text without a CR is left as it is, without a copy.
    while (at < length && in[at] != L'\r') {
        ++at;
    }
    if (at == length) {
        return;
    }
    CStrW out(in, at);
    for (; at < length; ++at) {
        if (in[at] != L'\r') {
            out.Append(in[at]);
        } else if (at + 1 >= length || in[at + 1] != L'\n') {
            out.Append(L'\n');
        }
    }
    text <<= out;
}

RetCodeFull CConfigFileParser::Parse(const CStrW& text, std::multimap<CStrW, CStrW>& map)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CConfigFileParser::Parse", rc);
    // The input is const, so normalizing works on a copy.
    CStrW copy(text);
    NormalizeEOL(copy);
    map.clear();
    const wchar_t* chars = copy.Get();
    const size_t length = copy.Length();
    size_t start = 0;
    bool more = true;
    // Empty text still gives one empty line, and a trailing LF gives a final empty line; ParseLine
    // skips both.
    while (more && rc.Succeeded()) {
        size_t end = start;
        while (end < length && chars[end] != L'\n') {
            ++end;
        }
        rc = ParseLine(CStrW(chars + start, end - start), map);
        more = end < length;
        start = end + 1;
    }
    return rc;
}

RetCodeFull CConfigFileParser::ParseLine(CStrW line, std::multimap<CStrW, CStrW>& map)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CConfigFileParser::ParseLine", rc);
    line.Trim(L" ");
    const CStrW& comment = CommentString();
    // Only spaces are trimmed, so a line holding tabs is not blank, and a comment must start with
    // "//" after those spaces.
    if (line.IsEmpty() || (line.Length() >= comment.Length() && line.SubStrIdx(0, comment.Length()) == comment)) {
        return rc;
    }
    // Only the first "=" splits the line, so " a = b=c " gives key "a" and value "b=c".
    long separator = line.Find(Separator().Get());
    if (separator < 0) {
        return rc;
    }
    CStrW key = line.SubStrIdx(0, static_cast<size_t>(separator));
    key.TrimRight(L" ");
    CStrW value = line.SubStrIdx(static_cast<size_t>(separator) + Separator().Length(), line.Length());
    value.TrimLeft(L" ");
    map.emplace(std::move(key), std::move(value));
    return rc;
}

const CStrW& CConfigFileParser::CommentString()
{
    // Built once on first call and shared by every parse.
    static const CStrW comment(L"//");
    return comment;
}

const CStrW& CConfigFileParser::Separator()
{
    static const CStrW separator(L"=");
    return separator;
}

} // namespace opl::system::io
