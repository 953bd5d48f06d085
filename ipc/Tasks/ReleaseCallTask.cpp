/*
 * Sends one Release message built from the object id and count captured at construction. The task
 * carries no incoming message, so Execute makes its own.
 */
#include "ipc/Tasks/ReleaseCallTask.h"

#include "ipc/Messages/Messages.h"

namespace oipc {

CReleaseCallTask::CReleaseCallTask(SpSession session, long long id, int count)
    : CTask(SpMessage(), session), m_nObjectId(id), m_nCount(count)
{
}

CReleaseCallTask::~CReleaseCallTask() = default;

opl::RetCodeFull CReleaseCallTask::Execute()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CReleaseCallTask::Execute", rc);
    CMsgRelease* release = new CMsgRelease();
    SpMessage message(release);
    release->m_nObjectId = m_nObjectId;
    release->m_nCount = m_nCount;
    rc = m_spSession->Send(message);
    return rc;
}

} // namespace oipc
