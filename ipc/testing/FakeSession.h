#pragma once
// A session without a connection, for the tests of everything that works through a session:
// the real object tables and object-reference operations (or plain ids, for the codec tests),
// sends recorded, SendReceive answered from replies the test scripts, queued tasks kept until
// the test takes them.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/NamedObjectsManager.h"
#include "ipc/Core/ProxyManager.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Core/Session.h"
#include "ipc/Tasks/Task.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc::testing {

// The session's worker pool that never runs: keeps the queued tasks until the test takes them
// and notes the object id of every release; after the session's stop it keeps nothing more.
class CFakePool {
public:
    opl::RetCodeFull PushTask(SpTask task);
    std::vector<SpTask> Take();
    std::vector<long long> Released();
    void Stop();

private:
    std::mutex m_Mutex;
    std::vector<SpTask> m_Tasks;       // guarded by m_Mutex
    std::vector<long long> m_Released; // guarded by m_Mutex
    bool m_bStopped = false;           // guarded by m_Mutex
};

class CFakeSession final : public FSession, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    enum class EReferences {
        Tables,  // as the real session: servant and proxy tables, released proxies queue tasks
        PlainIds // exports numbered 1, 2, ... in order of first use; ids read through Known()
    };

    explicit CFakeSession(EReferences references = EReferences::Tables);
    OPL_IMPLEMENT_REFCOUNT(CFakeSession)

    opl::RetCodeFull Send(SpMessage message) override;
    // Recorded as a send.
    opl::RetCodeFull SendAnswer(SpMessage answer) override { return Send(answer); }
    opl::RetCodeFull Received(SpMessage) override { return {}; }
    opl::RetCodeFull Start() override { return {}; }
    // As the real session does after its reader and pool have stopped: breaks the cycles of
    // servants and queued tasks that hold the session.
    opl::RetCodeFull Stop() override;
    ESessionState GetState() override { return m_eState.load(); }
    void SetState(ESessionState state) override { m_eState.store(state); }
    opl::RetCodeFull Handshake() override { return {}; }
    void HandshakeAccepted() override { SetState(SessionOpened); }
    // Records the request and answers the next scripted reply; O_E_WAIT_TIMEOUT when none is left.
    opl::RetCodeFull SendReceive(SpMessage request, SpMessage* reply) override;
    CNamedObjectsManager* GetNamedObjectManager() override { return &m_Named; }
    CProxyManager* GetProxyManager() override { return &m_Proxies; }
    CServantManager* GetServantManager() override { return &m_Servants; }
    CRecipientManager* GetRecipientManager() override { return nullptr; }
    bool IsIdle() override { return true; }
    opl::RetCodeFull EncodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                  const opl::CSimpleSmartPtrT<FRemotable>& object) override;
    opl::RetCodeFull DecodeObjRef(FSerializationContext* ctx, const CInterfaceTypeInfo& typeInfo,
                                  opl::CSimpleSmartPtrT<FRemotable>* object) override;
    opl::RetCodeFull ReleaseProxy(long long id) override;

    // Queues the answer to the next SendReceive.
    void Script(const SpMessage& reply);
    std::vector<SpMessage> Requests();
    // The encoded body of the one request sent so far (a test failure when there are others).
    std::vector<uint8_t> OnlyRequest();
    std::vector<SpMessage> Sent();
    CFakePool& Pool() { return m_Pool; }

    // PlainIds: the objects an id decodes to, filled by the test.
    std::map<long long, opl::CSimpleSmartPtrT<FRemotable>>& Known() { return m_Known; }
    // PlainIds: the class names of the type infos of every reference coded, in order.
    const std::vector<std::string>& ClassNames() const { return m_ClassNames; }

    // Fake sessions alive in the process, to show a test leaves none behind.
    static int LiveCount() { return stLive.load(); }

private:
    ~CFakeSession();

    opl::RetCodeFull EncodePlainId(FSerializationContext* ctx, const opl::CSimpleSmartPtrT<FRemotable>& object);
    opl::RetCodeFull DecodePlainId(FSerializationContext* ctx, opl::CSimpleSmartPtrT<FRemotable>* object);

    static inline std::atomic<int> stLive{0};

    const EReferences m_eReferences;
    std::atomic<ESessionState> m_eState{SessionOpened};
    CServantManager m_Servants;
    CProxyManager m_Proxies;
    CNamedObjectsManager m_Named;
    CFakePool m_Pool;
    std::mutex m_Mutex;
    std::vector<SpMessage> m_Sent;     // guarded by m_Mutex
    std::vector<SpMessage> m_Requests; // guarded by m_Mutex
    std::deque<SpMessage> m_Replies;   // guarded by m_Mutex
    // PlainIds only, where the references are coded on the test's thread.
    std::map<FRemotable*, long long> m_Exported;
    std::map<long long, opl::CSimpleSmartPtrT<FRemotable>> m_Known;
    std::vector<std::string> m_ClassNames;
};

} // namespace oipc::testing
