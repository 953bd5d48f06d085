/*
 * Implements the drive calls of CRvcApiIpc over one CIpcService holder, whose addresses its
 * constructor builds. Most calls go through RemoteStep, which fetches the proxy from the holder
 * and runs one remote call through CallRemote. Then RepeatIfUnanswered runs: on a failure without
 * the peer's answer it disconnects the holder and, when retried is 0, calls the same method once
 * more with retried 1. A getter failure counts as unanswered, so a lost connection gets one fresh
 * try, while any answer of the peer is final. ConnectAndOpenApp chains three such calls, and
 * IsClientRunning keeps its own simpler retry.
 */
#include "nativeHelpers/RvcApiIpc/RvcApiIpc.h"

#include <cstdint>

#include "nativeHelpers/IpcService/RemoteCall.h"

namespace {

namespace api = com::olvane::client::drive::agent::services::api;
namespace usersession = com::olvane::client::drive::agent::services::usersession;
namespace sharemark = com::olvane::client::drive::service::sharemark;

constexpr const char* kMountExceptionText = "ipc exception from mount drive api %s, %s";
constexpr const char* kSharemarkExceptionText = "ipc exception from sharemark activation %s, %s";

// Maps a null buffer to an empty string, so "%ls" is never handed a null pointer.
const wchar_t* TextOf(const opl::CStrW& text)
{
    return text.Get() != nullptr ? text.Get() : L"";
}

} // namespace

CRvcApiIpc::CRvcApiIpc()
{
    // A holder without addresses is used anyway: its getters then fail on each use.
    m_IpcService.Init().Resume();
}

// Returns the getter's failure with *unanswered set to true, so a proxy that could not be fetched
// is retried like a dropped call. Otherwise rc still holds the getter's success when the call
// runs, and the call only overwrites it to report a failure or O_S_FALSE.
template <class TService, class FCall>
opl::RetCodeFull CRvcApiIpc::RemoteStep(GetterT<TService> getter, const char* exceptionText, FCall&& call,
                                        bool* unanswered)
{
    opl::RetCodeFull rc;
    *unanswered = false;
    opl::CSimpleSmartPtrT<TService> service;
    rc = (m_IpcService.*getter)(&service);
    if (rc.Failed()) {
        *unanswered = true;
        return rc;
    }
    odng::ipc::CallRemote(*service, exceptionText, call, rc, unanswered);
    return rc;
}

// Adapts the shared retry rule to this class. Disconnect uses the holder's default close timeout,
// and its result is dropped, so only the operation's own result reaches the caller.
template <class FRepeat>
void CRvcApiIpc::RepeatIfUnanswered(opl::RetCodeFull& rc, bool* unanswered, int retried, FRepeat&& repeat)
{
    odng::ipc::RepeatIfUnanswered(
        rc, *unanswered, retried,
        [this] {
            m_IpcService.Disconnect().Resume();
        },
        [&] {
            // An answer to the repetition makes the whole operation final, even though the
            // first attempt's failure is the one handed on.
            bool again = false;
            opl::RetCodeFull repeated = repeat(&again);
            *unanswered = again;
            return repeated;
        });
}

// Asks only whether the sharemark proxy can be fetched, with no remote call. On a first failure it
// disconnects and calls itself with retried 1; there a failure becomes O_S_FALSE, so the recursion
// stops after one level. Example: the service is down, the first fetch fails, the second fetch
// fails too, and the caller gets O_S_FALSE.
opl::RetCodeFull CRvcApiIpc::IsClientRunning(int retried)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::IsClientRunning", rc);
    {
        opl::CSimpleSmartPtrT<sharemark::SharemarkService> service;
        rc = m_IpcService.GetSharemarkService(&service);
    }
    if (retried != 0 && rc.Failed()) {
        rc = opl::RetCodeFull(O_S_FALSE);
    }
    if (rc.Failed()) {
        m_IpcService.Disconnect().Resume();
        rc = IsClientRunning(1);
    }
    return rc;
}

opl::RetCodeFull CRvcApiIpc::IsMattachAvailable(int retried)
{
    bool unanswered = false;
    return IsMattachAvailable(retried, &unanswered);
}

opl::RetCodeFull CRvcApiIpc::IsMattachAvailable(int retried, bool* unanswered)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::IsMattachAvailable", rc);
    rc = RemoteStep<api::OlvaneDriveControl>(
        &CIpcService::GetOlvaneDriveControlService, kSharemarkExceptionText,
        [](api::OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // Any nonzero answer means available (O_S_OK), and zero means O_S_FALSE. The caller
            // gets O_S_FALSE as a success, not as a failure.
            answer.Set(control.isMattachAvailable() != 0 ? O_S_OK : O_S_FALSE);
        },
        unanswered);
    RepeatIfUnanswered(rc, unanswered, retried, [this](bool* again) {
        return IsMattachAvailable(1, again);
    });
    return rc;
}

// Succeeds once the drive-control proxy can be fetched. There is no remote call and no retry.
opl::RetCodeFull CRvcApiIpc::IsServiceReady()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::IsServiceReady", rc);
    opl::CSimpleSmartPtrT<api::OlvaneDriveControl> control;
    rc = m_IpcService.GetOlvaneDriveControlService(&control);
    return rc;
}

opl::RetCodeFull CRvcApiIpc::GetClientVersion(unsigned long* version, int retried)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::GetClientVersion", rc);
    bool unanswered = false;
    rc = RemoteStep<api::OlvaneDriveControl>(
        &CIpcService::GetOlvaneDriveControlService, kMountExceptionText,
        [version](api::OlvaneDriveControl& control, opl::RetCodeFull&) {
            // The int is sign-extended to long before the unsigned conversion, so -1 becomes the
            // largest unsigned long.
            const int answer = control.getDriveVersion();
            *version = static_cast<unsigned long>(static_cast<long>(answer));
        },
        &unanswered);
    RepeatIfUnanswered(rc, &unanswered, retried, [&](bool*) {
        return GetClientVersion(version, 1);
    });
    return rc;
}

opl::RetCodeFull CRvcApiIpc::IsDriveBusy(const opl::CStrW& s1, const opl::CStrW& s2, int retried)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::IsDriveBusy", rc);
    bool unanswered = false;
    rc = RemoteStep<api::OlvaneDriveControl>(
        &CIpcService::GetOlvaneDriveControlService, kMountExceptionText,
        [&](api::OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // A zero answer turns rc into O_S_FALSE. A nonzero answer leaves the getter's success
            // in rc, which means busy.
            if (control.isVolumeBusy(s1, s2) == 0) {
                answer.Set(O_S_FALSE);
            }
        },
        &unanswered);
    RepeatIfUnanswered(rc, &unanswered, retried, [&](bool*) {
        return IsDriveBusy(s1, s2, 1);
    });
    return rc;
}

// mountVolumeExt takes the strings in a different order than this method's parameters; the call
// below spells out the order.
opl::RetCodeFull CRvcApiIpc::MountDriveExt(const opl::CStrW& s1, const opl::CStrW& s2, const opl::CStrW& s3,
                                           const opl::CStrW& s4, const opl::CStrW& s5, const opl::CStrW& s6,
                                           const opl::CStrW& s7, unsigned long finderWindow, const opl::CStrW& s9,
                                           const opl::CStrW& s10, opl::CSimpleSmartPtrT<MountResult>* result,
                                           int retried)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::MountDriveExt", rc);
    bool unanswered = false;
    rc = RemoteStep<api::OlvaneDriveControl>(
        &CIpcService::GetOlvaneDriveControlService, kMountExceptionText,
        [&](api::OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // Only the low 32 bits travel.
            const int options = static_cast<int>(static_cast<std::uint32_t>(finderWindow));
            *result = control.mountVolumeExt(s4, s1, s5, s6, s3, s9, options, s2, s7, s10);
            if (!result->IsValid()) {
                // A successful mount must always come with its result.
                answer.Set(O_E_NULL_POINTER).AddInfo("mountVolumeExt returned no mount result");
                return;
            }
            MountResult* mount = *result;
            // A mount result that reports failure becomes O_E_FAILURE, with the peer's error
            // message as its info line.
            if (mount->isSuccess() == 0) {
                const opl::CStrW message = mount->getErrorMsg();
                answer.Set(O_E_FAILURE).AddInfoW(L"%ls", TextOf(message));
            }
        },
        &unanswered);
    RepeatIfUnanswered(rc, &unanswered, retried, [&](bool*) {
        return MountDriveExt(s1, s2, s3, s4, s5, s6, s7, finderWindow, s9, s10, result, 1);
    });
    return rc;
}

opl::RetCodeFull CRvcApiIpc::MountDrive(const opl::CStrW& s1, const opl::CStrW& s2, const opl::CStrW& s3,
                                        const opl::CStrW& s4, const opl::CStrW& s5, int flag,
                                        opl::CSimpleSmartPtrT<MountResult>* result)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::MountDrive", rc);
    try {
        const opl::CStrW empty;
        const opl::CStrW medium(L"Medium");
        const opl::CStrW disconnected(L"DISCONNECTED");
        // A nonzero flag becomes finderWindow 2, and zero stays 0. Empty strings fill the fourth
        // and sixth places, with fixed texts in the last two. The call starts at retried 0, so it
        // may repeat once.
        rc = MountDriveExt(s1, s2, s3, empty, s4, empty, s5, flag != 0 ? 2 : 0, medium, disconnected, result, 0);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CRvcApiIpc::UnmountDrive(const opl::CStrW& s1, const opl::CStrW& s2, bool force, int retried)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::UnmountDrive", rc);
    bool unanswered = false;
    rc = RemoteStep<api::OlvaneDriveControl>(
        &CIpcService::GetOlvaneDriveControlService, kMountExceptionText,
        [&](api::OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // The force flag chooses between the two unmount calls, and a zero answer from either
            // becomes O_E_FAILURE.
            const unsigned char done = force ? control.forceUnmountDrive(s1, s2) : control.unmountDrive(s1, s2);
            if (done == 0) {
                answer.Set(O_E_FAILURE).AddInfoW(L"Could not unmount the drive");
            }
        },
        &unanswered);
    RepeatIfUnanswered(rc, &unanswered, retried, [&](bool*) {
        return UnmountDrive(s1, s2, force, 1);
    });
    return rc;
}

opl::RetCodeFull CRvcApiIpc::ConnectAndOpenApp(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth,
                                               opl::CStrW* localPath, int retried)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::ConnectAndOpenApp", rc);
    bool unanswered = false;
    // A failure or O_S_FALSE here ends the operation with no outer repetition, because
    // IsMattachAvailable has already used its own one retry.
    rc = IsMattachAvailable(0, &unanswered);
    if (rc.Failed() || rc == O_S_FALSE) {
        return rc;
    }
    opl::CStrW path;
    // MountDriveByUrl runs with retried 0, so it may repeat once by itself. If the failure is
    // still unanswered after that, the rule below may repeat the whole chain.
    rc = MountDriveByUrl(url, user, auth, &path, 0, &unanswered);
    if (rc.Succeeded() && path.IsEmpty()) {
        // The link service answered: the user cancelled, which is final.
        rc.Set(O_E_CANCELLED).AddInfo("No path returned. The user cancelled mount.");
        unanswered = false;
    }
    if (rc.Succeeded()) {
        rc = ShellExecuteThroughAgent(path, 0, &unanswered);
    }
    // *localPath is written only when all three steps succeed, so a failed attempt leaves the
    // caller's string unchanged.
    if (rc.Succeeded()) {
        *localPath <<= path;
        return rc;
    }
    RepeatIfUnanswered(rc, &unanswered, retried, [&](bool*) {
        return ConnectAndOpenApp(url, user, auth, localPath, 1);
    });
    return rc;
}

opl::RetCodeFull CRvcApiIpc::MountDriveByUrl(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth,
                                             opl::CStrW* localPath, int retried)
{
    bool unanswered = false;
    return MountDriveByUrl(url, user, auth, localPath, retried, &unanswered);
}

opl::RetCodeFull CRvcApiIpc::MountDriveByUrl(const opl::CStrW& url, const opl::CStrW& user, const opl::CStrW& auth,
                                             opl::CStrW* localPath, int retried, bool* unanswered)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::MountDriveByUrl", rc);
    rc = RemoteStep<sharemark::SharemarkService>(
        &CIpcService::GetSharemarkService, kSharemarkExceptionText,
        [&](sharemark::SharemarkService& service, opl::RetCodeFull&) {
            // The activated path goes to *localPath even when it is empty; ConnectAndOpenApp reads
            // an empty path as a cancel.
            opl::CStrW activated = service.ActivateSharemark(url, user, auth);
            *localPath <<= activated;
        },
        unanswered);
    RepeatIfUnanswered(rc, unanswered, retried, [&](bool* again) {
        return MountDriveByUrl(url, user, auth, localPath, 1, again);
    });
    return rc;
}

opl::RetCodeFull CRvcApiIpc::ShellExecuteThroughAgent(opl::CStrW path, int retried)
{
    bool unanswered = false;
    return ShellExecuteThroughAgent(path, retried, &unanswered);
}

opl::RetCodeFull CRvcApiIpc::ShellExecuteThroughAgent(const opl::CStrW& path, int retried, bool* unanswered)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRvcApiIpc::ShellExecuteThroughAgent", rc);
    rc = RemoteStep<usersession::UserSessionService>(
        &CIpcService::GetUserSessionService, kSharemarkExceptionText,
        [&](usersession::UserSessionService& session, opl::RetCodeFull& answer) {
            // Only an answer of 1 counts as opened, so any other value becomes O_E_FAILURE.
            if (session.openDocument(path) != 1) {
                answer.Set(O_E_FAILURE)
                    .AddInfo("com::olvane::client::drive::agent::services::usersession::UserSessionService::"
                             "openDocument() failed.");
            }
        },
        unanswered);
    RepeatIfUnanswered(rc, unanswered, retried, [&](bool* again) {
        return ShellExecuteThroughAgent(path, 1, again);
    });
    return rc;
}
