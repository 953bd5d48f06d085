/*
 * Tests CPlatformSysInfo, OsVersionInfo and CpuInfo against direct system calls: getpid,
 * pthread_self, the /proc/self/exe link, uname and get_nprocs. Child processes made with fork
 * cover a zombie, whose executable link is gone, and a program whose path is not valid UTF-8.
 * Version parsing is checked by a table of release strings and by the parsing rules repeated on
 * the running kernel's own release.
 */
#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>

#include "opl/encode/StrConv.h"
#include "opl/system/utils/PlatformSysInfo.h"

namespace {

using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::system::utils::CPlatformSysInfo;
using opl::system::utils::CpuInfo;
using opl::system::utils::OsVersionInfo;

constexpr int kNoSuchPid = INT_MAX - 15;

// Converts to UTF-8 and records a failed conversion as a test failure; the explicit length keeps
// the whole string.
std::string Narrow(const CStrW& wide)
{
    CStrA utf8;
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(wide, utf8).Succeeded());
    return std::string(utf8.Get(), utf8.Length());
}

// An empty string means the link could not be read.
std::string OwnExecutable()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(PlatformSysInfo, ProcessAndThreadIds)
{
    EXPECT_EQ(CPlatformSysInfo::CurrentProcessId(), static_cast<int>(getpid()));
    const CPlatformSysInfo::ThreadIdType self = CPlatformSysInfo::CurrentThreadId();
    EXPECT_TRUE(CPlatformSysInfo::IsThreadIdEqual(self, CPlatformSysInfo::CurrentThreadId()));
    EXPECT_TRUE(pthread_equal(self.GetPlfTid(), pthread_self()));
    CPlatformSysInfo::ThreadIdType other;
    // The other thread's id is taken while it runs; self belongs to a living thread, so the two
    // cannot compare equal.
    std::thread([&] {
        other = CPlatformSysInfo::CurrentThreadId();
    }).join();
    EXPECT_FALSE(CPlatformSysInfo::IsThreadIdEqual(self, other));
    // A default ThreadIdType holds a zero-initialized pthread_t.
    EXPECT_EQ(CPlatformSysInfo::ThreadIdType().GetPlfTid(), pthread_t{});
}

TEST(PlatformSysInfo, ExecutableOfTheOwnProcess)
{
    const int pid = CPlatformSysInfo::CurrentProcessId();
    CStrW path;
    ASSERT_TRUE(CPlatformSysInfo::PidToProcessImageFullPath(pid, path) == O_S_OK);
    EXPECT_EQ(Narrow(path), OwnExecutable());

    CStrW name;
    ASSERT_TRUE(CPlatformSysInfo::PidToProcessImageFileName(pid, name) == O_S_OK);
    // The file name must be the name of the test binary.
    EXPECT_EQ(Narrow(name), "opl_utils_tests");
    EXPECT_TRUE(CPlatformSysInfo::IsProcessRunning(pid) == O_S_OK);
}

TEST(PlatformSysInfo, UnknownProcessFailsAndLeavesTheNameAlone)
{
    CStrW name(L"unchanged");
    RetCodeFull rc = CPlatformSysInfo::PidToProcessImageFileName(kNoSuchPid, name);
    EXPECT_TRUE(rc == O_E_FAILURE);
    EXPECT_NE(std::wcsstr(rc.Dump(), L"Where: CPlatformSysInfo::PidToProcessImageFullPath\n"), nullptr);
    EXPECT_NE(std::wcsstr(rc.Dump(), L"Where: CPlatformSysInfo::PidToProcessImageFileName\n"), nullptr);
    EXPECT_EQ(Narrow(name), "unchanged");

    // 0 and -1 fail because the kill probe is tried only for positive pids.
    for (int pid : {kNoSuchPid, 0, -1}) {
        RetCodeFull running = CPlatformSysInfo::IsProcessRunning(pid);
        EXPECT_TRUE(running == O_E_FAILURE) << pid;
        EXPECT_NE(std::wcsstr(running.Dump(), L"Where: CPlatformSysInfo::IsProcessRunning\n"), nullptr);
    }
}

TEST(PlatformSysInfo, ProcessWhoseExecutableCannotBeReadStillRuns)
{
    // A zombie has no executable link left but exists until it is reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(child));
    char target[16];
    // Waits up to 5000 times 1 ms until the link can no longer be read, which marks the child as a
    // zombie.
    for (int i = 0; i < 5000 && readlink(link, target, sizeof target) >= 0; ++i) {
        usleep(1000);
    }
    CStrW name;
    EXPECT_TRUE(CPlatformSysInfo::PidToProcessImageFileName(static_cast<int>(child), name).Failed());
    // The executable cannot be read, yet the kill probe still finds the process.
    EXPECT_TRUE(CPlatformSysInfo::IsProcessRunning(static_cast<int>(child)) == O_S_OK);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Once the child is reaped, the pid no longer exists and the call fails.
    EXPECT_TRUE(CPlatformSysInfo::IsProcessRunning(static_cast<int>(child)).Failed());
}

TEST(PlatformSysInfo, ExecutablePathThatIsNotUtf8ThrowsFromEveryProcessPathFunction)
{
    char folder[] = "/tmp/platform_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The literal is split so that the hex escape does not also take in the hex digits "ee" that
    // follow it. The byte 0xff can never appear in UTF-8.
    const std::string program = std::string(folder) + "/sl\xff"
                                                      "eep";
    // The copy is made through the shell, with the path quoted.
    ASSERT_EQ(std::system(("cp /bin/sleep '" + program + "'").c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The link names the new program once the exec is done.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(child));
    char target[4096];
    // Waits up to 5 s until the link names the copied program rather than this binary.
    for (int i = 0; i < 5000; ++i) {
        const ssize_t n = readlink(link, target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == program) {
            break;
        }
        usleep(1000);
    }
    // Each call must throw a RetCodeFull; returning normally is counted as a failure.
    const struct {
        const char* name;
        std::function<RetCodeFull()> call;
    } calls[] = {
        {"PidToProcessImageFullPath",
         [child] {
             CStrW path;
             return CPlatformSysInfo::PidToProcessImageFullPath(static_cast<int>(child), path);
         }},
        {"PidToProcessImageFileName",
         [child] {
             CStrW name;
             return CPlatformSysInfo::PidToProcessImageFileName(static_cast<int>(child), name);
         }},
        {"IsProcessRunning",
         [child] {
             return CPlatformSysInfo::IsProcessRunning(static_cast<int>(child));
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        try {
            const RetCodeFull rc = c.call();
            ADD_FAILURE() << "returned " << Narrow(CStrW(rc.Dump()));
        } catch (const RetCodeFull& thrown) {
            EXPECT_TRUE(thrown == O_E_INVALID_PARAMETER);
            EXPECT_NE(std::wcsstr(thrown.Dump(), L"UTF: Illegal Input"), nullptr);
        }
    }
    // The child is killed and reaped before its file and folder are removed.
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(unlink(program.c_str()), 0);
    EXPECT_EQ(rmdir(folder), 0);
}

// The release text, whether reading it succeeds, the four numbers expected afterwards (-1 is
// unset) and the printed form.
struct VersionCase {
    const char* release;
    bool parsed;
    long first, second, third, fourth;
    const char* printed;
};

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, ParsesAndPrints)
{
    const VersionCase& c = GetParam();
    OsVersionInfo info;
    EXPECT_EQ(info.StrA2Version(CStrA(c.release)).Succeeded(), c.parsed);
    EXPECT_EQ(info.first, c.first);
    EXPECT_EQ(info.second, c.second);
    EXPECT_EQ(info.third, c.third);
    EXPECT_EQ(info.fourth, c.fourth);
    EXPECT_STREQ(info.Version2StrA().Get(), c.printed);
}

// "6.1.0-18-amd64" stops after four numbers, and "5.15.0.0.7" drops its fifth. "0x1F.4" reads its
// hex prefix as 31. "6.18x.2" fails at the letter and keeps 6 and 18.
INSTANTIATE_TEST_SUITE_P(Releases, VersionTable,
                         ::testing::Values(VersionCase{"13.4.0", true, 13, 4, 0, -1, "13.4.0"},
                                           VersionCase{"6.1.0-18-amd64", true, 6, 1, 0, 18, "6.1.0.18"},
                                           VersionCase{"10.0.1", true, 10, 0, 1, -1, "10.0.1"},
                                           VersionCase{"10.8", true, 10, 8, -1, -1, "10.8"},
                                           VersionCase{"5.15.0.0.7", true, 5, 15, 0, 0, "5.15.0.0"},
                                           VersionCase{"0x1F.4", true, 31, 4, -1, -1, "31.4"},
                                           // A read that fails keeps what it took (here nothing: 0).
                                           VersionCase{"6.18.44-fc-v1782", false, 6, 18, 44, 0, "6.18.44.0"},
                                           VersionCase{"6.18x.2", false, 6, 18, -1, -1, "6.18"}));

// Nothing prints unless the first two numbers are set. After them, only the numbers that are set
// are printed, so with third unset, 10, 8 and 4 print as "10.8.4".
TEST(OsVersionInfo, PrintsOnlyWhatIsSet)
{
    OsVersionInfo info;
    EXPECT_STREQ(info.Version2StrA().Get(), "");
    info.first = 10;
    info.third = 3;
    info.fourth = 4;
    EXPECT_STREQ(info.Version2StrA().Get(), ""); // the second number is missing
    info.second = 8;
    info.third = -1;
    EXPECT_STREQ(info.Version2StrA().Get(), "10.8.4");
}

TEST(OsVersionInfo, MatchesUname)
{
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    OsVersionInfo info;
    ASSERT_TRUE(CPlatformSysInfo::GetOsVersionInfo(info) == O_S_OK);
    EXPECT_EQ(Narrow(info.text), names.version);
    // The leading numbers of the release, each ended by one separator ("6.1.0-18-amd64"); a
    // field that holds no number ("6.18.44-fc-v2633") reads as 0 and ends the reading.
    long expected[4] = {-1, -1, -1, -1};
    const char* p = names.release;
    // Repeats the reading rules on this kernel's release: at most four numbers, each ended by one
    // separator.
    for (int field = 0; field < 4 && *p != '\0'; ++field) {
        if (*p < '0' || *p > '9') {
            expected[field] = *p == '-' ? -1 : 0; // an unsigned read takes nothing from a sign
            break;
        }
        char* end = nullptr;
        expected[field] = std::strtol(p, &end, 10);
        if (std::isalpha(static_cast<unsigned char>(*end))) {
            break; // a number that runs into a letter fails
        }
        // One separator character is skipped; at the end of the text the pointer stays on the
        // terminator.
        p = *end != '\0' ? end + 1 : end;
    }
    EXPECT_EQ(info.first, expected[0]) << names.release;
    EXPECT_EQ(info.second, expected[1]) << names.release;
    EXPECT_EQ(info.third, expected[2]) << names.release;
    EXPECT_EQ(info.fourth, expected[3]) << names.release;
}

TEST(CpuInfo, CountsMatchTheSystem)
{
    // These compare with glibc's own configured and online processor counts.
    EXPECT_EQ(CpuInfo::GetProcessorCount(), get_nprocs_conf());
    EXPECT_EQ(CpuInfo::GetLogicalProcessorCount(), get_nprocs());
    EXPECT_EQ(CpuInfo::GetPhysicalCoreCount(), CpuInfo::GetProcessorCount());
    EXPECT_GT(CpuInfo::GetLogicalProcessorCount(), 0);
}

} // namespace
