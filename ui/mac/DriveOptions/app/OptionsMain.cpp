#include "ui/mac/DriveOptions/app/OptionsMain.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "nativeHelpers/configuration/BaseConfiguration.h"
#include "nativeHelpers/linux/ConfigurationNonOpl/ConfigurationNonOpl.h"
#include "opl/encode/Utf.h"
#include "platform/alerts/Alerts.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/gtk/GtkAlertBackend.h"
#include "platform/appkit/gtk/GtkBackend.h"
#include "platform/localsocket/StaleSocket.h"
#include "platform/record/Record.h"
#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"
#include "platform/spawn/Spawn.h"
#include "ui/mac/DriveOptions/DriveOptionsLog.h"
#include "ui/mac/DriveOptions/I18nLoader.h"
#include "ui/mac/DriveOptions/QWI18n.h"
#include "ui/mac/DriveOptions/app/QWContextServicesAppDelegate.h"

namespace driveoptions {

namespace {

namespace sev = opl::system::log;

// The text of a string of the CoreFoundation layer; nullopt for none.
std::optional<std::string> Text(CFStringRef string)
{
    if (string == nullptr) {
        return std::nullopt;
    }
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8)) {
        return std::nullopt;
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// The request fields of the command line's argument.
std::vector<std::string> RequestOf(const std::string& argument)
{
    if (argument.rfind("file://localhost", 0) == 0) {
        return {"service", platform::services::kDriveOptionsService, argument};
    }
    char resolved[PATH_MAX];
    const std::string path = ::realpath(argument.c_str(), resolved) != nullptr ? resolved : argument;
    return {"open-file", path};
}

// SIGTERM and SIGINT end the app through its terminate hooks, so the lock file goes too. The
// quit waits for the request in hand, but the request channel's listener is shut at once: a
// launch or request from then on meets no server, and waits for the next instance rather than
// count this one as serving. An open alert or message box runs a loop of its own (or waits for
// its process), which the quit would not end: the signal answers it as closed first, and any
// later one at once. Must run before any other thread starts; the thread is joined before the
// application goes.
std::thread TerminateOnSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return std::thread([signals] {
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        platform::services::ShutRequestListener();
        platform::alerts::EndDialogs();
        appkit::CApplication::Shared().PostToMain([] {
            appkit::CApplication::Shared().Terminate();
        });
    });
}

// What a refused hand-over tells: the request (the file to open, or whose file info to show),
// that the running instance refused it, and the reason that came with the refusal.
std::string RefusalOf(const std::vector<std::string>& request, const std::vector<std::string>& answer)
{
    std::string text = "the running instance refused ";
    std::string path;
    if (request[0] == "open-file") {
        text += "to open " + request[1];
    } else {
        const bool decoded = platform::services::PathFromFileServiceString(request[2], &path);
        text += "to show the file info of " + (decoded ? path : request[2]);
    }
    if (answer.size() >= 2 && answer[0] == "error") {
        text += ": " + answer[1];
    }
    return text;
}

// The text as it may stand on a terminal, where a control character from a file name would
// start a line of its own or a sequence of the terminal: each control character (U+0000 to
// U+001F, U+007F to U+009F) and each byte that is no part of a UTF-8 character becomes the
// visible escape \xHH, one per byte, and a backslash before an x becomes \x5C, so that "\x" and
// two hex digits is always an escape. Every other character stays as it is.
std::string Printable(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t width = 0;
        const int cp = opl::utf::DecodeUtf8At(text.data() + at, text.size() - at, width);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        const bool escapeLike = cp == '\\' && at + 1 < text.size() && text[at + 1] == 'x';
        if (width == 0 || control || escapeLike) {
            const size_t bytes = width == 0 ? 1 : width;
            for (size_t i = at; i < at + bytes; ++i) {
                char escape[sizeof "\\xHH"];
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
                out += escape;
            }
            at += bytes;
            continue;
        }
        out.append(text, at, width);
        at += width;
    }
    return out;
}

// Logs and says why the launch ends without an instance that took its request, and ends it
// with status.
[[noreturn]] void EndUnserved(const std::string& text, int status)
{
    std::string logged = text;
    logged[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(logged[0])));
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "%s", logged.c_str());
    std::fprintf(stderr, "OlvaneOption: %s\n", Printable(text).c_str());
    std::exit(status);
}

// Hands the request to the instance that holds the lock and ends the process: with 0 when that
// instance took it, with 2 and what was refused on standard error when it refused it. That
// instance may not serve yet, so the hand-off waits for it; one that quits meanwhile (also one
// that refused the request as it quit) lets its lock go, and then this launch takes it and
// answers 0 to go on as the instance (2 with the reason when the lock file has become
// unusable). Ends with 1 when no instance served in time.
int HandOver(const std::vector<std::string>& request, QWContextServicesAppDelegate& delegate, std::string* why)
{
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevDetail, "Another instance holds the lock; the request goes to it");
    int lock = 1;
    std::string lockWhy;
    const auto lockTaken = [&] {
        lock = delegate.takeSingleInstanceLock(&lockWhy);
        return lock != 1;
    };
    // An instance that quits refuses the request, nothing of it done, and SendRequest sends it
    // again to the next; while none serves, this launch tries the lock, and once it has it, it
    // serves the request itself.
    std::vector<std::string> answer;
    const bool answered =
        platform::services::SendRequest(request, &answer, platform::services::StartApp::kWaitForServer, why, lockTaken);
    if (lock != 1) {
        *why = lockWhy;
        return lock;
    }
    if (answered) {
        if (answer == std::vector<std::string>{"ok"}) {
            std::exit(0);
        }
        EndUnserved(RefusalOf(request, answer), 2);
    }
    EndUnserved("the request could not be handed to the running instance: " + *why, EXIT_FAILURE);
}

// A launch without a request that finds the lock held ends with 0 once the instance that holds
// it serves. One that quits meanwhile lets its lock go: then this launch takes it and answers 0
// to go on as the instance, so that the request that started it (the script client starts the
// app when none serves) finds one. Answers 2 with the reason when the lock file has become
// unusable; ends with 1 when the instance neither served nor let go in time.
int AwaitInstance(QWContextServicesAppDelegate& delegate, std::string* why)
{
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevDetail,
                  "Another instance holds the lock; this launch waits for it to serve");
    int lock = 1;
    std::string lockWhy;
    if (platform::services::WaitForServer(why, [&] {
            lock = delegate.takeSingleInstanceLock(&lockWhy);
            return lock != 1;
        })) {
        std::exit(0);
    }
    if (lock != 1) {
        *why = lockWhy;
        return lock;
    }
    EndUnserved("the running instance does not serve: " + *why, EXIT_FAILURE);
}

} // namespace

void InitializeOplLogging()
{
    OPL_LOG_WRITE(CLogInternalProvider, sev::SevError, "InitializeOplLogging");
    opl::CStrW logPath;
    if (odngNativeHelpers::CBaseConfiguration::GetLogPath(logPath).Failed()) {
        return;
    }
    sev::CLog::GetLogCfg().SetCfgFile(odngNativeHelpers::CConfiguration::OplLogCfgFile());
    for (sev::FLogTarget* target = sev::CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = sev::CLogTargets::GetNextTarget(target)) {
        target->SetLogPath(logPath);
    }
}

std::string getI18nLibLocation()
{
    CFStringRef dir = nullptr;
    std::optional<std::string> text;
    if (odngNativeHelpers::CConfigurationNonOpl::GetNativeLibDir(&dir) == 0) {
        text = Text(dir);
    }
    if (dir != nullptr) {
        CFRelease(dir);
    }
    return text ? *text : "PATH_UNKNOWN";
}

void InitializeTranslation()
{
    CFStringRef strings[7] = {};
    unsigned int instanceId = 0;
    bool failEditionNotPresent = false;
    const bool read = odngNativeHelpers::CConfigurationNonOpl::GetI18nGlobalInstanceConf(
                          &strings[0], &strings[1], &strings[2], &strings[3], &strings[4], &strings[5], &strings[6],
                          instanceId, failEditionNotPresent) == 0;
    I18nInitArgs args;
    args.failEditionNotPresent = failEditionNotPresent;
    args.instanceId = instanceId;
    args.libraryPath = getI18nLibLocation();
    args.masterLangFile = Text(strings[0]);
    args.masterPlatformLangFile = Text(strings[1]);
    args.editionLangFile = Text(strings[2]);
    args.editionPlatformLangFile = Text(strings[3]);
    args.logPath = Text(strings[5]);
    args.logConfig = Text(strings[6]);
    args.launguageId = Text(strings[4]);
    if (read) {
        // A failure leaves the null translator in place.
        (void)QWI18n::I18nInit(args, nullptr);
    } else if (I18n::CI18nInstHolder::GetInstance() == nullptr) {
        I18n::CI18nInstHolder::GetInstance() = new I18n::CI18nNull();
    }
    for (CFStringRef string : strings) {
        if (string != nullptr) {
            CFRelease(string);
        }
    }
}

int OptionsAppMain(int argc, char** argv)
{
    // The openers' and dialogs' statuses are read with waitpid.
    platform::spawn::RestoreChildSignal();
    std::thread signalThread = TerminateOnSignals();
    InitializeOplLogging();
    InitializeTranslation();

    std::optional<std::vector<std::string>> request;
    if (argc > 1) {
        request = RequestOf(argv[1]);
    }
    appkit::CApplication& application = appkit::CApplication::Shared();
    std::unique_ptr<appkit::gtk::CGtkBackend> gtk = appkit::gtk::CGtkBackend::Create();
    if (gtk) {
        gtk->Install();
    }
    QWContextServicesAppDelegate delegate;
    // With a display the app's alerts and message boxes are its own dialogs, modal to the file
    // info window; a recording run keeps the recorded ones.
    platform::alerts::RealBackend otherThreadAlerts;
    std::unique_ptr<appkit::gtk::CGtkAlertBackend> gtkAlerts;
    if (gtk && platform::record::ProcessRecorder() == nullptr) {
        gtkAlerts = std::make_unique<appkit::gtk::CGtkAlertBackend>(
            *gtk,
            [&delegate]() -> appkit::CWindow* {
                QWFileInfoWindowController* controller = delegate.windowController();
                return controller != nullptr ? controller->window().get() : nullptr;
            },
            otherThreadAlerts);
        platform::alerts::SetBackend(gtkAlerts.get());
    }
    application.AddLaunchHook([&] {
        std::string why;
        int lock = delegate.takeSingleInstanceLock(&why);
        // An instance whose lock file has gone (an age-based /tmp cleaner takes it) serves on:
        // this launch is a second one all the same, and lets go of the lock it took.
        if (lock == 0 && platform::localsocket::SocketAtPath(platform::services::SocketPath()) ==
                             platform::localsocket::ESocketAtPath::kLive) {
            delegate.releaseSingleInstanceLock();
            lock = 1;
        }
        if (lock == 1) {
            // Another instance runs: it gets the request, and this one ends.
            lock = request ? HandOver(*request, delegate, &why) : AwaitInstance(delegate, &why);
        }
        switch (lock) {
        case -1:
            std::exit(-1);
        case 2:
            QWContextServicesAppDelegate::endForUnusableLock(why);
        default:
            break;
        }
        delegate.applicationWillFinishLaunching();
        if (request) {
            std::vector<std::string>& fields = *request;
            if (fields[0] == "open-file") {
                delegate.applicationOpenFile(fields[1]);
            } else {
                delegate.openInfoWindow(fields[2]);
            }
        }
    });
    application.AddTerminateHook([&] {
        delegate.applicationWillTerminate();
    });
    application.RunMain();
    platform::alerts::SetBackend(nullptr);
    // Wakes the signal thread when it still waits (a finished one ignores this) and waits for it.
    pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return 0;
}

} // namespace driveoptions
