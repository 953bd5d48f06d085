#pragma once
// The pool task that tells the peer, in one Release message, how many references a
// destroyed proxy had received.

#include "ipc/Core/Session.h"
#include "ipc/Tasks/Task.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

class CReleaseCallTask : public CTask {
public:
    CReleaseCallTask(SpSession session, long long id, int count);
    ~CReleaseCallTask() override;

    // Sends Release {id, count}; the result is the send's. The Release is not answered.
    opl::RetCodeFull Execute() override;

    long long GetObjectId() const { return m_nObjectId; }
    int GetCount() const { return m_nCount; }

private:
    long long m_nObjectId;
    int m_nCount;
};

} // namespace oipc
