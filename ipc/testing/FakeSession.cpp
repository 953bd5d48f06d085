/*
 * Implements the fake session and its fake pool. Sends and requests are recorded under the session
 * mutex, and SendReceive answers with replies queued earlier by Script. Object references go
 * either to CSessionObjectReferences (Tables) or to a plain numbering kept in this class
 * (PlainIds). The pool holds pushed tasks until Take and notes the object id of each release task.
 * Once stopped, it discards the queued tasks and every task pushed afterwards.
 */
#include "ipc/testing/FakeSession.h"

#include <gtest/gtest.h>

#include "ipc/Messages/Message.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/Tasks/ObjectReferences.h"
#include "ipc/Tasks/ReleaseCallTask.h"

namespace oipc::testing {

opl::RetCodeFull CFakePool::PushTask(SpTask task)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The release id is noted before the stopped check, so releases pushed after Stop still show
    // up in Released().
    if (auto* release = dynamic_cast<CReleaseCallTask*>(static_cast<CTask*>(task))) {
        m_Released.push_back(release->GetObjectId());
    }
    if (!m_bStopped) {
        m_Tasks.push_back(task);
    }
    return {};
}

std::vector<SpTask> CFakePool::Take()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<SpTask> taken;
    taken.swap(m_Tasks);
    return taken;
}

std::vector<long long> CFakePool::Released()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Released;
}

void CFakePool::Stop()
{
    // Declared before the lock so it is destroyed after the lock. The dropped tasks are therefore
    // released with m_Mutex unlocked, and a task destructor that pushes to this pool does not
    // block on the non-recursive mutex.
    std::vector<SpTask> dropped;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bStopped = true;
    dropped.swap(m_Tasks);
}

CFakeSession::CFakeSession(EReferences references) : m_eReferences(references)
{
    ++stLive;
    m_Servants.SetSession(this);
    m_Proxies.SetSession(this);
}

CFakeSession::~CFakeSession()
{
    --stLive;
}

opl::RetCodeFull CFakeSession::Send(SpMessage message)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.push_back(message);
    return {};
}

opl::RetCodeFull CFakeSession::Stop()
{
    // Clearing the servants and stopping the pool drop what they hold of queued work, so held
    // references to the session can go.
    m_Servants.Clear();
    m_Pool.Stop();
    return {};
}

opl::RetCodeFull CFakeSession::SendReceive(SpMessage request, SpMessage* reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.push_back(request);
    if (m_Replies.empty()) {
        // The request stays recorded even when no reply was scripted.
        opl::RetCodeFull rc(O_E_WAIT_TIMEOUT);
        rc.AddInfo("no scripted reply");
        return rc;
    }
    *reply = m_Replies.front();
    m_Replies.pop_front();
    return {};
}

opl::RetCodeFull CFakeSession::EncodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                            const opl::CSimpleSmartPtrT<FRemotable>& object)
{
    if (m_eReferences == EReferences::Tables) {
        return CSessionObjectReferences::EncodeObjRef(*this, ctx, typeInfo, object);
    }
    m_ClassNames.push_back(typeInfo.GetClassName());
    long long id = 0;
    if (object.IsValid()) {
        auto found = m_Exported.find(object);
        if (found == m_Exported.end()) {
            // The id is the map size plus one, taken before insertion: the first object exported
            // gets 1, the second 2, and a repeat gets its old id. Id 0 stays free for a null
            // object.
            found = m_Exported.emplace(object, static_cast<long long>(m_Exported.size()) + 1).first;
        }
        id = found->second;
    }
    return CSerializationHelper::Encode<long long>(ctx, id);
}

opl::RetCodeFull CFakeSession::DecodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                            opl::CSimpleSmartPtrT<FRemotable>* object)
{
    if (m_eReferences == EReferences::Tables) {
        return CSessionObjectReferences::DecodeObjRef(*this, ctx, typeInfo, object);
    }
    m_ClassNames.push_back(typeInfo.GetClassName());
    long long id = 0;
    opl::RetCodeFull rc = CSerializationHelper::Decode<long long>(ctx, &id);
    if (rc.Failed()) {
        return rc;
    }
    // Id 0 is what EncodeObjRef writes for an invalid object, so it decodes to an empty pointer.
    if (id == 0) {
        object->Release();
        return rc;
    }
    auto found = m_Known.find(id);
    if (found == m_Known.end()) {
        // Any nonzero id the test did not put in Known() fails with O_E_NOT_FOUND and leaves
        // object untouched.
        rc.Set(O_E_NOT_FOUND).AddInfoW(L"No object %lli", id);
        return rc;
    }
    *object = found->second;
    return rc;
}

opl::RetCodeFull CFakeSession::ReleaseProxy(long long id)
{
    return CSessionObjectReferences::ReleaseProxy(*this, m_Pool, id);
}

void CFakeSession::Script(const SpMessage& reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Replies.push_back(reply);
}

std::vector<SpMessage> CFakeSession::Requests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

std::vector<uint8_t> CFakeSession::OnlyRequest()
{
    const std::vector<SpMessage> requests = Requests();
    // EXPECT rather than ASSERT lets the function go on, so the empty case needs its own return
    // below.
    EXPECT_EQ(1u, requests.size());
    if (requests.empty()) {
        return {};
    }
    CBufferSerCtx ctx;
    EXPECT_TRUE(requests.front()->Encode(&ctx).Succeeded());
    // The bytes are copied out while ctx is still alive.
    const uint8_t* data = ctx.GetData(0);
    return std::vector<uint8_t>(data, data + ctx.DataSize());
}

std::vector<SpMessage> CFakeSession::Sent()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
}

} // namespace oipc::testing
