/*
 * Carries a page's open request from the browser's thread to a detached worker and through it. The
 * worker asks the drive service's link service for a local path, over a connection that is remade
 * once after a failure, and opens that path or else the link itself with the system opener. A heap
 * record passes url, user, auth and action to the worker, which deletes it. TryToOpenFile and each
 * alert first check the module's life, so a worker that outlives the unload does nothing. The
 * system open and the start of an alert count as acts that the module's stop waits for.
 */
#include "safari-plugin/LinkOpening.h"

#include <new>
#include <string>

#include "nativeHelpers/IpcService/RemoteCall.h"
#include "opl/encode/StrConv.h"
#include "platform/alerts/Alerts.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/processinfo/ProcessInfo.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginSingleton.h"
#include "safari-plugin/PluginText.h"
#include "safari-plugin/PluginThreads.h"
#include "safari-plugin/ServiceIpcConnector.h"
#include "safari-plugin/DriveOperations.h"

namespace {

typedef ServiceIpcConnector::SharemarkService SharemarkService;

// Handed to every remote call on the link service as the text for an exception it reports.
constexpr const char* kSharemarkExceptionText = "ipc exception from sharemark activation %s, %s";
constexpr const char* kOpenErrorHeader = "Error opening sharemark";

ServiceIpcConnector& Connector()
{
    return TSingleton<ServiceIpcConnector>::Instance();
}

// Connects and takes the link service; after a failure reconnects and takes it once more.
opl::RetCodeFull TakeSharemarkService(opl::CSimpleSmartPtrT<SharemarkService>* service)
{
    opl::RetCodeFull rc = Connector().ConnectToService();
    if (rc.Succeeded()) {
        rc = Connector().GetSharemarkService(service);
    }
    // A failure of either step, connect or fetch, leads to one forced reconnect and fetch; that
    // result, success or not, is returned as it is.
    if (rc.Failed()) {
        rc = Connector().ForceReconnect();
        if (rc.Succeeded()) {
            rc = Connector().GetSharemarkService(service);
        }
    }
    return rc;
}

// Releases the object it was given, if any.
class CFHolder {
public:
    explicit CFHolder(CFTypeRef object) : m_object(object) {}
    ~CFHolder()
    {
        if (m_object != nullptr) {
            CFRelease(m_object);
        }
    }
    // Copying is barred so the one reference is released only once.
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    // Lets a holder be tested against nullptr, as TryToOpenFile does when the string creation
    // failed.
    bool operator==(std::nullptr_t) const { return m_object == nullptr; }
    template <class T>
    T As() const
    {
        return static_cast<T>(m_object);
    }

private:
    CFTypeRef m_object;
};

// The whole text, a NUL in it included.
std::string Utf8Of(const opl::CStrW& text)
{
    opl::CStrA utf8;
    // ThrowIfFailed turns a failed conversion into an exception, which the callers'
    // OPL_CATCH_TO_RETCODE makes a failed code.
    opl::CStrConv::UtfWToUtf8(text, utf8).ThrowIfFailed();
    return std::string(npmaem::Utf8Of(utf8));
}

bool StartRequest(const char* url, const char* user, const char* auth, ENativeOpenAction action)
{
    // Any non-null text that is not UTF-8 refuses the whole request before a record or worker
    // exists; a null user or auth passes and becomes an empty text later.
    for (const char* text : {url, user, auth}) {
        if (text != nullptr && !npmaem::IsUtf8Text(text)) {
            return false;
        }
    }
    return StartConnectAndOpenAppInternalThread(url, user, auth, action).Succeeded();
}

} // namespace

extern "C" bool IsSafariPluginProcess()
{
    CFStringRef name = platform::processinfo::CopyCurrentProcessName();
    if (name == nullptr) {
        return false;
    }
    // A failed marker creation counts as not found; the name and the marker are both released on
    // every path past the null check.
    CFStringRef marker = CFStringCreateWithCString(nullptr, "(Safari Internet plug-in)", kCFStringEncodingUTF8);
    const bool found =
        marker != nullptr && CFStringFind(name, marker, kCFCompareCaseInsensitive).location != kCFNotFound;
    if (marker != nullptr) {
        CFRelease(marker);
    }
    CFRelease(name);
    return found;
}

extern "C" void DisplayErrorMessage(const char* message, const char* header)
{
    // A worker that outlived the unload shows nothing any more. The box stays open until the
    // user answers: the act ends once it is started.
    npmaem::CLifeAct act;
    if (!act.Began()) {
        xlog(4, "No alert: the plug-in module is stopped");
        return;
    }
    const platform::alerts::OnBoxStarted started([&act] {
        act.End();
    });
    // Null texts are shown as empty ones.
    platform::alerts::ShowAlert(platform::alerts::AlertLevel::Note, header != nullptr ? header : "",
                                message != nullptr ? message : "");
}

extern "C" bool ConnectAndOpenApp(const char* url, const char* user, const char* auth)
{
    xlog(7, "ConnectAndOpenApp");
    return StartRequest(url, user, auth, OpenActionConnect);
}

extern "C" bool ConnectAndOpenAppOrOpenNatively(const char* url, const char* user, const char* auth)
{
    xlog(7, "ConnectAndOpenAppOrOpenNatively");
    return StartRequest(url, user, auth, OpenActionConnectOrNative);
}

extern "C" bool OpenByShellExecute(const char* path)
{
    xlog(7, "OpenByShellExecute");
    return StartRequest(path, nullptr, nullptr, OpenActionShellExecute);
}

extern "C" bool IsClientRunning()
{
    xlog(7, "IsClientRunning");
    return Connector().ConnectToService().Succeeded();
}

opl::RetCodeFull StartConnectAndOpenAppInternalThread(const char* url, const char* user, const char* auth,
                                                      ENativeOpenAction action)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("StartConnectAndOpenAppInternalThread", rc);
    // The record goes to the worker only when the worker starts. On an allocation or copy
    // exception, or when the start fails, it is deleted here, so each record is freed once.
    ConnectAndOpenAppArgs* record = nullptr;
    try {
        record = new ConnectAndOpenAppArgs();
        // Null texts become empty ones, so the worker never sees null.
        record->url = url != nullptr ? url : "";
        record->user = user != nullptr ? user : "";
        record->auth = auth != nullptr ? auth : "";
        record->action = action;
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Succeeded()) {
        rc = npmaem::StartDetachedWorker(ConnectAndOpenAppInThread, record);
    }
    if (rc.Failed()) {
        delete record;
    }
    return rc;
}

extern "C" void* ConnectAndOpenAppInThread(void* argument)
{
    ConnectAndOpenAppArgs* record = static_cast<ConnectAndOpenAppArgs*>(argument);
    xlog(7, "ConnectAndOpenAppInThread");
    opl::RetCodeFull rc;
    try {
        // OpenActionShellExecute opens the text directly as a page target, so only an http or
        // https link gets through. The other two actions go through the link service, and
        // OpenActionConnectOrNative falls back to the link itself.
        if (record->action == OpenActionShellExecute) {
            rc = TryToOpenFile(npmaem::WideOf(record->url), ETargetOrigin::Page);
        } else {
            rc = ConnectAndOpenAppInternal(record->url, record->user, record->auth,
                                           record->action == OpenActionConnectOrNative);
        }
    }
    // Exceptions become a code so that the record is deleted on every path; the thread returns
    // null.
    OPL_CATCH_TO_RETCODE(rc)
    rc.Resume();
    delete record;
    return nullptr;
}

opl::RetCodeFull ConnectAndOpenAppInternal(const opl::CStrA& url, const opl::CStrA& user, const opl::CStrA& auth,
                                           bool openNativelyOnFailure)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ConnectAndOpenAppInternal", rc);
    // An empty url, which is also what a null one became, is reported to the user at once.
    if (url.IsEmpty()) {
        DisplayErrorMessage("Url can not be null.", "Error");
        rc.Set(O_E_FAILURE);
        return rc;
    }
    try {
        opl::CStrW localPath;
        ETargetOrigin origin = ETargetOrigin::LinkService;
        // Without IsMattachAvailable the link service is not asked and the resolve counts as
        // failed.
        if (IsMattachAvailable()) {
            rc = LocalPathResolver().GetLocalPath(url, user, auth, &localPath);
        } else {
            rc.Set(O_E_FAILURE);
        }
        if (rc.Failed() && openNativelyOnFailure) {
            localPath = npmaem::WideOf(url);
            origin = ETargetOrigin::Page;
            rc = opl::RetCodeFull();
        }
        // A path from the link service is opened with origin LinkService, which skips the
        // http/https rule.
        if (rc.Succeeded()) {
            rc = TryToOpenFile(localPath, origin);
        }
        if (rc.Failed()) {
            // The link itself, as the last resort.
            rc = TryToOpenFile(npmaem::WideOf(url), ETargetOrigin::Page);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull LocalPathResolver::GetLocalPath(const opl::CStrA& url, const opl::CStrA& user, const opl::CStrA& auth,
                                                 opl::CStrW* localPath)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("LocalPathResolver::GetLocalPath", rc);
    opl::CSimpleSmartPtrT<SharemarkService> service;
    // A failed fetch leaves rc failed, so the conversions and the call are skipped and the empty
    // path below gives O_E_FAILURE.
    rc = TakeSharemarkService(&service);
    opl::CStrW wideUrl;
    opl::CStrW wideUser;
    opl::CStrW wideAuth;
    try {
        if (rc.Succeeded()) {
            wideUrl = npmaem::WideOf(url);
            wideUser = npmaem::WideOf(user);
            wideAuth = npmaem::WideOf(auth);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    opl::CStrW path;
    if (rc.Succeeded()) {
        // The lambda writes the shared path, so the repeated call overwrites whatever the first
        // one left.
        auto activate = [&](SharemarkService& link, opl::RetCodeFull&) {
            path = link.ActivateSharemark(wideUrl, wideUser, wideAuth);
        };
        bool unanswered = false;
        odng::ipc::CallRemote(*service, kSharemarkExceptionText, activate, rc, &unanswered);
        if (rc.Failed()) {
            xlog(4, "ActivateSharemark failed");
        }
        if (unanswered) {
            // The connection went during the call: once more on a new one.
            npmaem::detail::BeforeRepeat();
            // The proxy of the lost connection is let go before the reconnect, so the fetch below
            // puts a new one in its place.
            service.Release();
            rc = Connector().ForceReconnect();
            if (rc.Succeeded()) {
                rc = Connector().GetSharemarkService(&service);
            }
            if (rc.Failed()) {
                xlog(4, "Could not reach the link service again");
            } else {
                // Only one repeat: if this call also goes unanswered, rc and path stay as it left
                // them.
                odng::ipc::CallRemote(*service, kSharemarkExceptionText, activate, rc, &unanswered);
            }
        }
    }
    // An empty path fails even when the call succeeded. A non-empty one reaches localPath only
    // with a successful code; otherwise localPath is left untouched.
    if (path.IsEmpty()) {
        rc.Set(O_E_FAILURE);
    } else if (rc.Succeeded()) {
        *localPath <<= path;
    }
    return rc;
}

opl::RetCodeFull TryToOpenFile(const opl::CStrW& target, ETargetOrigin origin)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("TryToOpenFile", rc);
    // A worker that outlived the unload opens nothing any more, not even the link itself.
    if (npmaem::IsModuleStopped()) {
        xlog(4, "Nothing opened: the plug-in module is stopped");
        rc.Set(O_E_NOT_OPEN);
        return rc;
    }
    try {
        // Converted once and used for every later check and for the CF string, so the NUL test
        // sees the same bytes the opener gets.
        const std::string text = Utf8Of(target);
        // Cut at a NUL the target would name another file or link.
        if (text.find('\0') != std::string::npos) {
            xlog(4, "Nothing opened: the target holds a NUL");
            rc.Set(O_E_INVALID_PARAMETER);
            return rc;
        }
        // The scheme test applies only to page targets; a LinkService path has no scheme and
        // passes.
        if (origin == ETargetOrigin::Page && !platform::launchservices::IsHttpOrHttpsUrl(text)) {
            DisplayErrorMessage("Only http and https links can be opened.", kOpenErrorHeader);
            rc.Set(O_E_FAILURE);
            return rc;
        }
        const CFHolder string(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
        const CFHolder url(
            string == nullptr ? nullptr
            : text.find("://") != std::string::npos
                ? CFURLCreateWithString(nullptr, string.As<CFStringRef>(), nullptr)
                : CFURLCreateWithFileSystemPath(nullptr, string.As<CFStringRef>(), kCFURLPOSIXPathStyle, false));
        // O_S_FALSE means not opened yet. Outside the browser's plug-in process the service is
        // never asked, and the system opener runs.
        rc.Set(O_S_FALSE);
        if (IsSafariPluginProcess()) {
            rc = OpenFileUsingIpcAndService(target);
        }
        // Any code but O_S_OK, a failure included, falls back to the system opener.
        if (rc != O_S_OK) {
            int status = platform::launchservices::kOpened;
            {
                // The stop may have come since the check above; the opener is bounded.
                const npmaem::CLifeAct act;
                if (!act.Began()) {
                    xlog(4, "Nothing opened: the plug-in module is stopped");
                    rc.Set(O_E_NOT_OPEN);
                    return rc;
                }
                status = platform::launchservices::OpenURL(url.As<CFURLRef>());
            }
            // The act's block ends before this alert, so the module's stop does not wait until the
            // user answers the box.
            if (status != platform::launchservices::kOpened) {
                DisplayErrorMessage(platform::launchservices::StatusText(status).c_str(), kOpenErrorHeader);
                rc.Set(O_E_FAILURE);
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull OpenFileUsingIpcAndService(const opl::CStrW& path)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("OpenFileUsingIpcAndService", rc);
    opl::CSimpleSmartPtrT<SharemarkService> service;
    rc = TakeSharemarkService(&service);
    bool opened = false;
    if (rc.Succeeded()) {
        bool unanswered = false;
        // A failure of the call itself is only logged: opened stays false.
        odng::ipc::CallRemote(
            *service, kSharemarkExceptionText,
            [&](SharemarkService& link, opl::RetCodeFull&) {
                opened = link.OpenFile(path) != 0;
            },
            rc, &unanswered);
        if (rc.Failed()) {
            xlog(4, "OpenFile failed");
        }
    }
    // The code is rebuilt from opened alone, so any failed fetch or call becomes O_S_FALSE, which
    // TryToOpenFile takes as the cue to use the system opener.
    rc = opl::RetCodeFull(opened ? O_S_OK : O_S_FALSE);
    return rc;
}
