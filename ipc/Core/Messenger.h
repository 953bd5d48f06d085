#pragma once
// The messenger stack of one connection: each layer hands messages down to the layer below
// (towards the socket) and up to the layer above (towards the session).

#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class FMessage;
class FReadTurns;

class FMessenger : public opl::FObject {
public:
    virtual opl::RetCodeFull Send(opl::CSimpleSmartPtrT<FMessage> message) = 0;
    virtual opl::RetCodeFull Received(opl::CSimpleSmartPtrT<FMessage> message) = 0;
    virtual opl::RetCodeFull Start() = 0;
    virtual opl::RetCodeFull Stop() = 0;

protected:
    ~FMessenger() = default;
};

// Base of every messenger of the stack. The links are set once by whoever builds the stack,
// before any thread uses it, and not changed afterwards.
class CMessenger : public FMessenger {
public:
    void SetLowerMessenger(const opl::CSimpleSmartPtrT<CMessenger>& lower) { m_spLowerMessenger = lower; }
    const opl::CSimpleSmartPtrT<CMessenger>& GetLowerMessenger() const { return m_spLowerMessenger; }
    void SetUpperMessenger(CMessenger* upper) { m_pUpperMessenger = upper; }
    CMessenger* GetUpperMessenger() const { return m_pUpperMessenger; }

    // The reader end, for whoever takes the stack down; a layer without a reader thread of its
    // own has nothing to wait for.
    // Blocks until the reader has left its loop and its thread has exited.
    virtual void WaitForReaderEnd() {}
    virtual bool IsReaderThread() { return false; }
    // The turns at reading that waiting threads may take; null when this layer offers none.
    virtual FReadTurns* GetReadTurns() { return nullptr; }
    // Asked after a Send failed: false when only the message was refused, before any of it
    // was written (it fails its own send alone); true when the connection failed, and for a
    // layer that cannot tell.
    virtual bool ConnectionFailed() { return true; }

protected:
    CMessenger() = default;
    ~CMessenger() = default;
    CMessenger(const CMessenger&) = delete;
    CMessenger& operator=(const CMessenger&) = delete;

    // The messenger below, towards the connection; counted.
    opl::CSimpleSmartPtrT<CMessenger> m_spLowerMessenger;
    // The messenger above; not counted, since the upper layer owns this one.
    CMessenger* m_pUpperMessenger = nullptr;
};

} // namespace oipc
