/*
 * Tests how CMacJreLoader finds a Java runtime by pointing OD_JAVA_HOME_TOOL at a shell script
 * that first writes its arguments to a file and then runs a body each test chooses, so the test
 * controls what the tool prints and how it ends. ConfWithVersion builds the configuration each
 * Load receives. Each test then checks the returned code, the arguments the tool got, a part of
 * the dumped result and, where it applies, what GetJniCreateJVM answers afterwards. Every case
 * within a test rewrites the same script and arguments file, and TearDown clears the variable
 * again.
 */
#include "JreStarter/src/JreLoader.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"
#include "platform/testing/InheritableDescriptors.h"

namespace {

namespace fs = std::filesystem;
using opl::CStrW;
using opl::RetCodeFull;
using opl::testing::CTempDir;
using opl::testing::Dump;
using opl::testing::Narrow;
using opl::testing::Wide;

// The OpenJDK 17 home that FindsCreateJavaVMInTheRuntime needs (it skips when libjvm.so is absent
// there); the SIGCHLD test has the tool print it.
const std::string kJdk = "/usr/lib/jvm/java-17-openjdk-amd64";

CJreConf ConfWithVersion(const std::string& version)
{
    CJreConf conf(CStrW(L"/"));
    JreCfgMap map{{CStrW(L"classPath"), CStrW(L"c")},
                  {CStrW(L"mainClass"), CStrW(L"M")},
                  {CStrW(L"JvmApiEncoding"), CStrW(L"UTF8")}};
    // With an empty version JreVersion is left out, and the cases expect the tool to receive no
    // arguments at all ("[]").
    if (!version.empty()) {
        map.emplace(CStrW(L"JreVersion"), Wide(version));
    }
    // EXPECT rather than ASSERT, since the helper returns a value; a failed parse is reported and
    // the configuration is returned all the same.
    EXPECT_EQ(conf.ProccessLoadedMap(map, nullptr), O_S_OK);
    return conf;
}

// A fake java_home that records its arguments and answers with the given shell lines.
class JreLoaderTest : public ::testing::Test {
protected:
    void UseTool(const std::string& body)
    {
        const std::string tool = m_dir.Path("java_home");
        // The printf runs before the body, so even "exit 1" or "kill -KILL $$" leaves the
        // arguments file: "-v 1.8" is recorded as "[-v][1.8]", and no arguments as "[]", because
        // printf prints its format once with %s empty.
        std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\nprintf '[%s]' \"$@\" > '" << m_dir.Path("args") << "'\n"
                                             << body << "\n";
        ::chmod(tool.c_str(), 0700);
        ::setenv("OD_JAVA_HOME_TOOL", tool.c_str(), 1);
    }
    // Cleared so that later tests in the process do not reach a script in a removed temporary
    // folder.
    void TearDown() override { ::unsetenv("OD_JAVA_HOME_TOOL"); }

    std::string ToolArgs() const
    {
        std::ifstream in(m_dir.Path("args"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Holds the script, its arguments file and the fake runtime folders; each fixture instance has
    // its own.
    CTempDir m_dir;
};

TEST_F(JreLoaderTest, ToolAnswersAndTheirResults)
{
    // An existing home with no library in it: Load reports 0, and the missing JNI_CreateJavaVM
    // only shows when the function is asked for.
    fs::create_directories(m_dir.Path("empty.jdk/Contents/Home"));
    struct Case {
        const char* name;
        std::string version;
        std::string body;
        std::string args;
        unsigned code;
        std::string info;
    };
    const Case cases[] = {
        {"no runtime", "", "exit 1", "", 0x1014, ""},
        {"killed tool", "", "kill -KILL $$", "", 0x1014, ""},
        {"version missing", "1.8", "exit 1", "[-v][1.8]", 0x100C, "JRE version 1.8 not found."},
        {"bundle missing", "", "echo /nowhere/x.jdk/Contents/Home", "", 0x100D,
         "Unable to load bundle: /nowhere/x.jdk"},
        {"plain home missing", "11", "printf /nowhere/jdk", "[-v][11]", 0x100D, "Unable to load bundle: /nowhere/jdk"},
        {"bundle without a runtime", "", "echo " + m_dir.Path("empty.jdk/Contents/Home"), "", 0,
         "Unable to find method in bundle: JNI_CreateJavaVM"},
        {"legacy", "", "echo /System/Library/Java/Home", "", 0x1001, "Cannot load dynamic library"},
    };
    // A fresh loader per case, so no state from one tool answer carries into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseTool(c.body);
        CMacJreLoader loader;
        RetCodeFull rc = loader.Load(ConfWithVersion(c.version));
        EXPECT_EQ(rc.Num().Value(), c.code) << Dump(rc);
        // The tool rewrites the arguments file on every run, so this compares only this case's
        // call.
        EXPECT_EQ(ToolArgs(), c.args.empty() ? "[]" : c.args);
        // For a Load that reported 0 the loader still holds no create function; rc is replaced by
        // GetJniCreateJVM's result, and the info check below searches that dump.
        if (c.code == 0) {
            JniCreateJavaVMFn create = nullptr;
            rc = loader.GetJniCreateJVM(create);
            EXPECT_EQ(rc, O_E_UNEXPECTED_STATE);
        }
        if (!c.info.empty()) {
            EXPECT_NE(Dump(rc).find(c.info), std::string::npos) << Dump(rc);
        }
    }
}

TEST_F(JreLoaderTest, MissingVersionCarriesTheAlertText)
{
    UseTool("exit 1");
    CMacJreLoader loader;
    // "%s" checks that the version goes into ErrMsg as plain text and is never used as a format:
    // it stays literal in the message.
    RetCodeFull rc = loader.Load(ConfWithVersion("9 %s"));
    EXPECT_EQ(Narrow(rc.GetHeader(CStrW(L"ErrMsg"))), "Requested JRE version 9 %s not found.");
}

// While SIGCHLD is ignored the system reaps the tool, and the wait for it fails with ECHILD: the
// failure says so, rather than passing for a system without a runtime (which shows no alert).
TEST_F(JreLoaderTest, AStatusTheSystemTookNamesItsCause)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    // The previous action is kept so it can be put back right after Load, before any expectation
    // runs.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    UseTool("echo " + kJdk);
    CMacJreLoader loader;
    RetCodeFull rc = loader.Load(ConfWithVersion(""));
    ::sigaction(SIGCHLD, &before, nullptr);
    EXPECT_TRUE(rc.Failed());
    // Losing the tool's status must not be reported as a cancelled start.
    EXPECT_NE(rc, O_E_CANCELLED);
    EXPECT_NE(Dump(rc).find("was lost: the system reaped it, as it does while SIGCHLD is ignored"), std::string::npos)
        << Dump(rc);
}

TEST_F(JreLoaderTest, LegacyHomeHandsOverTheVersion)
{
    ::unsetenv("JAVA_JVM_VERSION");
    UseTool("echo /System/Library/Java/Home");
    CMacJreLoader unversioned;
    // The result is not checked: the "legacy" case shows this home fails with 0x1001; only the
    // exported variable matters here.
    unversioned.Load(ConfWithVersion(""));
    EXPECT_EQ(std::getenv("JAVA_JVM_VERSION"), nullptr);
    CMacJreLoader versioned;
    versioned.Load(ConfWithVersion("1.6"));
    ASSERT_NE(std::getenv("JAVA_JVM_VERSION"), nullptr);
    EXPECT_STREQ(std::getenv("JAVA_JVM_VERSION"), "1.6");
    ::unsetenv("JAVA_JVM_VERSION");
}

// The launcher's own files and sockets, open without close-on-exec (the JVM's, when a client
// starts it again), stay out of java_home: it lists what it got, its standard three only.
TEST_F(JreLoaderTest, ToolGetsOnlyTheStandardDescriptors)
{
    // Held for the whole test, so that descriptors without close-on-exec are open while the tool
    // is started.
    const platform::testsupport::CInheritableDescriptors held;
    ASSERT_TRUE(held.Held());
    // What the tool has, as ls (which opens the folder it lists as 3) inherits it.
    UseTool("ls /proc/self/fd > '" + m_dir.Path("fds") + "'\necho /nowhere/jdk");
    CMacJreLoader loader;
    // The same 0x100D as "plain home missing": the tool still ran and wrote its list before the
    // load failed.
    EXPECT_EQ(loader.Load(ConfWithVersion("")).Num().Value(), 0x100Du);
    std::ifstream in(m_dir.Path("fds"));
    const std::string listed(std::istreambuf_iterator<char>(in), {});
    // 3 is the folder ls itself opens, so this list means exactly the standard 0, 1 and 2 were
    // inherited.
    EXPECT_EQ(listed, "0\n1\n2\n3\n") << "java_home got more than its standard descriptors";
}

TEST_F(JreLoaderTest, FindsCreateJavaVMInTheRuntime)
{
    if (!fs::exists(kJdk + "/lib/server/libjvm.so")) {
        GTEST_SKIP() << "no OpenJDK 17 under " << kJdk;
    }
    fs::create_directories(m_dir.Path("x.jdk/Contents"));
    // A bundle layout whose Contents/Home links to the real JDK, so both the bundle form and the
    // plain home are tried against the same runtime.
    fs::create_directory_symlink(kJdk, m_dir.Path("x.jdk/Contents/Home"));
    for (const std::string& home : {m_dir.Path("x.jdk/Contents/Home"), kJdk}) {
        SCOPED_TRACE(home);
        UseTool("echo '" + home + "'");
        CMacJreLoader loader;
        ASSERT_EQ(loader.Load(ConfWithVersion("")), O_S_OK);
        JniCreateJavaVMFn create = nullptr;
        RetCodeFull rc = loader.GetJniCreateJVM(create);
        EXPECT_EQ(rc, O_S_OK) << Dump(rc);
        EXPECT_NE(create, nullptr);
    }
    // Legacy is decided by the path starting with /System; a later component named System does not
    // count.
    EXPECT_TRUE(CMacJreLoader::IsJrePathLegacy(CStrW(L"/System/x")));
    EXPECT_FALSE(CMacJreLoader::IsJrePathLegacy(CStrW(L"/opt/System")));
    // A loader that never loaded has no function to give and answers O_E_UNEXPECTED_STATE.
    CMacJreLoader fresh;
    JniCreateJavaVMFn create = nullptr;
    EXPECT_EQ(fresh.GetJniCreateJVM(create), O_E_UNEXPECTED_STATE);
}

} // namespace
