#include "ipc/Core/IpcProxy.h"

#include "ipc/Core/ProxyManager.h"

namespace oipc {

CIpcProxy::~CIpcProxy()
{
    if (!m_spSession.IsValid()) {
        return;
    }
    CProxyManager::CReleasingProxyScope releasing(this);
    // Nobody could act on a failure here; a lost Release only keeps the peer's servant alive.
    // Nothing may leave a destructor, not even a failed allocation of the release task.
    opl::RetCodeFull rc;
    try {
        rc = m_spSession->ReleaseProxy(m_nRemoteId);
    }
    OPL_CATCH_TO_RETCODE(rc)
}

} // namespace oipc
