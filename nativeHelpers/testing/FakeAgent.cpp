/*
 * Runs a fake agent and service for tests. Two local socket servers host fake drive control, user
 * session and sharemark objects. Each server is reached only through a CForwarder that relays
 * bytes from a public socket path to the server's own path, which lets tests count connections,
 * refuse them, hide the socket file or cut live connections. Each recorded fake method first
 * passes through CAgentState::Take, which logs the call text and pops the next scripted action for
 * that method, and then answers from fields of the shared CAgentState read under its lock.
 * CFakeAgent points CIpcService at the forwarder paths for its lifetime.
 */
#include "nativeHelpers/testing/FakeAgent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ipc/Core/IpcException.h"
#include "ipc/LocalSocketServer/LocalSocketServer.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/types/RefCnt.h"

namespace fakeagent {

namespace api = com::olvane::client::drive::agent::services::api;
namespace usersession = com::olvane::client::drive::agent::services::usersession;
namespace sharemark = com::olvane::client::drive::service::sharemark;

using sockettest::Narrow;

// Accepts on listenPath and pipes each connection to targetPath, byte for byte.
class CForwarder {
public:
    // The listening socket and the eventfd are made before the thread starts, since Run polls both
    // from its first pass. If either fails, only the expectation fails and construction goes on.
    CForwarder(const std::string& listenPath, const std::string& targetPath)
        : m_nListen(sockettest::RawListen(listenPath)),
          m_nWake(::eventfd(0, EFD_CLOEXEC)),
          m_sListenPath(listenPath),
          m_sTarget(targetPath)
    {
        EXPECT_NE(-1, m_nListen);
        EXPECT_NE(-1, m_nWake);
        m_Thread = std::thread([this] {
            Run();
        });
    }
    ~CForwarder()
    {
        // m_bStop is set before Wake so that the woken loop sees it and leaves. The pairs are
        // closed only after join, once the thread can no longer use them.
        m_bStop = true;
        Wake();
        m_Thread.join();
        for (const Pair& pair : m_Pairs) {
            ::close(pair.client);
            ::close(pair.server);
        }
        ::close(m_nListen);
        ::close(m_nWake);
    }
    CForwarder(const CForwarder&) = delete;
    CForwarder& operator=(const CForwarder&) = delete;

    // Connections accepted so far.
    int Connections() const { return m_nConnections; }
    // While set, every new connection is closed at once, before any byte.
    void SetHangUp(bool hangUp) { m_bHangUp = hangUp; }
    // While set, the socket file is away, so that a connect finds no endpoint at all.
    void SetAbsent(bool absent)
    {
        // Renaming moves only the path while the listening socket stays open, so renaming back
        // makes the same listener reachable again.
        const std::string away = m_sListenPath + ".away";
        EXPECT_EQ(0, absent ? ::rename(m_sListenPath.c_str(), away.c_str())
                            : ::rename(away.c_str(), m_sListenPath.c_str()));
    }
    // Ends every open connection at once: both ends see the connection lost.
    void Cut()
    {
        // Uses shutdown rather than close, so the descriptors stay valid for the forwarder thread.
        // Its reads then end, and Run closes and drops each pair itself.
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const Pair& pair : m_Pairs) {
            ::shutdown(pair.client, SHUT_RDWR);
            ::shutdown(pair.server, SHUT_RDWR);
        }
    }

private:
    struct Pair {
        int client;
        int server;
    };

    void Wake()
    {
        // Adding 1 to the eventfd counter makes it readable, which ends the blocking poll in Run.
        const uint64_t one = 1;
        EXPECT_EQ(static_cast<ssize_t>(sizeof(one)), ::write(m_nWake, &one, sizeof(one)));
    }

    void Run()
    {
        while (!m_bStop) {
            // Slot 0 is the listener and slot 1 the eventfd. Pair i then takes slot 2+2i for its
            // client and slot 3+2i for its server, so pair 1 uses slots 4 and 5.
            std::vector<pollfd> wanted{{m_nListen, POLLIN, 0}, {m_nWake, POLLIN, 0}};
            std::vector<Pair> pairs;
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                // The pairs are copied under the lock so the lock is not held across the blocking
                // poll, where it would stall Cut. The copy also keeps the slot indices fixed while
                // Close erases from m_Pairs.
                pairs = m_Pairs;
            }
            for (const Pair& pair : pairs) {
                wanted.push_back({pair.client, POLLIN, 0});
                wanted.push_back({pair.server, POLLIN, 0});
            }
            // A wait of -1 blocks until some descriptor is ready. An interrupted or failed poll
            // just starts a new pass, which also rechecks m_bStop.
            if (::poll(wanted.data(), wanted.size(), -1) <= 0) {
                continue;
            }
            if (wanted[1].revents != 0) {
                uint64_t count = 0;
                // Reading the eventfd resets its counter to zero, so one wake does not keep poll
                // returning at once.
                EXPECT_EQ(static_cast<ssize_t>(sizeof(count)), ::read(m_nWake, &count, sizeof(count)));
            }
            // A pair added by Accept joins the poll only on the next pass, since pairs was copied
            // before the wait.
            if (wanted[0].revents != 0) {
                Accept();
            }
            for (size_t at = 0; at < pairs.size(); ++at) {
                const pollfd& client = wanted[2 + 2 * at];
                const pollfd& server = wanted[3 + 2 * at];
                bool open = true;
                // Any event counts, hang-up and error included, because Pump's read then returns 0
                // or -1 and the pair is closed. Once one direction fails, the other one is not
                // pumped.
                if (client.revents != 0) {
                    open = Pump(pairs[at].client, pairs[at].server);
                }
                if (open && server.revents != 0) {
                    open = Pump(pairs[at].server, pairs[at].client);
                }
                if (!open) {
                    Close(pairs[at]);
                }
            }
        }
    }

    void Accept()
    {
        const int client = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client == -1) {
            return;
        }
        // Counted before the hang-up check, so connections refused by SetHangUp or by a failed
        // connect to the target still count.
        ++m_nConnections;
        const int server = m_bHangUp ? -1 : sockettest::RawConnect(m_sTarget);
        if (server == -1) {
            ::close(client);
            return;
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Pairs.push_back({client, server});
    }

    // Moves what arrived on from to to; false when the connection ended.
    static bool Pump(int from, int to)
    {
        // One read of up to 64 KiB per event. A read of 0, when the peer closed, or of -1 ends the
        // connection.
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        for (ssize_t sent = 0; sent < got;) {
            // send may take only part of the data, so the loop resends the rest. MSG_NOSIGNAL
            // makes a write to a closed peer fail with an error instead of raising SIGPIPE.
            const ssize_t put = ::send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
            if (put <= 0) {
                return false;
            }
            sent += put;
        }
        return true;
    }

    void Close(const Pair& pair)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Pairs are found by client descriptor, which no two open pairs share.
        for (auto it = m_Pairs.begin(); it != m_Pairs.end(); ++it) {
            if (it->client == pair.client) {
                ::close(it->client);
                ::close(it->server);
                m_Pairs.erase(it);
                return;
            }
        }
    }

    int m_nListen;
    int m_nWake;
    std::string m_sListenPath;
    std::string m_sTarget;
    // These three are shared between the forwarder thread and the thread that owns the forwarder,
    // hence atomic.
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bHangUp{false};
    std::atomic<int> m_nConnections{0};
    std::mutex m_Lock;
    std::vector<Pair> m_Pairs; // guarded by m_Lock; closed only by the forwarder's thread
    std::thread m_Thread;
};

// Records the call text and takes the next scripted action for the method, or kAnswer when none is
// queued. operator[] gives an unscripted method an empty queue. The throw and the cut happen after
// the lock is released, so neither runs under the state lock.
EAction CAgentState::Take(const std::string& method, const std::string& call)
{
    EAction action = kAnswer;
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        std::deque<EAction>& queued = script[method];
        if (!queued.empty()) {
            action = queued.front();
            queued.pop_front();
        }
    }
    if (action == kThrow) {
        throw oipc::CUnknownIpcException(kExceptionClass, kExceptionMessage);
    }
    // With kDrop the method still goes on to answer, but cut has already shut down both
    // forwarders' connections, so the caller sees the connection lost.
    if (action == kDrop) {
        cut();
    }
    return action;
}

namespace {

// Joins with commas and no spaces. For example, {"a","b"} gives "a,b", and an empty list gives an
// empty string.
std::string Join(std::initializer_list<std::string> parts)
{
    std::string joined;
    bool first = true;
    for (const std::string& part : parts) {
        joined += (first ? "" : ",") + part;
        first = false;
    }
    return joined;
}

std::string N(const opl::CStrW& text)
{
    return Narrow(text);
}

// Each byte becomes one wide character, which is right only for ASCII text.
std::wstring WideAscii(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

// A volume that answers from the shared CAgentState. Its text getters read volumeTexts at fixed
// indices: name 0, server URL 1, user name 2, mount path 3 and sharing level 4. The mount calls
// and the constant answers never reach Take, so they are neither recorded nor scriptable.
class CFakeVolume final : public api::Volume, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CFakeVolume(CAgentState& state) : m_State(state) {}
    OPL_IMPLEMENT_REFCOUNT(CFakeVolume)

    void setPassword(const opl::CStrW&) override {}
    void mount() override {}
    void unmount() override {}
    void forceUnmount() override {}
    opl::CStrW getMountPath() override { return Text("getMountPath", 3); }
    int getPendingOperations() override { return 0; }
    unsigned char isMounted() override { return 1; }
    unsigned char isChangingConnectionState() override { return 0; }
    opl::CStrW getName() override { return Text("getName", 0); }
    opl::CStrW getServerUrl() override { return Text("getServerUrl", 1); }
    opl::CStrW getUsername() override { return Text("getUsername", 2); }
    unsigned char isTemporary() override
    {
        // Take is called before locking because it takes m_State.lock itself, and std::mutex is
        // not recursive.
        m_State.Take("isTemporary", "isTemporary()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.temporary ? 1 : 0;
    }
    opl::CStrW getSharingLevel() override { return Text("getSharingLevel", 4); }
    unsigned char isBusy() override { return 0; }

private:
    // Private, so instances go away only through the reference count, never by a direct delete or
    // on the stack.
    ~CFakeVolume() = default;

    opl::CStrW Text(const char* method, int index)
    {
        m_State.Take(method, std::string(method) + "()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        const std::wstring& text = m_State.volumeTexts[index];
        return opl::CStrW(text.data(), text.size());
    }

    CAgentState& m_State;
};

class CFakeMountResult final : public api::MountResult, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CFakeMountResult(CAgentState& state) : m_State(state) {}
    OPL_IMPLEMENT_REFCOUNT(CFakeMountResult)

    opl::CStrW getWorkDir() override { return opl::CStrW(); }
    unsigned char wasReusedConnected() override
    {
        m_State.Take("wasReusedConnected", "wasReusedConnected()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.reusedConnected ? 1 : 0;
    }
    opl::CSimpleSmartPtrT<api::Volume> getVolume() override
    {
        m_State.Take("getVolume", "getVolume()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        if (m_State.volumeNull) {
            return nullptr;
        }
        // Each call makes a new volume that shares the same state.
        return opl::CSimpleSmartPtrT<api::Volume>(new CFakeVolume(m_State));
    }
    unsigned char isSuccess() override
    {
        m_State.Take("isSuccess", "isSuccess()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.mountSucceeds ? 1 : 0;
    }
    opl::CStrW getErrorMsg() override
    {
        m_State.Take("getErrorMsg", "getErrorMsg()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return opl::CStrW(m_State.mountError.c_str());
    }

private:
    ~CFakeMountResult() = default;

    CAgentState& m_State;
};

class CFakeDriveControl final : public api::OlvaneDriveControl, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CFakeDriveControl(CAgentState& state) : m_State(state) {}
    OPL_IMPLEMENT_REFCOUNT(CFakeDriveControl)

    opl::CSimpleSmartPtrT<api::Volume> createVolume(const opl::CStrW&, const opl::CStrW&, const opl::CStrW&,
                                                    const opl::CStrW&, const opl::CStrW&, int) override
    {
        return Unexpected<opl::CSimpleSmartPtrT<api::Volume>>("createVolume");
    }
    opl::CSimpleSmartPtrT<api::Volume> getVolume(const opl::CStrW&) override
    {
        return Unexpected<opl::CSimpleSmartPtrT<api::Volume>>("getVolume");
    }
    unsigned char removeVolume(api::Volume*) override { return Unexpected<unsigned char>("removeVolume"); }
    opl::CStrW resolveLocalFilePathByUrl(const opl::CStrW&, const opl::CStrW&, const opl::CStrW&) override
    {
        return Unexpected<opl::CStrW>("resolveLocalFilePathByUrl");
    }
    unsigned char isClientRunning() override { return Unexpected<unsigned char>("isClientRunning"); }
    unsigned char isMattachAvailable() override
    {
        m_State.Take("isMattachAvailable", "isMattachAvailable()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.mattachAvailable ? 1 : 0;
    }
    opl::CSimpleSmartPtrT<api::MountResult> mountVolumeExt(const opl::CStrW& a1, const opl::CStrW& a2,
                                                           const opl::CStrW& a3, const opl::CStrW& a4,
                                                           const opl::CStrW& a5, const opl::CStrW& a6, int a7,
                                                           const opl::CStrW& a8, const opl::CStrW& a9,
                                                           const opl::CStrW& a10) override
    {
        // The auth value (a9) is recorded as its length only, so a record is no leak either.
        m_State.Take("mountVolumeExt", "mountVolumeExt(" +
                                           Join({N(a1), N(a2), N(a3), N(a4), N(a5), N(a6), std::to_string(a7), N(a8),
                                                 "auth:" + std::to_string(N(a9).size()), N(a10)}) +
                                           ")");
        std::lock_guard<std::mutex> guard(m_State.lock);
        // Stored only after Take returned, so a scripted kThrow leaves the previous value in
        // place. The full value is kept here; only the call record is shortened.
        m_sLastAuth = N(a9);
        if (m_State.mountResultNull) {
            return nullptr;
        }
        return opl::CSimpleSmartPtrT<api::MountResult>(new CFakeMountResult(m_State));
    }
    unsigned char unmountDrive(const opl::CStrW& a1, const opl::CStrW& a2) override
    {
        m_State.Take("unmountDrive", "unmountDrive(" + Join({N(a1), N(a2)}) + ")");
        std::lock_guard<std::mutex> guard(m_State.lock);
        // unmountDrive and forceUnmountDrive answer from the same unmounted flag.
        return m_State.unmounted ? 1 : 0;
    }
    unsigned char forceUnmountDrive(const opl::CStrW& a1, const opl::CStrW& a2) override
    {
        m_State.Take("forceUnmountDrive", "forceUnmountDrive(" + Join({N(a1), N(a2)}) + ")");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.unmounted ? 1 : 0;
    }
    unsigned char isVolumeBusy(const opl::CStrW& a1, const opl::CStrW& a2) override
    {
        m_State.Take("isVolumeBusy", "isVolumeBusy(" + Join({N(a1), N(a2)}) + ")");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.volumeBusy ? 1 : 0;
    }
    int getDriveVersion() override
    {
        m_State.Take("getDriveVersion", "getDriveVersion()");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.driveVersion;
    }

    // The auth value of the last mount, as it arrived.
    std::string LastAuth()
    {
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_sLastAuth;
    }

private:
    ~CFakeDriveControl() = default;

    // Records "unexpected " plus the method name, so a test checking calls notices it, and answers
    // a value-initialized R: a null pointer, 0 or an empty string. A scripted action for that
    // method still applies.
    template <class R>
    R Unexpected(const char* method)
    {
        m_State.Take(method, std::string("unexpected ") + method);
        return R{};
    }

    CAgentState& m_State;
    std::string m_sLastAuth; // guarded by m_State.lock
};

class CFakeUserSession final : public usersession::UserSessionService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CFakeUserSession(CAgentState& state) : m_State(state) {}
    OPL_IMPLEMENT_REFCOUNT(CFakeUserSession)

    int openDocument(const opl::CStrW& path) override
    {
        m_State.Take("openDocument", "openDocument(" + N(path) + ")");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return m_State.openDocumentResult;
    }

private:
    ~CFakeUserSession() = default;

    CAgentState& m_State;
};

class CFakeSharemark final : public sharemark::SharemarkService, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CFakeSharemark(CAgentState& state) : m_State(state) {}
    OPL_IMPLEMENT_REFCOUNT(CFakeSharemark)

    opl::CStrW ActivateSharemark(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth) override
    {
        // As with mountVolumeExt, auth is recorded by its length only, so an auth of six
        // characters appears as auth:6.
        m_State.Take("ActivateSharemark",
                     "ActivateSharemark(" + Join({N(url), N(user), "auth:" + std::to_string(N(auth).size())}) + ")");
        std::lock_guard<std::mutex> guard(m_State.lock);
        return opl::CStrW(m_State.activatedPath.c_str());
    }
    unsigned char OpenFile(const opl::CStrW&) override
    {
        // The call is recorded as unexpected, so a test checking calls notices that OpenFile
        // reached this fake, and it answers 0.
        m_State.Take("OpenFile", "unexpected OpenFile");
        return 0;
    }

private:
    ~CFakeSharemark() = default;

    CAgentState& m_State;
};

CFakeAgent::CFakeAgent()
    : m_spDriveControl(new CFakeDriveControl(m_State)),
      m_spUserSession(new CFakeUserSession(m_State)),
      m_spSharemark(new CFakeSharemark(m_State))
{
    // Set first. The forwarders it uses are created further down, before CIpcService learns their
    // addresses.
    m_State.cut = [this] {
        m_pAgentForwarder->Cut();
        m_pServiceForwarder->Cut();
    };
    // The real servers listen on agent.real and service.real, but clients get only the forwarder
    // paths odagent and odservice, so each connection passes through a CForwarder.
    m_spAgentServer = new oipc::CLocalSocketServer(sockettest::Address(m_Dir.Path("agent.real")));
    m_spServiceServer = new oipc::CLocalSocketServer(sockettest::Address(m_Dir.Path("service.real")));
    EXPECT_TRUE(
        m_spAgentServer->RegisterObject<api::OlvaneDriveControl>("OlvaneDriveControl", m_spDriveControl).Succeeded());
    EXPECT_TRUE(m_spAgentServer->RegisterObject<usersession::UserSessionService>("UserSessionService", m_spUserSession)
                    .Succeeded());
    EXPECT_TRUE(
        m_spServiceServer->RegisterObject<sharemark::SharemarkService>("sharemark-service", m_spSharemark).Succeeded());
    EXPECT_TRUE(m_spAgentServer->Listen().Succeeded());
    EXPECT_TRUE(m_spServiceServer->Listen().Succeeded());
    // The forwarders are created after both servers listen, so each relayed connect finds its
    // target.
    m_pAgentForwarder = new CForwarder(m_Dir.Path("odagent"), m_Dir.Path("agent.real"));
    m_pServiceForwarder = new CForwarder(m_Dir.Path("odservice"), m_Dir.Path("service.real"));
    const std::wstring service = L"localsocket://" + WideAscii(m_Dir.Path("odservice"));
    const std::wstring agent = L"localsocket://" + WideAscii(m_Dir.Path("odagent"));
    CIpcService::SetAddressesForTests(service.c_str(), agent.c_str());
}

CFakeAgent::~CFakeAgent()
{
    // The addresses are reset first so nothing new is pointed at the fake while it shuts down. The
    // servers stop before the forwarders, whose destructors join their threads and close the
    // remaining relayed connections.
    CIpcService::SetAddressesForTests(nullptr, nullptr);
    m_spAgentServer->Shutdown(5000).Resume();
    m_spServiceServer->Shutdown(5000).Resume();
    delete m_pAgentForwarder;
    delete m_pServiceForwarder;
}

int CFakeAgent::AgentConnections() const
{
    return m_pAgentForwarder->Connections();
}

int CFakeAgent::ServiceConnections() const
{
    return m_pServiceForwarder->Connections();
}

void CFakeAgent::HangUpAgent(bool hangUp)
{
    // The flag is read in Accept, so it affects only connections accepted after the call.
    m_pAgentForwarder->SetHangUp(hangUp);
}

void CFakeAgent::HangUpService(bool hangUp)
{
    m_pServiceForwarder->SetHangUp(hangUp);
}

void CFakeAgent::RemoveAgent(bool absent)
{
    m_pAgentForwarder->SetAbsent(absent);
}

void CFakeAgent::RemoveService(bool absent)
{
    m_pServiceForwarder->SetAbsent(absent);
}

size_t CFakeAgent::AgentSessions()
{
    // Counts sessions on the real server, which can differ from AgentConnections because hung-up
    // connections are counted by the forwarder but never reach the server.
    return m_spAgentServer->GetSessionCount();
}

size_t CFakeAgent::ServiceSessions()
{
    return m_spServiceServer->GetSessionCount();
}

std::string CFakeAgent::LastAuth()
{
    // Read through the drive control, because the last auth is stored there and not in
    // CAgentState.
    return m_spDriveControl->LastAuth();
}

} // namespace fakeagent
