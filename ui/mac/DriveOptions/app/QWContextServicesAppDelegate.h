#pragma once
// The options app's delegate and request provider: takes the single-instance lock at launch,
// serves the request channel (the "Olvane Drive Options" service, redirect files, script
// commands and properties), creates the one file info window controller and answers each
// service request with the window or an alert. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/scripting/Scripting.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"
#include "ui/mac/DriveOptions/app/SingleInstanceLock.h"

class QWContextServicesAppDelegate {
public:
    // The lock's name: the lock file of user 501 is /tmp/.opt501.odrivelock.
    static constexpr char kLockName[] = ".opt";

    QWContextServicesAppDelegate() = default;
    ~QWContextServicesAppDelegate();
    QWContextServicesAppDelegate(const QWContextServicesAppDelegate&) = delete;
    QWContextServicesAppDelegate& operator=(const QWContextServicesAppDelegate&) = delete;

    // Takes the lock (the process ends with -1 when its record cannot be made, with 0 when
    // another instance holds it, with 1 when the lock file cannot be used), serves the channel
    // and creates the window controller.
    void applicationWillFinishLaunching();
    // Releases and destroys the lock and stops serving.
    void applicationWillTerminate();

    // The lock step alone: 0 when taken, -1 when its record cannot be made, 1 when another
    // instance holds it, 2 (with the reason) when the lock file is not one we can lock (a link,
    // another user's file, a FIFO or a folder at its path).
    int takeSingleInstanceLock(std::string* why = nullptr);
    // Deletes the lock file that it locked (not one that has replaced it) and lets go of the
    // lock, when it is held.
    void releaseSingleInstanceLock();
    // Logs and shows why the lock file cannot be used and ends the process with status 1.
    [[noreturn]] static void endForUnusableLock(const std::string& why);
    // Serves the channel with this delegate's handlers; false with the reason when it cannot.
    bool registerAsSystemServices(std::string* why);
    // Creates the window controller (done by the launch; tests call it directly).
    void createWindowController();

    // The service handler: opens the window for the path the string carries, or shows the
    // alert of the failure (once the answer is out, when it runs as a request). True when the
    // window was shown.
    bool openInfoWindow(const std::string& pasteboardString);
    // The path of a service string: "file://localhost" and the percent-escaped path.
    static std::optional<std::string> pathFromPasteboard(const std::string& pasteboardString);

    // A file with the extension "oapp" (in any letter case) is a redirect file; others answer
    // false without being read.
    bool applicationOpenFile(const std::string& path);
    // Opens the http or https address of a redirect file; false with a log entry otherwise.
    bool redirectOappFile(const std::string& path);

    QWFileInfoWindowController* windowController() const { return m_spWindowController.get(); }

    // Test-only: runs at quit once the server has stopped and before the lock goes, like a quit
    // that is slow to let its lock go; null for none.
    static void SetBeforeUnlockForTests(std::function<void()> hook);

private:
    void showWindow();
    void showAlert(int result);

    si_checker* m_pLock = nullptr;
    std::unique_ptr<QWFileInfoWindowController> m_spWindowController;
    platform::scripting::CScriptingDefinition m_Scripting;
    bool m_bServing = false;
};
