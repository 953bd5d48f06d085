#pragma once
// One remote call over a proxy, with every exception it may throw turned into a result and the
// one question a caller's retry rule needs: did the failure come without an answer of the peer
// (the session ended or stopped during the call)? The proxy call marks such a failure.

#include <exception>

#include "ipc/Core/IpcException.h"
#include "opl/errinfo/RetCode.h"

namespace odng {
namespace ipc {

// Runs call() and answers what it threw as a result, by the boundary order: an IPC exception
// (an exception reply of the peer included) becomes O_E_FAILURE with "Exception: <its info>", a
// thrown result is kept, other standard exceptions get their boundary codes.
template <class FCall>
opl::RetCodeFull RemoteCall(FCall&& call)
{
    opl::RetCodeFull rc;
    try {
        call();
    } catch (const oipc::CIpcException& exception) {
        rc.Set(O_E_FAILURE).AddInfo("Exception: %s", exception.GetInfo());
    } catch (const opl::RetCodeFull& thrown) {
        rc = thrown;
    } catch (const std::exception&) {
        opl::SetRetCodeFromCurrentException(rc);
    }
    return rc;
}

// Runs call(service, rc). An exception reply of the peer becomes O_E_FAILURE with the info line
// exceptionText (a format of the exception's name and info, "%s, %s"); a thrown result is kept
// and counts as unanswered when the proxy call marked it so; other standard exceptions get
// their boundary codes. *unanswered is false unless the call failed without an answer.
template <class TService, class FCall>
void CallRemote(TService& service, const char* exceptionText, FCall&& call, opl::RetCodeFull& rc, bool* unanswered)
{
    *unanswered = false;
    try {
        call(service, rc);
    } catch (const oipc::CIpcException& exception) {
        rc.Set(O_E_FAILURE).AddInfo(exceptionText, exception.GetName(), exception.GetInfo());
    } catch (const opl::RetCodeFull& thrown) {
        rc = thrown;
        *unanswered = rc.IsUnanswered();
    } catch (const std::exception&) {
        opl::SetRetCodeFromCurrentException(rc);
    }
}

// The retry rule of the browser bridge and the plug-in: a failure without an answer disconnects
// (disconnect()) and, on the first attempt (retried 0), runs repeat() once; only a successful
// repetition replaces the first failure. Any answer of the peer is final.
template <class FDisconnect, class FRepeat>
void RepeatIfUnanswered(opl::RetCodeFull& rc, bool unanswered, int retried, FDisconnect&& disconnect, FRepeat&& repeat)
{
    if (rc.Succeeded() || !unanswered) {
        return;
    }
    disconnect();
    if (retried == 0) {
        opl::RetCodeFull again = repeat();
        if (again.Succeeded()) {
            rc = again;
        }
    }
}

} // namespace ipc
} // namespace odng
