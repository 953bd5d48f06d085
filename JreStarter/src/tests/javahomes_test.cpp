/*
 * Tests the Java-home search and RunCliCommand. Version matching and comparison are checked from
 * tables. FindsTheHighestMatchingHome builds fake homes in a temporary folder and checks both the
 * listing and the selection. The java_home program is run against the system's runtime folder only
 * when a runtime is installed there. Fake shell tools show that RunCliCommand passes arguments
 * unchanged and reports output, status and start errors.
 */
#include "JreStarter/src/linux/JavaHomes.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JreStarter/src/linux/MacSystemUtils.h"
#include "opl/testing/Fifo.h"
#include "opl/testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using opl::CStrA;
using opl::CStrW;
using opl::testing::CTempDir;
using opl::testing::Narrow;

// A home with a libjvm.so and a release file holding the given line (none when empty).
void MakeHome(const CTempDir& root, const std::string& name, const std::string& releaseLine, bool withJvm = true)
{
    // Every home gets lib/server, so only the presence of libjvm.so differs between homes. The
    // release line sits between two other lines, so the key must be found mid-file.
    fs::path home = fs::path(root.Path()) / name;
    fs::create_directories(home / "lib" / "server");
    if (withJvm) {
        std::ofstream(home / "lib" / "server" / "libjvm.so") << "x";
    }
    if (!releaseLine.empty()) {
        std::ofstream(home / "release") << "IMPLEMENTOR=\"X\"\n" << releaseLine << "\nOS_NAME=\"Linux\"\n";
    }
}

TEST(JavaHomesTest, VersionMatching)
{
    struct Case {
        const char* version;
        const char* request;
        bool matches;
    };
    // 170.1 against 17 checks the part-boundary rule. $(id) shows that a request is compared as
    // plain text. An empty request and a bare "+" match nothing.
    const Case cases[] = {
        {"17.0.21.1", "17", true},    {"17.0.21.1", "17.0", true},
        {"17", "17", true},           {"1.8.0_392", "1.8", true},
        {"1.8.0_392", "1.8.0", true}, {"1.8.0_392", "1.8.0_392", true},
        {"170.1", "17", false},       {"17.0.21.1", "1", false},
        {"11.0.2", "17", false},      {"17.0.21.1", "11+", true},
        {"1.8.0", "1.8+", true},      {"1.7.0", "1.8+", false},
        {"25.0.3", "17+", true},      {"17", "", false},
        {"17", "+", false},           {"17.0.21.1", "$(id)", false},
        {"17.0.1", "17.0.1+", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jrestarter::VersionMatches(c.version, c.request), c.matches) << c.version << " / " << c.request;
    }
    EXPECT_LT(jrestarter::CompareVersions("1.8.0_392", "17"), 0);
    EXPECT_LT(jrestarter::CompareVersions("17", "17.0.1"), 0);
    EXPECT_GT(jrestarter::CompareVersions("17.0.10", "17.0.9"), 0);
    // The separators are interchangeable: both 17.0.1 and 17_0-1 split into 17, 0, 1.
    EXPECT_EQ(jrestarter::CompareVersions("17.0.1", "17_0-1"), 0);
}

TEST(JavaHomesTest, FindsTheHighestMatchingHome)
{
    CTempDir root;
    MakeHome(root, "jdk-11", "JAVA_VERSION=\"11.0.2\"");
    MakeHome(root, "jdk-17", "JAVA_VERSION=\"17.0.21.1\"");
    MakeHome(root, "jdk-8", "JAVA_VERSION=\"1.8.0_392\"");
    // The next three homes must not be listed: one lacks libjvm.so, one has no release file, and
    // one has an empty JAVA_VERSION.
    MakeHome(root, "jdk-21-nojvm", "JAVA_VERSION=\"21\"", false);
    MakeHome(root, "jdk-22-norelease", "");
    MakeHome(root, "jdk-23-noversion", "JAVA_VERSION=");
    // A FIFO in place of the release file is no release file, and is not waited on.
    MakeHome(root, "jdk-24-fifo", "");
    ASSERT_TRUE(opl::testing::MakeFifo(root.Path("jdk-24-fifo/release")));
    // alias-17 links to jdk-17 and canonicalises to the same path, so it must not appear a second
    // time. The stray file is not a directory and is skipped.
    fs::create_directory_symlink(fs::path(root.Path()) / "jdk-17", fs::path(root.Path()) / "alias-17");
    std::ofstream(root.Path("stray-file")) << "x";
    // Expected paths are canonical, because the temporary folder itself may be reached through a
    // link.
    const std::string canonical = fs::canonical(root.Path()).string();

    std::vector<jrestarter::SJavaHome> homes;
    // The listing runs while nothing writes to the FIFO, so it must finish without blocking on it.
    ASSERT_TRUE(opl::testing::ReturnsWithoutAWriter({root.Path("jdk-24-fifo/release")}, [&] {
        homes = jrestarter::ListJavaHomes(root.Path());
    }));
    // Three homes remain, jdk-11, jdk-17 and jdk-8, in string order by path, so jdk-17 comes
    // second.
    ASSERT_EQ(homes.size(), 3u);
    EXPECT_EQ(homes[0].path, canonical + "/jdk-11");
    EXPECT_EQ(homes[1].version, "17.0.21.1");

    struct Case {
        std::optional<std::string> request;
        const char* home; // null: no match
    };
    const Case cases[] = {
        {std::nullopt, "jdk-17"}, {"17", "jdk-17"}, {"11", "jdk-11"}, {"1.8", "jdk-8"},
        {"1.8+", "jdk-17"},       {"21", nullptr},  {"9", nullptr},   {"11.0.2", "jdk-11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.value_or("(none)"));
        std::optional<jrestarter::SJavaHome> home = jrestarter::FindJavaHome(root.Path(), c.request);
        if (c.home == nullptr) {
            EXPECT_FALSE(home.has_value());
        } else {
            ASSERT_TRUE(home.has_value());
            EXPECT_EQ(home->path, canonical + "/" + c.home);
        }
    }
    // A missing root yields no home rather than an error.
    EXPECT_FALSE(jrestarter::FindJavaHome(root.Path("absent"), std::nullopt).has_value());
}

// Runs a program through RunCliCommand and narrows its decoded output back to bytes for
// comparison.
int RunTool(const std::vector<std::string>& argv, std::string* output, int* startError = nullptr)
{
    std::vector<CStrA> args;
    for (const std::string& arg : argv) {
        args.emplace_back(arg.c_str());
    }
    CStrW wide;
    int status = MacSystemUtils::RunCliCommand(args, output != nullptr ? &wide : nullptr, startError);
    if (output != nullptr) {
        *output = Narrow(wide);
    }
    return status;
}

TEST(JavaHomeProgramTest, AnswersForTheInstalledRuntime)
{
    const std::string jdk = "/usr/lib/jvm/java-17-openjdk-amd64";
    if (!fs::exists(jdk + "/lib/server/libjvm.so")) {
        GTEST_SKIP() << "no OpenJDK 17 under " << jdk;
    }
    std::string output;
    // Expected: status 0 with the canonical home and a line end; status 1 and an empty standard
    // output when nothing matches 0.1; status 2 for an unknown option.
    EXPECT_EQ(RunTool({JAVA_HOME_TOOL_PATH, "-v", "17"}, &output), 0);
    EXPECT_EQ(output, fs::canonical(jdk).string() + "\n");
    EXPECT_EQ(RunTool({JAVA_HOME_TOOL_PATH}, &output), 0);
    EXPECT_EQ(output.back(), '\n');
    EXPECT_TRUE(fs::exists(output.substr(0, output.size() - 1) + "/lib/server/libjvm.so")) << output;
    EXPECT_EQ(RunTool({JAVA_HOME_TOOL_PATH, "-v", "0.1"}, &output), 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(RunTool({JAVA_HOME_TOOL_PATH, "-x"}, nullptr), 2);
}

// Fake tools: the arguments must arrive as they were given, unseen by any shell.
TEST(RunCliCommandTest, ArgumentVectorOutputAndStatus)
{
    CTempDir dir;
    const std::string tool = dir.Path("tool");
    // The tool prints its arguments in brackets, prints text without a line end, exits with 3
    // after some output, kills itself, or writes 200000 bytes.
    std::ofstream(tool) << "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "  args) shift; printf '[%s]' \"$@\" ;;\n"
                           "  bare) printf '/no/line/end' ;;\n"
                           "  fail) printf 'partial'; exit 3 ;;\n"
                           "  signal) kill -KILL $$ ;;\n"
                           "  big) head -c 200000 /dev/zero | tr '\\0' 'a' ;;\n"
                           "esac\n";
    ::chmod(tool.c_str(), 0700);

    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string output;
        int startError = 0;
    };
    // The ";", "$(id)" and the blank each survive inside single arguments, and the owned file is
    // never created. A death by signal gives -1 with start error 0, a missing program gives
    // ENOENT, and a folder gives EACCES.
    const Case cases[] = {
        {{tool, "args", "-v", "1.8; touch " + dir.Path("owned"), "$(id)", "a b"},
         0,
         "[-v][1.8; touch " + dir.Path("owned") + "][$(id)][a b]"},
        {{tool, "bare"}, 0, "/no/line/end"},
        {{tool, "fail"}, 3, "partial"},
        {{tool, "signal"}, -1, ""},
        {{dir.Path("absent")}, -1, "", ENOENT},
        {{dir.Path("")}, -1, "", EACCES}, // a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[c.argv.size() > 1 ? 1 : 0]);
        std::string output;
        // startError starts at -1, so every case shows that RunCliCommand writes it.
        int startError = -1;
        EXPECT_EQ(RunTool(c.argv, &output, &startError), c.status);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(startError, c.startError);
    }
    EXPECT_FALSE(fs::exists(dir.Path("owned")));

    std::string big;
    EXPECT_EQ(RunTool({tool, "big"}, &big), 0);
    // Only the first kMaxOutputBytes of the 200000 bytes are kept, yet the status is still 0
    // because the pipe was drained.
    EXPECT_EQ(big, std::string(MacSystemUtils::kMaxOutputBytes, 'a'));
    EXPECT_EQ(RunTool({tool, "fail"}, nullptr), 3);
    // An empty argument vector fails with -1 before anything is started.
    EXPECT_EQ(RunTool({}, nullptr), -1);
}

} // namespace
