// The distributed reference counting of one session: servant and proxy tables, the wire form of
// object references, the release task, the GetObject call and the named-object lookup.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "TestObjects.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/Serialize/SerializeInterface.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Tasks/GetObjectCall.h"
#include "ipc/Tasks/ReleaseCallTask.h"

namespace tables_test {
namespace {

using oipc::CBufferSerCtx;
using oipc::CSerializationHelper;
using oipc::FRemotable;
using oipc::SpServant;
using RemotablePtr = opl::CSimpleSmartPtrT<FRemotable>;

// Reduces a result to its bare numeric code, so a test can compare it with a constant's Value()
// and ignore the context the full result carries.
unsigned Code(const opl::RetCodeFull& rc)
{
    return rc.Num().Value();
}

// True when the result's text dump contains the text anywhere. The tests use it to check both the
// message and the Where frame recorded by the failing method.
bool DumpHas(const opl::RetCodeFull& rc, const wchar_t* text)
{
    return std::wstring(rc.Dump()).find(text) != std::wstring::npos;
}

// Each test gets a fresh fake session. TearDown stops it and then checks that every counted
// session, proxy, servant and object has been freed, so a test that leaks a reference fails there.
class ObjectTablesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The stop comes first because servants hold their session. Without it, releasing the
        // pointer would leave the session and its servants alive (see the lost-session tests
        // below).
        m_spSession->Stop();
        m_spSession.Release();
        // Clears the proxy-death hook in case a test set it and no counter proxy died to use it
        // up. Otherwise it could fire in a later test on this thread.
        g_onCounterProxyDying = nullptr;
        EXPECT_EQ(CFakeSession::LiveCount(), 0);
        EXPECT_EQ(g_liveProxies.load(), 0);
        EXPECT_EQ(g_liveServants.load(), 0);
        EXPECT_EQ(g_liveObjects.load(), 0);
    }

    // The reference the session writes for object.
    long long Encode(FRemotable* object, const oipc::CInterfaceTypeInfo& typeInfo = g_counterInfo)
    {
        CBufferSerCtx ctx;
        const opl::RetCodeFull rc = m_spSession->EncodeObjRef(&ctx, typeInfo, RemotablePtr(object));
        EXPECT_TRUE(rc.Succeeded()) << rc.Dump();
        // A reference is exactly one 8-byte signed value on the wire.
        EXPECT_EQ(ctx.DataSize(), 8);
        // Starts non-zero so that a decode that writes nothing is not mistaken for the null
        // reference 0.
        long long value = 12345;
        EXPECT_TRUE(CSerializationHelper::Decode<long long>(&ctx, &value).Succeeded());
        return value;
    }

    // The object the session reads from the reference value.
    opl::RetCodeFull Decode(long long value, RemotablePtr* object,
                            const oipc::CInterfaceTypeInfo& typeInfo = g_counterInfo)
    {
        CBufferSerCtx ctx;
        // Builds the same 8-byte form the peer would send, then lets the session's decoder read it
        // through the given type info.
        EXPECT_TRUE(CSerializationHelper::Encode<long long>(&ctx, value).Succeeded());
        return m_spSession->DecodeObjRef(&ctx, typeInfo, object);
    }

    // Returns -1000 when no servant has that id, so a test can check for absence with the same
    // call that reads a count.
    int PeerCount(long long servantId)
    {
        SpServant servant;
        if (m_spSession->GetServantManager()->Find(servantId, servant) != O_S_OK) {
            return -1000;
        }
        return servant->GetPeerRefCount();
    }

    // Runs the queued release tasks and answers the {object id, count} pairs they sent.
    std::vector<std::pair<long long, int>> RunReleases(CFakeSession& session)
    {
        // Release tasks are only queued on the fake pool. Executing them here is what makes them
        // send their MsgRelease messages, which are then read back from the fake's sent list.
        for (const oipc::SpTask& task : session.Pool().Take()) {
            EXPECT_TRUE(task->Execute().Succeeded());
        }
        std::vector<std::pair<long long, int>> releases;
        for (const oipc::SpMessage& message : session.Sent()) {
            EXPECT_EQ(message->m_eMessageType, oipc::MsgRelease);
            // Every sent message is expected to be a release. The double cast goes through the
            // base message pointer that SpMessage holds.
            const auto* release = static_cast<const oipc::CMsgRelease*>(static_cast<oipc::FMessage*>(message));
            releases.emplace_back(release->m_nObjectId, release->m_nCount);
        }
        return releases;
    }

    // The fixture holds the session only through its base pointer. This recovers the fake so a
    // test can reach its pool, its sent messages and its scripted answers.
    CFakeSession* Fake() { return static_cast<CFakeSession*>(static_cast<oipc::FSession*>(m_spSession)); }

    oipc::SpSession m_spSession{new CFakeSession()};
};

// ---- servant table ----------------------------------------------------------------------------

TEST_F(ObjectTablesTest, ExportsNumberServantsFromOneAndCountEachSending)
{
    // Ids are handed out from 1 in the order of first export. Encoding the same object again
    // reuses its id and raises its peer count, so first, sent twice, has count 2 and second, sent
    // once, has 1.
    opl::CSimpleSmartPtrT<CCounter> first(new CCounter());
    opl::CSimpleSmartPtrT<CCounter> second(new CCounter());
    EXPECT_EQ(Encode(first), 1);
    EXPECT_EQ(Encode(second), 2);
    EXPECT_EQ(Encode(first), 1);
    EXPECT_EQ(PeerCount(1), 2);
    EXPECT_EQ(PeerCount(2), 1);

    SpServant byObject;
    // The servant can also be found from the object itself, and it wraps exactly that object.
    ASSERT_EQ(m_spSession->GetServantManager()->Find(static_cast<ICounter*>(first), &byObject), O_S_OK);
    EXPECT_EQ(byObject->GetId(), 1);
    EXPECT_EQ(byObject->GetWrappedObject(), static_cast<FRemotable*>(static_cast<ICounter*>(first)));
}

TEST_F(ObjectTablesTest, ServantExportedThreeTimesIsReleasedInSteps)
{
    // Three exports leave one servant with peer count 3. Releasing 2 leaves 1, and releasing the
    // last 1 removes it from both the id lookup and the object lookup and destroys it.
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Encode(object), 1);
    }
    oipc::CServantManager& servants = *m_spSession->GetServantManager();
    EXPECT_EQ(servants.Release(1, 2), O_S_OK);
    EXPECT_EQ(PeerCount(1), 1);
    EXPECT_EQ(servants.Release(1, 1), O_S_OK);

    SpServant servant;
    EXPECT_EQ(servants.Find(1, servant), O_S_FALSE);
    EXPECT_EQ(servants.Find(static_cast<ICounter*>(object), &servant), O_S_FALSE);
    // The pointer is null here only because it was null before. FindMissesLeaveTheOutputUntouched
    // shows that a miss writes nothing.
    EXPECT_TRUE(servant.IsNull());
    EXPECT_EQ(g_liveServants.load(), 0);
    // A later export makes a new servant; ids are never reused.
    EXPECT_EQ(Encode(object), 2);
}

TEST_F(ObjectTablesTest, ReleaseCountsFromThePeer)
{
    struct Case {
        const char* what;
        int count;
        bool stays;
        int remaining;
    };
    // Each case starts from a servant with peer count 3 in a fresh session. A count of 3 or more
    // removes it, 2 leaves 1, and zero or any negative count, INT_MIN included, leaves 3. The call
    // answers O_S_OK in every case.
    const Case cases[] = {
        {"more than held removes it", 5, false, 0},
        {"exactly what is held removes it", 3, false, 0},
        {"part of it keeps it", 2, true, 1},
        {"zero changes nothing", 0, true, 3},
        {"a negative count changes nothing", -4, true, 3},
        {"the most negative count changes nothing", INT_MIN, true, 3},
    };
    for (const Case& c : cases) {
        oipc::SpSession session(new CFakeSession());
        oipc::CServantManager& servants = *session->GetServantManager();
        opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
        SpServant servant;
        for (int i = 0; i < 3; ++i) {
            // Three Gets on the same object give one servant, id 1, with peer count 3. The local
            // pointer is then released so that only the table holds it.
            ASSERT_TRUE(servants.Get(g_counterInfo, static_cast<ICounter*>(object), &servant).Succeeded());
        }
        servant.Release();
        EXPECT_EQ(servants.Release(1, c.count), O_S_OK) << c.what;
        const bool listed = servants.Find(1, servant) == O_S_OK;
        EXPECT_EQ(listed, c.stays) << c.what;
        if (listed) {
            EXPECT_EQ(servant->GetPeerRefCount(), c.remaining) << c.what;
        }
        servant.Release();
        // Each case's session is stopped so that its servant and object are freed before the next
        // case and before TearDown counts them.
        session->Stop();
    }
}

TEST_F(ObjectTablesTest, ReleaseOfUnknownOrRemovedServantChangesNothing)
{
    oipc::CServantManager& servants = *m_spSession->GetServantManager();
    // An id that was never listed and an id already removed are both answered O_S_OK without
    // effect. The export after the removal makes a new servant, id 2, with count 1.
    EXPECT_EQ(servants.Release(42, 1), O_S_OK);
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    EXPECT_EQ(Encode(object), 1);
    EXPECT_EQ(servants.Release(1, 1), O_S_OK);
    EXPECT_EQ(servants.Release(1, 1), O_S_OK);
    EXPECT_EQ(Encode(object), 2);
    EXPECT_EQ(PeerCount(2), 1);
}

TEST_F(ObjectTablesTest, FindMissesLeaveTheOutputUntouched)
{
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    EXPECT_EQ(Encode(object), 1);
    EXPECT_EQ(m_spSession->GetServantManager()->Release(1, 1), O_S_OK);

    SpServant marker;
    // marker is a live servant with the new id 2. None of 0, -1, the removed 1 or the unknown 99
    // is listed, so each miss returns O_S_FALSE and must leave the caller's pointer as it was.
    ASSERT_TRUE(
        m_spSession->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(object), &marker).Succeeded());
    for (long long id : {0LL, -1LL, 1LL, 99LL}) {
        SpServant servant = marker;
        EXPECT_EQ(m_spSession->GetServantManager()->Find(id, servant), O_S_FALSE) << id;
        EXPECT_EQ(servant, marker) << id;
    }
}

TEST_F(ObjectTablesTest, FailedServantCreationListsNothing)
{
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    const CFailingTypeInfo failing;
    SpServant servant;
    // The type info's failure code comes back unchanged and nothing is written to the output. No
    // entry is left and no id is used up, so the next export still gets id 1.
    EXPECT_EQ(Code(m_spSession->GetServantManager()->Get(failing, static_cast<ICounter*>(object), &servant)),
              O_E_NOT_SUPPORTED.Value());
    EXPECT_TRUE(servant.IsNull());
    EXPECT_EQ(m_spSession->GetServantManager()->Find(static_cast<ICounter*>(object), &servant), O_S_FALSE);
    EXPECT_EQ(Encode(object), 1);
}

TEST_F(ObjectTablesTest, OneObjectOnTwoSessionsHasIndependentServants)
{
    // Servant ids and peer counts belong to one session. In other, spare takes id 1, so object
    // gets 2 with count 1, while in the fixture's session the same object gets id 1 and count 2.
    oipc::SpSession other(new CFakeSession());
    opl::CSimpleSmartPtrT<CCounter> spare(new CCounter());
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    SpServant servant;
    ASSERT_TRUE(other->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(spare), &servant).Succeeded());
    ASSERT_TRUE(other->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(object), &servant).Succeeded());
    EXPECT_EQ(servant->GetId(), 2);
    EXPECT_EQ(Encode(object), 1);
    EXPECT_EQ(Encode(object), 1);
    EXPECT_EQ(servant->GetPeerRefCount(), 1);
    EXPECT_EQ(PeerCount(1), 2);
    servant.Release();
    // The other session must be stopped before it goes out of scope. Otherwise its servants would
    // keep it and their objects alive past TearDown's checks.
    other->Stop();
}

// ---- object references on the wire ------------------------------------------------------------

TEST_F(ObjectTablesTest, NullTravelsAsZero)
{
    // A null object encodes as 0. Decoding 0 succeeds and overwrites the target with null,
    // dropping the object it held.
    EXPECT_EQ(Encode(nullptr), 0);
    RemotablePtr object(new CCounter());
    EXPECT_TRUE(Decode(0, &object).Succeeded());
    EXPECT_TRUE(object.IsNull());
}

TEST_F(ObjectTablesTest, OwnProxyGoesBackNegatedWithoutCounting)
{
    RemotablePtr proxy;
    // Positive 7 names the peer's object 7 and becomes a proxy. Sending that proxy back yields -7,
    // the peer's own id negated, with no servant made and nothing counted. The proxy's death then
    // queues one release for its single reception.
    ASSERT_TRUE(Decode(7, &proxy).Succeeded());
    EXPECT_EQ(Encode(proxy), -7);
    EXPECT_EQ(Encode(proxy), -7);
    EXPECT_EQ(PeerCount(7), -1000) << "no servant was made for the proxy";
    proxy.Release();
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{7, 1}}));
}

TEST_F(ObjectTablesTest, ProxyOfAnotherSessionIsExportedAsAServant)
{
    oipc::SpSession other(new CFakeSession());
    RemotablePtr foreign;
    // A proxy made by another session is not taken for this session's own, so it is exported like
    // any local object: a new servant with id 1 and count 1.
    ASSERT_TRUE(other->GetProxyManager()->Get(4, g_counterInfo, &foreign).Succeeded());
    EXPECT_EQ(Encode(foreign), 1);
    EXPECT_EQ(PeerCount(1), 1);
    // This session is stopped before the foreign proxy is dropped, so its servant's hold on the
    // proxy ends first. TearDown's later Stop then runs on an already stopped session.
    m_spSession->Stop();
    foreign.Release();
    other->Stop();
}

TEST_F(ObjectTablesTest, NegativeReferenceResolvesToTheOwnObject)
{
    opl::CSimpleSmartPtrT<CCounter> spare1(new CCounter());
    opl::CSimpleSmartPtrT<CCounter> spare2(new CCounter());
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    // The two spares push the object's id to 3.
    Encode(spare1);
    Encode(spare2);
    ASSERT_EQ(Encode(object), 3);
    RemotablePtr decoded;
    // -3 means this session's own object 3. It decodes to the original object, with no proxy made
    // and the peer count still 1.
    ASSERT_TRUE(Decode(-3, &decoded).Succeeded());
    EXPECT_EQ(static_cast<FRemotable*>(decoded), static_cast<FRemotable*>(static_cast<ICounter*>(object)));
    EXPECT_EQ(PeerCount(3), 1);
}

TEST_F(ObjectTablesTest, NegativeReferenceWithoutServantFails)
{
    RemotablePtr marker(new CCounter());
    // For -9 and for LLONG_MIN, a missing servant fails with O_E_NOT_FOUND and the target keeps
    // marker. The message prints the magnitude, and LLONG_MIN must appear as 9223372036854775808,
    // a value that negating a signed 64-bit number cannot produce.
    for (long long value : {-9LL, LLONG_MIN}) {
        RemotablePtr object = marker;
        const opl::RetCodeFull rc = Decode(value, &object);
        EXPECT_EQ(Code(rc), O_E_NOT_FOUND.Value()) << value;
        EXPECT_EQ(object, marker) << value;
        EXPECT_TRUE(DumpHas(rc, L"CSessionImpl::DecodeObjRef")) << rc.Dump();
    }
    RemotablePtr object;
    EXPECT_TRUE(DumpHas(Decode(-9, &object), L"Servant with ID 9 not found."));
    EXPECT_TRUE(DumpHas(Decode(LLONG_MIN, &object), L"Servant with ID 9223372036854775808 not found."));
}

TEST_F(ObjectTablesTest, CutReferenceFailsAndLeavesTheTarget)
{
    CBufferSerCtx ctx;
    const unsigned char three[3] = {0, 0, 0};
    // Three bytes are fewer than the 8 a reference needs, so decoding must fail and leave the
    // target as it was.
    ASSERT_TRUE(ctx.Encode(three, 3).Succeeded());
    RemotablePtr marker(new CCounter());
    RemotablePtr object = marker;
    EXPECT_TRUE(m_spSession->DecodeObjRef(&ctx, g_counterInfo, &object).Failed());
    EXPECT_EQ(object, marker);
}

// ---- proxy table ------------------------------------------------------------------------------

TEST_F(ObjectTablesTest, SameRemoteIdTwiceGivesOneProxyAndOneReleaseOfTwo)
{
    RemotablePtr first;
    RemotablePtr second;
    // Two receptions of id 5 share one proxy. Receptions are counted, not local holders, so
    // dropping the first holder sends nothing and the proxy's death sends one release with count
    // 2.
    ASSERT_TRUE(Decode(5, &first).Succeeded());
    ASSERT_TRUE(Decode(5, &second).Succeeded());
    EXPECT_EQ(first, second);
    EXPECT_EQ(g_liveProxies.load(), 1);
    EXPECT_EQ(m_spSession->GetProxyManager()->IsProxy(first), O_S_OK);
    first.Release();
    EXPECT_TRUE(RunReleases(*Fake()).empty()) << "one holder is left";
    second.Release();
    EXPECT_EQ(g_liveProxies.load(), 0);
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{5, 2}}));
}

TEST_F(ObjectTablesTest, ProxyDroppedWhileNotOpenedSendsNothing)
{
    const oipc::FSession::ESessionState notOpened[] = {
        oipc::FSession::SessionStarting, oipc::FSession::SessionHandshaking,
        oipc::FSession::SessionClosing,  oipc::FSession::SessionCloseAnswered,
        oipc::FSession::SessionClosed,   oipc::FSession::SessionConnectionLost};
    // In every state other than opened, a dying proxy still leaves the table but queues no
    // release. Remove then finds no entry for 5.
    for (oipc::FSession::ESessionState state : notOpened) {
        // Reset to opened each round, so that the reception succeeds and is counted before the
        // state is switched.
        m_spSession->SetState(oipc::FSession::SessionOpened);
        RemotablePtr proxy;
        ASSERT_TRUE(Decode(5, &proxy).Succeeded());
        const FRemotable* address = proxy;
        m_spSession->SetState(state);
        proxy.Release();
        EXPECT_EQ(m_spSession->GetProxyManager()->IsProxy(address), O_S_FALSE) << state;
        EXPECT_TRUE(RunReleases(*Fake()).empty()) << state;
        int count = 0;
        EXPECT_EQ(Code(m_spSession->GetProxyManager()->Remove(5, &count)), O_E_NOT_FOUND.Value()) << state;
    }
}

TEST_F(ObjectTablesTest, IdReceivedAgainAfterItsProxyDiedStartsANewCount)
{
    // After the proxy for 5 dies with count 2, a new reception starts a new proxy with count 1.
    // The result is two separate releases, in order.
    RemotablePtr proxy;
    ASSERT_TRUE(Decode(5, &proxy).Succeeded());
    ASSERT_TRUE(Decode(5, &proxy).Succeeded());
    proxy.Release();
    ASSERT_TRUE(Decode(5, &proxy).Succeeded());
    proxy.Release();
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{5, 2}, {5, 1}}));
}

TEST_F(ObjectTablesTest, RemoveOfAnUnknownIdQueuesNothing)
{
    // ReleaseProxy and Remove of an id with no proxy both fail with O_E_NOT_FOUND, leave the out
    // count at 77 and queue no release.
    int count = 77;
    const opl::RetCodeFull rc = m_spSession->ReleaseProxy(31);
    EXPECT_EQ(Code(rc), O_E_NOT_FOUND.Value());
    EXPECT_TRUE(DumpHas(rc, L"Proxy with ID 31 not found."));
    EXPECT_TRUE(DumpHas(rc, L"CSessionImpl::ReleaseProxy"));
    EXPECT_EQ(Code(m_spSession->GetProxyManager()->Remove(31, &count)), O_E_NOT_FOUND.Value());
    EXPECT_EQ(count, 77);
    EXPECT_TRUE(RunReleases(*Fake()).empty());
}

TEST_F(ObjectTablesTest, FailedProxyCreationListsNothing)
{
    const CFailingTypeInfo failing;
    RemotablePtr marker(new CCounter());
    RemotablePtr proxy = marker;
    // When the type info cannot make proxies, decoding returns its error, leaves the target as it
    // was and lists no entry for 8.
    EXPECT_EQ(Code(Decode(8, &proxy, failing)), O_E_NOT_SUPPORTED.Value());
    EXPECT_EQ(proxy, marker);
    int count = 0;
    EXPECT_EQ(Code(m_spSession->GetProxyManager()->Remove(8, &count)), O_E_NOT_FOUND.Value());
}

// The window between a proxy's last Release and the removal of its entry, made deterministic:
// the receptions arrive while the dying proxy's own destructor runs.
TEST_F(ObjectTablesTest, DyingProxyIsNeverHandedOutAgain)
{
    RemotablePtr dying;
    ASSERT_TRUE(Decode(5, &dying).Succeeded());
    const FRemotable* dyingAddress = dying;
    RemotablePtr successor;
    // Runs inside the destructor of the first proxy for 5, while its entry is still listed. The
    // two receptions must not revive the dying proxy; they make a new one with count 2.
    g_onCounterProxyDying = [&] {
        ASSERT_TRUE(Decode(5, &successor).Succeeded());
        ASSERT_TRUE(Decode(5, &successor).Succeeded());
    };
    dying.Release();
    ASSERT_TRUE(successor.IsValid());
    EXPECT_NE(static_cast<const FRemotable*>(successor), dyingAddress);
    EXPECT_EQ(m_spSession->GetProxyManager()->IsProxy(successor), O_S_OK);
    // The dying proxy took its own item, with its own count.
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{5, 1}}));

    // A later reception finds the successor and raises its count to 3.
    RemotablePtr again;
    ASSERT_TRUE(Decode(5, &again).Succeeded());
    EXPECT_EQ(again, successor);
    again.Release();
    successor.Release();
    // The earlier release of 1 appears again because the fake's sent list keeps earlier messages.
    // The new one is the successor's 3: two receptions in the hook and one here.
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{5, 1}, {5, 3}}));
}

// A dying proxy whose successor dies first: each removes only its own item.
TEST_F(ObjectTablesTest, ProxiesOfOneIdDyingOutOfOrderEachReleaseTheirOwnCount)
{
    RemotablePtr dying;
    // Two receptions give the first proxy for 6 a count of 2.
    ASSERT_TRUE(Decode(6, &dying).Succeeded());
    ASSERT_TRUE(Decode(6, &dying).Succeeded());
    g_onCounterProxyDying = [&] {
        RemotablePtr successor;
        ASSERT_TRUE(Decode(6, &successor).Succeeded());
        // The successor dies inside the first proxy's destructor, before its Remove.
    };
    // In its destructor a successor is made and dies at once with count 1, so that release is
    // queued first. Remove afterwards finds no entry left for 6.
    dying.Release();
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{6, 1}, {6, 2}}));
    int count = 0;
    EXPECT_EQ(Code(m_spSession->GetProxyManager()->Remove(6, &count)), O_E_NOT_FOUND.Value());
}

TEST_F(ObjectTablesTest, ConcurrentReceptionsAndDropsOfOneIdBalance)
{
    // Eight threads each receive and drop id 5 three thousand times, so proxies are made and
    // destroyed concurrently. However the receptions were grouped, every release count must be
    // positive and they must add up to exactly 24000, with no proxy and no entry left.
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int round = 0; round < kRounds; ++round) {
                RemotablePtr proxy;
                CBufferSerCtx ctx;
                CSerializationHelper::Encode<long long>(&ctx, 5);
                ASSERT_TRUE(m_spSession->DecodeObjRef(&ctx, g_counterInfo, &proxy).Succeeded());
                // Calls through the result. A counter proxy answers -1 where the real counter
                // answers 7, so this checks that a proxy was handed out.
                ASSERT_EQ(dynamic_cast<ICounter*>(static_cast<FRemotable*>(proxy))->Value(), -1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_liveProxies.load(), 0);
    long long received = 0;
    for (const auto& release : RunReleases(*Fake())) {
        EXPECT_EQ(release.first, 5);
        EXPECT_GT(release.second, 0);
        received += release.second;
    }
    EXPECT_EQ(received, static_cast<long long>(kThreads) * kRounds);
    int count = 0;
    EXPECT_EQ(Code(m_spSession->GetProxyManager()->Remove(5, &count)), O_E_NOT_FOUND.Value());
}

// ---- interface of a reference -----------------------------------------------------------------

// The peer names, for an ICounter parameter, an id whose proxy was made as an IOther.
TEST_F(ObjectTablesTest, ReferenceOfTheWrongInterfaceFailsWithBadCast)
{
    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    const oipc::CInterfaceTypeInfo* infos[] = {&g_counterInfo, &g_otherInfo};
    // Both type infos are put in the global registry before the cross-interface decode below.
    registry.Register(infos, 2);

    RemotablePtr other;
    // Id 5 first arrives as an IOther, so its proxy is a COtherProxy.
    ASSERT_TRUE(Decode(5, &other, g_otherInfo).Succeeded());

    CBufferSerCtx ctx;
    ASSERT_TRUE(CSerializationHelper::Encode<long long>(&ctx, 5).Succeeded());
    opl::CSimpleSmartPtrT<ICounter> counter(new CCounter());
    oipc::CSerializeInterfaceT<ICounter> argument(m_spSession, &counter);
    // The same id now arrives for an ICounter parameter and reaches that proxy, which is not an
    // ICounter. Decoding fails with O_E_BAD_CAST and clears counter.
    const opl::RetCodeFull rc = argument.Decode(&ctx);
    EXPECT_EQ(Code(rc), O_E_BAD_CAST.Value());
    EXPECT_TRUE(counter.IsNull());
    // Still one proxy, because the failed decode made none. Its reception was still counted, so
    // the release carries 2.
    EXPECT_EQ(g_liveProxies.load(), 1);

    // The reception was counted and goes back with the proxy.
    other.Release();
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{5, 2}}));
}

TEST_F(ObjectTablesTest, CastRemotableChecksTheInterface)
{
    RemotablePtr other;
    ASSERT_TRUE(Decode(5, &other, g_otherInfo).Succeeded());
    opl::CSimpleSmartPtrT<ICounter> counter(new CCounter());
    // The cast fails with O_E_BAD_CAST and nulls the target when the object lacks the interface.
    // It returns the same object under the asked interface when the object has it, and it turns a
    // null source into null with success.
    EXPECT_EQ(Code(oipc::CastRemotableT<ICounter>(other, &counter)), O_E_BAD_CAST.Value());
    EXPECT_TRUE(counter.IsNull());

    opl::CSimpleSmartPtrT<IOther> typed;
    EXPECT_TRUE(oipc::CastRemotableT<IOther>(other, &typed).Succeeded());
    EXPECT_EQ(static_cast<FRemotable*>(static_cast<IOther*>(typed)), static_cast<FRemotable*>(other));
    EXPECT_TRUE(oipc::CastRemotableT<IOther>(RemotablePtr(), &typed).Succeeded());
    EXPECT_TRUE(typed.IsNull());
}

// ---- release task and GetObject call ------------------------------------------------------------

TEST_F(ObjectTablesTest, ReleaseTaskSendsOneReleaseMessage)
{
    // Executing the task directly sends exactly one release, carrying the given id 12 and count 4.
    oipc::SpTask task(new oipc::CReleaseCallTask(m_spSession, 12, 4));
    EXPECT_TRUE(task->Execute().Succeeded());
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{12, 4}}));
}

// Builds a scripted answer that names a remote object by id. The reply id and the class name are
// fixed; only the object id varies.
oipc::SpMessage SendObject(long long id)
{
    auto* answer = new oipc::CMsgSendObject();
    oipc::SpMessage held(answer);
    answer->m_nReplyToId = 1;
    answer->m_nObjectId = id;
    answer->m_sClassName = "test.Counter";
    return held;
}

TEST_F(ObjectTablesTest, GetObjectTurnsTheAnswerIntoAProxy)
{
    // Two answers are queued, one for each call. Both name object 9, so the second reception
    // reuses the first proxy, and the final release carries count 2.
    Fake()->Script(SendObject(9));
    Fake()->Script(SendObject(9));
    RemotablePtr first;
    RemotablePtr second;
    ASSERT_TRUE(oipc::CGetObjectCall::Call("Root", m_spSession, g_counterInfo, &first).Succeeded());
    ASSERT_TRUE(oipc::CGetObjectCall::Call("Root", m_spSession, g_counterInfo, &second).Succeeded());
    EXPECT_EQ(first, second);

    const std::vector<oipc::SpMessage> requests = Fake()->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]->m_eMessageType, oipc::MsgGetObject);
    // The first request carries the asked name.
    EXPECT_TRUE(static_cast<const oipc::CMsgGetObject*>(static_cast<oipc::FMessage*>(requests[0]))->m_sName == "Root");

    opl::CSimpleSmartPtrT<ICounter> counter;
    // The proxy made from the answer really is an ICounter.
    EXPECT_TRUE(oipc::CastRemotableT<ICounter>(first, &counter).Succeeded());
    counter.Release();
    first.Release();
    second.Release();
    EXPECT_EQ(RunReleases(*Fake()), (std::vector<std::pair<long long, int>>{{9, 2}}));
}

TEST_F(ObjectTablesTest, GetObjectFailures)
{
    // Each case scripts one answer, or none. The call must fail with the given code and a dump
    // holding the given line and the call's Where frame, and the target must keep marker.
    auto* exception = new oipc::CMsgException();
    oipc::SpMessage exceptionAnswer(exception);
    exception->m_sClassName = "com.olvane.client.ipc.IPCException";
    exception->m_sMessage = "no such root \xC3\xA9";
    // A byte that is not UTF-8 keeps its value, and the text around it keeps its characters.
    auto* mixed = new oipc::CMsgException();
    oipc::SpMessage mixedAnswer(mixed);
    mixed->m_sClassName = exception->m_sClassName;
    // The expected text shows the valid sequence converted and the stray byte kept as the
    // character of the same value.
    mixed->m_sMessage = "no such root \xC3\xA9 \xFF";
    auto* returnValue = new oipc::CMsgReturnValue();
    oipc::SpMessage returnAnswer(returnValue);

    struct Case {
        const char* what;
        oipc::SpMessage answer;
        unsigned code;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"exception", exceptionAnswer, O_E_FAILURE.Value(), L"  Failed to get the object\nno such root \u00e9\n"},
        {"exception, partly UTF-8", mixedAnswer, O_E_FAILURE.Value(),
         L"  Failed to get the object\nno such root \u00e9 \u00ff\n"},
        {"return value", returnAnswer, O_E_FAILURE.Value(), L"Unexpected response message type 3"},
        {"object id 0", SendObject(0), O_E_FAILURE.Value(), L"Invalid object id 0"},
        {"negative object id", SendObject(-4), O_E_FAILURE.Value(), L"Invalid object id -4"},
        {"no answer", oipc::SpMessage(), O_E_WAIT_TIMEOUT.Value(), L"CGetObjectCall::Call"},
    };
    for (const Case& c : cases) {
        // The no-answer case scripts nothing, so the call waits in vain and fails with
        // O_E_WAIT_TIMEOUT.
        if (c.answer.IsValid()) {
            Fake()->Script(c.answer);
        }
        RemotablePtr marker(new CCounter());
        RemotablePtr object = marker;
        const opl::RetCodeFull rc = oipc::CGetObjectCall::Call("Root", m_spSession, g_counterInfo, &object);
        EXPECT_EQ(Code(rc), c.code) << c.what;
        EXPECT_TRUE(DumpHas(rc, c.line)) << c.what << ": " << rc.Dump();
        EXPECT_TRUE(DumpHas(rc, L"Where: CGetObjectCall::Call")) << c.what;
        EXPECT_EQ(object, marker) << c.what;
    }
    // No failed case may leave a proxy behind. Object ids 0 and -4 are refused before any proxy is
    // made.
    EXPECT_EQ(g_liveProxies.load(), 0);
}

// ---- named objects ----------------------------------------------------------------------------

TEST_F(ObjectTablesTest, NamedObjectsTableIsEmpty)
{
    // The session's named-object table starts empty. Each name tried fails with O_E_NOT_FOUND, is
    // quoted in the message and leaves both outputs as they were.
    for (const char* name : {"OlvaneDriveControl", ""}) {
        SpServant servant;
        opl::CStrA className("unchanged");
        const opl::RetCodeFull rc = m_spSession->GetNamedObjectManager()->GetServant(
            name, m_spSession->GetServantManager(), &servant, className);
        EXPECT_EQ(Code(rc), O_E_NOT_FOUND.Value()) << name;
        // The expected message widens the name byte by byte, which matches only for ASCII names
        // such as these.
        const std::wstring expected = L"Servant with name \"" +
                                      std::wstring(name, name + std::char_traits<char>::length(name)) +
                                      L"\" not registered.";
        EXPECT_TRUE(DumpHas(rc, expected.c_str())) << rc.Dump();
        EXPECT_TRUE(DumpHas(rc, L"Where: CNamedObjectsManager::GetServant"));
        EXPECT_TRUE(servant.IsNull());
        EXPECT_TRUE(className == "unchanged");
    }
}

// A name from the peer that holds a NUL names no object, not the one named by the part before it.
TEST_F(ObjectTablesTest, ANamedObjectIsNotFoundByANameCutAtANul)
{
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    oipc::CNamedObjectsManager* named = m_spSession->GetNamedObjectManager();
    // Once Root is registered it is found together with its class.
    ASSERT_TRUE(named->AddObject("Root", object, &g_counterInfo).Succeeded());
    SpServant servant;
    opl::CStrA className;
    ASSERT_TRUE(named->GetServant("Root", m_spSession->GetServantManager(), &servant, className).Succeeded());
    EXPECT_TRUE(className == "test.Counter");
    // The explicit lengths keep the NUL, and the byte after it, which a plain literal would cut
    // off. Such a name is refused rather than matched on the part before the NUL.
    for (const std::string& name : {std::string("Root\0", 5), std::string("Root\0x", 6)}) {
        SpServant other;
        opl::CStrA otherClass("unchanged");
        const opl::RetCodeFull rc = named->GetServant(opl::CStrA(name.data(), name.size()),
                                                      m_spSession->GetServantManager(), &other, otherClass);
        EXPECT_EQ(Code(rc), O_E_NOT_FOUND.Value()) << rc.Dump();
        EXPECT_TRUE(DumpHas(rc, L"The servant name holds a NUL character.")) << rc.Dump();
        EXPECT_TRUE(other.IsNull());
        EXPECT_TRUE(otherClass == "unchanged");
    }
}

// ---- lost sessions ----------------------------------------------------------------------------

// Servants hold their session, so only the stop can break the cycle when the peer is gone.
TEST(LostSessionTest, StoppedSessionFreesItsServantsAndItself)
{
    {
        // Two servants and a proxy for 3 tie the session to objects in both directions, with the
        // servants holding the session.
        oipc::SpSession session(new CFakeSession());
        opl::CSimpleSmartPtrT<CCounter> first(new CCounter());
        opl::CSimpleSmartPtrT<CCounter> second(new CCounter());
        SpServant servant;
        ASSERT_TRUE(
            session->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(first), &servant).Succeeded());
        ASSERT_TRUE(
            session->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(second), &servant).Succeeded());
        servant.Release();
        RemotablePtr proxy;
        CBufferSerCtx ctx;
        CSerializationHelper::Encode<long long>(&ctx, 3);
        ASSERT_TRUE(session->DecodeObjRef(&ctx, g_counterInfo, &proxy).Succeeded());

        // The connection is lost, so the stop can send nothing. It must still free the servants,
        // the proxy and, once the scope ends, the session itself.
        session->SetState(oipc::FSession::SessionConnectionLost);
        EXPECT_TRUE(session->Stop().Succeeded());
        // A stopped session exports nothing more.
        EXPECT_EQ(Code(session->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(first), &servant)),
                  O_E_NOT_OPEN.Value());
    }
    EXPECT_EQ(CFakeSession::LiveCount(), 0);
    EXPECT_EQ(g_liveServants.load(), 0);
    EXPECT_EQ(g_liveObjects.load(), 0);
    EXPECT_EQ(g_liveProxies.load(), 0);
}

TEST(LostSessionTest, UnstoppedSessionIsKeptAliveByItsServants)
{
    // The raw pointer lets the test reach the session after its last outside reference is gone.
    // The servant still holds the session, so it and the object stay alive until Stop breaks the
    // cycle.
    CFakeSession* raw = new CFakeSession();
    oipc::SpSession session(raw);
    opl::CSimpleSmartPtrT<CCounter> object(new CCounter());
    SpServant servant;
    ASSERT_TRUE(session->GetServantManager()->Get(g_counterInfo, static_cast<ICounter*>(object), &servant).Succeeded());
    servant.Release();
    object.Release();
    session.Release();
    EXPECT_EQ(CFakeSession::LiveCount(), 1);
    EXPECT_EQ(g_liveObjects.load(), 1);
    // What the session's stop does once its connection is gone.
    oipc::SpSession again(raw);
    // Stopping releases the servant's hold, so dropping this last reference frees the session and
    // the object.
    again->Stop();
    again.Release();
    EXPECT_EQ(CFakeSession::LiveCount(), 0);
    EXPECT_EQ(g_liveObjects.load(), 0);
}

} // namespace
} // namespace tables_test
