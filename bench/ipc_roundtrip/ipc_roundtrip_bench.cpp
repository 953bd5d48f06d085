// The round trip of one remote call with a string argument and a string result, over a Unix
// socket to a server of the same process, with one caller and with eight callers on one
// session; beside it, in the same run, a raw ping-pong of the same payload over a socket pair
// (two threads, blocking reads and writes), one pair and eight pairs, and eight callers sharing
// one raw socket pair as eight callers share one session. The summary at the end gives the
// ratios.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcRoot.h"
#include "ipc/LocalSocketServer/LocalSocketServer.h"
#include "ipc/testing/EchoInterface.h"
#include "opl/system/log/Log.h"

OPL_LOG_MODULE_NAME("IpcRoundTripBench")
OPL_LOG_AUTOREGISTER

namespace {

// The text of the argument and of the result: 64 ASCII characters.
const std::string kPayload(64, 'x');

// Widens each char of kPayload straight to wchar_t; every character is 'x', so each unit keeps its
// value and the remote call carries the same 64 characters as the raw messages.
opl::CStrW WidePayload()
{
    opl::CStrW wide;
    for (char c : kPayload) {
        wide.Append(static_cast<wchar_t>(c));
    }
    return wide;
}

// ---- the raw baseline ---------------------------------------------------------------------

bool WriteAll(int descriptor, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of SIGPIPE, so
        // the loop returns false and the benchmark can stop instead of the process dying.
        const ssize_t written = ::send(descriptor, at, size, MSG_NOSIGNAL);
        // Zero or a negative result ends the write with false; a partial write advances the
        // pointer and sends the rest.
        if (written <= 0) {
            return false;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int descriptor, void* data, size_t size)
{
    char* at = static_cast<char*>(data);
    while (size > 0) {
        // A stream socket may deliver fewer bytes than asked, so the loop gathers until size bytes
        // arrived; 0 means the peer shut down, which is how the echo threads notice the end.
        const ssize_t got = ::read(descriptor, at, size);
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// One message: a 4-byte length and the bytes.
bool SendMessage(int descriptor, const std::string& text)
{
    // The length goes in host byte order; both ends are in this process, so they agree. A 64-byte
    // payload makes 4 + 64 = 68 bytes per message.
    const uint32_t length = static_cast<uint32_t>(text.size());
    return WriteAll(descriptor, &length, sizeof(length)) && WriteAll(descriptor, text.data(), text.size());
}

bool ReceiveMessage(int descriptor, std::string* text)
{
    uint32_t length = 0;
    // Lengths above 1 MiB are refused before resize, so a misframed stream cannot make the string
    // grow without bound.
    if (!ReadAll(descriptor, &length, sizeof(length)) || length > (1u << 20)) {
        return false;
    }
    text->resize(length);
    return ReadAll(descriptor, text->data(), length);
}

void RawPingPong(benchmark::State& state)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // Each call of RawPingPong makes its own pair and echo thread, so with Threads(8) there are
    // eight independent pairs; the lambda copies the descriptor by value.
    std::thread echo([peer = pair[1]] {
        std::string text;
        while (ReceiveMessage(peer, &text) && SendMessage(peer, text)) {
        }
    });
    std::string answer;
    for (auto _ : state) {
        if (!SendMessage(pair[0], kPayload) || !ReceiveMessage(pair[0], &answer)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    ::shutdown(pair[0], SHUT_RDWR);
    // The shutdown just above makes the echo thread's read see end of file; joining before it
    // would block forever.
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    // Items are counted per thread and summed by the library, which gives calls per second for the
    // summary.
    state.SetItemsProcessed(state.iterations());
}

// Eight callers on one raw connection, as close to the bare socket as one connection shared by
// callers allows: a message carries its caller's number, writes are serialised by a mutex, one
// reader thread hands each answer to its caller, and the far side echoes on its own thread.
// What a session shared by eight callers can reach here is bounded by it.
class CSharedPair {
public:
    // The static local is built once even when eight threads arrive together, and lives until
    // exit, so every RawSharedPingPong thread uses the same pair and the same two threads.
    static CSharedPair& Get()
    {
        static CSharedPair pair;
        return pair;
    }

    bool Ok() const { return m_bOk; }

    // One round trip for caller; false once the connection failed.
    bool Call(unsigned caller, std::string* answer)
    {
        // Benchmark thread indices 0 to 7 each get a slot of their own, so an answer can only wake
        // its own caller.
        Slot& slot = m_Slots[caller % kSlots];
        {
            // The write mutex keeps one caller's header and payload adjacent on the stream;
            // interleaved bytes from two callers would break the framing read by the echo and
            // reader threads.
            std::lock_guard<std::mutex> lock(m_WriteMutex);
            // header[0] is the slot, header[1] the length: caller 3 sends {3, 64} and then 64
            // bytes, 72 bytes in all.
            const uint32_t header[2] = {caller % kSlots, static_cast<uint32_t>(kPayload.size())};
            if (!WriteAll(m_nCaller, header, sizeof(header)) ||
                !WriteAll(m_nCaller, kPayload.data(), kPayload.size())) {
                return false;
            }
        }
        std::unique_lock<std::mutex> lock(slot.mutex);
        // The reader may have set answered before this wait begins; the predicate checks the flag
        // under the slot mutex, so that answer is not missed.
        slot.changed.wait(lock, [&] {
            return slot.answered || m_bEnded;
        });
        // Reset before leaving, so the caller's next call waits for a fresh answer.
        slot.answered = false;
        answer->swap(slot.answer);
        // Once the reader has stopped, the call reports failure even if an answer was delivered.
        return !m_bEnded;
    }

    // Runs at exit: shutting down the caller end gives the reader end of file and the echo thread
    // end of file too, so both loops finish before the joins and closes.
    ~CSharedPair()
    {
        ::shutdown(m_nCaller, SHUT_RDWR);
        if (m_Reader.joinable()) {
            m_Reader.join();
        }
        if (m_Echo.joinable()) {
            m_Echo.join();
        }
        ::close(m_nCaller);
        ::close(m_nEcho);
    }

private:
    static constexpr unsigned kSlots = 64;

    struct Slot {
        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
        std::string answer;
    };

    // If socketpair fails, m_bOk stays false and no thread starts; callers see this through Ok().
    CSharedPair()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return;
        }
        m_nCaller = pair[0];
        m_nEcho = pair[1];
        m_bOk = true;
        // The echo thread writes the header back unchanged, so the slot number travels out and
        // home with the payload.
        m_Echo = std::thread([this] {
            uint32_t header[2];
            std::string text;
            while (ReadAll(m_nEcho, header, sizeof(header)) && header[1] <= (1u << 20)) {
                text.resize(header[1]);
                if (!ReadAll(m_nEcho, text.data(), text.size()) || !WriteAll(m_nEcho, header, sizeof(header)) ||
                    !WriteAll(m_nEcho, text.data(), text.size())) {
                    break;
                }
            }
            ::shutdown(m_nEcho, SHUT_RDWR);
        });
        m_Reader = std::thread([this] {
            uint32_t header[2];
            std::string text;
            // The reader stops on end of file, on a slot number of 64 or more, or on a length
            // above 1 MiB.
            while (ReadAll(m_nCaller, header, sizeof(header)) && header[0] < kSlots && header[1] <= (1u << 20)) {
                text.resize(header[1]);
                if (!ReadAll(m_nCaller, text.data(), text.size())) {
                    break;
                }
                Slot& slot = m_Slots[header[0]];
                {
                    std::lock_guard<std::mutex> lock(slot.mutex);
                    slot.answer.swap(text);
                    slot.answered = true;
                }
                slot.changed.notify_one();
            }
            // On any stop, m_bEnded is set under each slot's mutex and every waiter is woken, so
            // no caller stays blocked; setting it under the lock closes the gap between a waiter's
            // predicate check and its sleep.
            for (Slot& slot : m_Slots) {
                std::lock_guard<std::mutex> lock(slot.mutex);
                m_bEnded = true;
                slot.changed.notify_all();
            }
        });
    }

    int m_nCaller = -1;
    int m_nEcho = -1;
    bool m_bOk = false;
    std::mutex m_WriteMutex;
    Slot m_Slots[kSlots];
    std::atomic<bool> m_bEnded{false};
    std::thread m_Echo;
    std::thread m_Reader;
};

void RawSharedPingPong(benchmark::State& state)
{
    CSharedPair& pair = CSharedPair::Get();
    if (!pair.Ok()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::string answer;
    for (auto _ : state) {
        if (!pair.Call(static_cast<unsigned>(state.thread_index()), &answer)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- the remote call ----------------------------------------------------------------------

// One server and one connected client for the whole run.
class CConnection {
public:
    // One server and client serve every RemoteCall thread, which is what makes eight callers share
    // one session; RemoteCallOwnSession takes only the address from it.
    static CConnection& Get()
    {
        static CConnection connection;
        return connection;
    }

    echotest::IEcho* Echo() { return m_spEcho; }
    // True only when every step of the constructor's chain succeeded up to GetObject.
    bool Ok() const { return m_spEcho.IsValid(); }
    const opl::CStrW& Address() const { return m_sAddress; }

    // Teardown goes from the proxy through the client and root to the server, and only then is the
    // socket directory removed.
    ~CConnection()
    {
        m_spEcho.Release();
        if (m_spClient.IsValid()) {
            m_spClient->Close(500000).Resume();
        }
        m_spClient.Release();
        m_spRoot.Release();
        m_spServer.Release();
        std::filesystem::remove_all(m_sDirectory);
    }

private:
    CConnection()
    {
        // mkdtemp fills in the XXXXXX in place; the program exits if it fails, since no benchmark
        // could run without the socket.
        std::string pattern = (std::filesystem::temp_directory_path() / "oipc-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_sDirectory = pattern;
        opl::CStrW address(L"localsocket://");
        // Going through unsigned char keeps bytes above 0x7F positive when widened.
        for (char c : m_sDirectory + "/sock") {
            address.Append(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        }
        m_sAddress = address;
        m_spServer = new oipc::CLocalSocketServer(address);
        opl::CSimpleSmartPtrT<echotest::CEcho> echo(new echotest::CEcho());
        // Each step runs only if every earlier one succeeded; the first failure leaves m_spEcho
        // empty, so Ok() is false and the remote benchmarks skip.
        opl::RetCodeFull rc = m_spServer->RegisterObject<echotest::IEcho>("echo", echo);
        if (rc.Succeeded()) {
            rc = m_spServer->Listen();
        }
        if (rc.Succeeded()) {
            rc = oipc::CIpcRoot::CreateIpcRoot(&m_spRoot);
        }
        if (rc.Succeeded()) {
            rc = m_spRoot->ObtainClient(address, &m_spClient);
        }
        if (rc.Succeeded()) {
            rc = m_spClient->Connect();
        }
        if (rc.Succeeded()) {
            rc = m_spClient->GetObject<echotest::IEcho>("echo", &m_spEcho);
        }
        // Only the failing code's dump is printed; the object still exists and reports itself as
        // not ok.
        if (rc.Failed()) {
            std::fprintf(stderr, "%ls\n", rc.Dump());
        }
    }

    std::string m_sDirectory;
    opl::CStrW m_sAddress;
    opl::CSimpleSmartPtrT<oipc::CLocalSocketServer> m_spServer;
    opl::CSimpleSmartPtrT<oipc::CIpcRoot> m_spRoot;
    opl::CSimpleSmartPtrT<oipc::CIpcClient> m_spClient;
    oipc::SpT<echotest::IEcho>::Type m_spEcho;
};

// Under Threads(8), all eight threads call through the same proxy on the same client.
void RemoteCall(benchmark::State& state)
{
    CConnection& connection = CConnection::Get();
    if (!connection.Ok()) {
        state.SkipWithError("no connection");
        return;
    }
    const opl::CStrW text = WidePayload();
    for (auto _ : state) {
        try {
            // A failed call surfaces as an exception; the thread marks the run as an error and
            // leaves the loop.
            opl::CStrW answer = connection.Echo()->echo(text);
            benchmark::DoNotOptimize(answer.Get());
        } catch (...) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Each caller on a connection of its own (its own root and client), for comparison with the
// eight callers that share one session.
void RemoteCallOwnSession(benchmark::State& state)
{
    // The shared connection is obtained only so the server is listening and its address is known;
    // this caller connects with its own root and client.
    CConnection& shared = CConnection::Get();
    opl::CSimpleSmartPtrT<oipc::CIpcRoot> root;
    opl::CSimpleSmartPtrT<oipc::CIpcClient> client;
    oipc::SpT<echotest::IEcho>::Type echo;
    opl::RetCodeFull rc = oipc::CIpcRoot::CreateIpcRoot(&root);
    if (rc.Succeeded()) {
        rc = root->ObtainClient(shared.Address(), &client);
    }
    if (rc.Succeeded()) {
        rc = client->Connect();
    }
    if (rc.Succeeded()) {
        rc = client->GetObject<echotest::IEcho>("echo", &echo);
    }
    if (rc.Failed()) {
        state.SkipWithError("no connection");
        return;
    }
    const opl::CStrW text = WidePayload();
    for (auto _ : state) {
        try {
            opl::CStrW answer = echo->echo(text);
            benchmark::DoNotOptimize(answer.Get());
        } catch (...) {
            state.SkipWithError("call failed");
            break;
        }
    }
    // The proxy is released before the client is closed, in the same order as CConnection's
    // destructor; root and client are released when they leave scope.
    echo.Release();
    client->Close(500000).Resume();
    state.SetItemsProcessed(state.iterations());
}

// Real time is measured because callers spend most of their time blocked on sockets, where CPU
// time would understate a round trip; the names are the prefixes Summary looks for.
BENCHMARK(RawPingPong)->Name("raw_pingpong/callers:1")->UseRealTime();
BENCHMARK(RemoteCall)->Name("ipc_call/callers:1")->UseRealTime();
BENCHMARK(RawPingPong)->Name("raw_pingpong/callers:8")->Threads(8)->UseRealTime();
BENCHMARK(RemoteCall)->Name("ipc_call/callers:8")->Threads(8)->UseRealTime();
BENCHMARK(RemoteCallOwnSession)->Name("ipc_call_own_sessions/callers:8")->Threads(8)->UseRealTime();
BENCHMARK(RawSharedPingPong)->Name("raw_one_connection/callers:8")->Threads(8)->UseRealTime();

// Collects the figures for the summary while printing as usual.
class CSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Aggregate rows and runs that ended in an error are left out of the summary but still
            // printed.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            // The full name carries suffixes such as "/real_time" and "/threads:8", which is why
            // Find matches by prefix.
            Figures& figures = m_Figures[run.benchmark_name()];
            figures.nsPerCall = run.GetAdjustedRealTime();
            const auto items = run.counters.find("items_per_second");
            // items_per_second exists only when SetItemsProcessed was called; otherwise the rate
            // is 0.
            figures.callsPerSecond = items != run.counters.end() ? static_cast<double>(items->second) : 0;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Each line is printed only when both of its runs were recorded, so a filtered run simply
    // drops its line.
    void Summary() const
    {
        const Figures* raw1 = Find("raw_pingpong/callers:1");
        const Figures* ipc1 = Find("ipc_call/callers:1");
        const Figures* raw8 = Find("raw_pingpong/callers:8");
        const Figures* ipc8 = Find("ipc_call/callers:8");
        std::printf("\n%-24s %14s %14s\n", "", "raw ping-pong", "remote call");
        if (raw1 != nullptr && ipc1 != nullptr) {
            // For example, raw 10000 ns and remote 14000 ns print 1.40x.
            std::printf("%-24s %11.0f ns %11.0f ns   %.2fx the raw time (goal: at most 1.5x)\n",
                        "one caller, round trip", raw1->nsPerCall, ipc1->nsPerCall, ipc1->nsPerCall / raw1->nsPerCall);
        }
        if (raw8 != nullptr && ipc8 != nullptr) {
            // For example, 400000 raw calls per second and 250000 remote calls per second print
            // 62%.
            std::printf("%-24s %12.0f/s %12.0f/s   %.0f%% of the raw rate (goal: at least 50%%)\n",
                        "eight callers, calls", raw8->callsPerSecond, ipc8->callsPerSecond,
                        100.0 * ipc8->callsPerSecond / raw8->callsPerSecond);
        }
        const Figures* shared8 = Find("raw_one_connection/callers:8");
        if (raw8 != nullptr && shared8 != nullptr) {
            std::printf("%-24s %12.0f/s %12.0f/s   %.0f%% of the raw rate (eight raw callers share one socket pair)\n",
                        "eight raw, one socket", raw8->callsPerSecond, shared8->callsPerSecond,
                        100.0 * shared8->callsPerSecond / raw8->callsPerSecond);
        }
        const Figures* own8 = Find("ipc_call_own_sessions/callers:8");
        if (raw8 != nullptr && own8 != nullptr) {
            std::printf("%-24s %12.0f/s %12.0f/s   %.0f%% of the raw rate (goal: at least 70%%)\n",
                        "eight sessions, calls", raw8->callsPerSecond, own8->callsPerSecond,
                        100.0 * own8->callsPerSecond / raw8->callsPerSecond);
        }
    }

private:
    struct Figures {
        double nsPerCall = 0;
        double callsPerSecond = 0;
    };

    // rfind(prefix, 0) == 0 is a starts-with test; the first match in map order is returned, or
    // null when none matches.
    const Figures* Find(const std::string& prefix) const
    {
        for (const auto& [name, figures] : m_Figures) {
            if (name.rfind(prefix, 0) == 0) {
                return &figures;
            }
        }
        return nullptr;
    }

    std::map<std::string, Figures> m_Figures;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Leftover command-line arguments the library did not consume end the program with 1 before
    // any run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}
