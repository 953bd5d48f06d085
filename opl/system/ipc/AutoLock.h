#pragma once

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"

namespace opl {

template <class T>
void SwapT(T& a, T& b)
{
    T held = a;
    a = b;
    b = held;
}

template <class tLockClass>
struct CStdAutoLockPolicyT {
    // A null lock answers O_E_WAIT_ABORT; otherwise the lock's untimed Lock().
    static RetCodeFull Lock(tLockClass* pLock)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CStdAutoLockPolicyT::Lock [RetCode (*PFN)(tLockClass *pLock)]", rc);
        if (pLock == nullptr) {
            rc.Set(O_E_WAIT_ABORT);
            return rc;
        }
        rc = pLock->Lock();
        return rc;
    }
    static void Unlock(tLockClass* pLock)
    {
        if (pLock != nullptr) {
            pLock->Unlock();
        }
    }
};

// Scoped lock: holds at most one lock and releases it when it goes. A lock that could not be
// taken leaves it holding nothing; IsLocked() and LockResult() tell the caller, who must then
// return the failure rather than run its section unguarded.
template <class tLockClass, class tPolicy = CStdAutoLockPolicyT<tLockClass>>
class CAutoLockT {
public:
    CAutoLockT() = default;
    explicit CAutoLockT(tLockClass& lock) { m_LockResult = Lock(lock); }
    ~CAutoLockT() { Unlock(); }
    CAutoLockT(const CAutoLockT&) = delete;
    CAutoLockT& operator=(const CAutoLockT&) = delete;

    // Takes the given lock; only once it is held is the previously held one released.
    RetCodeFull Lock(tLockClass& lock)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly frame("CAutoLockT::Lock [RetCode (CAutoLockT::*PFN)(tLockClass& arg)]", rc);
        rc = tPolicy::Lock(&lock);
        if (rc == O_S_OK) {
            tLockClass* previous = &lock;
            SwapT(m_pLock, previous);
            if (previous != nullptr) {
                tPolicy::Unlock(previous);
            }
        }
        return rc;
    }

    void Unlock()
    {
        tLockClass* held = nullptr;
        SwapT(m_pLock, held);
        if (held != nullptr) {
            tPolicy::Unlock(held);
        }
    }

    bool IsLocked() const { return m_pLock != nullptr; }
    // The result of the constructor's lock (O_S_OK for the deferred form).
    const RetCodeFull& LockResult() const { return m_LockResult; }

private:
    tLockClass* m_pLock = nullptr;
    RetCodeFull m_LockResult;
};

using CAutoLock = CAutoLockT<CMutex>;

} // namespace opl
