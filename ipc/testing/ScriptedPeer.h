/*
 * Drives the far end of a stream socket as a test scripts it. A frame is a 24-byte encoded
 * CMessageHeader followed by a body of the length the header gives, and EncodeFrame and
 * ReadMessage build and parse it. CPeerSocket does blocking, deadline-bounded reads and complete
 * writes on one descriptor. CScriptedPeer runs a loop on its own thread that reads frames until
 * end of stream, records each one, wakes waiters and hands the frame to the script. Run must come
 * once before the waits are useful, and Stop hangs up before joining so the loop's read can end.
 */
#pragma once
// The far end of a socketpair as a test scripts it: reads whole frames with a time limit,
// writes frames and raw bytes, hangs up. Frames are built with the wire classes, independently
// of the channel classes under test.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/Messages/MessageFactory.h"
#include "ipc/Messages/MessageHeader.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/BufferSerCtx.h"

namespace transport_test {

// The body is encoded first because the header needs its length. The header and body are then
// encoded one after the other into a single buffer.
inline std::vector<unsigned char> EncodeFrame(oipc::FMessage* message)
{
    oipc::CBufferSerCtx body;
    EXPECT_TRUE(message->Encode(&body).Succeeded());
    oipc::CMessageHeader header;
    header.m_eMessageType = message->m_eMessageType;
    header.m_nBodyLength = static_cast<int>(body.DataSize());
    oipc::CBufferSerCtx frame;
    EXPECT_TRUE(header.Encode(&frame).Succeeded());
    EXPECT_TRUE(frame.Encode(body.GetData(0), body.DataSize()).Succeeded());
    return std::vector<unsigned char>(frame.GetData(0), frame.GetData(0) + frame.DataSize());
}

class CPeerSocket {
public:
    explicit CPeerSocket(int fd) : m_nFd(fd) {}
    ~CPeerSocket() { Close(); }
    CPeerSocket(const CPeerSocket&) = delete;
    CPeerSocket& operator=(const CPeerSocket&) = delete;

    int Fd() const { return m_nFd; }

    bool WriteBytes(const void* data, size_t size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        while (size > 0) {
            // With MSG_NOSIGNAL, a closed peer gives an error return (false) instead of a SIGPIPE
            // to the process.
            const ssize_t n = ::send(m_nFd, bytes, size, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool WriteMessage(oipc::FMessage* message)
    {
        const std::vector<unsigned char> frame = EncodeFrame(message);
        return WriteBytes(frame.data(), frame.size());
    }

    // False on end of stream or when nothing came within the limit.
    bool ReadBytes(void* data, size_t size, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        unsigned char* bytes = static_cast<unsigned char*>(data);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (size > 0) {
            // The remaining time is recomputed on each pass, so partial reads all count against
            // the one deadline.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd entry{m_nFd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                // A poll timeout or error just loops, and the deadline check above ends the wait.
                continue;
            }
            const ssize_t n = ::read(m_nFd, bytes, size);
            if (n <= 0) {
                return false;
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    oipc::SpMessage ReadMessage(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // The header's encoded size is fixed at 24 bytes, so it is read in full before the body
        // length is known.
        unsigned char headerBytes[24];
        if (!ReadBytes(headerBytes, sizeof(headerBytes), limit)) {
            return oipc::SpMessage();
        }
        oipc::CBufferSerCtx buffer;
        buffer.Encode(headerBytes, sizeof(headerBytes));
        oipc::CMessageHeader header;
        if (header.Decode(&buffer).Failed()) {
            return oipc::SpMessage();
        }
        // Sized from the decoded header. A zero-length body skips the read.
        std::vector<unsigned char> body(static_cast<size_t>(header.m_nBodyLength));
        if (!body.empty() && !ReadBytes(body.data(), body.size(), limit)) {
            return oipc::SpMessage();
        }
        oipc::CBufferSerCtx bodyBuffer;
        bodyBuffer.Encode(body.data(), static_cast<long>(body.size()));
        oipc::SpMessage message;
        // The factory picks the message class by type, and that class decodes the body. Either
        // failing yields an empty pointer, as does a timeout.
        if (oipc::CMessageFactory::CreateMessage(header.m_eMessageType, &message).Failed() ||
            message->Decode(&bodyBuffer).Failed()) {
            return oipc::SpMessage();
        }
        return message;
    }
    // True when the other side has closed (end of stream) within the limit.
    bool SeesEndOfStream(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd entry{m_nFd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            unsigned char byte;
            const ssize_t n = ::read(m_nFd, &byte, 1);
            // A read error also counts as end of stream. Any byte that arrives is read and
            // discarded while waiting.
            if (n <= 0) {
                return true;
            }
        }
    }
    void HangUp()
    {
        // Shutdown without closing keeps the descriptor valid for a thread still reading it, while
        // that read sees end of stream. The destructor closes it later.
        if (m_nFd != -1) {
            ::shutdown(m_nFd, SHUT_RDWR);
        }
    }
    void Close()
    {
        if (m_nFd != -1) {
            ::close(m_nFd);
            m_nFd = -1;
        }
    }

private:
    int m_nFd;
};

// A peer that answers on a thread of its own: every frame it reads goes to the script, which
// may answer through the socket. It records what it read.
class CScriptedPeer {
public:
    using Script = std::function<void(CScriptedPeer& peer, const oipc::SpMessage& message)>;

    explicit CScriptedPeer(int fd) : m_Socket(fd) {}
    // Stopping first ensures the loop thread is joined before the socket and the other members it
    // uses are destroyed.
    ~CScriptedPeer() { Stop(); }

    void Run(Script script)
    {
        // Run may be called only once. A second call would assign to a joinable std::thread, which
        // terminates the process.
        m_Script = std::move(script);
        m_Thread = std::thread([this] {
            Loop();
        });
    }
    // Hangs up and waits for the peer's thread.
    void Stop()
    {
        // The hang-up ends the loop's blocking read, so join returns even with the hour-long read
        // limit.
        m_Socket.HangUp();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

    CPeerSocket& Socket() { return m_Socket; }
    bool Send(oipc::FMessage* message)
    {
        // A separate mutex keeps a test thread's writes and the script's writes from interleaving
        // bytes of two frames.
        std::lock_guard<std::mutex> lock(m_WriteMutex);
        return m_Socket.WriteMessage(message);
    }

    std::vector<oipc::SpMessage> Received()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }
    // Waits until count messages have been read; false after the limit.
    bool WaitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] {
            return m_Received.size() >= count;
        });
    }
    bool EndOfStreamSeen()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bEnded;
    }
    bool WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] {
            return m_bEnded;
        });
    }

private:
    void Loop()
    {
        for (;;) {
            // With the hour limit, the loop in practice ends only on end of stream or a frame that
            // fails to parse.
            oipc::SpMessage message = m_Socket.ReadMessage(std::chrono::hours(1));
            if (!message.IsValid()) {
                break;
            }
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Received.push_back(message);
            }
            // Waiters are woken only after the frame is recorded, so WaitForCount sees it.
            m_Changed.notify_all();
            if (m_Script) {
                // The script runs without m_Mutex held, so it can call Send, Received or the waits
                // itself.
                m_Script(*this, message);
            }
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // m_bEnded is set under the lock and waiters are then notified, so WaitForEnd returns once
        // the loop has finished.
        m_bEnded = true;
        m_Changed.notify_all();
    }

    CPeerSocket m_Socket;
    Script m_Script;
    std::thread m_Thread;
    std::mutex m_WriteMutex;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<oipc::SpMessage> m_Received; // guarded by m_Mutex
    bool m_bEnded = false;                   // guarded by m_Mutex
};

} // namespace transport_test
