/*
 * Tests host-name canonicalization and the IP address change monitor. The resolver tests compare
 * CConvHost with getaddrinfo called directly. The monitor tests signal changes by hand through
 * OnCallback, then check that waiters are released and that the reader thread goes away. The last
 * test runs this test binary again as a child, with an environment variable that enables
 * DISABLED_Child. That child enters a private network namespace and adds real addresses with the
 * ip tool. The parent judges the child by its exit status and by the output it collects through a
 * pipe, and skips when the child exits with kCannotRun.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "opl/encode/StrConv.h"
#include "opl/system/utils/ConvHost.h"
#include "opl/system/utils/NetUtils.h"

// The process environment, passed on to posix_spawn.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using opl::CConvHost;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::net::CNetUtils;
using opl::net::CPlatformIpAddressChangeMonitor;

// A name with an empty label: the resolver refuses it without asking any server.
constexpr const char* kUnresolvable = "no-such-host..invalid";

// Asks for the IPv4 canonical name. The result is "<unresolved>" when resolution fails and empty
// when the resolver gives no canonical name.
std::string ResolverCanonicalName(const char* host)
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0) {
        return "<unresolved>";
    }
    std::string name = results->ai_canonname != nullptr ? results->ai_canonname : "";
    freeaddrinfo(results);
    return name;
}

// Checks the condition once, then again every millisecond, until it holds or the limit (10 s by
// default) has passed. Only a timeout returns false.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ConvHost, CanonicalNameOfLocalhost)
{
    CStrA canonical;
    ASSERT_TRUE(CConvHost::GetPrimaryHostName(CStrA("localhost"), canonical) == O_S_OK);
    // The canonical name must match what getaddrinfo reports for the same host.
    EXPECT_EQ(std::string(canonical.Get()), ResolverCanonicalName("localhost"));

    CStrW wide;
    ASSERT_TRUE(CConvHost::GetPrimaryHostNameW(CStrW(L"localhost"), wide) == O_S_OK);
    CStrA back;
    // The wide variant must give the same name once converted back to UTF-8.
    opl::CStrConv::UtfWToUtf8(wide, back);
    EXPECT_STREQ(back.Get(), canonical.Get());
}

TEST(ConvHost, UnresolvableNameKeepsTheResolversText)
{
    CStrA canonical("unchanged");
    RetCodeFull rc = CConvHost::GetPrimaryHostName(CStrA(kUnresolvable), canonical);
    ASSERT_TRUE(rc == O_E_FAILURE);
    // The resolver's error code travels in SysNum, which lets the expected text be built with
    // gai_strerror.
    EXPECT_NE(rc.SysNum(), 0);
    char line[256];
    std::snprintf(line, sizeof line, "  getaddrinfo() for %s failed: %s\n  Where: CConvHost::GetPrimaryHostName\n",
                  kUnresolvable, gai_strerror(rc.SysNum()));
    std::wstring expected;
    // Each byte is widened to one wchar_t, which matches Dump for ASCII text.
    for (const char* p = line; *p != '\0'; ++p) {
        expected += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    EXPECT_NE(std::wstring(rc.Dump()).find(expected), std::wstring::npos) << line;
    // A failed lookup leaves the output string as it was.
    EXPECT_STREQ(canonical.Get(), "unchanged");

    CStrW wide(L"unchanged");
    RetCodeFull wideRc = CConvHost::GetPrimaryHostNameW(CStrW(L"no-such-host..invalid"), wide);
    EXPECT_TRUE(wideRc == O_E_FAILURE);
    EXPECT_NE(std::wcsstr(wideRc.Dump(), L"Where: CConvHost::GetPrimaryHostNameW\n"), nullptr);
    EXPECT_EQ(std::wstring(wide.Get()), L"unchanged");
}

TEST(IpAddressChangeMonitor, NotificationsCountAndReleaseTheWaitersPresent)
{
    CPlatformIpAddressChangeMonitor monitor;
    ASSERT_TRUE(monitor.Initialize() == O_S_OK);
    const int before = monitor.GetChangeCount();
    EXPECT_GE(before, 1);

    // Both results are sized before the threads start, so the references the threads hold stay
    // valid.
    std::vector<RetCodeFull> results(2);
    std::vector<std::thread> waiters;
    for (auto& result : results) {
        waiters.emplace_back([&monitor, &result] {
            result = monitor.WaitForChange(30000);
        });
    }
    // Both threads must already be waiting when the change arrives; a wait that starts afterwards
    // is not released by it.
    ASSERT_TRUE(Eventually([&] {
        return monitor.GetWaiterCount() == 2;
    }));
    // Signals a change by hand, as the kernel callback would.
    monitor.OnCallback();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_TRUE(results[0] == O_S_OK);
    EXPECT_TRUE(results[1] == O_S_OK);
    EXPECT_GE(monitor.GetChangeCount(), before + 1);

    // A change with nobody waiting is kept by the count only.
    monitor.OnCallback();
    RetCodeFull late = monitor.WaitForChange(20);
    // The 20 ms wait usually times out, because the change before it found nobody waiting.
    EXPECT_TRUE(late == O_E_WAIT_TIMEOUT || late == O_S_OK); // O_S_OK only for a real change meanwhile
    EXPECT_GE(monitor.GetChangeCount(), before + 2);
}

// The threads of this process, as the kernel counts them.
int ThreadCount()
{
    // The kernel's Threads line counts every thread of the process; -1 means the file or the line
    // could not be read.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "Threads: %d", &threads) == 1)
            break;
    std::fclose(status);
    return threads;
}

TEST(IpAddressChangeMonitor, DestructionStopsItsReaderAtOnce)
{
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    {
        CPlatformIpAddressChangeMonitor monitor;
        // A real address change during the 10 ms can end the wait early, which the count test
        // allows.
        EXPECT_TRUE(monitor.WaitForChange(10) == O_E_WAIT_TIMEOUT || monitor.GetChangeCount() > 1);
        EXPECT_GT(ThreadCount(), before); // its reader
    }
    // The reader is woken through its eventfd and joined: one that the stop gave up on (after
    // its 5000 ms) would still be waiting in poll.
    EXPECT_LE(ThreadCount(), before);
}

TEST(NetUtils, FirstUseStartsTheProcessMonitor)
{
    int count = 0;
    // The first call starts the process-wide monitor, whose count begins at 1 or more.
    ASSERT_TRUE(CNetUtils::GetIpAddressChangeCount(&count) == O_S_OK);
    EXPECT_GE(count, 1);
    opl::net::CIpAddressChangeMonitor* first = nullptr;
    opl::net::CIpAddressChangeMonitor* second = nullptr;
    ASSERT_TRUE(CNetUtils::GetIpAddressChangeMonitor(&first) == O_S_OK);
    ASSERT_TRUE(CNetUtils::GetIpAddressChangeMonitor(&second) == O_S_OK);
    // Both requests must return the same monitor.
    EXPECT_EQ(first, second);
}

// --- Real address changes, inside a private network namespace of a child process. ---

constexpr int kCannotRun = 77;

const char* FindIpTool()
{
    // The first executable ip found in these places is used.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

bool WriteProcFile(const char* path, const char* text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The text must go out in one full write; a short write counts as a failure. The uid and gid
    // map files accept only a single write.
    const bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    close(fd);
    return ok;
}

// Moves the calling thread, and the threads it creates from now on, into a network namespace of
// its own; without privileges through a user namespace first, as `unshare -rn` does.
bool EnterPrivateNetwork()
{
    // With the needed privilege, the network namespace can be created directly.
    if (unshare(CLONE_NEWNET) == 0) {
        return true;
    }
    // The ids are read before unsharing, because inside the new user namespace they are unmapped
    // until the maps are written.
    const unsigned uid = getuid();
    const unsigned gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    char map[64];
    // "0 <uid> 1" maps the one outside id to root inside, which then permits the network
    // namespace.
    std::snprintf(map, sizeof map, "0 %u 1", uid);
    if (!WriteProcFile("/proc/self/uid_map", map)) {
        return false;
    }
    // setgroups must be denied before an unprivileged process may write gid_map; the result of
    // this write is not checked.
    WriteProcFile("/proc/self/setgroups", "deny");
    std::snprintf(map, sizeof map, "0 %u 1", gid);
    return WriteProcFile("/proc/self/gid_map", map);
}

int RunIp(const char* tool, std::vector<const char*> args)
{
    // Adds "ip" as argv[0] and the null that ends the list.
    args.insert(args.begin(), "ip");
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, tool, nullptr, nullptr, const_cast<char* const*>(args.data()), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Anything but a normal exit counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// _Exit skips static destructors and atexit handlers, so the monitor's threads are not torn down.
// stderr is flushed first because _Exit does not flush stdio.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "scenario failed: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

int Count()
{
    int count = 0;
    if (CNetUtils::GetIpAddressChangeCount(&count).Failed()) {
        Fail("GetIpAddressChangeCount");
    }
    return count;
}

void AddressChangeScenario()
{
    const char* ip = FindIpTool();
    // The namespace is entered before Count starts the process monitor, so its netlink socket
    // belongs to the private network.
    if (ip == nullptr || !EnterPrivateNetwork()) {
        std::fprintf(stderr, "%s\n", ip == nullptr ? "no ip tool" : "network namespaces are not permitted here");
        std::fflush(stderr);
        std::_Exit(kCannotRun);
    }
    // The count of a newly started monitor is 1.
    if (Count() != 1) {
        Fail("the first count is not 1");
    }
    opl::net::CIpAddressChangeMonitor* base = nullptr;
    CNetUtils::GetIpAddressChangeMonitor(&base);
    // The cast is needed because GetWaiterCount belongs to the platform class.
    auto* monitor = static_cast<CPlatformIpAddressChangeMonitor*>(base);
    if (!(CNetUtils::WaitForIpAddressChange(30) == O_E_WAIT_TIMEOUT)) {
        Fail("a wait without any change did not time out");
    }

    // Two waiters, one IPv4 address added: both are released and the count rises.
    std::vector<RetCodeFull> results(2);
    std::vector<std::thread> waiters;
    for (auto& result : results) {
        waiters.emplace_back([&result] {
            result = CNetUtils::WaitForIpAddressChange(20000);
        });
    }
    if (!Eventually([&] {
            return monitor->GetWaiterCount() == 2;
        })) {
        Fail("the waiters did not start waiting");
    }
    // An IPv4 address on lo raises RTM_NEWADDR in the group the monitor listens to.
    if (RunIp(ip, {"addr", "add", "10.77.0.1/24", "dev", "lo"}) != 0) {
        Fail("ip addr add (IPv4)");
    }
    for (auto& t : waiters) {
        t.join();
    }
    if (!(results[0] == O_S_OK) || !(results[1] == O_S_OK)) {
        Fail("an IPv4 address change did not release both waiters");
    }
    const int afterIpv4 = Count();
    if (afterIpv4 < 2) {
        Fail("the count did not rise for IPv4");
    }

    // An IPv6 change while nobody waits: counted, but not remembered for a later wait.
    if (RunIp(ip, {"-6", "addr", "add", "fd00:77::1/64", "dev", "lo", "nodad"}) != 0) {
        Fail("ip addr add (IPv6)");
    }
    if (!Eventually([&] {
            return Count() > afterIpv4;
        })) {
        Fail("the count did not rise for IPv6");
    }
    // The IPv6 change found nobody waiting, so it must not end this wait.
    if (!(CNetUtils::WaitForIpAddressChange(30) == O_E_WAIT_TIMEOUT)) {
        Fail("an earlier change released a later wait");
    }

    // The process ends while a thread still waits in the monitor.
    std::thread([] {
        CNetUtils::WaitForIpAddressChange(60000);
    }).detach();
    if (!Eventually([&] {
            return monitor->GetWaiterCount() == 1;
        })) {
        Fail("the last waiter did not start waiting");
    }
    std::fprintf(stderr, "scenario passed\n");
    std::fflush(stderr);
    // std::exit runs static destructors while the waiter is still blocked, and the parent sees a
    // crash there as a failed status.
    std::exit(0);
}

// Runs only as the child of the test below.
TEST(IpAddressChangeNamespace, DISABLED_Child)
{
    // Without the marker that the parent sets, the test does nothing even when disabled tests are
    // run.
    if (std::getenv("OPL_IP_MONITOR_CHILD") == nullptr) {
        GTEST_SKIP();
    }
    AddressChangeScenario();
}

TEST(IpAddressChangeNamespace, AddedAddressesRaiseTheCountAndReleaseWaiters)
{
    int output[2];
    // The pipe is close-on-exec; the copies that dup2 makes as stdout and stderr in the child drop
    // that flag, so only those two stay open there.
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // The child inherits the whole environment plus the marker that lets its test run.
    env.emplace_back("OPL_IP_MONITOR_CHILD=1");
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=IpAddressChangeNamespace.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string self = "/proc/self/exe";
    // The filter selects the child test alone, and the second flag is needed because that test is
    // disabled.
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end-of-file once the child has exited;
    // otherwise the loop below would never end.
    close(output[1]);
    ASSERT_EQ(spawned, 0);
    std::string text;
    char buffer[512];
    // The output is read to the end before waitpid, so a child that fills the pipe cannot stall.
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    // kCannotRun means the environment lacks the ip tool or namespace permission, so the test is
    // skipped rather than failed.
    if (WEXITSTATUS(status) == kCannotRun) {
        GTEST_SKIP() << "address changes need a private network namespace: " << text;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("scenario passed"), std::string::npos) << text;
}

} // namespace
