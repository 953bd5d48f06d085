/*
 * Tests the native NetUtils methods through JNI: the address-change counter and its wait, and
 * canonical name lookups together with the exception text for unknown, null and NUL-holding names.
 * The address-change test re-runs this binary as a child, selected by a gtest filter and the
 * HOSTKIT_NETNS_CHILD variable. The child enters a private network namespace before it creates a
 * JVM. It then adds loopback addresses until a waiter with no limit is released. The parent reads
 * the child's output through a pipe, skips when the child exits with kCannotRun, and otherwise
 * requires exit status 0 and the "scenario passed" line.
 */
#include <fcntl.h>
#include <spawn.h>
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

#include "HostKitTestSupport.h"
#include "platform/testing/PrivateNetwork.h"

extern char** environ;

namespace hostkittest {

namespace {

// The exit status the child uses when it has no ip tool or may not make a namespace; the parent
// turns it into a skip, not a failure.
constexpr int kCannotRun = 77;

class NetUtils : public HostKitTest {
protected:
    void SetUp() override
    {
        HostKitTest::SetUp();
        netUtils = Class("com/olvane/client/utils/net/NetUtils");
    }

    // The pending ClientUtilsNativeException's message and code, cleared; empty when none.
    std::pair<std::string, jlong> TakeNativeException()
    {
        // JNI allows only a few calls while an exception is pending, so the exception is cleared
        // before Describe inspects it.
        jthrowable thrown = env->ExceptionOccurred();
        if (thrown == nullptr)
            return {};
        env->ExceptionClear();
        return Describe(thrown);
    }

    jclass netUtils = nullptr;
};

TEST_F(NetUtils, CountAndAWaitOfZero)
{
    const jmethodID count = Static(netUtils, "getIpAddressChangeCountN", "()I");
    const jmethodID wait = Static(netUtils, "waitForIpAddressChangeN", "(I)Z");
    // Each native call is followed by an exception check, because a native failure shows only as a
    // pending exception.
    EXPECT_GE(Int(netUtils, count), 1); // 1 unless the machine's addresses change
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_FALSE(Bool(netUtils, wait, 0));
    EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(NetUtils, CanonicalNames)
{
    const jmethodID canonical = Static(netUtils, "getCanonicalNameN", "(Ljava/lang/String;)Ljava/lang/String;");
    auto name = static_cast<jstring>(Obj(netUtils, canonical, J(std::string("localhost"))));
    ASSERT_FALSE(env->ExceptionCheck()) << TakeNativeException().first;
    EXPECT_NE(Text(name), "<null>");

    // An unresolvable name gives null with a pending exception whose message names both the failed
    // call and the exported native function.
    EXPECT_EQ(Obj(netUtils, canonical, J(std::string("no-such-host.invalid"))), nullptr);
    const auto [message, code] = TakeNativeException();
    EXPECT_NE(message.find("getaddrinfo() for no-such-host.invalid failed: "), std::string::npos) << message;
    EXPECT_NE(message.find("Where: Java_com_olvane_client_utils_net_NetUtils_getCanonicalNameN"), std::string::npos)
        << message;
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 14); // the lookup's own error number

    // A null jstring is refused with its own message rather than passed on to the lookup.
    EXPECT_EQ(Obj(netUtils, canonical, nullptr), nullptr);
    EXPECT_NE(TakeNativeException().first.find("The host name is null"), std::string::npos);

    // A name with a U+0000 is refused whole, never looked up as the part before it.
    for (const std::u16string& host : {std::u16string(u"localhost\0.invalid", 18), std::u16string(u"x\0y", 3)}) {
        // The explicit lengths 18 and 3 keep the embedded U+0000 in the Java string; the message
        // must not mention getaddrinfo, so the refusal happens before any lookup.
        EXPECT_EQ(Obj(netUtils, canonical, J(host)), nullptr);
        const auto [refusal, refusalCode] = TakeNativeException();
        EXPECT_NE(refusal.find("The host name holds a NUL character"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("0x1004"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("getaddrinfo"), std::string::npos) << refusal;
    }
}

// Runs only in the child that the test below starts, before any thread or JVM exists.
TEST(NetUtilsNamespace, DISABLED_Child)
{
    // Outside the spawned child, even a run with disabled tests enabled skips this test.
    if (std::getenv("HOSTKIT_NETNS_CHILD") == nullptr)
        GTEST_SKIP();
    const char* ip = platform::testsupport::IpTool();
    if (ip == nullptr || !platform::testsupport::EnterPrivateNetwork()) {
        // stderr is unbuffered, so the reason reaches the parent's pipe before _Exit.
        std::fprintf(stderr, "%s\n", ip == nullptr ? "no ip tool" : "network namespaces are not permitted here");
        std::_Exit(kCannotRun);
    }
    // The JVM starts threads of its own, so it is made only after the namespace is entered.
    JNIEnv* env = jnih::testkit::Env();
    ASSERT_EQ(jnih::testkit::LoadJniLibrary("client_utils_hostkit"), "");
    jclass netUtils = env->FindClass("com/olvane/client/utils/net/NetUtils");
    const jmethodID wait = env->GetStaticMethodID(netUtils, "waitForIpAddressChangeN", "(I)Z");
    const jmethodID count = env->GetStaticMethodID(netUtils, "getIpAddressChangeCountN", "()I");
    auto countNow = [&] {
        const jint n = env->CallStaticIntMethod(netUtils, count);
        EXPECT_FALSE(env->ExceptionCheck());
        return n;
    };
    // In a fresh namespace the count starts at 1, and a wait of 30 ends with false because no
    // address changes.
    ASSERT_EQ(countNow(), 1);
    ASSERT_FALSE(env->CallStaticBooleanMethod(netUtils, wait, 30)); // nothing changes here
    ASSERT_FALSE(env->ExceptionCheck());

    // A waiter without limit is released by an address change. A change counts only while the
    // wait runs, so addresses are added until the waiter has seen one.
    std::atomic<bool> released{false};
    // A local reference is valid only on the thread that made it, so the waiter uses a global one.
    auto netUtilsRef = static_cast<jclass>(env->NewGlobalRef(netUtils));
    std::thread waiter([&] {
        JNIEnv* threadEnv = jnih::testkit::Env();
        released = threadEnv->CallStaticBooleanMethod(netUtilsRef, wait, -1) == JNI_TRUE;
        (void)threadEnv->ExceptionCheck();
        // A thread attached to the JVM must detach before it exits.
        jnih::testkit::Jvm()->DetachCurrentThread();
    });
    for (int i = 1; !released && i < 200; ++i) {
        ASSERT_TRUE(platform::testsupport::AddLoopbackAddress(ip, "10.78.0." + std::to_string(i) + "/24"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_GE(countNow(), 2);
    env->DeleteGlobalRef(netUtilsRef);
    std::fprintf(stderr, "scenario passed\n");
    std::fflush(stderr);
    // _Exit neither flushes stdio nor runs exit handlers, so stderr was flushed just before; the
    // exit status carries the result to the parent.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(NetUtilsNamespace, AnAddressChangeReleasesAWaitWithoutLimit)
{
    int output[2];
    // dup2 clears close-on-exec on STDOUT and STDERR in the child, while both original pipe ends
    // close at exec. Read therefore sees end of file once the child exits.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The child gets this process's environment plus the marker variable that lets DISABLED_Child
    // run.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.emplace_back("HOSTKIT_NETNS_CHILD=1");
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // On Linux /proc/self/exe re-executes this same test binary.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=NetUtilsNamespace.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0);
    std::string text;
    char buffer[512];
    // The output is drained before waitpid, so a child that fills the pipe cannot block.
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    if (WEXITSTATUS(status) == kCannotRun)
        GTEST_SKIP() << "address changes need a private network namespace: " << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("scenario passed"), std::string::npos) << text;
}

} // namespace

} // namespace hostkittest
