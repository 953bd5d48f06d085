#pragma once

// Stands in for the user-notification alert (CFUserNotificationDisplayAlert) and modal
// message boxes (NSAlert): texts shown literally, each call blocking only its own thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/corefoundation/CFString.h"
#include "platform/record/Record.h"

namespace platform::alerts {

// The alert levels, numbered as the user-notification flags number them.
enum class AlertLevel : int {
    Stop = 0,
    Note = 1,
    Caution = 2,
    Plain = 3,
};

// "stop", "note", "caution" or "plain".
std::string_view LevelWord(AlertLevel level);

class Backend {
public:
    virtual ~Backend() = default;
    virtual void ShowAlert(AlertLevel level, const std::string& header, const std::string& message) = 0;
    // 1 for the default button, 0 for the alternate one.
    virtual int RunDialog(const std::string& messageText, const std::string& informativeText,
                          const std::string& defaultButton, const std::optional<std::string>& alternateButton) = 0;
};

// zenity (by argument vector, --no-markup) when a display is present; otherwise, or when zenity
// cannot be started or fails, one line on standard error, and a dialog answers 1. A box whose
// status a host that ignores SIGCHLD took was shown; its dialog answers as closed.
class RealBackend : public Backend {
public:
    explicit RealBackend(std::string program = "zenity") : m_program(std::move(program)) {}
    void ShowAlert(AlertLevel level, const std::string& header, const std::string& message) override;
    int RunDialog(const std::string& messageText, const std::string& informativeText, const std::string& defaultButton,
                  const std::optional<std::string>& alternateButton) override;

private:
    std::string m_program;
};

// Writes "alert <level> <header> <message>" and "dialog <message> <informative> <button1>
// <button2>" (an empty field for no alternate button); a dialog answers the next scripted
// "dialog" answer, 1 without one.
class RecordingBackend : public Backend {
public:
    explicit RecordingBackend(record::Recorder& recorder) : m_recorder(recorder) {}
    void ShowAlert(AlertLevel level, const std::string& header, const std::string& message) override;
    int RunDialog(const std::string& messageText, const std::string& informativeText, const std::string& defaultButton,
                  const std::optional<std::string>& alternateButton) override;

private:
    record::Recorder& m_recorder;
};

// Installs a backend for this process (tests); null returns to the default choice.
void SetBackend(Backend* backend);

// For a process that terminates, from any thread: every alert and dialog that waits for the
// user now (a GTK dialog, a zenity box) is answered as if it was closed without a button, a
// dialog by its alternate button when it has one, else by its default one; and every later one
// that would wait answers so at once, without being shown.
void EndDialogs();
// Test-only: alerts and dialogs are shown again after EndDialogs.
void ShowDialogsAgainForTests();

// For backends: an alert or dialog while it waits for the user, so that EndDialogs can end it.
class OpenDialog {
public:
    OpenDialog();
    // Once this returns, its end runs no more.
    ~OpenDialog();
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;

    // EndDialogs has come, before the box was open or since: it answers as closed.
    bool Ended() const;
    // How EndDialogs ends the box; it runs at once when EndDialogs has come already. It runs on
    // the thread that ends the dialogs, under the layer's lock, so it only hands the end on (to
    // the box's own loop, or as a signal to its process) and never waits.
    void SetEnd(std::function<void()> end);

private:
    friend void EndDialogs();
    std::function<void()> m_end;
    bool m_ended = false;
};

// Made by a caller that must know when its alert or dialog is up, though the call returns only at
// the user's answer: started() runs on this thread once the box of the thread's next alert or
// dialog has been started, before the wait for the user, and at most once. A call that waits for
// nobody (recorded, written to standard error, ended before it was shown) never runs it; its
// return comes first then. Zenity's boxes run it; the GTK backend's (main thread only) do not.
class OnBoxStarted {
public:
    explicit OnBoxStarted(std::function<void()> started);
    ~OnBoxStarted();
    OnBoxStarted(const OnBoxStarted&) = delete;
    OnBoxStarted& operator=(const OnBoxStarted&) = delete;

    // For backends: the box of this thread's alert or dialog has been started.
    static void Started();

private:
    std::function<void()> m_started;
    OnBoxStarted* m_previous;
};

// Shows an alert with one default button and returns when it is dismissed.
void ShowAlert(AlertLevel level, std::string_view header, std::string_view message);
// The same with strings of the CoreFoundation layer; a null string is an empty text. Nothing is
// shown when a string cannot be converted to UTF-8.
void ShowAlert(AlertLevel level, CFStringRef header, CFStringRef message);

// A modal box with one or two buttons; 1 for the default button, 0 for the alternate one.
int RunDialog(std::string_view messageText, std::string_view informativeText, std::string_view defaultButton,
              std::optional<std::string_view> alternateButton);

} // namespace platform::alerts
