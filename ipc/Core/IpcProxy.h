#pragma once
// Base of the generated client stubs: the session, the id of the remote object and the
// proxy's reference count. Destroying a proxy hands the remote reference back to the session.

#include "ipc/Core/Session.h"
#include "opl/types/RefCnt.h"

namespace oipc {

class CIpcProxy : public opl::FObject {
public:
    CIpcProxy(long long remoteId, SpSession session) : m_spSession(session), m_nRemoteId(remoteId) {}
    CIpcProxy(const CIpcProxy&) = delete;
    CIpcProxy& operator=(const CIpcProxy&) = delete;

    long long GetRemoteId() const { return m_nRemoteId; }
    const SpSession& GetSession() const { return m_spSession; }

    // Takes a reference only while another holder still owns one, so that the proxy table
    // never revives a proxy whose last reference is being dropped. Not virtual: the table
    // calls it on a proxy that another thread may already be destroying.
    bool TryAddRef() noexcept { return opl::Interlocked::TryIncrement(m_nRefCount) != 0; }

protected:
    // Calls the session's ReleaseProxy (result ignored), then drops the session.
    ~CIpcProxy();

    // The count behind the generated proxy's AddRef and Release (OIPC_IMPLEMENT_PROXY_REFCOUNT).
    // It lives here, not in a later base, so that it outlives the removal of the table entry.
    long InternalProxyAddRef() noexcept { return opl::Interlocked::Increment(m_nRefCount); }
    long InternalProxyRelease() noexcept { return opl::Interlocked::Decrement(m_nRefCount); }

    SpSession m_spSession;
    long long m_nRemoteId;

private:
    long m_nRefCount = 0;
};

} // namespace oipc

// The counting operations of a generated proxy (or any class derived from CIpcProxy): AddRef,
// Release and DeleteMe over the count of the CIpcProxy base.
#define OIPC_IMPLEMENT_PROXY_REFCOUNT(ClassName)                                                                       \
    long AddRef() override                                                                                             \
    {                                                                                                                  \
        return this->InternalProxyAddRef();                                                                            \
    }                                                                                                                  \
    long Release() override                                                                                            \
    {                                                                                                                  \
        long remaining = this->InternalProxyRelease();                                                                 \
        if (remaining == 0) {                                                                                          \
            DeleteMe();                                                                                                \
        }                                                                                                              \
        return remaining;                                                                                              \
    }                                                                                                                  \
    void DeleteMe()                                                                                                    \
    {                                                                                                                  \
        delete static_cast<ClassName*>(this);                                                                          \
    }
