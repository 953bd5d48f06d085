/*
 * Carries the plug-in's drive requests to the agent's drive control. The exported C functions
 * first check that their texts are UTF-8. Mount and unmount copy their texts into a heap record
 * for a detached MountDriveExtInThread worker, while queries call the internal functions on the
 * caller's thread. Each internal function gets the control from the singleton holder through
 * CallDriveControl and calls it through odng::ipc::CallRemote. It then hands RepeatIfUnanswered a
 * step that drops the holder's connections and a call of itself with retry 1. On a proxy, texts
 * are pushed as UTF-8; otherwise they become wide texts for the generated methods.
 */
#include "safari-plugin/DriveOperations.h"

#include <new>
#include <string_view>
#include <type_traits>

#include "ipc/Core/IpcProxy.h"
#include "ipc/IpcInternal/StubSupport.h"
#include "nativeHelpers/IpcService/RemoteCall.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_w.h"
#include "safari-plugin/PluginIpcService.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginSingleton.h"
#include "safari-plugin/PluginText.h"
#include "safari-plugin/PluginThreads.h"

namespace {

typedef CPluginIpcService::OlvaneDriveControl OlvaneDriveControl;
typedef com::olvane::client::drive::agent::services::api::MountResult MountResult;
namespace wire = com::olvane::client::drive::agent::services::api::wire::OlvaneDriveControl;

using opl::CStrW;
using TTwoTexts = unsigned char (OlvaneDriveControl::*)(const CStrW&, const CStrW&);
using TMount = opl::CSimpleSmartPtrT<MountResult> (OlvaneDriveControl::*)(const CStrW&, const CStrW&, const CStrW&,
                                                                          const CStrW&, const CStrW&, const CStrW&, int,
                                                                          const CStrW&, const CStrW&, const CStrW&);
// The calls made by hand below push what these generated methods push, in their order.
static_assert(std::is_same_v<decltype(&OlvaneDriveControl::isVolumeBusy), TTwoTexts>);
static_assert(std::is_same_v<decltype(&OlvaneDriveControl::unmountDrive), TTwoTexts>);
static_assert(std::is_same_v<decltype(&OlvaneDriveControl::forceUnmountDrive), TTwoTexts>);
// The seventh parameter is the int that record.options fills, pushed in that same place below.
static_assert(std::is_same_v<decltype(&OlvaneDriveControl::mountVolumeExt), TMount>);

// The unmount and attachment calls each have their own text; the busy and version queries reuse
// the mount text.
constexpr const char* kMountExceptionText = "ipc exception from mount drive api %s, %s";
constexpr const char* kUnmountExceptionText = "ipc exception from unmount drive %s, %s";
constexpr const char* kAttachmentExceptionText = "ipc exception from sharemark activation %s, %s";

// Every call in this file uses this one holder instance, so a drop of connections affects all of
// them.
CPluginIpcService& Holder()
{
    return TSingleton<CPluginIpcService>::Instance();
}

// Takes the drive control from the holder and runs call(control, rc) on it.
template <class FCall>
opl::RetCodeFull CallDriveControl(const char* exceptionText, FCall&& call, bool* unanswered)
{
    opl::RetCodeFull rc;
    opl::CSimpleSmartPtrT<OlvaneDriveControl> control;
    rc = Holder().GetOlvaneDriveControlService(&control);
    // Failing to get the control counts as unanswered, so the caller goes on to drop connections
    // and try once more.
    if (rc.Failed()) {
        *unanswered = true;
        return rc;
    }
    odng::ipc::CallRemote(*control, exceptionText, call, rc, unanswered);
    return rc;
}

template <class FRepeat>
void RepeatIfUnanswered(opl::RetCodeFull& rc, bool unanswered, int retry, FRepeat&& repeat)
{
    // The lambda runs before the repeat. The drop's own result is not passed on; rc stays the
    // caller's.
    odng::ipc::RepeatIfUnanswered(
        rc, unanswered, retry,
        [] {
            npmaem::detail::BeforeRepeat();
            Holder().DropConnections(npmaem::kWorkerCloseTimeoutMs).Resume();
        },
        repeat);
}

using npmaem::IsUtf8Text;
using npmaem::Utf8Of;

opl::CStrW Wide(const opl::CStrA& text)
{
    return npmaem::WideOf(text);
}

// A drive control call with its texts as the UTF-8 that the wire carries: the generated methods
// take wide texts, 4 bytes a character, a copy that a page's text as long as a frame would cost
// many times over. Over a proxy the call is made as its generated method makes it (wire name,
// arguments in order, result); any other implementation gets generated().
template <class R, class FGenerated, class... TArgs>
R CallWithUtf8Texts(OlvaneDriveControl& control, const char* wireName, FGenerated&& generated, const TArgs&... args)
{
    // Only a real IPC proxy can take raw UTF-8 pushes; any other implementation of the control
    // goes through generated().
    oipc::CIpcProxy* proxy = dynamic_cast<oipc::CIpcProxy*>(&control);
    if (proxy == nullptr) {
        return generated();
    }
    oipc::CProxyCall call(proxy, wireName);
    (call.Push(args), ...);
    return call.template Finish<R>();
}

unsigned char CallTwoTexts(OlvaneDriveControl& control, const char* wireName, TTwoTexts method, std::string_view first,
                           std::string_view second)
{
    return CallWithUtf8Texts<unsigned char>(
        control, wireName,
        [&] {
            // Used only without a proxy, so the wide copies are made only then.
            return (control.*method)(npmaem::WideOf(first), npmaem::WideOf(second));
        },
        first, second);
}

// Ownership passes on this call: on failure the record is already deleted, so callers must not
// touch it afterwards.
bool StartRecord(MountDriveExtArgs* record)
{
    return StartMountDriveExtInternalThread(record).Succeeded();
}

bool StartUnmount(const char* connectionName, const char* mountPath, bool force)
{
    xlog(7, "%s", force ? "ForceUnmountDrive" : "UnmountDrive");
    // The texts are checked before anything is allocated, so rejected input costs nothing.
    if (!IsUtf8Text(connectionName) || !IsUtf8Text(mountPath)) {
        return false;
    }
    // The nothrow new and the try block keep exceptions from leaving the C entry points. A
    // throwing copy deletes the record, as no worker owns it yet.
    MountDriveExtArgs* record = new (std::nothrow) MountDriveExtArgs();
    if (record == nullptr) {
        return false;
    }
    try {
        record->mountPath = mountPath;
        record->connectionName = connectionName;
        record->force = force;
    } catch (...) {
        delete record;
        return false;
    }
    return StartRecord(record);
}

} // namespace

opl::RetCodeFull StartMountDriveExtInternalThread(MountDriveExtArgs* record)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("StartMountDriveExtInternalThread", rc);
    // On success the worker deletes the record; on failure it never runs, so the record is deleted
    // here.
    rc = npmaem::StartDetachedWorker(MountDriveExtInThread, record);
    if (rc.Failed()) {
        delete record;
    }
    return rc;
}

void* MountDriveExtInThread(void* argument)
{
    MountDriveExtArgs* record = static_cast<MountDriveExtArgs*>(argument);
    xlog(7, "MountDriveExtInThread");
    // Unmount records keep the default isMount of false, and force chooses the kind of unmount.
    if (record->isMount) {
        // The result goes nowhere: the C caller already got its answer when the thread was
        // started.
        MountDriveExtInternal(*record, 0).Resume();
    } else {
        UnmountDriveInternal(*record, record->force, 0).Resume();
    }
    delete record;
    return nullptr;
}

opl::RetCodeFull MountDriveExtInternal(const MountDriveExtArgs& record, int retry)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("MountDriveExtInternal", rc);
    bool unanswered = false;
    rc = CallDriveControl(
        kMountExceptionText,
        [&record](OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // Pushes in the generated order: connectionName, url, userName, mountArg4, mountPath,
            // mountArg6, options, workingDir, auth, mountArg10.
            opl::CSimpleSmartPtrT<MountResult> result = CallWithUtf8Texts<opl::CSimpleSmartPtrT<MountResult>>(
                control, wire::mountVolumeExt,
                [&] {
                    return control.mountVolumeExt(Wide(record.connectionName), Wide(record.url), Wide(record.userName),
                                                  Wide(record.mountArg4), Wide(record.mountPath),
                                                  Wide(record.mountArg6), record.options, Wide(record.workingDir),
                                                  Wide(record.auth), Wide(record.mountArg10));
                },
                Utf8Of(record.connectionName), Utf8Of(record.url), Utf8Of(record.userName), Utf8Of(record.mountArg4),
                Utf8Of(record.mountPath), Utf8Of(record.mountArg6), record.options, Utf8Of(record.workingDir),
                Utf8Of(record.auth), Utf8Of(record.mountArg10));
            if (result.IsNull()) {
                // An answer without a result object is the agent's refusal.
                answer.Set(O_E_FAILURE).AddInfo("mountVolumeExt returned no mount result");
                return;
            }
            // A result that reports failure becomes O_E_FAILURE carrying the agent's message, or
            // an empty text when there is none.
            if (result->isSuccess() == 0) {
                const opl::CStrW message = result->getErrorMsg();
                answer.Set(O_E_FAILURE).AddInfoW(L"%ls", message.Get() != nullptr ? message.Get() : L"");
            }
        },
        &unanswered);
    // The repeated attempt is made with retry 1.
    RepeatIfUnanswered(rc, unanswered, retry, [&] {
        return MountDriveExtInternal(record, 1);
    });
    return rc;
}

opl::RetCodeFull UnmountDriveInternal(const MountDriveExtArgs& record, bool force, int retry)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("UnmountDriveInternal", rc);
    bool unanswered = false;
    rc = CallDriveControl(
        kUnmountExceptionText,
        [&record, force](OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // force selects the wire name and the generated method as a pair; both share the
            // TTwoTexts signature.
            const unsigned char done =
                force ? CallTwoTexts(control, wire::forceUnmountDrive, &OlvaneDriveControl::forceUnmountDrive,
                                     Utf8Of(record.connectionName), Utf8Of(record.mountPath))
                      : CallTwoTexts(control, wire::unmountDrive, &OlvaneDriveControl::unmountDrive,
                                     Utf8Of(record.connectionName), Utf8Of(record.mountPath));
            // A zero answer is the agent's refusal, and it is not repeated.
            if (done == 0) {
                answer.Set(O_E_FAILURE).AddInfo("Could not unmount the drive");
            }
        },
        &unanswered);
    RepeatIfUnanswered(rc, unanswered, retry, [&] {
        return UnmountDriveInternal(record, force, 1);
    });
    return rc;
}

opl::RetCodeFull IsDriveBusyInternal(std::string_view connectionName, std::string_view mountPath, bool* busy, int retry)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("IsDriveBusyInternal", rc);
    // Starts true, so no answer reads as busy; the repeat writes into the same answer, and *busy
    // is set once, at the end.
    bool answer = true;
    bool unanswered = false;
    rc = CallDriveControl(
        kMountExceptionText,
        [&](OlvaneDriveControl& control, opl::RetCodeFull&) {
            answer = CallTwoTexts(control, wire::isVolumeBusy, &OlvaneDriveControl::isVolumeBusy, connectionName,
                                  mountPath) != 0;
        },
        &unanswered);
    RepeatIfUnanswered(rc, unanswered, retry, [&] {
        return IsDriveBusyInternal(connectionName, mountPath, &answer, 1);
    });
    *busy = answer;
    return rc;
}

opl::RetCodeFull GetClientVersionInternal(int* version, int retry)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("GetClientVersionInternal", rc);
    bool unanswered = false;
    rc = CallDriveControl(
        kMountExceptionText,
        [version](OlvaneDriveControl& control, opl::RetCodeFull&) {
            *version = control.getDriveVersion();
        },
        &unanswered);
    RepeatIfUnanswered(rc, unanswered, retry, [&] {
        return GetClientVersionInternal(version, 1);
    });
    return rc;
}

opl::RetCodeFull IsMattachAvailableOpl(int retry)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("IsMattachAvailableOpl", rc);
    bool unanswered = false;
    rc = CallDriveControl(
        kAttachmentExceptionText,
        [](OlvaneDriveControl& control, opl::RetCodeFull& answer) {
            // The answer travels in rc as O_S_OK or O_S_FALSE, not as an error.
            answer.Set(control.isMattachAvailable() != 0 ? O_S_OK : O_S_FALSE);
        },
        &unanswered);
    RepeatIfUnanswered(rc, unanswered, retry, [] {
        return IsMattachAvailableOpl(1);
    });
    return rc;
}

extern "C" int MountDrive(const char* url, const char* workingDir, const char* mountPath, const char* userName,
                          const char* auth, bool displayFinderWindow)
{
    xlog(7, "MountDrive");
    // All five texts must pass before anything is allocated.
    for (const char* text : {url, workingDir, mountPath, userName, auth}) {
        if (!IsUtf8Text(text)) {
            return -1;
        }
    }
    MountDriveExtArgs* record = new (std::nothrow) MountDriveExtArgs();
    if (record == nullptr) {
        return -1;
    }
    try {
        record->isMount = true;
        record->url = url;
        record->workingDir = workingDir;
        record->mountPath = mountPath;
        record->userName = userName;
        record->auth = auth;
        // options is 2 with the Finder window and 0 without; mountArg6 and mountArg10 are fixed
        // texts.
        record->options = displayFinderWindow ? 2 : 0;
        record->mountArg6 = "Medium";
        record->mountArg10 = "DISCONNECTED";
    } catch (...) {
        delete record;
        return -1;
    }
    return StartRecord(record) ? 0 : -1;
}

extern "C" bool UnmountDrive(const char* connectionName, const char* mountPath)
{
    return StartUnmount(connectionName, mountPath, false);
}

extern "C" bool ForceUnmountDrive(const char* connectionName, const char* mountPath)
{
    return StartUnmount(connectionName, mountPath, true);
}

extern "C" bool IsDriveBusy(const char* connectionName, const char* mountPath)
{
    xlog(7, "IsDriveBusy");
    // busy stays true for rejected texts and on any exception.
    bool busy = true;
    try {
        if (IsUtf8Text(connectionName) && IsUtf8Text(mountPath)) {
            IsDriveBusyInternal(connectionName, mountPath, &busy, 0).Resume();
        }
    } catch (...) {
        busy = true;
    }
    return busy;
}

extern "C" int GetClientVersion()
{
    xlog(7, "GetClientVersion");
    int version = 0;
    // version stays 0 when the control cannot be had.
    GetClientVersionInternal(&version, 0).Resume();
    return version;
}

extern "C" bool IsMattachAvailable()
{
    xlog(7, "IsMattachAvailable");
    // O_S_FALSE and every failure both read as false.
    return IsMattachAvailableOpl(0) == O_S_OK;
}

extern "C" bool IsServiceReady()
{
    xlog(7, "IsServiceReady");
    opl::CSimpleSmartPtrT<OlvaneDriveControl> control;
    // Only gets the control, which is released when this function returns; it neither drops
    // connections nor repeats.
    return Holder().GetOlvaneDriveControlService(&control).Succeeded();
}

extern "C" bool IsMountDriveAvailable()
{
    // Answers true without asking the agent.
    return true;
}
