#pragma once

// Fixtures of the translation tests: a temporary folder with language files, and readable
// forms of library strings and results.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "opl/encode/StrConv.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace i18n_test {

inline std::wstring Wide(const opl::CStrW& text)
{
    return std::wstring(text.Get(), text.Length());
}

inline opl::CStrW Str(const std::wstring& text)
{
    return opl::CStrW(text.data(), text.size());
}

inline opl::CStrW PathW(const std::string& utf8)
{
    opl::CStrW wide;
    opl::CStrConv::Utf8ToUtfW(opl::CStrA(utf8.data(), utf8.size()), wide).ThrowIfFailed();
    return wide;
}

inline std::wstring DumpOf(const opl::RetCodeFull& rc)
{
    return rc.Dump();
}

// True when the result's dump holds the text as one whole info line.
inline bool HasLine(const opl::RetCodeFull& rc, const std::wstring& line)
{
    const std::wstring dump = DumpOf(rc);
    for (std::size_t at = dump.find(line); at != std::wstring::npos; at = dump.find(line, at + 1)) {
        const bool starts = at == 0 || dump[at - 1] == L'\n' || dump[at - 1] == L' ';
        const std::size_t end = at + line.size();
        if (starts && (end == dump.size() || dump[end] == L'\n'))
            return true;
    }
    return false;
}

class CLangDir {
public:
    CLangDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "i18n-test-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
    }
    ~CLangDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CLangDir(const CLangDir&) = delete;
    CLangDir& operator=(const CLangDir&) = delete;

    std::string Path(const std::string& name) const { return m_path + "/" + name; }

    // Writes the bytes to the file below the folder, creating its folders.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string m_path;
};

// The eight files of one load: the four base files and their "_en" variants.
struct CLangSet {
    std::string master = "strings.properties";
    std::string masterEn = "strings_en.properties";
    std::string platform = "platform/strings.properties";
    std::string platformEn = "platform/strings_en.properties";
    std::string edition = "edition/strings.properties";
    std::string editionEn = "edition/strings_en.properties";
    std::string editionPlatform = "edition/platform/strings.properties";
    std::string editionPlatformEn = "edition/platform/strings_en.properties";

    // Every file present and empty.
    void WriteEmpty(const CLangDir& dir) const
    {
        for (const std::string* name :
             {&master, &masterEn, &platform, &platformEn, &edition, &editionEn, &editionPlatform, &editionPlatformEn})
            dir.Write(*name, "");
    }
};

} // namespace i18n_test
