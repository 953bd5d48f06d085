#pragma once

// Test helper: a listener with a short queue that accepts as a busy server does and relays each
// connection to a server at another address, as a Java program's listener in front of the real
// work would (the JDK's queue is 50). It may be made held: it then accepts nothing, so that its
// queue fills (by a burst of clients, or by Fill), until Accept.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/LocalListen.h"

namespace platform::testsupport {

class CRelayListener {
public:
    // Listens at path with backlog and relays to target once accepting (at once unless held).
    CRelayListener(const std::string& path, int backlog, std::string target, bool held = false)
        : m_path(path), m_target(std::move(target)), m_stop(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_target.size() >= sizeof m_address.sun_path || m_stop < 0)
            return;
        m_listen = ListenAt(path, backlog, &m_address);
        if (m_listen < 0)
            return;
        // Accepts never wait: the acceptor takes what is there and goes back to its poll.
        ::fcntl(m_listen, F_SETFL, ::fcntl(m_listen, F_GETFL) | O_NONBLOCK);
        if (!held)
            Accept();
    }
    ~CRelayListener()
    {
        if (m_stop >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
        }
        if (m_acceptor.joinable())
            m_acceptor.join();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_started.notify_all();
        if (m_starter.joinable())
            m_starter.join();
        for (std::thread& relay : m_relays)
            relay.join();
        for (const int filler : m_fillers)
            ::close(filler);
        if (m_listen >= 0) {
            ::close(m_listen);
            ::unlink(m_path.c_str());
        }
        if (m_stop >= 0)
            ::close(m_stop);
    }
    CRelayListener(const CRelayListener&) = delete;
    CRelayListener& operator=(const CRelayListener&) = delete;

    bool Listens() const { return m_listen >= 0; }
    // Fills the queue of a held listener with connects of its own; true when it is full. They
    // are let go when it starts accepting, and their relays end at once.
    bool Fill()
    {
        bool full = false;
        if (m_listen >= 0 && !m_acceptor.joinable())
            m_fillers = FillQueue(m_address, &full);
        return full;
    }
    // Starts accepting (once).
    void Accept()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        m_fillers.clear();
        if (m_listen >= 0 && !m_acceptor.joinable()) {
            m_starter = std::thread([this] {
                StartRelays();
            });
            m_acceptor = std::thread([this] {
                Run();
            });
        }
    }
    // The connections accepted so far.
    int Accepted() const { return m_accepted.load(); }

private:
    void Run()
    {
        for (;;) {
            pollfd ready[2] = {{m_listen, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno != EINTR)
                return;
            if (ready[1].revents != 0)
                return;
            if (ready[0].revents == 0)
                continue;
            // Everything waiting first, so that the queue has room again at once, then the relays.
            std::vector<int> clients;
            for (;;) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    break;
                clients.push_back(client);
            }
            m_accepted.fetch_add(static_cast<int>(clients.size()));
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_pending.insert(m_pending.end(), clients.begin(), clients.end());
            }
            m_started.notify_all();
        }
    }

    // Starts the relays of the accepted connections, so that making threads never holds up the
    // accepts.
    void StartRelays()
    {
        std::unique_lock<std::mutex> wait(m_lock);
        for (;;) {
            m_started.wait(wait, [this] {
                return m_stopping || !m_pending.empty();
            });
            if (m_stopping) {
                for (const int client : m_pending)
                    ::close(client);
                return;
            }
            const int client = m_pending.front();
            m_pending.erase(m_pending.begin());
            wait.unlock();
            m_relays.emplace_back([this, client] {
                Relay(client);
            });
            wait.lock();
        }
    }

    void Relay(int client)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_target.c_str(), m_target.size() + 1);
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            char buffer[16384];
            for (bool open = true; open;) {
                pollfd ready[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stop, POLLIN, 0}};
                if (::poll(ready, 3, -1) < 0) {
                    open = errno == EINTR;
                    continue;
                }
                if (ready[2].revents != 0)
                    break;
                for (int side = 0; side < 2 && open; ++side) {
                    if (ready[side].revents == 0)
                        continue;
                    const ssize_t got = ::read(ready[side].fd, buffer, sizeof buffer);
                    open = got > 0 && WriteAll(ready[1 - side].fd, buffer, static_cast<std::size_t>(got));
                }
            }
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    static bool WriteAll(int fd, const char* bytes, std::size_t size)
    {
        while (size > 0) {
            const ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            bytes += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    std::string m_path;
    std::string m_target;
    int m_stop;
    sockaddr_un m_address{};
    int m_listen = -1;
    std::vector<int> m_fillers; // of Fill, until Accept
    std::atomic<int> m_accepted{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::condition_variable m_started;
    std::vector<int> m_pending; // accepted, relay not started; guarded by m_lock
    bool m_stopping = false;    // guarded by m_lock
    std::thread m_starter;
    std::vector<std::thread> m_relays; // only the starter adds, and it is joined first
};

} // namespace platform::testsupport
