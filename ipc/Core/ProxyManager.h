#pragma once
// The proxy table of one session: every remote object of which this side holds a proxy, with
// the number of times the peer has sent its id since the proxy was made.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ipc/Core/Remotable.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CInterfaceTypeInfo;
class CIpcProxy;
class FSession;

class CProxyManager {
public:
    struct ProxyItem {
        explicit ProxyItem(const FRemotable* proxy) : m_pProxy(proxy), m_nCount(1) {}

        const FRemotable* m_pProxy; // not counted: the proxy removes its own item when it dies
        int m_nCount;               // receptions of the id while this proxy lives
        CIpcProxy* m_pIpcProxy = nullptr;
    };

    // Marks, for the thread that destroys a proxy, which proxy it is, so that the Remove
    // reached through the session's ReleaseProxy takes that proxy's own item even when a newer
    // proxy for the same id has been made meanwhile.
    class CReleasingProxyScope {
    public:
        explicit CReleasingProxyScope(const CIpcProxy* proxy) noexcept;
        ~CReleasingProxyScope();
        CReleasingProxyScope(const CReleasingProxyScope&) = delete;
        CReleasingProxyScope& operator=(const CReleasingProxyScope&) = delete;

    private:
        const CIpcProxy* m_pPrevious;
    };

    CProxyManager();
    ~CProxyManager();
    CProxyManager(const CProxyManager&) = delete;
    CProxyManager& operator=(const CProxyManager&) = delete;

    // Not counted: the session owns this table, and every proxy holds the session.
    void SetSession(FSession* session);

    // The proxy for remote id, existing or new through typeInfo; counts one reception. The
    // existing proxy is handed out whatever interface typeInfo names (callers convert it with a
    // check); one whose last reference is being dropped is never handed out: a new proxy with
    // a count of its own takes its place.
    opl::RetCodeFull Get(long long id, const CInterfaceTypeInfo& typeInfo, opl::CSimpleSmartPtrT<FRemotable>* proxy);
    // Drops the entry of id and reports its reception count. No entry: O_E_NOT_FOUND, table unchanged.
    opl::RetCodeFull Remove(long long id, int* count);
    // O_S_OK when object is a proxy of this table, O_S_FALSE otherwise.
    opl::RetCodeFull IsProxy(const FRemotable* object);

private:
    typedef std::unique_ptr<ProxyItem> ItemPtr;

    opl::CMutex m_Lock;                       // guards everything below
    std::map<long long, ItemPtr> m_mapItems;  // the current proxy of each id
    std::set<const FRemotable*> m_setProxies; // every listed proxy, current or replaced
    FSession* m_pSession = nullptr;
    // Items of proxies that were dying when a newer proxy for their id was made; each leaves
    // when its own proxy's destructor removes it.
    std::vector<std::pair<long long, ItemPtr>> m_vecReplaced;
};

} // namespace oipc
