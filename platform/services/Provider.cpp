#include "platform/services/Provider.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"
#include "platform/services/SocketIo.h"

namespace platform::services {

namespace {

using detail::CFd;
using detail::Clock;
using Fields = std::vector<std::string>;

// A client has this long to send its line; the requests behind it wait meanwhile.
constexpr auto kRequestWait = std::chrono::seconds(5);

// The answer of one request, handed from wherever the dispatcher ran the work.
struct SPending {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
    Fields answer;
};

Fields Error(const std::string& why)
{
    return {"error", why};
}

Fields OkOrFail(bool ok)
{
    return {ok ? "ok" : "fail"};
}

// m_lock guards everything but the descriptors, which only Start, Stop and the serving thread
// touch (Start and Stop are not called at the same time).
class CServer {
public:
    static CServer& Shared()
    {
        static CServer* server = new CServer; // lives to the end of the process
        return *server;
    }

    void SetDispatcher(std::function<void(std::function<void()>)> dispatcher)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_dispatcher = std::move(dispatcher);
    }

    void SetHandler(const std::string& verb, RequestHandler handler)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handlers[verb] = std::move(handler);
    }

    void SetService(const std::string& name, StringHandler handler)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_services[name] = std::move(handler);
        m_handlers["service"] = [this](const Fields& args) {
            if (args.size() != 2)
                return Error("service takes a name and a string");
            StringHandler service;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                const auto found = m_services.find(args[0]);
                if (found != m_services.end())
                    service = found->second;
            }
            return OkOrFail(service && service(args[1]));
        };
    }

    bool Start(std::string* why);
    void Stop();

private:
    void Serve();
    void HandleConnection(int fd);
    Fields Answer(const Fields& request);

    std::mutex m_lock;
    std::map<std::string, RequestHandler> m_handlers;
    std::map<std::string, StringHandler> m_services;
    std::function<void(std::function<void()>)> m_dispatcher;
    std::shared_ptr<SPending> m_pending;
    bool m_stopping = false;

    std::thread m_thread;
    CFd m_listen;
    CFd m_wakeRead;
    CFd m_wakeWrite;
    std::string m_path;
    struct stat m_socketFile = {};
};

// Removes what lies at the path only when it is a socket of our own user (a server that ended
// without cleaning up); anything else stays and is reported.
bool ClearStaleSocket(const std::string& path, std::string* why)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        *why = "lstat " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
        *why = path + " is not a socket of ours; it is left alone";
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *why = "unlink " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CServer::Start(std::string* why)
{
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    if (m_thread.joinable())
        return true;
    const std::string path = SocketPath();
    sockaddr_un address;
    if (path.empty() || !detail::UnixAddress(path, &address)) {
        *why = path.empty() ? "the user has no login name" : "the socket path does not fit: " + path;
        return false;
    }
    if (!ClearStaleSocket(path, why))
        return false;
    CFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen.Get() < 0 || ::bind(listen.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *why = "bind " + path + ": " + std::strerror(errno);
        return false;
    }
    // Clients of other users are refused by the peer check as well; the mode keeps them from
    // connecting at all.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &m_socketFile) != 0 ||
        ::listen(listen.Get(), 16) != 0) {
        *why = "serve " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    m_wakeRead.Reset(wake[0]);
    m_wakeWrite.Reset(wake[1]);
    m_listen.Reset(listen.Release());
    m_path = path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
    }
    m_thread = std::thread([this] {
        Serve();
    });
    return true;
}

void CServer::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        if (m_pending) {
            std::lock_guard<std::mutex> pendingGuard(m_pending->lock);
            m_pending->abandoned = true;
            m_pending->changed.notify_all();
        }
    }
    const char byte = 1;
    while (::write(m_wakeWrite.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    // Only our own socket file goes: a later server may have taken the path meanwhile.
    struct stat now;
    if (::lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_socketFile.st_dev && now.st_ino == m_socketFile.st_ino)
        ::unlink(m_path.c_str());
    m_listen.Reset();
    m_wakeRead.Reset();
    m_wakeWrite.Reset();
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers.clear();
    m_services.clear();
    m_dispatcher = nullptr;
}

void CServer::Serve()
{
    while (true) {
        pollfd fds[2] = {{m_listen.Get(), POLLIN, 0}, {m_wakeRead.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        CFd connection(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Get() < 0)
            continue;
        // Not a byte to a peer of another user.
        if (PeerIsUs(connection.Get()))
            HandleConnection(connection.Get());
    }
}

void CServer::HandleConnection(int fd)
{
    std::string line;
    Fields answer;
    switch (detail::ReadLine(fd, Clock::now() + kRequestWait, m_wakeRead.Get(), &line)) {
    case detail::ReadResult::kLine: {
        Fields request;
        std::string why;
        answer = ParseLine(line, &request, &why) ? Answer(request) : Error(why);
        break;
    }
    case detail::ReadResult::kTooLong:
        answer = Error("line too long");
        break;
    default:
        return;
    }
    if (!answer.empty())
        (void)detail::WriteAll(fd, BuildLine(answer));
}

Fields CServer::Answer(const Fields& request)
{
    RequestHandler handler;
    std::function<void(std::function<void()>)> dispatcher;
    auto pending = std::make_shared<SPending>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_handlers.find(request[0]);
        if (found == m_handlers.end())
            return Error("unknown verb");
        handler = found->second;
        dispatcher = m_dispatcher;
        m_pending = pending;
    }
    const Fields args(request.begin() + 1, request.end());
    auto work = [pending, handler, args] {
        Fields answer;
        try {
            answer = handler(args);
        } catch (const std::exception& e) {
            answer = Error(std::string("handler failed: ") + e.what());
        }
        std::lock_guard<std::mutex> guard(pending->lock);
        pending->answer = std::move(answer);
        pending->done = true;
        pending->changed.notify_all();
    };
    if (dispatcher)
        dispatcher(std::move(work));
    else
        work();
    std::unique_lock<std::mutex> wait(pending->lock);
    pending->changed.wait(wait, [&] {
        return pending->done || pending->abandoned;
    });
    Fields answer = pending->done ? pending->answer : Fields{};
    wait.unlock();
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.reset();
    return answer;
}

} // namespace

void SetRequestDispatcher(std::function<void(std::function<void()>)> dispatcher)
{
    CServer::Shared().SetDispatcher(std::move(dispatcher));
}

void RegisterRequestHandler(const std::string& verb, RequestHandler handler)
{
    CServer::Shared().SetHandler(verb, std::move(handler));
}

bool RegisterServicesProvider(const std::string& name, StringHandler handler, std::string* why)
{
    CServer::Shared().SetService(name, std::move(handler));
    return CServer::Shared().Start(why);
}

void RegisterOpenFileHandler(StringHandler handler)
{
    RegisterRequestHandler("open-file", [handler = std::move(handler)](const Fields& args) {
        if (args.size() != 1)
            return Error("open-file takes a path");
        return OkOrFail(handler(args[0]));
    });
}

bool StartRequestServer(std::string* why)
{
    return CServer::Shared().Start(why);
}

void StopRequestServer()
{
    CServer::Shared().Stop();
}

} // namespace platform::services
