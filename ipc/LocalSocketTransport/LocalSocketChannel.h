#pragma once
// The data channel over one connected Unix-domain stream socket, and the connector that opens
// such a socket to a peer of our own user.

#include <atomic>

#include "ipc/Core/Session.h"
#include "ipc/Transport/DataChannel.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/RefCnt.h"
#include "opl/types/Str.h"

namespace oipc {

class CLocalSocketChannel final : public FDataChannel, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The longest socket path in UTF-8 bytes (the path field of 104 bytes with its NUL).
    static constexpr size_t kMaxPathBytes = 103;

    // Takes over the connected descriptor.
    explicit CLocalSocketChannel(int descriptor);
    CLocalSocketChannel(const CLocalSocketChannel&) = delete;
    CLocalSocketChannel& operator=(const CLocalSocketChannel&) = delete;

    OPL_IMPLEMENT_REFCOUNT(CLocalSocketChannel)

    // Connects to the socket at path and accepts the peer only when it runs under our real user
    // id; nothing is sent before that check. A listener whose queue is full fails it at once,
    // without waiting for room. On success *channel receives a new channel (blocking) with
    // count 0; on failure it is left alone and no socket stays open.
    static opl::RetCodeFull Connect(opl::CStrW path, CLocalSocketChannel** channel);

    void SetConnectionLostHandler(FConnectionLostHandler* handler) override { m_pConnectionLostHandler = handler; }

    // One read; an interrupted read is repeated. End of stream or an error calls the
    // connection-lost handler on the reading thread, with no lock of the channel held.
    opl::RetCodeFull Read(void* buffer, int size, int* count) override;
    opl::RetCodeFull ReadWithoutLossReport(void* buffer, int size, int* count) override;
    // The socket itself; once closed, -1.
    int ReadinessDescriptor() override { return m_nDescriptor.load(); }
    opl::RetCodeFull ReadIfThere(void* buffer, int size, int* count, bool reportLoss) override;
    // One send that never raises SIGPIPE; an interrupted send is repeated.
    opl::RetCodeFull Write(void* buffer, int size, int* count) override;
    opl::RetCodeFull WriteIfRoom(void* buffer, int size, int* count) override;
    // Runs once: shuts the socket down (waking a blocked reader or writer), waits until no read
    // or write is inside the system, then closes the descriptor.
    opl::RetCodeFull Close() override;
    void Shutdown() override;

    int GetDescriptor() const { return m_nDescriptor.load(); }

private:
    ~CLocalSocketChannel();

    opl::RetCodeFull ReadOnce(void* buffer, int size, int* count, bool reportLoss, bool mayWait);
    opl::RetCodeFull Send(void* buffer, int size, int* count, int flags);

    std::atomic<int> m_nDescriptor; // -1 once closed
    FConnectionLostHandler* m_pConnectionLostHandler = nullptr;
    opl::CMutex m_ReadLock;  // held for one read()
    opl::CMutex m_WriteLock; // held for one send()
    // Held by Shutdown while it uses the descriptor and by Close while it closes it, so that a
    // shutdown never meets a descriptor number that was closed and reused.
    opl::CMutex m_DescriptorLock;
    std::atomic<bool> m_bClosed{false};
};

} // namespace oipc
