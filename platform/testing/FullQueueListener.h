#pragma once

// Test helper: a listener whose queue is full and that never accepts, as another local user can
// leave at an address that it took first. A blocking connect to it on Linux waits until the
// listener goes; a connect that must not wait fails at once, one that waits for room fails at its
// deadline.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/LocalListen.h"

namespace platform::testsupport {

class CFullQueueListener {
public:
    // Listens at path with the smallest queue and fills it with connects of its own.
    explicit CFullQueueListener(const std::string& path) : m_path(path)
    {
        // The squatter came first: it takes the name from whatever holds it.
        sockaddr_un address;
        m_listen = ListenAt(path, 0, &address);
        if (m_listen >= 0)
            m_queued = FillQueue(address, &m_full);
    }
    ~CFullQueueListener() { Close(); }
    CFullQueueListener(const CFullQueueListener&) = delete;
    CFullQueueListener& operator=(const CFullQueueListener&) = delete;

    // True when it listens with a full queue.
    bool Full() const { return m_listen >= 0 && m_full; }

    // Accepts one waiting connection and lets it go, which makes room for one more connect.
    bool MakeRoom()
    {
        const int fd = m_listen < 0 ? -1 : ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    // Stops listening and removes the socket file: a connect that waits on it ends then.
    void Close()
    {
        for (const int fd : m_queued)
            ::close(fd);
        m_queued.clear();
        if (m_listen >= 0) {
            ::close(m_listen);
            ::unlink(m_path.c_str());
        }
        m_listen = -1;
    }

    // Runs call on this thread; true when it ends within the limit, which only catches a hang.
    // Otherwise the listener is closed at the limit, so that the call ends, and the answer is
    // false.
    bool Ends(const std::function<void()>& call, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool closed = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> wait(lock);
            if (!ended.wait_for(wait, limit, [&] {
                    return done;
                })) {
                Close();
                closed = true;
            }
        });
        call();
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
        return !closed;
    }

private:
    std::string m_path;
    int m_listen = -1;
    bool m_full = false;
    std::vector<int> m_queued;
};

} // namespace platform::testsupport
