// The session over a real socket stack, against a scripted peer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Messages/MessageHeader.h"
#include "ipc/Tasks/CloseCall.h"
#include "ipc/testing/ResourceCount.h"
#include "ipc/testing/CalcInterface.h"
#include "ipc/testing/SessionStack.h"
#include "ipc/testing/TestMessages.h"
#include "opl/encode/StrConv.h"
#include "opl/system/ipc/Timeout.h"

using namespace transport_test;
using oipc::FSession;
using namespace std::chrono_literals;

namespace {

std::string DumpOf(const opl::RetCodeFull& rc)
{
    opl::CStrA text;
    opl::CStrConv::UtfWToUtf8(opl::CStrW(rc.Dump()), text).Resume();
    return text.IsEmpty() ? std::string() : std::string(text.Get());
}

std::string TextOf(const opl::CStrA& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.Get(), text.Length());
}

oipc::SpMessage NewCall(long long target, const char* method)
{
    oipc::CMsgMethodCall* call = nullptr;
    oipc::SpMessage held = NewMessage(&call);
    call->m_nTargetId = target;
    call->SetMethodName(method);
    return held;
}

// Answers every MethodCall of this side with a ReturnValue.
void AnswerCalls(CScriptedPeer& peer, const oipc::SpMessage& message)
{
    AnswerHandshake(peer, message);
    if (message->m_eMessageType == oipc::MsgMethodCall) {
        oipc::CMsgReturnValue* answer = nullptr;
        oipc::SpMessage held = NewMessage(&answer);
        answer->m_nReplyToId = message->m_nRequestId;
        peer.Send(held);
    }
}

class SessionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_pStack.reset();
        // Stopping joins the session's threads: none may still be on its way out.
        if (m_bStoppedByStack) {
            EXPECT_TRUE(LiveThreadsBackTo(m_Before.threads)) << "threads still running after the stop";
        }
        EXPECT_TRUE(CResourceCount::ReturnsTo(m_Before)) << "threads or descriptors left behind";
        opl::Timeout::SetFixedScaleForTests(100);
    }

    // A started session whose peer runs script; opened when the script answers the handshake.
    CStack& Open(CScriptedPeer::Script script = AnswerCalls, bool handshake = true, const CStack::Wrap& wrap = nullptr)
    {
        m_pStack = std::make_unique<CStack>(wrap);
        m_pStack->peer->Run(std::move(script));
        EXPECT_TRUE(m_pStack->session->Start().Succeeded());
        if (handshake) {
            const opl::RetCodeFull rc = m_pStack->session->Handshake();
            EXPECT_TRUE(rc.Succeeded()) << DumpOf(rc);
        }
        return *m_pStack;
    }

    CResourceCount m_Before;
    std::unique_ptr<CStack> m_pStack;
    bool m_bStoppedByStack = true;
};

TEST_F(SessionTest, HandshakeOffersVersionOneAndOpens)
{
    CStack& stack = Open();
    EXPECT_EQ(FSession::SessionOpened, stack.session->GetState());
    ASSERT_TRUE(stack.peer->WaitForCount(1));
    const oipc::SpMessage first = stack.peer->Received()[0];
    ASSERT_EQ(oipc::MsgHandshake, first->m_eMessageType);
    EXPECT_EQ(1, static_cast<oipc::CMsgHandshake*>(static_cast<oipc::FMessage*>(first))->m_nVersion);
    EXPECT_EQ(1, first->m_nRequestId);
    EXPECT_TRUE(stack.session->IsIdle());
}

struct HandshakeCase {
    const char* name;
    CScriptedPeer::Script script;
    RetCodePi code;
    const char* info;
};

TEST_F(SessionTest, HandshakeFailuresLeaveTheSessionUnopened)
{
    const HandshakeCase cases[] = {
        {"refused",
         [](CScriptedPeer& peer, const oipc::SpMessage& m) {
             AnswerHandshake(peer, m, 1);
         },
         O_E_FAILURE, "Incompatible server IPC protocol. Error 1."},
        {"wrong answer type",
         [](CScriptedPeer& peer, const oipc::SpMessage& m) {
             oipc::CMsgReturnValue* answer = nullptr;
             oipc::SpMessage held = NewMessage(&answer);
             answer->m_nReplyToId = m->m_nRequestId;
             peer.Send(held);
         },
         O_E_FAILURE, "Unexpected response message type 3"},
        {"no answer", [](CScriptedPeer&, const oipc::SpMessage&) {}, O_E_WAIT_TIMEOUT, "No answer to the handshake."},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CStack& stack = Open(c.script, false);
        opl::RetCodeFull rc;
        {
            const opl::Timeout::CScaledForTests shortened(5); // the handshake's limit runs out
            rc = stack.session->Handshake();
        }
        EXPECT_EQ(c.code, rc.Num());
        EXPECT_NE(std::string::npos, DumpOf(rc).find(c.info)) << DumpOf(rc);
        EXPECT_EQ(FSession::SessionHandshaking, stack.session->GetState());
        EXPECT_TRUE(stack.session->IsIdle());
        m_pStack.reset();
    }
}

TEST_F(SessionTest, HandshakeOnABrokenSessionDoesNotPassForOpen)
{
    CStack& stack = Open(AnswerCalls, false);
    stack.session->SetState(FSession::SessionConnectionLost);
    const opl::RetCodeFull rc = stack.session->Handshake();
    EXPECT_EQ(O_E_UNEXPECTED_STATE, rc.Num());
    EXPECT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
    stack.session->SetState(FSession::SessionOpened);
    EXPECT_TRUE(stack.session->Handshake().Succeeded());
}

TEST_F(SessionTest, StartTwiceFails)
{
    CStack& stack = Open();
    const opl::RetCodeFull rc = stack.session->Start();
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Session is not in starting state."));
    EXPECT_EQ(FSession::SessionOpened, stack.session->GetState());
}

TEST_F(SessionTest, SendBeforeStartWaitsForTheOpenWaitAndIsRefused)
{
    m_pStack = std::make_unique<CStack>();
    const opl::Timeout::CScaledForTests shortened(5); // the open wait runs out
    const opl::RetCodeFull rc = m_pStack->session->Send(NewMessage<oipc::CMsgGetObject>());
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Session not opened."));
}

TEST_F(SessionTest, SendRuleFollowsTheState)
{
    CStack& stack = Open([](CScriptedPeer&, const oipc::SpMessage&) {}, false);
    using oipc::EMessageType;
    struct Row {
        FSession::ESessionState state;
        std::set<EMessageType> allowed;
    };
    const std::set<EMessageType> all = {oipc::MsgGetObject,   oipc::MsgSendObject, oipc::MsgMethodCall,
                                        oipc::MsgReturnValue, oipc::MsgException,  oipc::MsgRelease,
                                        oipc::MsgClose,       oipc::MsgHandshake,  oipc::MsgHandshakeResponse};
    const Row rows[] = {
        {FSession::SessionOpened, all},
        {FSession::SessionClosing,
         {oipc::MsgSendObject, oipc::MsgReturnValue, oipc::MsgException, oipc::MsgRelease, oipc::MsgClose,
          oipc::MsgHandshake}},
        {FSession::SessionHandshaking, {oipc::MsgHandshake, oipc::MsgHandshakeResponse}},
        {FSession::SessionCloseAnswered, {}},
        {FSession::SessionClosed, {}},
        {FSession::SessionConnectionLost, {}},
    };
    size_t expectedAtPeer = 0;
    for (const Row& row : rows) {
        for (EMessageType type : all) {
            SCOPED_TRACE(testing::Message() << "state " << row.state << " type " << type);
            stack.session->SetState(row.state);
            oipc::SpMessage message;
            ASSERT_TRUE(oipc::CMessageFactory::CreateMessage(type, &message).Succeeded());
            const opl::Timeout::CScaledForTests shortened(5); // the open wait of SessionStarting runs out
            const opl::RetCodeFull rc = stack.session->Send(message);
            if (row.allowed.count(type) != 0) {
                EXPECT_TRUE(rc.Succeeded()) << DumpOf(rc);
                ++expectedAtPeer;
            } else {
                EXPECT_EQ(O_E_FAILURE, rc.Num());
                EXPECT_NE(std::string::npos, DumpOf(rc).find("Session not opened."));
            }
        }
    }
    EXPECT_TRUE(stack.peer->WaitForCount(expectedAtPeer));
    EXPECT_EQ(expectedAtPeer, stack.peer->Received().size());
}

TEST_F(SessionTest, CallIsAnsweredByReturnValueOrException)
{
    for (const bool exception : {false, true}) {
        SCOPED_TRACE(exception ? "exception" : "return value");
        CStack& stack = Open([exception](CScriptedPeer& peer, const oipc::SpMessage& m) {
            AnswerHandshake(peer, m);
            if (m->m_eMessageType != oipc::MsgMethodCall) {
                return;
            }
            oipc::SpMessage answer =
                exception ? NewMessage<oipc::CMsgException>() : NewMessage<oipc::CMsgReturnValue>();
            answer->m_nReplyToId = m->m_nRequestId;
            peer.Send(answer);
        });
        oipc::SpMessage reply;
        const opl::RetCodeFull rc = stack.session->SendReceive(NewCall(5, "add"), &reply);
        ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
        ASSERT_TRUE(reply.IsValid());
        EXPECT_EQ(exception ? oipc::MsgException : oipc::MsgReturnValue, reply->m_eMessageType);
        EXPECT_EQ(2, reply->m_nReplyToId); // the handshake had request id 1
        EXPECT_TRUE(stack.session->IsIdle());
        m_pStack.reset();
    }
}

TEST_F(SessionTest, CallBacksForAWaitingCallRunOnItsThread)
{
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    std::vector<std::thread::id> callBackThreads;
    calc->onCall = [&](const char*) {
        callBackThreads.push_back(std::this_thread::get_id());
        return opl::RetCodeFull();
    };
    std::atomic<long long> servantId{0};
    CStack& stack = Open([&servantId](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
        if (m->m_eMessageType == oipc::MsgMethodCall) {
            // Two call-backs addressed to the waiting call, then its answer.
            for (long long requestId : {100LL, 101LL}) {
                oipc::SpMessage callBack = NewCall(servantId.load(), "callBack");
                callBack->m_nReplyToId = m->m_nRequestId;
                callBack->m_nRequestId = requestId;
                peer.Send(callBack);
            }
            oipc::CMsgReturnValue* answer = nullptr;
            oipc::SpMessage held = NewMessage(&answer);
            answer->m_nReplyToId = m->m_nRequestId;
            peer.Send(held);
        }
    });
    servantId = Export(stack.Session(), calc);
    oipc::SpMessage reply;
    const opl::RetCodeFull rc = stack.session->SendReceive(NewCall(9, "outer"), &reply);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    EXPECT_EQ(oipc::MsgReturnValue, reply->m_eMessageType);
    ASSERT_EQ(2u, callBackThreads.size());
    EXPECT_EQ(std::this_thread::get_id(), callBackThreads[0]);
    EXPECT_EQ(std::this_thread::get_id(), callBackThreads[1]);
    // Handshake, the call, and the answers to both call-backs.
    ASSERT_TRUE(stack.peer->WaitForCount(4));
    const std::vector<oipc::SpMessage> received = stack.peer->Received();
    EXPECT_EQ(oipc::MsgReturnValue, received[2]->m_eMessageType);
    EXPECT_EQ(100, received[2]->m_nReplyToId);
    EXPECT_EQ(101, received[3]->m_nReplyToId);
}

TEST_F(SessionTest, TwentyCallersAtOnceEachGetTheirOwnAnswer)
{
    // The peer answers in reverse order once all twenty calls are in. Its state outlives the
    // test body: the last caller may be answered before the peer has left its loop.
    struct CPending {
        std::mutex mutex;
        std::vector<oipc::SpMessage> calls;
    };
    const auto state = std::make_shared<CPending>();
    CStack& stack = Open([state](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
        if (m->m_eMessageType != oipc::MsgMethodCall) {
            return;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        std::vector<oipc::SpMessage>& pending = state->calls;
        pending.push_back(m);
        if (pending.size() == 20) {
            for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
                oipc::CMsgException* answer = nullptr;
                oipc::SpMessage held = NewMessage(&answer);
                answer->m_nReplyToId = (*it)->m_nRequestId;
                answer->m_sMessage =
                    static_cast<oipc::CMsgMethodCall*>(static_cast<oipc::FMessage*>(*it))->m_sMethodName;
                peer.Send(held);
            }
        }
    });
    std::vector<std::future<bool>> callers;
    for (int i = 0; i < 20; ++i) {
        callers.push_back(std::async(std::launch::async, [&stack, i] {
            const std::string method = "m" + std::to_string(i);
            oipc::SpMessage reply;
            if (stack.session->SendReceive(NewCall(1, method.c_str()), &reply).Failed() || !reply.IsValid()) {
                return false;
            }
            return TextOf(static_cast<oipc::CMsgException*>(static_cast<oipc::FMessage*>(reply))->m_sMessage) == method;
        }));
    }
    for (auto& caller : callers) {
        EXPECT_TRUE(caller.get());
    }
    EXPECT_TRUE(stack.session->IsIdle());
}

TEST_F(SessionTest, PeerHangUpEndsEveryWaitingCallAtOnce)
{
    // Slices as written (15 s): the callers must be woken by the loss, not by a slice end.
    CStack& silent = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    std::vector<std::future<opl::RetCodeFull>> callers;
    for (int i = 0; i < 5; ++i) {
        callers.push_back(std::async(std::launch::async, [&silent] {
            oipc::SpMessage reply;
            return silent.session->SendReceive(NewCall(1, "wait"), &reply);
        }));
    }
    ASSERT_TRUE(silent.peer->WaitForCount(6));
    const auto start = std::chrono::steady_clock::now();
    silent.peer->Socket().HangUp();
    for (auto& caller : callers) {
        EXPECT_EQ(O_E_WAIT_TIMEOUT, caller.get().Num());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(FSession::SessionConnectionLost, silent.session->GetState());
    EXPECT_TRUE(WaitUntil([&] {
        return silent.holder.Removed() == 1;
    }));
    EXPECT_TRUE(silent.session->IsIdle());
    const opl::RetCodeFull late = silent.session->SendReceive(NewCall(1, "late"), nullptr);
    EXPECT_EQ(O_E_FAILURE, late.Num());
}

// A caller that reads the connection for itself leaves the report of its end to the reader
// thread: the report stops the worker pool, which a worker that waits for an answer could not.
TEST_F(SessionTest, AnEndMetByAWaitingCallerIsReportedByTheReaderThread)
{
    class CThreadHolder final : public oipc::FSessionHolder {
    public:
        void RemoveSession(oipc::FSession* /*session*/) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Threads.push_back(std::this_thread::get_id());
        }
        std::vector<std::thread::id> Threads()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Threads;
        }

    private:
        std::mutex m_Mutex;
        std::vector<std::thread::id> m_Threads; // guarded by m_Mutex
    } holder;
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    stack.session->SetSessionHolder(&holder);
    std::promise<std::thread::id> callerThread;
    auto caller = std::async(std::launch::async, [&stack, &callerThread] {
        callerThread.set_value(std::this_thread::get_id());
        oipc::SpMessage reply;
        return stack.session->SendReceive(NewCall(1, "wait"), &reply);
    });
    ASSERT_TRUE(stack.peer->WaitForCount(2));
    stack.peer->Socket().HangUp();
    EXPECT_EQ(O_E_WAIT_TIMEOUT, caller.get().Num());
    ASSERT_TRUE(WaitUntil([&] {
        return holder.Threads().size() == 1;
    }));
    EXPECT_NE(callerThread.get_future().get(), holder.Threads()[0]);
    EXPECT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
    stack.session->SetSessionHolder(nullptr);
}

TEST_F(SessionTest, StopWakesAWaitingCallAtOnce)
{
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    auto caller = std::async(std::launch::async, [&stack] {
        oipc::SpMessage reply;
        return stack.session->SendReceive(NewCall(1, "wait"), &reply);
    });
    ASSERT_TRUE(stack.peer->WaitForCount(2));
    const opl::RetCodeFull stopped = stack.session->Stop();
    EXPECT_TRUE(stopped.Succeeded()) << DumpOf(stopped);
    EXPECT_EQ(std::future_status::ready, caller.wait_for(10s));
    EXPECT_EQ(O_E_WAIT_TIMEOUT, caller.get().Num());
    EXPECT_TRUE(stack.session->Stop().Succeeded());
}

TEST_F(SessionTest, CloseAnsweredAtOnceEndsWithoutWaitingForTheLimit)
{
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
        if (m->m_eMessageType == oipc::MsgClose) {
            peer.Send(NewMessage<oipc::CMsgClose>());
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(oipc::CCloseCall::Call(500000, stack.Session()).Succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
    ASSERT_TRUE(stack.peer->WaitForCount(2));
    const oipc::SpMessage close = stack.peer->Received()[1];
    ASSERT_EQ(oipc::MsgClose, close->m_eMessageType);
    EXPECT_EQ(500000, static_cast<oipc::CMsgClose*>(static_cast<oipc::FMessage*>(close))->m_nTimeLimit);
    EXPECT_EQ(0, close->m_nRequestId);
    EXPECT_TRUE(stack.session->Stop().Succeeded());
    EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
    EXPECT_EQ(0, stack.holder.Removed());
}

TEST_F(SessionTest, CloseEndsAtOnceWhenTheConnectionIsLost)
{
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
        if (m->m_eMessageType == oipc::MsgClose) {
            peer.Socket().HangUp();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(oipc::CCloseCall::Call(500000, stack.Session()).Succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
}

TEST_F(SessionTest, LostConnectionOfAClosedSessionStillEndsTheReader)
{
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
        if (m->m_eMessageType == oipc::MsgClose) {
            peer.Send(NewMessage<oipc::CMsgClose>());
        }
    });
    ASSERT_TRUE(oipc::CCloseCall::Call(500000, stack.Session()).Succeeded());
    ASSERT_EQ(FSession::SessionClosed, stack.session->GetState());
    // Nobody stops the session: the peer's hang-up alone must end the reader.
    stack.peer->Socket().HangUp();
    auto* messenger =
        dynamic_cast<oipc::CSynchronousMessenger*>(static_cast<oipc::CMessenger*>(stack.session->GetLowerMessenger()));
    ASSERT_NE(nullptr, messenger);
    auto ended = std::async(std::launch::async, [messenger] {
        messenger->WaitForReaderEnd();
    });
    EXPECT_EQ(std::future_status::ready, ended.wait_for(10s));
    EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
    EXPECT_EQ(0, stack.holder.Removed());
}

TEST_F(SessionTest, AnsweringThePeersCloseDoesNotHideALostConnection)
{
    CStack& stack = Open();
    stack.session->SetState(FSession::SessionClosing);
    stack.peer->Socket().HangUp();
    auto* messenger =
        dynamic_cast<oipc::CSynchronousMessenger*>(static_cast<oipc::CMessenger*>(stack.session->GetLowerMessenger()));
    ASSERT_NE(nullptr, messenger);
    messenger->WaitForReaderEnd();
    ASSERT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
    // The close task's answer went out just before the hang-up: it must not revive the session.
    EXPECT_FALSE(stack.session->CompareAndSetState(FSession::SessionClosing, FSession::SessionCloseAnswered));
    EXPECT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
}

TEST_F(SessionTest, CloseNotAnsweredEndsAtTheLimit)
{
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(oipc::CCloseCall::Call(300, stack.Session()).Succeeded());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
}

TEST_F(SessionTest, CloseCallOnASessionThatIsNotOpenSendsNothing)
{
    CStack& stack = Open();
    stack.session->SetState(FSession::SessionConnectionLost);
    EXPECT_TRUE(oipc::CCloseCall::Call(500000, stack.Session()).Succeeded());
    EXPECT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1u, stack.peer->Received().size());
}

TEST_F(SessionTest, PeerCloseIsAnsweredOnceTheSessionIsIdle)
{
    // A call of the peer is still running when its Close arrives.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [released](const char*) {
        released.wait();
        return opl::RetCodeFull();
    };
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    // Fixed times stretched a thousandfold: an answer that waited in fixed steps would come long
    // after the limits of the waits below; it must follow the end of the call.
    const opl::Timeout::CScaledForTests stretched(100000);
    const long long id = Export(stack.Session(), calc);
    oipc::SpMessage call = NewCall(id, "slow");
    call->m_nRequestId = 50;
    stack.peer->Send(call);
    oipc::CMsgClose* close = nullptr;
    oipc::SpMessage closeHeld = NewMessage(&close);
    close->m_nTimeLimit = 500000;
    stack.peer->Send(closeHeld);
    ASSERT_TRUE(WaitUntil([&] {
        return stack.session->GetState() == FSession::SessionClosing;
    }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1u, stack.peer->Received().size()); // only the handshake so far
    release.set_value();
    ASSERT_TRUE(stack.peer->WaitForCount(3));
    const std::vector<oipc::SpMessage> received = stack.peer->Received();
    EXPECT_EQ(oipc::MsgReturnValue, received[1]->m_eMessageType);
    EXPECT_EQ(50, received[1]->m_nReplyToId);
    ASSERT_EQ(oipc::MsgClose, received[2]->m_eMessageType);
    EXPECT_EQ(0, static_cast<oipc::CMsgClose*>(static_cast<oipc::FMessage*>(received[2]))->m_nTimeLimit);
    ASSERT_TRUE(WaitUntil([&] {
        return stack.session->GetState() == FSession::SessionCloseAnswered;
    }));
    // The peer hangs up after the answer: closed, not lost.
    stack.peer->Socket().HangUp();
    ASSERT_TRUE(WaitUntil([&] {
        return stack.holder.Removed() == 1;
    }));
    EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
}

// The peer asks something just before this side closes, and answers the close at once: the
// request still gets its answer, also when it is finished only after the peer's answer came.
TEST_F(SessionTest, RequestOfThePeerFromBeforeOurCloseIsStillAnswered)
{
    struct Case {
        const char* name;
        bool heldUntilClosed; // the answer is made only once the peer has answered the close
    };
    const Case cases[] = {{"held", true}, {"racing", false}};
    for (const Case& c : cases) {
        for (int round = 0; round < (c.heldUntilClosed ? 1 : 25); ++round) {
            SCOPED_TRACE(testing::Message() << c.name << " round " << round);
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
            calc->onCall = [released](const char*) {
                released.wait();
                return opl::RetCodeFull();
            };
            CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
                AnswerHandshake(peer, m);
                if (m->m_eMessageType == oipc::MsgClose) {
                    peer.Send(NewMessage<oipc::CMsgClose>());
                }
            });
            oipc::SpMessage call = NewCall(Export(stack.Session(), calc), "ask");
            call->m_nRequestId = 70;
            stack.peer->Send(call);
            if (!c.heldUntilClosed) {
                release.set_value();
            }
            auto closing = std::async(std::launch::async, [&stack] {
                return oipc::CCloseCall::Call(500000, stack.Session());
            });
            if (c.heldUntilClosed) {
                ASSERT_TRUE(WaitUntil([&] {
                    return stack.session->GetState() == FSession::SessionClosed;
                }));
                release.set_value();
            }
            ASSERT_EQ(std::future_status::ready, closing.wait_for(10s));
            EXPECT_TRUE(closing.get().Succeeded());
            ASSERT_TRUE(stack.peer->WaitForCount(3)) << "the request of the peer went unanswered";
            std::set<std::pair<int, long long>> answers; // type, reply-to
            for (const oipc::SpMessage& m : stack.peer->Received()) {
                answers.insert({m->m_eMessageType, m->m_nReplyToId});
            }
            EXPECT_EQ(1u, answers.count({oipc::MsgReturnValue, 70}));
            m_pStack.reset();
        }
    }
}

TEST_F(SessionTest, PeerCloseOnABusySessionIsAnsweredAtItsTimeLimit)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [released](const char*) {
        released.wait();
        return opl::RetCodeFull();
    };
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    const long long id = Export(stack.Session(), calc);
    stack.peer->Send(NewCall(id, "slow"));
    oipc::CMsgClose* close = nullptr;
    oipc::SpMessage closeHeld = NewMessage(&close);
    close->m_nTimeLimit = 1200; // the answer goes out when this limit ends, the call still running
    stack.peer->Send(closeHeld);
    ASSERT_TRUE(stack.peer->WaitForCount(2));
    EXPECT_EQ(oipc::MsgClose, stack.peer->Received()[1]->m_eMessageType);
    ASSERT_TRUE(WaitUntil([&] {
        return stack.session->GetState() == FSession::SessionCloseAnswered;
    }));
    EXPECT_FALSE(stack.session->IsIdle());
    release.set_value();
}

// A connection found unusable on a thread other than the reader's loses a session still in use;
// one whose close was answered stays so, and is closed and handed back to its holder once the
// reader meets the end of the stream.
TEST_F(SessionTest, AnUnusableConnectionLosesOnlyASessionStillInUse)
{
    const std::pair<FSession::ESessionState, FSession::ESessionState> cases[] = {
        {FSession::SessionHandshaking, FSession::SessionConnectionLost},
        {FSession::SessionOpened, FSession::SessionConnectionLost},
        {FSession::SessionClosing, FSession::SessionConnectionLost},
        {FSession::SessionCloseAnswered, FSession::SessionCloseAnswered},
        {FSession::SessionClosed, FSession::SessionClosed},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before);
        CStack& stack = Open();
        stack.session->SetState(before);
        stack.session->ConnectionUnusable();
        EXPECT_EQ(after, stack.session->GetState());
        if (before == FSession::SessionCloseAnswered) {
            stack.peer->Socket().HangUp();
            EXPECT_TRUE(WaitUntil([&] {
                return stack.holder.Removed() == 1;
            }));
            EXPECT_EQ(FSession::SessionClosed, stack.session->GetState());
        }
        m_pStack.reset();
    }
}

TEST_F(SessionTest, CloseInTheClosingStateIsThePeersAnswer)
{
    CStack& stack = Open();
    stack.session->SetState(FSession::SessionClosing);
    stack.peer->Send(NewMessage<oipc::CMsgClose>());
    ASSERT_TRUE(WaitUntil([&] {
        return stack.session->GetState() == FSession::SessionClosed;
    }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1u, stack.peer->Received().size());
}

struct FailedRequest {
    const char* name;
    std::function<oipc::SpMessage(long long servantId)> make;
    const char* info;
};

TEST_F(SessionTest, FailedRequestsOfThePeerAreAnsweredWithAnException)
{
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [](const char* method) {
        if (std::strcmp(method, "throw") == 0) {
            throw std::runtime_error("boom");
        }
        return opl::RetCodeFull(O_E_INVALID_DATA);
    };
    const FailedRequest cases[] = {
        {"unknown name",
         [](long long) {
             oipc::CMsgGetObject* get = nullptr;
             oipc::SpMessage held = NewMessage(&get);
             get->m_sName = "nope";
             return held;
         },
         "Servant with name \"nope\" not registered."},
        {"unknown servant",
         [](long long id) {
             return NewCall(id + 40, "add");
         },
         "PI: 0x100C"},
        {"failed invocation",
         [](long long id) {
             return NewCall(id, "fail");
         },
         "PI: 0x1025"},
        {"throwing servant",
         [](long long id) {
             return NewCall(id, "throw");
         },
         "PI: 0x1001"},
    };
    CStack& stack = Open();
    const long long id = Export(stack.Session(), calc);
    size_t expected = 1;
    long long requestId = 70;
    for (const FailedRequest& c : cases) {
        SCOPED_TRACE(c.name);
        oipc::SpMessage request = c.make(id);
        request->m_nRequestId = ++requestId;
        stack.peer->Send(request);
        ASSERT_TRUE(stack.peer->WaitForCount(++expected));
        const oipc::SpMessage answer = stack.peer->Received().back();
        ASSERT_EQ(oipc::MsgException, answer->m_eMessageType);
        EXPECT_EQ(requestId, answer->m_nReplyToId);
        const auto* exception = static_cast<oipc::CMsgException*>(static_cast<oipc::FMessage*>(answer));
        EXPECT_EQ("opl::RetCode", TextOf(exception->m_sClassName));
        EXPECT_NE(std::string::npos, TextOf(exception->m_sMessage).find(c.info)) << TextOf(exception->m_sMessage);
    }
}

// The socket's channel, whose writes fail from the moment the test says so; reading goes on.
class CWriteFailingChannel final : public oipc::FDataChannel, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CWriteFailingChannel(opl::CSimpleSmartPtrT<oipc::FDataChannel> inner) : m_spInner(inner) {}
    OPL_IMPLEMENT_REFCOUNT(CWriteFailingChannel)

    std::atomic<bool> fail{false};

    opl::RetCodeFull Read(void* buffer, int size, int* count) override { return m_spInner->Read(buffer, size, count); }
    opl::RetCodeFull Write(void* buffer, int size, int* count) override
    {
        return fail.load() ? Failed() : m_spInner->Write(buffer, size, count);
    }
    opl::RetCodeFull Close() override { return m_spInner->Close(); }
    void Shutdown() override { m_spInner->Shutdown(); }
    void SetConnectionLostHandler(oipc::FConnectionLostHandler* handler) override
    {
        m_spInner->SetConnectionLostHandler(handler);
    }
    int ReadinessDescriptor() override { return m_spInner->ReadinessDescriptor(); }
    opl::RetCodeFull ReadWithoutLossReport(void* buffer, int size, int* count) override
    {
        return m_spInner->ReadWithoutLossReport(buffer, size, count);
    }
    opl::RetCodeFull ReadIfThere(void* buffer, int size, int* count, bool reportLoss) override
    {
        return m_spInner->ReadIfThere(buffer, size, count, reportLoss);
    }
    opl::RetCodeFull WriteIfRoom(void* buffer, int size, int* count) override
    {
        return fail.load() ? Failed() : m_spInner->WriteIfRoom(buffer, size, count);
    }

private:
    ~CWriteFailingChannel() = default;
    static opl::RetCodeFull Failed()
    {
        opl::RetCodeFull rc;
        rc.Set(O_E_FAILURE).AddInfo("Write failed, error EPIPE");
        return rc;
    }

    opl::CSimpleSmartPtrT<oipc::FDataChannel> m_spInner;
};

// A message refused for its length, before any of it is written, fails only its own call: the
// peer's request whose answer it was gets an exception, and the session serves on both ways.
// A write that fails on the channel marks the session lost at once.
TEST_F(SessionTest, AMessageTooLongToSendFailsOnlyItsOwnCall)
{
    // Built before any wait (so much memory takes a while to fill under the sanitizers): an
    // answer (an exception reply of the servant) and a call, each with a text as long as the
    // longest frame body.
    opl::CStrA tooLong;
    ASSERT_TRUE(tooLong.Resize(oipc::CMessageHeader::kMaxBodyLength));
    std::memset(tooLong.Get(), 'x', tooLong.Length());
    oipc::CMsgException* thrown = nullptr;
    const oipc::SpMessage bigAnswer = NewMessage(&thrown);
    thrown->m_sClassName = "test.Refusal";
    thrown->m_sMessage = tooLong;
    const oipc::SpMessage bigCall = NewCall(5, tooLong.Get());
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->replyFor = [bigAnswer](const char* method) {
        return std::strcmp(method, "big") == 0 ? bigAnswer : oipc::SpMessage();
    };
    opl::CSimpleSmartPtrT<CWriteFailingChannel> channel;
    CStack& stack = Open(AnswerCalls, true, [&channel](opl::CSimpleSmartPtrT<oipc::FDataChannel> inner) {
        channel = new CWriteFailingChannel(inner);
        return opl::CSimpleSmartPtrT<oipc::FDataChannel>(static_cast<CWriteFailingChannel*>(channel));
    });
    const long long id = Export(stack.Session(), calc);
    const auto lastAnswer = [&stack](size_t count, oipc::EMessageType type, long long replyTo) {
        EXPECT_TRUE(stack.peer->WaitForCount(count, std::chrono::seconds(30)));
        const std::vector<oipc::SpMessage> received = stack.peer->Received();
        EXPECT_EQ(count, received.size());
        const oipc::SpMessage answer = received.empty() ? oipc::SpMessage() : received.back();
        EXPECT_TRUE(answer.IsValid() && answer->m_eMessageType == type && answer->m_nReplyToId == replyTo);
        return answer;
    };

    oipc::SpMessage request = NewCall(id, "big");
    request->m_nRequestId = 80;
    stack.peer->Send(request);
    const oipc::SpMessage refused = lastAnswer(2, oipc::MsgException, 80);
    if (refused.IsValid() && refused->m_eMessageType == oipc::MsgException) {
        const auto* exception = static_cast<oipc::CMsgException*>(static_cast<oipc::FMessage*>(refused));
        EXPECT_NE(std::string::npos, TextOf(exception->m_sMessage).find("is too long."))
            << TextOf(exception->m_sMessage);
    }

    oipc::SpMessage reply;
    opl::RetCodeFull rc = stack.session->SendReceive(bigCall, &reply);
    EXPECT_TRUE(rc.Failed());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("is too long.")) << DumpOf(rc);
    EXPECT_EQ(FSession::SessionOpened, stack.session->GetState());

    rc = stack.session->SendReceive(NewCall(5, "add"), &reply);
    ASSERT_TRUE(rc.Succeeded()) << DumpOf(rc);
    EXPECT_EQ(oipc::MsgReturnValue, reply->m_eMessageType);
    request = NewCall(id, "add");
    request->m_nRequestId = 81;
    stack.peer->Send(request);
    lastAnswer(4, oipc::MsgReturnValue, 81);
    EXPECT_EQ(FSession::SessionOpened, stack.session->GetState());
    EXPECT_EQ(0, stack.holder.Removed());

    channel->fail.store(true);
    EXPECT_TRUE(stack.session->SendReceive(NewCall(5, "add"), &reply).Failed());
    EXPECT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
}

TEST_F(SessionTest, ReleaseOfThePeerIsAppliedAndNotAnswered)
{
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    CStack& stack = Open();
    const long long id = Export(stack.Session(), calc);
    oipc::CMsgRelease* release = nullptr;
    oipc::SpMessage held = NewMessage(&release);
    release->m_nObjectId = id;
    release->m_nCount = 1;
    stack.peer->Send(held);
    ASSERT_TRUE(WaitUntil([&] {
        oipc::SpServant servant;
        return stack.session->GetServantManager()->Find(id, servant) == O_S_FALSE;
    }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1u, stack.peer->Received().size());
}

TEST_F(SessionTest, MessagesWithoutTaskOrRecipientAreDroppedAndReadingGoesOn)
{
    CStack& stack = Open();
    oipc::SpMessage stray = NewMessage<oipc::CMsgReturnValue>(); // reply-to 0: no server task
    stack.peer->Send(stray);
    oipc::SpMessage late = NewMessage<oipc::CMsgReturnValue>();
    late->m_nReplyToId = 999; // nobody waits
    stack.peer->Send(late);
    oipc::SpMessage reply;
    EXPECT_TRUE(stack.session->SendReceive(NewCall(1, "after"), &reply).Succeeded());
    EXPECT_EQ(2u, stack.peer->Received().size());
}

TEST_F(SessionTest, ServerSideHandshake)
{
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        CStack& stack = Open([](CScriptedPeer&, const oipc::SpMessage&) {}, false);
        oipc::CMsgHandshake* handshake = nullptr;
        oipc::SpMessage held = NewMessage(&handshake);
        handshake->m_nVersion = version;
        handshake->m_nRequestId = 33;
        stack.peer->Send(held);
        ASSERT_TRUE(stack.peer->WaitForCount(1));
        const oipc::SpMessage answer = stack.peer->Received()[0];
        ASSERT_EQ(oipc::MsgHandshakeResponse, answer->m_eMessageType);
        EXPECT_EQ(33, answer->m_nReplyToId);
        EXPECT_EQ(version == 1 ? 0 : 1,
                  static_cast<oipc::CMsgHandshakeResponse*>(static_cast<oipc::FMessage*>(answer))->m_nResult);
        EXPECT_EQ(version == 1 ? FSession::SessionOpened : FSession::SessionHandshaking, stack.session->GetState());
        m_pStack.reset();
    }
}

TEST_F(SessionTest, FramesThatCannotBeReadEndTheConnection)
{
    struct BadFrame {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // A header announcing a negative body; an Exception whose class name has length -5.
    const BadFrame frames[] = {
        {"negative body length", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"undecodable body", {0, 0, 0, 4, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                              0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFB}},
    };
    for (const BadFrame& frame : frames) {
        SCOPED_TRACE(frame.name);
        CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
            AnswerHandshake(peer, m);
        });
        auto caller = std::async(std::launch::async, [&stack] {
            oipc::SpMessage reply;
            return stack.session->SendReceive(NewCall(1, "wait"), &reply);
        });
        ASSERT_TRUE(stack.peer->WaitForCount(2));
        stack.peer->Socket().WriteBytes(frame.bytes.data(), frame.bytes.size());
        EXPECT_EQ(O_E_WAIT_TIMEOUT, caller.get().Num());
        EXPECT_EQ(FSession::SessionConnectionLost, stack.session->GetState());
        EXPECT_TRUE(stack.peer->WaitForEnd());
        m_pStack.reset();
    }
}

TEST_F(SessionTest, IsIdleWhileACallWaitsOrARequestRuns)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [&](const char*) {
        running = true;
        released.wait();
        return opl::RetCodeFull();
    };
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    EXPECT_TRUE(stack.session->IsIdle());
    const long long id = Export(stack.Session(), calc);
    stack.peer->Send(NewCall(id, "slow"));
    ASSERT_TRUE(WaitUntil([&] {
        return running.load();
    }));
    EXPECT_FALSE(stack.session->IsIdle());
    release.set_value();
    ASSERT_TRUE(WaitUntil([&] {
        return stack.session->IsIdle();
    }));
    auto caller = std::async(std::launch::async, [&stack] {
        oipc::SpMessage reply;
        return stack.session->SendReceive(NewCall(1, "wait"), &reply);
    });
    ASSERT_TRUE(stack.peer->WaitForCount(3));
    EXPECT_FALSE(stack.session->IsIdle());
    oipc::SpMessage answer = NewMessage<oipc::CMsgReturnValue>();
    answer->m_nReplyToId = stack.peer->Received()[2]->m_nRequestId;
    stack.peer->Send(answer);
    EXPECT_TRUE(caller.get().Succeeded());
    EXPECT_TRUE(stack.session->IsIdle());
}

// A request may run on the worker that read it; reading must go on meanwhile, and a task
// queued while every other worker is busy must not wait for the next frame.
TEST_F(SessionTest, WhileRequestsRunReadingGoesOnAndQueuedTasksRun)
{
    std::promise<void> secondRan;
    std::shared_future<void> secondHasRun = secondRan.get_future().share();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [&](const char* method) {
        if (std::strcmp(method, "first") == 0) {
            // Runs until the request behind it has run.
            if (secondHasRun.wait_for(10s) != std::future_status::ready) {
                return opl::RetCodeFull(O_E_WAIT_TIMEOUT);
            }
        } else if (std::strcmp(method, "second") == 0) {
            secondRan.set_value();
        } else if (std::strcmp(method, "block") == 0) {
            ++blocked;
            released.wait();
        }
        return opl::RetCodeFull();
    };
    CStack& stack = Open([](CScriptedPeer& peer, const oipc::SpMessage& m) {
        AnswerHandshake(peer, m);
    });
    const long long id = Export(stack.Session(), calc);
    long long requestId = 50;
    for (const char* method : {"first", "second"}) {
        oipc::SpMessage call = NewCall(id, method);
        call->m_nRequestId = ++requestId;
        stack.peer->Send(call);
    }
    ASSERT_TRUE(stack.peer->WaitForCount(3));
    for (const oipc::SpMessage& answer : stack.peer->Received()) {
        if (answer->m_eMessageType != oipc::MsgHandshake) {
            EXPECT_EQ(oipc::MsgReturnValue, answer->m_eMessageType) << answer->m_nReplyToId;
        }
    }

    // All workers but one blocked; the Release of a dropped proxy still goes out.
    const int busy = oipc::CSessionImpl::kWorkerCount - 1;
    for (int i = 0; i < busy; ++i) {
        oipc::SpMessage call = NewCall(id, "block");
        call->m_nRequestId = ++requestId;
        stack.peer->Send(call);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return blocked.load() == busy;
    }));
    // Run by the one idle worker, which then waits for input again.
    oipc::SpMessage quick = NewCall(id, "second2");
    quick->m_nRequestId = ++requestId;
    stack.peer->Send(quick);
    ASSERT_TRUE(stack.peer->WaitForCount(4));
    {
        opl::CSimpleSmartPtrT<oipc::FRemotable> proxy;
        ASSERT_TRUE(stack.Session()->GetProxyManager()->Get(77, g_calcInfo, &proxy).Succeeded());
    }
    EXPECT_TRUE(stack.peer->WaitForCount(5));
    EXPECT_EQ(oipc::MsgRelease, stack.peer->Received().back()->m_eMessageType);
    EXPECT_EQ(busy, blocked.load());
    release.set_value();
    EXPECT_TRUE(stack.peer->WaitForCount(5 + busy));
}

// The socket's channel with a step of the test after each write of this side, on the writing
// thread: there the peer answers "at once", before that thread goes on. It tells which thread
// read bytes, and may hand out what has come in pieces of a few bytes, as a slow link would.
class CAfterWriteChannel final : public oipc::FDataChannel, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    explicit CAfterWriteChannel(opl::CSimpleSmartPtrT<oipc::FDataChannel> inner) : m_spInner(inner) {}
    OPL_IMPLEMENT_REFCOUNT(CAfterWriteChannel)

    // Set before the session starts.
    std::function<void()> afterWrite;
    std::function<void()> afterRead; // of some bytes
    int readPiece = 0;               // the most one read hands out; 0 for no limit

    opl::RetCodeFull Read(void* buffer, int size, int* count) override
    {
        return AfterRead(m_spInner->Read(buffer, Piece(size), count), count);
    }
    opl::RetCodeFull Write(void* buffer, int size, int* count) override
    {
        return AfterWrite(m_spInner->Write(buffer, size, count));
    }
    opl::RetCodeFull Close() override { return m_spInner->Close(); }
    void Shutdown() override { m_spInner->Shutdown(); }
    void SetConnectionLostHandler(oipc::FConnectionLostHandler* handler) override
    {
        m_spInner->SetConnectionLostHandler(handler);
    }
    int ReadinessDescriptor() override { return m_spInner->ReadinessDescriptor(); }
    opl::RetCodeFull ReadWithoutLossReport(void* buffer, int size, int* count) override
    {
        return AfterRead(m_spInner->ReadWithoutLossReport(buffer, Piece(size), count), count);
    }
    opl::RetCodeFull ReadIfThere(void* buffer, int size, int* count, bool reportLoss) override
    {
        return AfterRead(m_spInner->ReadIfThere(buffer, Piece(size), count, reportLoss), count);
    }
    opl::RetCodeFull WriteIfRoom(void* buffer, int size, int* count) override
    {
        return AfterWrite(m_spInner->WriteIfRoom(buffer, size, count));
    }

private:
    ~CAfterWriteChannel() = default;

    int Piece(int size) const { return readPiece > 0 && size > readPiece ? readPiece : size; }

    opl::RetCodeFull AfterRead(opl::RetCodeFull rc, const int* count)
    {
        if (rc.Succeeded() && *count > 0 && afterRead) {
            afterRead();
        }
        return rc;
    }
    opl::RetCodeFull AfterWrite(opl::RetCodeFull rc)
    {
        if (afterWrite) {
            afterWrite();
        }
        return rc;
    }

    opl::CSimpleSmartPtrT<oipc::FDataChannel> m_spInner;
};

// A stack's channel with these steps.
CStack::Wrap WithSteps(std::function<void()> afterWrite, std::function<void()> afterRead = nullptr)
{
    return [afterWrite, afterRead](opl::CSimpleSmartPtrT<oipc::FDataChannel> channel) {
        opl::CSimpleSmartPtrT<CAfterWriteChannel> wrapped(new CAfterWriteChannel(channel));
        wrapped->afterWrite = afterWrite;
        wrapped->afterRead = afterRead;
        return opl::CSimpleSmartPtrT<oipc::FDataChannel>(wrapped);
    };
}

// A frame refused by this side leaves the connection out of step for good: the frames queued
// behind it on the socket are never read, not even a well-formed answer of a waiting call.
// Every waiting call fails, and the session is lost by the time it does (so the call counts as
// unanswered). Reads hand out one header at a time, so that the queued answer is not dropped
// with what was read ahead of it.
TEST_F(SessionTest, AfterARefusedFrameNoQueuedFrameAnswersAWaitingCall)
{
    struct BadFrame {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const BadFrame frames[] = {
        {"body length over the cap", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 1}},
        {"undecodable body", {0, 0, 0, 4, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                              0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFB}},
    };
    constexpr size_t kCallers = 4;
    for (const BadFrame& frame : frames) {
        SCOPED_TRACE(frame.name);
        CStack& stack = Open(
            [](CScriptedPeer& peer, const oipc::SpMessage& m) {
                AnswerHandshake(peer, m);
            },
            true,
            [](opl::CSimpleSmartPtrT<oipc::FDataChannel> inner) {
                opl::CSimpleSmartPtrT<CAfterWriteChannel> wrapped(new CAfterWriteChannel(inner));
                wrapped->readPiece = 24;
                return opl::CSimpleSmartPtrT<oipc::FDataChannel>(wrapped);
            });
        struct Outcome {
            opl::RetCodeFull rc;
            bool answered = false;
            FSession::ESessionState state = FSession::SessionOpened;
        };
        std::vector<std::future<Outcome>> callers;
        for (size_t i = 0; i < kCallers; ++i) {
            callers.push_back(std::async(std::launch::async, [&stack] {
                Outcome outcome;
                oipc::SpMessage reply;
                outcome.rc = stack.session->SendReceive(NewCall(1, "wait"), &reply);
                outcome.state = stack.session->GetState();
                outcome.answered = reply.IsValid();
                return outcome;
            }));
        }
        ASSERT_TRUE(stack.peer->WaitForCount(1 + kCallers));
        oipc::CMsgReturnValue* forged = nullptr;
        oipc::SpMessage held = NewMessage(&forged);
        forged->m_nReplyToId = stack.peer->Received().back()->m_nRequestId;
        std::vector<unsigned char> bytes = frame.bytes;
        const std::vector<unsigned char> behind = EncodeFrame(held);
        bytes.insert(bytes.end(), behind.begin(), behind.end());
        stack.peer->Socket().WriteBytes(bytes.data(), bytes.size());
        for (auto& caller : callers) {
            const Outcome outcome = caller.get();
            EXPECT_TRUE(outcome.rc.Failed());
            EXPECT_FALSE(outcome.answered) << "a frame behind the refused one was read";
            EXPECT_EQ(FSession::SessionConnectionLost, outcome.state);
        }
        EXPECT_TRUE(WaitUntil([&] {
            return stack.holder.Removed() == 1;
        }));
        m_pStack.reset();
    }
}

TEST_F(SessionTest, ARequestThatTheAnswerBringsAtOnceRunsOnTheWorkerThatAnswered)
{
    // A chain of requests, each put on the wire by the peer while the answer to the one before
    // is being written. Until one request has been read on by the worker that answered the one
    // before, another thread may still hold the turn or the send lock when a worker answers
    // (the reader thread that handed it the request, the worker that wrote the answer before);
    // from then on the one worker answers, reads the next request and runs it, again and again.
    constexpr int kRequests = 40;
    // Shared with the steps and the servant, which the session's threads may still run while
    // the stack is taken down after the test.
    struct CState {
        std::atomic<bool> answerBringsRequest{false};
        std::atomic<long long> id{0};
        std::atomic<CStack*> stack{nullptr};
        std::mutex lock;
        int sent = 1;                          // the requests on the wire
        std::thread::id ranBy[kRequests + 1];  // by request number
        std::thread::id readBy[kRequests + 1]; // of the requests sent by the steps

        // The worker that answered the request before read this one and ran it; with lock.
        bool ReadOnAndRun(int number) const
        {
            return readBy[number] == ranBy[number - 1] && ranBy[number] == ranBy[number - 1];
        }
    };
    const auto state = std::make_shared<CState>();
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [state](const char* method) {
        const int number = std::atoi(method);
        std::lock_guard<std::mutex> lock(state->lock);
        state->ranBy[number] = std::this_thread::get_id();
        state->answerBringsRequest = number < kRequests;
        return opl::RetCodeFull();
    };
    CStack& stack = Open(
        [](CScriptedPeer& peer, const oipc::SpMessage& m) {
            AnswerHandshake(peer, m);
        },
        true,
        WithSteps(
            [state] {
                // An answer is on the wire: the next request is there before the worker that
                // wrote it can wait for input again.
                if (state->answerBringsRequest.exchange(false)) {
                    int number = 0;
                    bool oneWorker = false;
                    {
                        std::lock_guard<std::mutex> lock(state->lock);
                        const int answered = state->sent;
                        oneWorker = answered > 1 && state->ReadOnAndRun(answered) &&
                                    state->ranBy[answered] == std::this_thread::get_id();
                        number = ++state->sent;
                    }
                    oipc::SpMessage next = NewCall(state->id.load(), std::to_string(number).c_str());
                    next->m_nRequestId = 60 + number;
                    state->stack.load()->peer->Send(next);
                    if (oneWorker) {
                        // Time for any other thread that the request wakes to read it first
                        // (the check below does not depend on it). Only now: earlier, another
                        // worker's answer could wait for the send lock held here meanwhile.
                        std::this_thread::sleep_for(20ms);
                    }
                }
            },
            [state] {
                std::lock_guard<std::mutex> lock(state->lock);
                if (state->sent > 1 && state->readBy[state->sent] == std::thread::id()) {
                    state->readBy[state->sent] = std::this_thread::get_id();
                }
            }));
    state->stack = &stack;
    state->id = Export(stack.Session(), calc);
    oipc::SpMessage first = NewCall(state->id.load(), "1");
    first->m_nRequestId = 61;
    stack.peer->Send(first);

    ASSERT_TRUE(stack.peer->WaitForCount(1 + kRequests));
    for (const oipc::SpMessage& answer : stack.peer->Received()) {
        if (answer->m_eMessageType != oipc::MsgHandshake) {
            EXPECT_EQ(oipc::MsgReturnValue, answer->m_eMessageType) << answer->m_nReplyToId;
        }
    }
    std::lock_guard<std::mutex> lock(state->lock);
    int from = 2;
    while (from < kRequests && !state->ReadOnAndRun(from)) {
        ++from;
    }
    ASSERT_LT(from, kRequests) << "no request was read and run by the worker that answered the one before";
    for (int number = from + 1; number <= kRequests; ++number) {
        // Read and run there: no other thread was woken for it.
        EXPECT_TRUE(state->ReadOnAndRun(number)) << "request " << number << " went to another thread";
    }
}

// An answer refused as too long is replaced by an exception reply, and with that the request
// is answered: the worker goes on at once with the request that reached it while it sent that
// reply, and does not pause as after a failure. The pause is made far longer than the wait for
// the answer, so a worker that pauses fails the test.
TEST_F(SessionTest, TheRequestAfterAnAnswerTooLongToSendIsAnsweredWithoutAPause)
{
    opl::CStrA tooLong;
    ASSERT_TRUE(tooLong.Resize(oipc::CMessageHeader::kMaxBodyLength));
    std::memset(tooLong.Get(), 'x', tooLong.Length());
    oipc::CMsgException* thrown = nullptr;
    const oipc::SpMessage bigAnswer = NewMessage(&thrown);
    thrown->m_sClassName = "test.Refusal";
    thrown->m_sMessage = tooLong;
    struct CState {
        std::atomic<bool> refused{false};
        std::atomic<long long> id{0};
        std::atomic<CStack*> stack{nullptr};
    };
    const auto state = std::make_shared<CState>();
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->replyFor = [bigAnswer, state](const char* method) {
        if (std::strcmp(method, "big") != 0) {
            return oipc::SpMessage();
        }
        state->refused = true;
        return bigAnswer;
    };
    CStack& stack = Open(
        [](CScriptedPeer& peer, const oipc::SpMessage& m) {
            AnswerHandshake(peer, m);
        },
        true, WithSteps([state] {
            // The exception reply in place of the refused answer is on the wire: the peer's
            // next request is there before the worker that wrote it is done.
            if (state->refused.exchange(false)) {
                oipc::SpMessage next = NewCall(state->id.load(), "add");
                next->m_nRequestId = 81;
                state->stack.load()->peer->Send(next);
            }
        }));
    state->stack = &stack;
    state->id = Export(stack.Session(), calc);
    opl::Timeout::SetFixedScaleForTests(100000);
    oipc::SpMessage request = NewCall(state->id.load(), "big");
    request->m_nRequestId = 80;
    stack.peer->Send(request);
    ASSERT_TRUE(stack.peer->WaitForCount(3, std::chrono::seconds(60)));
    const std::vector<oipc::SpMessage> received = stack.peer->Received();
    EXPECT_EQ(oipc::MsgException, received[1]->m_eMessageType);
    EXPECT_EQ(80, received[1]->m_nReplyToId);
    EXPECT_EQ(oipc::MsgReturnValue, received[2]->m_eMessageType);
    EXPECT_EQ(81, received[2]->m_nReplyToId);
}

TEST_F(SessionTest, ARequestThatTheAnswerToACallBackBringsIsNotHeldBehindTheWaitingCall)
{
    // The peer answers the worker's nested call only once the request it sent right after the
    // answer to the call-back is answered: a worker that kept that request for itself, to run
    // once its own task is done, would wait for ever.
    struct CState {
        std::atomic<bool> answerBringsRequest{false};
        std::atomic<long long> servantId{0};
        std::atomic<long long> nestedId{0};
        std::atomic<CStack*> stack{nullptr};
    };
    const auto state = std::make_shared<CState>();
    opl::CSimpleSmartPtrT<CCalc> calc(new CCalc());
    calc->onCall = [state](const char* method) {
        if (std::strcmp(method, "outer") == 0) {
            oipc::SpMessage reply;
            return state->stack.load()->session->SendReceive(NewCall(9, "nested"), &reply);
        }
        if (std::strcmp(method, "callBack") == 0) {
            state->answerBringsRequest = true;
        }
        return opl::RetCodeFull();
    };
    CStack& stack = Open(
        [state](CScriptedPeer& peer, const oipc::SpMessage& m) {
            AnswerHandshake(peer, m);
            if (m->m_eMessageType == oipc::MsgMethodCall) {
                state->nestedId = m->m_nRequestId;
                oipc::SpMessage callBack = NewCall(state->servantId.load(), "callBack");
                callBack->m_nReplyToId = m->m_nRequestId;
                callBack->m_nRequestId = 100;
                peer.Send(callBack);
            } else if (m->m_eMessageType == oipc::MsgReturnValue && m->m_nReplyToId == 101) {
                oipc::CMsgReturnValue* answer = nullptr;
                oipc::SpMessage held = NewMessage(&answer);
                answer->m_nReplyToId = state->nestedId.load();
                peer.Send(held);
            }
        },
        true, WithSteps([state] {
            if (state->answerBringsRequest.exchange(false)) {
                oipc::SpMessage independent = NewCall(state->servantId.load(), "independent");
                independent->m_nRequestId = 101;
                state->stack.load()->peer->Send(independent);
            }
        }));
    state->stack = &stack;
    state->servantId = Export(stack.Session(), calc);
    oipc::SpMessage outer = NewCall(state->servantId.load(), "outer");
    outer->m_nRequestId = 50;
    stack.peer->Send(outer);

    // Handshake, the nested call, the answers to the call-back, to the request and to "outer".
    ASSERT_TRUE(stack.peer->WaitForCount(5)) << "the nested call was never answered";
    const oipc::SpMessage last = stack.peer->Received().back();
    EXPECT_EQ(oipc::MsgReturnValue, last->m_eMessageType);
    EXPECT_EQ(50, last->m_nReplyToId);
}

// A stopped session that is still held keeps no descriptor: once its reader and the worker
// that stood by for input have left the epoll set, the set goes with its events and the
// socket. One stopped before its start never starts a thread and refuses the start.
TEST_F(SessionTest, AStoppedSessionStillHeldKeepsNoDescriptor)
{
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "stopped when opened" : "stopped before its start");
        m_pStack = std::make_unique<CStack>();
        CStack& stack = *m_pStack;
        stack.peer->Run(AnswerCalls);
        if (started) {
            ASSERT_TRUE(stack.session->Start().Succeeded());
            ASSERT_TRUE(stack.session->Handshake().Succeeded());
            oipc::SpMessage reply;
            ASSERT_TRUE(stack.session->SendReceive(NewCall(1, "call"), &reply).Succeeded());
        }
        ASSERT_TRUE(stack.session->Stop().Succeeded());
        if (!started) {
            const opl::RetCodeFull rc = stack.session->Start();
            EXPECT_EQ(O_E_FAILURE, rc.Num());
            EXPECT_NE(std::string::npos, DumpOf(rc).find("Session is stopped.")) << DumpOf(rc);
            EXPECT_EQ(FSession::SessionStarting, stack.session->GetState());
        }
        EXPECT_TRUE(stack.peer->WaitForEnd());
        // The peer's end of the socketpair and its thread are all that is left.
        EXPECT_EQ(m_Before.descriptors + 1, CResourceCount().descriptors);
        EXPECT_TRUE(LiveThreadsBackTo(m_Before.threads + 1));
        m_pStack.reset();
    }
}

TEST_F(SessionTest, SessionDroppedWithoutStopLeavesNothingRunning)
{
    CStack& stack = Open();
    stack.session.Release();   // the stack's destructor finds no session to stop
    m_bStoppedByStack = false; // the last reference may go on the reader, which then ends by itself
}

} // namespace
