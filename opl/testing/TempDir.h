/*
 * CTempDir makes its directory with mkdtemp from an opl-io-XXXXXX pattern and hands out paths
 * inside it; Wide and Narrow convert test strings one character at a time to and from CStrW, and
 * Dump reads a return code's dump through them.
 */
#pragma once
// A fresh directory below the system's temporary directory, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace opl::testing {

class CTempDir {
public:
    CTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "opl-io-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        // A failed mkdtemp only records a nonfatal test failure, and m_path is still set from the
        // pattern.
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~CTempDir()
    {
        std::error_code ignored;
        // Gives the owner full rights on the top directory first, so a test that took them away
        // does not stop remove_all from emptying it.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// ASCII test paths only, so the plain widening is the UTF-8 conversion.
inline CStrW Wide(const std::string& text)
{
    CStrW wide;
    for (char c : text) {
        wide.Append(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

inline std::string Narrow(const CStrW& text)
{
    std::string narrow;
    for (size_t i = 0; i < text.Length(); ++i) {
        narrow += static_cast<char>(text.Get()[i]);
    }
    return narrow;
}

inline std::string Dump(const RetCodeFull& rc)
{
    return Narrow(CStrW(rc.Dump()));
}

} // namespace opl::testing
