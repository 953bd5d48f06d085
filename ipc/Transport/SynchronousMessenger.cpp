#include "ipc/Transport/SynchronousMessenger.h"

#include <exception>

#include "ipc/Core/RcHelper.h"
#include "ipc/Transport/TransportLog.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

CSynchronousMessenger::CSynchronousReaderRunnable::CSynchronousReaderRunnable(
    CSynchronousMessenger* messenger, opl::CSimpleSmartPtrT<FMessageChannel> channel)
    : m_spMessenger(messenger), m_spChannel(channel)
{
}

opl::RetCodeFull CSynchronousMessenger::CSynchronousReaderRunnable::Run(const opl::CRunnableContext& /*context*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousReaderRunnable::Run", rc);
    opl::CSimpleSmartPtrT<CSynchronousMessenger> messenger;
    messenger <<= m_spMessenger;
    if (!messenger.IsValid()) {
        return rc;
    }
    messenger->ReaderRunBegins();
    opl::CSimpleSmartPtrT<FMessage> message;
    bool continueReading = true;
    messenger->IsContinueReading(&continueReading).Resume();
    for (;;) {
        if (!continueReading) {
            CTransportLog::Info("CSynchronousReaderRunnable::Run", "Message reader thread stopped reading and is ending.");
            break;
        }
        opl::RetCodeFull pass;
        bool threw = false;
        try {
            pass = m_spChannel->ReadMessage(&message);
            if (pass.Succeeded()) {
                pass = messenger->Received(message);
            }
        } catch (const opl::RetCodeFull& thrown) {
            pass = thrown;
            threw = true;
        } catch (const std::exception&) {
            opl::SetRetCodeFromCurrentException(pass);
            threw = true;
        }
        if (threw) {
            // A frame may be half read: end the connection, so that the lost connection is
            // reported and the loop ends, instead of dying silently.
            m_spChannel->Shutdown();
        }
        message.Release();
        pass.Resume();
        messenger->IsContinueReading(&continueReading).Resume();
    }
    messenger->ReaderRunEnds();
    return rc;
}

CSynchronousMessenger::CSynchronousMessenger(opl::CSimpleSmartPtrT<FMessageChannel> channel)
    : m_spChannel(channel)
{
    opl::CAutoLock lock(m_Mutex);
    m_bContinueReading = false;
}

CSynchronousMessenger::~CSynchronousMessenger()
{
    Stop().Resume();
    CTransportLog::Info(nullptr, "CSynchronousMessenger destroyed.");
}

opl::RetCodeFull CSynchronousMessenger::Send(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Send", rc);
    rc = m_spChannel->WriteMessage(message);
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::Received(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Received", rc);
    if (m_pUpperMessenger == nullptr) {
        rc.Set(O_E_NULL_POINTER).AddInfo("No upper messenger.");
        return rc;
    }
    rc = m_pUpperMessenger->Received(message);
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::Start()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Start", rc);
    opl::CSimpleSmartPtrT<CSynchronousReaderRunnable> runnable;
    try {
        rc = opl::CWorkerThread::CreateInstance(&m_spReaderThread);
        if (rc.Succeeded()) {
            runnable = new CSynchronousReaderRunnable(this, m_spChannel);
            rc = m_spReaderThread->Create(opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableContext>>(runnable));
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        {
            opl::CAutoLock lock(m_Mutex);
            m_bContinueReading = true;
        }
        {
            opl::internal::CPlainLock lock(m_ReaderMutex);
            m_eReaderState = ReaderRunning;
        }
        rc = m_spReaderThread->Start();
    }
    if (rc.Failed()) {
        // Start fails only before the thread has passed its gate, so the reader never runs.
        {
            opl::CAutoLock lock(m_Mutex);
            m_bContinueReading = false;
        }
        if (m_spReaderThread.IsValid() && m_spReaderThread->IsCreated()) {
            m_spReaderThread->Abort().Resume();
        }
        if (runnable.IsValid()) {
            runnable->DropMessenger();
        }
        opl::internal::CPlainLock lock(m_ReaderMutex);
        m_eReaderState = ReaderNotStarted;
        m_ReaderChanged.Broadcast();
    }
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::Stop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::Stop", rc);
    bool wasReading = false;
    {
        // The test and the clearing are one step: only the first caller runs the sequence.
        opl::CAutoLock lock(m_Mutex);
        wasReading = m_bContinueReading;
        m_bContinueReading = false;
        if (wasReading) {
            CTransportLog::Info("CSynchronousMessenger::Stop", "Reader thread stop flag is set.");
        }
    }
    if (!wasReading) {
        return rc;
    }
    CTransportLog::Info("CSynchronousMessenger::Stop", "Calling message channel close.");
    opl::RetCodeFull closed = m_spChannel->Close();
    CTransportLog::Info("CSynchronousMessenger::Stop", "Message channel closed.");
    RcHelper::MergeRetCodes(rc, closed);
    CTransportLog::Info("CSynchronousMessenger::Stop", "Calling reader thread stop.");
    opl::RetCodeFull stopped = m_spReaderThread->Stop();
    CTransportLog::Info("CSynchronousMessenger::Stop", "Reader thread stopped.");
    RcHelper::MergeRetCodes(rc, stopped);
    return rc;
}

opl::RetCodeFull CSynchronousMessenger::IsContinueReading(bool* continueReading)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSynchronousMessenger::IsContinueReading", rc);
    opl::CAutoLock lock(m_Mutex);
    if (continueReading != nullptr) {
        *continueReading = m_bContinueReading;
    }
    return rc;
}

void CSynchronousMessenger::WaitForReaderEnd()
{
    {
        opl::internal::CPlainLock lock(m_ReaderMutex);
        if (m_ReaderThreadId == std::this_thread::get_id()) {
            return;
        }
        while (m_eReaderState == ReaderRunning) {
            m_ReaderChanged.Wait(m_ReaderMutex);
        }
    }
    // Past its loop the reader only leaves; joined, so that none of its code runs any more.
    if (m_spReaderThread.IsValid()) {
        m_spReaderThread->Join().Resume();
    }
}

bool CSynchronousMessenger::IsReaderThread()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    return m_ReaderThreadId == std::this_thread::get_id();
}

void CSynchronousMessenger::ReaderRunBegins()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    m_ReaderThreadId = std::this_thread::get_id();
    m_eReaderState = ReaderRunning;
}

void CSynchronousMessenger::ReaderRunEnds()
{
    opl::internal::CPlainLock lock(m_ReaderMutex);
    m_eReaderState = ReaderEnded;
    m_ReaderChanged.Broadcast();
}

} // namespace oipc
