#pragma once
// One connection's stack over a socketpair, built as every transport builds it, with a
// scripted peer at the far end and a holder that counts the session's ends.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>

#include "ipc/Core/Session.h"
#include "ipc/Core/SessionImpl.h"
#include "ipc/Core/SessionStack.h"
#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "ipc/Transport/DataChannel.h"
#include "ipc/testing/ScriptedPeer.h"
#include "opl/types/SmartPtr.h"

namespace transport_test {

class CRecordingHolder final : public oipc::FSessionHolder {
public:
    void RemoveSession(oipc::FSession* /*session*/) override { ++m_nRemoved; }
    int Removed() const { return m_nRemoved.load(); }

private:
    std::atomic<int> m_nRemoved{0};
};

struct CStack {
    opl::CSimpleSmartPtrT<oipc::CSessionImpl> session;
    std::unique_ptr<CScriptedPeer> peer;
    CRecordingHolder holder;

    // Puts a channel of the test around the socket's.
    using Wrap = std::function<opl::CSimpleSmartPtrT<oipc::FDataChannel>(opl::CSimpleSmartPtrT<oipc::FDataChannel>)>;

    explicit CStack(const Wrap& wrap = nullptr)
    {
        int fds[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        opl::CSimpleSmartPtrT<oipc::FDataChannel> channel(new oipc::CLocalSocketChannel(fds[0]));
        if (wrap) {
            channel = wrap(channel);
        }
        session = oipc::BuildSessionStack(channel, &holder, nullptr).session;
        peer = std::make_unique<CScriptedPeer>(fds[1]);
    }
    ~CStack()
    {
        if (session.IsValid()) {
            session->SetSessionHolder(nullptr);
            session->Stop().Resume();
        }
        peer->Stop();
        session.Release();
    }

    oipc::FSession* Session() { return static_cast<oipc::FSession*>(session); }
};

} // namespace transport_test
