#include "ipc/Core/ProxyManager.h"

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/Session.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

namespace {

// The proxy whose destructor runs on this thread, if any (see CReleasingProxyScope).
thread_local const CIpcProxy* t_pReleasingProxy = nullptr;

} // namespace

CProxyManager::CReleasingProxyScope::CReleasingProxyScope(const CIpcProxy* proxy) noexcept
    : m_pPrevious(t_pReleasingProxy)
{
    t_pReleasingProxy = proxy;
}

CProxyManager::CReleasingProxyScope::~CReleasingProxyScope()
{
    t_pReleasingProxy = m_pPrevious;
}

CProxyManager::CProxyManager() = default;
CProxyManager::~CProxyManager() = default;

void CProxyManager::SetSession(FSession* session)
{
    m_pSession = session;
}

opl::RetCodeFull CProxyManager::Get(long long id, const CInterfaceTypeInfo& typeInfo,
                                    opl::CSimpleSmartPtrT<FRemotable>* proxy)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CProxyManager::Get", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        const auto found = m_mapItems.find(id);
        if (found != m_mapItems.end()) {
            ProxyItem& item = *found->second;
            if (item.m_pIpcProxy->TryAddRef()) {
                item.m_nCount += 1;
                // The reference was taken above. Storing it may release an older proxy of this
                // session, whose destructor reaches Remove on this thread: no entry is touched
                // after the store.
                proxy->Attach(const_cast<FRemotable*>(item.m_pProxy));
                return rc;
            }
            // Its last reference is being dropped on another thread. Its item stays apart, so that
            // its Release carries its own count, and the new receipt starts a new proxy.
            m_vecReplaced.emplace_back(id, std::move(found->second));
            m_mapItems.erase(found);
        }

        opl::CSimpleSmartPtrT<FRemotable> created;
        rc = typeInfo.CreateProxy(id, SpSession(m_pSession), &created);
        if (rc.Failed()) {
            return rc;
        }
        CIpcProxy* ipcProxy = typeInfo.InterfaceToProxy(created);
        if (ipcProxy == nullptr) {
            rc.Set(O_E_UNEXPECTED_STATE).AddInfo("Type info %s made no proxy.", typeInfo.GetClassName());
            return rc;
        }
        auto item = std::make_unique<ProxyItem>(static_cast<FRemotable*>(created));
        item->m_pIpcProxy = ipcProxy;
        const bool newInSet = m_setProxies.insert(item->m_pProxy).second;
        if (!m_mapItems.emplace(id, std::move(item)).second) {
            if (newInSet) {
                m_setProxies.erase(static_cast<FRemotable*>(created));
            }
            rc.Set(O_E_UNEXPECTED_STATE).AddInfo("Proxy with ID %li already exists.", static_cast<long>(id));
            return rc;
        }
        *proxy <<= created;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CProxyManager::Remove(long long id, int* count)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CProxyManager::Remove", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        // Called from a proxy's destructor, the entry must be that proxy's own.
        const CIpcProxy* releasing = t_pReleasingProxy;
        if (releasing != nullptr && releasing->GetRemoteId() != id) {
            releasing = nullptr;
        }
        ItemPtr taken;
        const auto current = m_mapItems.find(id);
        if (current != m_mapItems.end() && (releasing == nullptr || current->second->m_pIpcProxy == releasing)) {
            taken = std::move(current->second);
            m_mapItems.erase(current);
        } else if (releasing != nullptr) {
            for (auto replaced = m_vecReplaced.begin(); replaced != m_vecReplaced.end(); ++replaced) {
                if (replaced->first == id && replaced->second->m_pIpcProxy == releasing) {
                    taken = std::move(replaced->second);
                    m_vecReplaced.erase(replaced);
                    break;
                }
            }
        }
        if (!taken) {
            rc.Set(O_E_NOT_FOUND).AddInfo("Proxy with ID %li not found.", static_cast<long>(id));
            return rc;
        }
        m_setProxies.erase(taken->m_pProxy);
        *count = taken->m_nCount;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CProxyManager::IsProxy(const FRemotable* object)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CProxyManager::IsProxy", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        rc.Set(m_setProxies.count(object) != 0 ? O_S_OK : O_S_FALSE);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
