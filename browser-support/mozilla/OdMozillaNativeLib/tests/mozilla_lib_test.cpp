// The library as a browser uses it: loaded by path with dlopen, never linked, both exports
// found by name.

#include <dlfcn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser-support/testkit/AgentStandin.h"
#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmpEnvironment.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not see that glibc frees a dlopen'd library's thread-local block of an
// ended thread only after that thread is gone, and reports the free as a race.
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression rule per line; ThreadSanitizer reads this text when the process starts.
    return "race:_dl_deallocate_tls\n";
}
#endif

namespace {

using bsupport::testkit::CAgentStandinProcess;
using bsupport::testkit::CChildProcess;
using nlohmann::json;
using PfnInvocation = void (*)(const char*, void**);
using PfnRelease = void (*)(void*);

using bsupport::testkit::CPrivateTmpEnvironment;

// Runs command through the shell and collects what it writes to standard output. A failed popen
// gives empty output and the exit status is never looked at, so callers treat empty text as the
// failure.
std::string RunCommand(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        // fread returns 0 at the end of the output or on an error, which ends the loop.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// Loaded once and kept, as a browser keeps it; closing it is the probe's test below.
class MozillaLibrary : public testing::Test {
protected:
    // RTLD_NOW makes a missing symbol fail here rather than at the first call, and RTLD_LOCAL
    // keeps the library's symbols out of the global scope. A failed load only records dlerror's
    // text, which SetUp turns into each test's failure message; a missing export leaves its
    // pointer null for SetUp to catch.
    static void SetUpTestSuite()
    {
        s_library = ::dlopen(ODMNL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (s_library == nullptr) {
            s_loadError = ::dlerror();
            return;
        }
        s_invoke = reinterpret_cast<PfnInvocation>(::dlsym(s_library, "OdmnlJsonRpcInvocation"));
        s_release = reinterpret_cast<PfnRelease>(::dlsym(s_library, "OdmnlReleaseResponse"));
    }

    void SetUp() override
    {
        // The skip comes before the load checks, so without a private /tmp the tests are skipped
        // even when the library did not load.
        if (!CPrivateTmpEnvironment::stPrivate)
            GTEST_SKIP() << "no private /tmp for the agent's sockets: " << CPrivateTmpEnvironment::stWhy;
        ASSERT_NE(s_library, nullptr) << s_loadError;
        ASSERT_NE(s_invoke, nullptr);
        ASSERT_NE(s_release, nullptr);
        m_invoke = s_invoke;
        m_release = s_release;
    }

    // The response text of one call; the block is checked and given back.
    std::string Call(const char* request)
    {
        // 0x1 is a sentinel: if the export leaves it untouched, the call wrote no answer. The
        // empty text returned then fails the caller's parse check instead of being read as a
        // pointer.
        void* block = reinterpret_cast<void*>(0x1);
        m_invoke(request, &block);
        EXPECT_NE(block, nullptr);
        if (block == nullptr || block == reinterpret_cast<void*>(0x1))
            return {};
        // The block is NUL-terminated text. It is copied first because it must not be read after
        // the release call.
        std::string text(static_cast<const char*>(block));
        m_release(block);
        return text;
    }

    // Shared with MozillaLibraryWithAgent. SetUpTestSuite sets them and nothing resets them, so
    // the library stays loaded for the whole run.
    static void* s_library;
    static std::string s_loadError;
    static PfnInvocation s_invoke;
    static PfnRelease s_release;
    PfnInvocation m_invoke = nullptr;
    PfnRelease m_release = nullptr;
};
void* MozillaLibrary::s_library = nullptr;
std::string MozillaLibrary::s_loadError;
PfnInvocation MozillaLibrary::s_invoke = nullptr;
PfnRelease MozillaLibrary::s_release = nullptr;

TEST_F(MozillaLibrary, RequestsThatNeedNoAgentAreAnsweredInTheText)
{
    struct Case {
        const char* request;
        int code;
        json id;
    };
    // The codes are JSON-RPC 2.0 errors: -32700 (parse error) for null and empty text, -32600
    // (invalid request) for an empty array, -32601 (method not found), and -32602 (invalid params)
    // for wrong argument counts. The id is echoed when the request carries one, string ids
    // included, and is null when the text could not be parsed.
    const Case cases[] = {
        {nullptr, -32700, nullptr},
        {"", -32700, nullptr},
        {"[]", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":4,"method":"Nobody.Ping","params":[]})", -32601, 4},
        {R"({"jsonrpc":"2.0","id":5,"method":"BrowserSupport.Nothing","params":[]})", -32601, 5},
        {R"({"jsonrpc":"2.0","id":"m","method":"BrowserSupport.MountDrive","params":["a"]})", -32602, "m"},
        {R"({"jsonrpc":"2.0","id":7,"method":"BrowserSupport.UnmountDrive","params":["a","b",1]})", -32602, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request != nullptr ? c.request : "(null)");
        // With exceptions off, bad text parses to a discarded value, which is not an object, so
        // the assert below catches an unparsable answer.
        const json answer = json::parse(Call(c.request), nullptr, false);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["error"]["code"], c.code);
        EXPECT_EQ(answer["id"], c.id);
        EXPECT_EQ(answer["jsonrpc"], "2.0");
    }
}

TEST_F(MozillaLibrary, NullResponsePointerAndNullBlockAreIgnored)
{
    // Passes by not crashing: with no place to store an answer the call must still return, and
    // releasing null must do nothing.
    m_invoke("{}", nullptr);
    m_release(nullptr);
}

TEST_F(MozillaLibrary, RequestThatNeedsTheAbsentAgentFailsInsideTheText)
{
    const json answer = json::parse(
        Call(R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["c","/m"]})"), nullptr, false);
    EXPECT_EQ(answer["error"]["code"], -32098);
    EXPECT_TRUE(answer["error"]["data"]["nativeInfo"].is_string());
    EXPECT_EQ(answer["id"], 1);
}

TEST_F(MozillaLibrary, CallsFromSeveralThreadsAtOnceEachGetTheirOwnAnswer)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own slot and needs no lock.
    // The joins below order those writes before the reads.
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([this, i, &answers] {
            // Each request's id is its thread index, which is how an answer is matched to its
            // caller below; for example, thread 3 must get id 3.
            const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                        R"(,"method":"BrowserSupport.GetProperties","params":[8]})";
            void* block = nullptr;
            m_invoke(request.c_str(), &block);
            if (block != nullptr) {
                answers[i] = static_cast<const char*>(block);
                m_release(block);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const json answer = json::parse(answers[i], nullptr, false);
        ASSERT_TRUE(answer.is_object()) << answers[i];
        EXPECT_EQ(answer["id"], i);
        // clientRunning is false because no agent is reachable in this fixture.
        EXPECT_EQ(answer["result"]["clientRunning"], false);
    }
}

// With the agent stand-in on the user's endpoints in the private /tmp.
class MozillaLibraryWithAgent : public MozillaLibrary {
protected:
    void SetUp() override
    {
        // A skip or fatal assert inside the base SetUp only leaves that function, so it is checked
        // here before anything else is started.
        MozillaLibrary::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder for the
        // scenario and the call log.
        char pattern[] = "/tmp/odmnl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_standin = std::make_unique<CAgentStandinProcess>(ODMNL_STANDIN_PATH, pattern);
        std::string why;
        // The scenario has one volume marked busy, which the IsDriveBusy test below expects to
        // answer true.
        ASSERT_TRUE(
            m_standin->Start(R"({"volumes": [{"serverUrl": "https://files.example/team", "busy": true}]})", &why))
            << why;
    }

    void TearDown() override
    {
        if (m_standin)
            m_standin->Stop();
    }

    std::unique_ptr<CAgentStandinProcess> m_standin;
};

TEST_F(MozillaLibraryWithAgent, EveryCallConnectsOnItsOwnAndClosesBeforeItReturns)
{
    const char* request =
        R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["team","/Volumes/team"]})";
    // After call n the log must hold exactly n connects (2 after the second call), so no
    // connection is kept or reused between calls.
    for (int call = 1; call <= 2; ++call) {
        const json answer = json::parse(Call(request), nullptr, false);
        EXPECT_EQ(answer["result"], true) << answer.dump();
        EXPECT_EQ(m_standin->CountLines("odagent connect"), static_cast<std::size_t>(call))
            << "nothing of an earlier call may serve the next one";
    }
}

TEST_F(MozillaLibraryWithAgent, RequestThatFailsItsParamsOpensNoConnection)
{
    const json answer = json::parse(
        Call(R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["team"]})"), nullptr, false);
    // A request with one parameter is rejected as invalid params before any connection is made, so
    // neither endpoint logs a connect.
    EXPECT_EQ(answer["error"]["code"], -32602);
    EXPECT_EQ(m_standin->CountLines("odagent connect"), 0u);
    EXPECT_EQ(m_standin->CountLines("odservice connect"), 0u);
}

TEST_F(MozillaLibraryWithAgent, CallsFromSeveralThreadsAtOnceEachReachTheAgent)
{
    std::vector<std::thread> threads;
    std::vector<std::string> answers(6);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([this, i, &answers] {
            const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                        R"(,"method":"BrowserSupport.GetProperties","params":[0]})";
            void* block = nullptr;
            m_invoke(request.c_str(), &block);
            if (block != nullptr) {
                answers[i] = static_cast<const char*>(block);
                m_release(block);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const json answer = json::parse(answers[i], nullptr, false);
        ASSERT_TRUE(answer.is_object()) << answers[i];
        EXPECT_EQ(answer["id"], i);
        EXPECT_EQ(answer["result"]["clientRunning"], true) << answers[i];
        EXPECT_EQ(answer["result"]["clientVersion"], 1) << answers[i];
    }
}

// The probe's lines, by their first word; "answer" may come several times. Its input ends
// after beforeInputEnds.
std::multimap<std::string, std::string> RunProbe(const std::vector<std::string>& requests,
                                                 const std::function<void()>& beforeInputEnds = {})
{
    // The probe's arguments are the library's path followed by the given texts, flags included, in
    // their order.
    std::vector<std::string> argv{ODMNL_PROBE_PATH, ODMNL_LIBRARY_PATH};
    argv.insert(argv.end(), requests.begin(), requests.end());
    CChildProcess probe;
    std::string why;
    EXPECT_TRUE(probe.Start(argv, &why)) << why;
    // The callback runs while the probe's standard input is still open; CloseInput then ends that
    // input.
    if (beforeInputEnds)
        beforeInputEnds();
    probe.CloseInput();
    std::string output;
    // Both waits allow 60 seconds. A probe that does not exit with status 0 fails the calling
    // test, with its output in the message.
    EXPECT_TRUE(probe.ReadToEnd(&output, 60000));
    int status = -1;
    EXPECT_TRUE(probe.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::multimap<std::string, std::string> lines;
    std::istringstream stream(output);
    std::string line;
    // Each line is split at its first blank into a key and the rest, and a line without a blank
    // gets an empty value. The multimap keeps lines with equal keys in the order they came, which
    // the tests rely on when they step through the answers.
    while (std::getline(stream, line)) {
        const std::size_t blank = line.find(' ');
        lines.emplace(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return lines;
}

// "<before> <after...>": every later count equals the first.
std::vector<int> Counts(const std::string& text)
{
    std::vector<int> counts;
    std::istringstream stream(text);
    int count;
    // Reads integers until the text ends or holds something else. For example, "7 7 7" gives three
    // counts and an empty text gives none.
    while (stream >> count)
        counts.push_back(count);
    return counts;
}

// A probe process of its own, against the agent stand-in in a fresh folder.
class MozillaLibraryProbe : public testing::Test {
protected:
    void SetUp() override
    {
        if (!CPrivateTmpEnvironment::stPrivate)
            GTEST_SKIP() << "no private /tmp for the agent's sockets: " << CPrivateTmpEnvironment::stWhy;
        char pattern[] = "/tmp/odmnl-probe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_standin = std::make_unique<CAgentStandinProcess>(ODMNL_STANDIN_PATH, pattern);
        std::string why;
        ASSERT_TRUE(m_standin->Start("{}", &why)) << why;
    }

    std::unique_ptr<CAgentStandinProcess> m_standin;
};

// The library stays loaded once loaded (its fork handlers could not be taken back safely), and
// the probe leaves through exit, where the library's statics are released.
TEST_F(MozillaLibraryProbe, LeavesNoThreadAndNoDescriptorBehindAndStaysLoaded)
{
    // Calls that reach both endpoints, so that sessions with reader and worker threads exist
    // while they run.
    const auto lines =
        RunProbe({R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.GetProperties","params":[0]})",
                  R"({"jsonrpc":"2.0","id":2,"method":"BrowserSupport.IsDriveBusy","params":["a","/b"]})", ""});
    m_standin->Stop();
    // There must be three answers in request order: the properties call, the drive call, then a
    // parse error for the empty third request.
    ASSERT_EQ(lines.count("answer"), 3u);
    auto answer = lines.find("answer");
    EXPECT_EQ(json::parse(answer->second, nullptr, false)["result"]["clientRunning"], true) << answer->second;
    ++answer;
    EXPECT_EQ(json::parse(answer->second, nullptr, false)["result"], false) << answer->second;
    ++answer;
    EXPECT_EQ(json::parse(answer->second, nullptr, false)["error"]["code"], -32700) << answer->second;
    EXPECT_EQ(m_standin->CountLines("odagent connect"), 2u);
    ASSERT_EQ(lines.count("threads"), 1u);
    // The threads line carries three counts and the fds line two. The messages say what a later
    // count that differs from the first one means.
    const std::vector<int> threads = Counts(lines.find("threads")->second);
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[1], threads[0]) << "IPC threads were still ending when the last call returned";
    EXPECT_EQ(threads[2], threads[0]) << "IPC threads outlived the calls";
    const std::vector<int> fds = Counts(lines.find("fds")->second);
    ASSERT_EQ(fds.size(), 2u);
    EXPECT_EQ(fds[1], fds[0]) << "descriptors outlived the calls";
    ASSERT_EQ(lines.count("kept"), 1u);
    EXPECT_EQ(lines.find("kept")->second, "yes");
}

// Several callers at once, each loading, calling and closing in a loop: every IPC thread of a
// call is gone when the call returns, so no close meets one still on its way out.
TEST_F(MozillaLibraryProbe, CloseRightAfterEachCallIsSafe)
{
    // Four probe processes run at once, each from its own thread, and each repeats its cycle eight
    // times.
    constexpr int kProbes = 4;
    constexpr int kCycles = 8;
    std::vector<std::thread> probes;
    std::vector<std::multimap<std::string, std::string>> lines(kProbes);
    for (int i = 0; i < kProbes; ++i) {
        probes.emplace_back([&lines, i] {
            lines[i] =
                RunProbe({"--cycles=" + std::to_string(kCycles),
                          R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["a","/b"]})"});
        });
    }
    for (std::thread& probe : probes)
        probe.join();
    m_standin->Stop();
    for (int i = 0; i < kProbes; ++i) {
        SCOPED_TRACE(testing::Message() << "probe " << i);
        // Each cycle line holds two thread counts that must match; a larger second count means the
        // call's threads outlived it.
        EXPECT_EQ(lines[i].count("cycle"), static_cast<std::size_t>(kCycles));
        const auto [from, to] = lines[i].equal_range("cycle");
        for (auto line = from; line != to; ++line) {
            const std::vector<int> counts = Counts(line->second);
            ASSERT_EQ(counts.size(), 2u);
            EXPECT_EQ(counts[1], counts[0]) << "threads of the call were still there when it returned";
        }
    }
    // Every cycle of every probe connects once: 4 × 8 = 32 connects in the shared log.
    EXPECT_EQ(m_standin->CountLines("odagent connect"), static_cast<std::size_t>(kProbes * kCycles));
}

// A host closes the library while another of its threads forks, after calls that reached the
// agent: nothing of the library runs in the forking thread once it could be unmapped.
TEST_F(MozillaLibraryProbe, CloseWhileAnotherThreadForksIsSafe)
{
    constexpr int kRounds = 100;
    // Rounds stop at the first failure, so a broken build reports one round instead of up to a
    // hundred.
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const auto lines =
            RunProbe({"--close-while-forking",
                      R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.GetProperties","params":[0]})",
                      R"({"jsonrpc":"2.0","id":2,"method":"BrowserSupport.IsDriveBusy","params":["a","/b"]})",
                      R"({"jsonrpc":"2.0","id":3,"method":"BrowserSupport.IsDriveBusy","params":["a","/c"]})"});
        EXPECT_EQ(lines.count("answer"), 3u);
        // kept is looked up only when present, so a missing line fails the comparison instead of
        // dereferencing the end iterator.
        EXPECT_EQ(lines.count("kept") == 1 ? lines.find("kept")->second : "", "yes");
    }
    m_standin->Stop();
    // Each round's three requests connect once each: 3 × 100 = 300.
    EXPECT_EQ(m_standin->CountLines("odagent connect"), static_cast<std::size_t>(3 * kRounds));
}

// A host exits while several of its threads are inside calls that wait for the agent's answer:
// what those calls still use stays valid through exit, and the host ends as it chose.
TEST_F(MozillaLibraryProbe, ExitWhileCallsWaitForTheAgentIsSafe)
{
    m_standin->Stop();
    std::string why;
    ASSERT_TRUE(m_standin->Start(R"({"volumes": [{"serverUrl": "https://files.example/team"}],
        "methods": {"isVolumeBusy_string_string": {"delayMs": 3600000}}})",
                                 &why))
        << why;
    constexpr int kRounds = 3;
    constexpr std::size_t kCalls = 3;
    std::vector<std::string> argv(
        kCalls, R"({"jsonrpc":"2.0","id":1,"method":"BrowserSupport.IsDriveBusy","params":["team","/Volumes/team"]})");
    argv.insert(argv.begin(), "--exit-during-calls");
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const auto lines = RunProbe(argv, [this, round] {
            // Every call of this round has reached the agent, which holds its answer back.
            const std::size_t want = static_cast<std::size_t>(round + 1) * kCalls;
            // Polls every 10 ms for up to 6000 tries, about 60 seconds, before the exact count is
            // checked.
            for (int wait = 0;
                 wait < 6000 && m_standin->CountLines("odagent call OlvaneDriveControl isVolumeBusy") < want; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(m_standin->CountLines("odagent call OlvaneDriveControl isVolumeBusy"), want);
        });
        // No line of output is expected, and RunProbe has already required exit status 0 while the
        // calls were still waiting.
        EXPECT_TRUE(lines.empty());
    }
    m_standin->Stop();
}

// Checks on the file itself; these need no private /tmp.
TEST(MozillaLibraryFile, ExportsExactlyTheTwoFunctions)
{
    // nm prints each defined dynamic symbol as "name type value size". The library path is joined
    // in at compile time, inside single quotes for the shell.
    const std::string symbols = RunCommand("nm -D --defined-only --format=posix '" ODMNL_LIBRARY_PATH "'");
    ASSERT_FALSE(symbols.empty()) << "nm gave nothing";
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < symbols.size()) {
        const std::size_t end = symbols.find('\n', at);
        const std::string line = symbols.substr(at, end - at);
        // The last line may lack a newline; then end is npos and the substr above takes the rest.
        at = end == std::string::npos ? symbols.size() : end + 1;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        // The type letter follows the first blank. A line with nothing after the blank counts as
        // '?', which the filter drops.
        const char kind = line.size() > blank + 1 ? line[blank + 1] : '?';
        // The sanitizer builds add their own module records; only code and data count here.
        if (std::strchr("TtDdBbRrVvWwiu", kind) == nullptr)
            continue;
        names.insert(line.substr(0, blank));
    }
    EXPECT_EQ(names, (std::set<std::string>{"OdmnlJsonRpcInvocation", "OdmnlReleaseResponse"})) << symbols;
}

TEST(MozillaLibraryFile, HasItsSonameAndLoadsNothingOfTheProject)
{
    // readelf -d lists the soname and each needed library in brackets, and the soname must match
    // the versioned name exactly.
    const std::string dynamic = RunCommand("readelf -d '" ODMNL_LIBRARY_PATH "'");
    EXPECT_NE(dynamic.find("Library soname: [libOdMozillaNativeLib.so.1]"), std::string::npos) << dynamic;
    std::size_t at = 0;
    while ((at = dynamic.find("Shared library: [", at)) != std::string::npos) {
        at += std::strlen("Shared library: [");
        const std::string needed = dynamic.substr(at, dynamic.find(']', at) - at);
        // rfind(prefix, 0) == 0 is a starts-with test. Each needed library must be the C or C++
        // runtime, the math library, the loader or a sanitizer runtime.
        EXPECT_TRUE(needed.rfind("libc.so", 0) == 0 || needed.rfind("libstdc++", 0) == 0 ||
                    needed.rfind("libgcc_s", 0) == 0 || needed.rfind("libm.so", 0) == 0 ||
                    needed.rfind("ld-linux", 0) == 0 || needed.rfind("libasan", 0) == 0 ||
                    needed.rfind("libubsan", 0) == 0 || needed.rfind("libtsan", 0) == 0)
            << "needs " << needed;
    }
}

} // namespace
