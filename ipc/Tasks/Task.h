#pragma once
// The unit of work of a session's worker pool: a message together with the session it
// belongs to. Each task holds its session, so the session outlives every queued task.

#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CTask : public opl::FObject, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CTask(const opl::CSimpleSmartPtrT<FMessage>& message, const opl::CSimpleSmartPtrT<FSession>& session)
        : m_spSession(session), m_spMessage(message)
    {
    }
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    long AddRef() override { return InternalAddRef(); }
    long Release() override
    {
        const long remaining = InternalRelease();
        if (remaining == 0) {
            DeleteMe();
        }
        return remaining;
    }

    // Called once, by the worker that took the task or by a caller that waits for its answer.
    virtual opl::RetCodeFull Execute() = 0;

    // Destroys every task as what it is.
    virtual ~CTask();

protected:
    void DeleteMe() { delete this; }

    SpSession m_spSession;
    opl::CSimpleSmartPtrT<FMessage> m_spMessage; // null for a task that makes its own message
};

typedef opl::CSimpleSmartPtrT<CTask> SpTask;

} // namespace oipc
