#pragma once

// Test helper: a shell-script stand-in for a helper program, placed first on PATH, that writes
// the arguments it received (one "[arg]" line each) to a file and exits with a chosen status.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::testsupport {

class StubProgram {
public:
    // body runs after the arguments are written; by default the program exits with `status`.
    StubProgram(const std::string& name, int status, const std::string& body = "")
    {
        char pattern[] = "/tmp/stubprog.XXXXXX";
        m_dir = ::mkdtemp(pattern);
        m_argsFile = m_dir + "/args";
        const std::string path = m_dir + "/" + name;
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << ": > '" << m_argsFile << "'\n"
               << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << m_argsFile << "'; done\n"
               << body << "\nexit " << status << "\n";
        script.close();
        ::chmod(path.c_str(), 0755);
        const char* old = std::getenv("PATH");
        m_oldPath = old != nullptr ? old : "";
        ::setenv("PATH", (m_dir + ":" + m_oldPath).c_str(), 1);
    }
    ~StubProgram()
    {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    StubProgram(const StubProgram&) = delete;
    StubProgram& operator=(const StubProgram&) = delete;

    // The "[arg]" lines of the last run; empty when the program did not run.
    std::string Arguments() const
    {
        std::ifstream file(m_argsFile);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_argsFile;
    std::string m_oldPath;
};

} // namespace platform::testsupport
