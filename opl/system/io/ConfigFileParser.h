#pragma once
// Reader of key=value text files (UTF-8): one entry per "key = value" line, "//" comment lines,
// no sections, quoting or escapes. What the keys mean is the caller's business.

#include <map>

#include "opl/errinfo/RetCode.h"
#include "opl/system/io/File.h"
#include "opl/types/Str.h"

namespace opl::system::io {

class CConfigFileParser {
public:
    // The caller opens the file, keeps it alive while parsing and closes it afterwards.
    explicit CConfigFileParser(CFile& file) : m_file(file) {}

    // On any failure map keeps what it held.
    RetCodeFull Load(std::multimap<CStrW, CStrW>& map);
    RetCodeFull ReadFile(CStrW& text);

    static RetCodeFull Parse(const CStrW& text, std::multimap<CStrW, CStrW>& map);
    static RetCodeFull ParseLine(CStrW line, std::multimap<CStrW, CStrW>& map);
    // CR LF and a lone CR become LF, in place.
    static void NormalizeEOL(CStrW& text);
    static const CStrW& CommentString();
    static const CStrW& Separator();

private:
    CFile& m_file;
};

} // namespace opl::system::io
