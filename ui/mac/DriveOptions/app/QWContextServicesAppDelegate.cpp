/*
 * Carries out the delegate's launch and quit. The launch takes the single-instance lock, ending
 * the process when another instance holds it or the lock cannot be had. It then registers the
 * request handlers and the service provider and creates the window controller. Every request the
 * server receives is posted to the main thread: service strings go to openInfoWindow, opened files
 * to applicationOpenFile, and script and property requests to the scripting definition. Quit stops
 * the server, runs the test hook while the lock is still held, then releases the lock.
 */
#include "ui/mac/DriveOptions/app/QWContextServicesAppDelegate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/alerts/Alerts.h"
#include "platform/appkit/Application.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/localsocket/LocalConnect.h"
#include "platform/record/Record.h"
#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"
#include "ui/mac/DriveOptions/DriveOptionsLog.h"
#include "ui/mac/DriveOptions/IpcMainService.h"
#include "ui/mac/DriveOptions/QWI18n.h"
#include "ui/mac/DriveOptions/app/RedirectFile.h"
#include "ui/mac/DriveOptions/app/ScriptCommands.h"

namespace {

namespace sev = opl::system::log;
using driveoptions::CLogInternalProvider;

// Title of both the unusable-lock alert and the dialog of a failed service request.
constexpr char kAlertTitle[] = "Pemberfold Drive Options";

// The message of a failed request, with its argument (null for none).
struct SAlertText {
    const char* source;
    const wchar_t* argument;
};

// Maps the window controller's result codes to their message. Any other value falls to the
// unknown-error text without an argument; this includes the -1 that openInfoWindow keeps when the
// string carries no path.
SAlertText AlertTextOf(int result)
{
    switch (result) {
    case QWFileInfoWindowController::kAgentNotRunning:
        return {"_OOmsgIsNotRunning_%ls is not running", L"Pemberfold Drive"};
    case QWFileInfoWindowController::kNotAvailable:
        return {"_OOmsgIsLocalOrBeingUploaded_%ls are not available for this file or folder. This may be a local file "
                "or folder, or the file or folder is being uploaded to the server.",
                L"Pemberfold Drive Options"};
    case QWFileInfoWindowController::kNoNodeInfo:
        return {"_OOmsgIsNotOnVolume_The file or folder is not on a volume mounted by %ls.", L"Pemberfold Drive"};
    default:
        return {"_OOmsgUnknownError_Unknown error.", nullptr};
    }
}

// With an argument, the argument fills the source's %ls. Without one, the text is translated as
// plain text.
std::string Translated(const SAlertText& text)
{
    std::string out;
    if (text.argument != nullptr) {
        QWI18n::sharedInstance()->translateText(text.source, &out, text.argument);
    } else {
        QWI18n::sharedInstance()->translatePlainText(text.source, &out);
    }
    return out;
}

// A function-local static, so one hook is shared by every delegate and exists before its first
// use. It stays empty unless a test sets it, and quit skips an empty hook.
std::function<void()>& BeforeUnlock()
{
    static std::function<void()> hook;
    return hook;
}

// The part after the last dot, in lower case: "/x/Report.OAPP" gives "oapp". A path without a dot
// gives an empty string.
std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/a.b/file" gives an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return extension;
}

} // namespace

// Running the quit steps here means a delegate destroyed without a quit still stops serving and
// releases its lock. After a real quit, a second run finds m_bServing false.
QWContextServicesAppDelegate::~QWContextServicesAppDelegate()
{
    applicationWillTerminate();
}

int QWContextServicesAppDelegate::takeSingleInstanceLock(std::string* why)
{
    // A record whose descriptor is open already holds the lock, so a repeated call answers 0
    // without locking again.
    if (m_pLock != nullptr && m_pLock->fd != -1) {
        return 0;
    }
    // The record is created once and reused by later tries.
    if (m_pLock == nullptr && sic_create(kLockName, &m_pLock) != 0) {
        return -1;
    }
    char reason[512] = "";
    // Maps the lock routine's answers: 1 becomes 0 (taken), 0 becomes 1 (held elsewhere), and
    // anything else becomes 2 with its reason.
    switch (sic_try_lock_reason(m_pLock, reason, sizeof reason)) {
    case 1:
        return 0;
    case 0:
        return 1;
    default:
        if (why != nullptr) {
            *why = reason;
        }
        return 2;
    }
}

void QWContextServicesAppDelegate::endForUnusableLock(const std::string& why)
{
    // The same text goes to the log and to a modal Stop alert before the process exits with status
    // 1.
    const std::string message = "The options app cannot start: " + why;
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "%s", message.c_str());
    platform::alerts::ShowAlert(platform::alerts::AlertLevel::Stop, kAlertTitle, message);
    std::exit(EXIT_FAILURE);
}

void QWContextServicesAppDelegate::applicationWillFinishLaunching()
{
    std::string why;
    // The lock comes first, so a second instance exits before it registers any handler or creates
    // a window.
    switch (takeSingleInstanceLock(&why)) {
    case -1:
        // exit(-1) reaches the parent as status 255.
        std::exit(-1);
    case 1:
        std::exit(0);
    case 2:
        endForUnusableLock(why);
        break;
    default:
        break;
    }
    // A channel that cannot be served is only logged; the launch still creates the window
    // controller.
    if (!registerAsSystemServices(&why)) {
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "The request channel cannot be served: %s", why.c_str());
    }
    createWindowController();
}

void QWContextServicesAppDelegate::applicationWillTerminate()
{
    // The server stops before the lock is released, so requests end before another instance can
    // take the lock.
    if (m_bServing) {
        platform::services::StopRequestServer();
        m_bServing = false;
    }
    // The hook runs only while the lock is actually held and only when one is set.
    if (m_pLock != nullptr && m_pLock->fd != -1 && BeforeUnlock()) {
        BeforeUnlock()();
    }
    releaseSingleInstanceLock();
}

void QWContextServicesAppDelegate::releaseSingleInstanceLock()
{
    sic_unlock(m_pLock);
    sic_destroy(&m_pLock);
}

void QWContextServicesAppDelegate::SetBeforeUnlockForTests(std::function<void()> hook)
{
    BeforeUnlock() = std::move(hook);
}

bool QWContextServicesAppDelegate::registerAsSystemServices(std::string* why)
{
    namespace services = platform::services;
    driveoptions::DeclareDriveOptionsScripting(m_Scripting);
    // Every request's work is posted to the application's main queue, which keeps the handlers on
    // the main thread.
    services::SetRequestDispatcher([](std::function<void()> work) {
        appkit::CApplication::Shared().PostToMain(std::move(work));
    });
    // A sender that has gone was told it failed (or never waited): its request is not run.
    services::SetGivenUpListener([](const std::string& verb) {
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevWarning,
                      "Request given up (%s): its sender had gone before it could be handled",
                      platform::record::EscapeField(verb).c_str());
    });
    // The answer is the boolean from applicationOpenFile, so files that are not redirect files
    // answer false.
    services::RegisterOpenFileHandler([this](const std::string& path) {
        return applicationOpenFile(path);
    });
    // Each request's connects share one deadline, as in openInfoWindow.
    services::RegisterRequestHandler("script", [this](const std::vector<std::string>& args) {
        const platform::localsocket::CConnectDeadline connectDeadline;
        return m_Scripting.HandleScript(args);
    });
    services::RegisterRequestHandler("property", [this](const std::vector<std::string>& args) {
        const platform::localsocket::CConnectDeadline connectDeadline;
        return m_Scripting.HandleProperty(args);
    });
    // m_bServing records whether registration succeeded, so quit stops only a server that started.
    m_bServing = services::RegisterServicesProvider(
        services::kDriveOptionsService,
        [this](const std::string& text) {
            return openInfoWindow(text);
        },
        why);
    return m_bServing;
}

void QWContextServicesAppDelegate::createWindowController()
{
    // Both the launch and openInfoWindow call this, and only the first call creates the
    // controller.
    if (m_spWindowController) {
        return;
    }
    m_spWindowController = std::make_unique<QWFileInfoWindowController>();
    // The close observer is added only when the process has a recorder; it records "closed" each
    // time the window closes.
    if (platform::record::Recorder* recorder = platform::record::ProcessRecorder()) {
        m_spWindowController->window()->AddObserver(appkit::CWindow::WillClose, [recorder](appkit::CWindow&) {
            recorder->Write("window", {"closed"});
        });
    }
}

std::optional<std::string> QWContextServicesAppDelegate::pathFromPasteboard(const std::string& pasteboardString)
{
    std::string path;
    if (!platform::services::PathFromFileServiceString(pasteboardString, &path)) {
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "No files in NSPasteboard");
        return std::nullopt;
    }
    return path;
}

bool QWContextServicesAppDelegate::openInfoWindow(const std::string& pasteboardString)
{
    // One request: the root objects it fetches (the drive control, the plug-in service, its
    // provider) and their reconnects wait for room in the agent's full queue until one deadline.
    const platform::localsocket::CConnectDeadline connectDeadline;
    createWindowController();
    const std::optional<std::string> path = pathFromPasteboard(pasteboardString);
    // Stays -1 when the string carries no path, which later leads to the unknown-error alert.
    int result = -1;
    if (path) {
        result = m_spWindowController->initializeByPath(*path);
    }
    // An unreachable agent counts as not disabled.
    const bool disabled = CIpcMainService::GetInstance() != nullptr && CIpcMainService::IsDriveOptionDisabled();
    // Disabled options win over a ready controller: the window shows only when both conditions
    // hold.
    if (result == QWFileInfoWindowController::kReady && !disabled) {
        showWindow();
        return true;
    }
    if (disabled) {
        // Neither the window nor an alert: the agent switched the options off on purpose.
        std::string message;
        QWI18n::sharedInstance()->translateText("_OOmsgDriveOptionDisabled_%ls is disabled.", &message,
                                                L"Pemberfold Drive Options");
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevInfo, "%s", message.c_str());
        return false;
    }
    // The sender has its answer before the modal alert runs.
    platform::services::RunAfterAnswer([this, result] {
        showAlert(result);
    });
    return false;
}

void QWContextServicesAppDelegate::showWindow()
{
    const std::shared_ptr<appkit::CWindow>& window = m_spWindowController->window();
    window->MakeKeyAndOrderFront();
    if (platform::record::Recorder* recorder = platform::record::ProcessRecorder()) {
        recorder->Write("window", {window->Dump()});
    }
}

void QWContextServicesAppDelegate::showAlert(int result)
{
    std::string button;
    // The dialog's single button is the translated Close label.
    QWI18n::sharedInstance()->translatePlainText("_btnClose_Close", &button);
    const std::string message = Translated(AlertTextOf(result));
    platform::alerts::RunDialog(kAlertTitle, message, button, std::nullopt);
}

bool QWContextServicesAppDelegate::applicationOpenFile(const std::string& path)
{
    // The && short-circuits, so a file with another extension is never read.
    return LowerExtension(path) == "oapp" && redirectOappFile(path);
}

bool QWContextServicesAppDelegate::redirectOappFile(const std::string& path)
{
    std::string address;
    switch (driveoptions::ReadRedirectAddress(path, &address)) {
    case driveoptions::ERedirect::kOk:
        (void)platform::launchservices::Open(address);
        return true;
    case driveoptions::ERedirect::kUnreadable:
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "Couldn't read from file %s", path.c_str());
        return false;
    case driveoptions::ERedirect::kUnparsable:
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "Couldn't parse file %s", path.c_str());
        return false;
    case driveoptions::ERedirect::kUnrecognizable:
        OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "Unrecognizable format of file %s", path.c_str());
        return false;
    }
    // Reached only by a value outside the four enumerators.
    return false;
}
