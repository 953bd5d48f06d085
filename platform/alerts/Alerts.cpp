#include "platform/alerts/Alerts.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/spawn/Spawn.h"

namespace platform::alerts {

namespace {

record::BackendSlotT<Backend> g_backend;

// The alerts and dialogs that wait for the user, and whether EndDialogs has come; the lock
// guards both and the open dialogs' own fields. Never destroyed: a dialog may still be open on
// another thread while the process ends.
struct SOpenDialogs {
    std::mutex lock;
    std::vector<OpenDialog*> open;
    bool ended = false;
};

SOpenDialogs& Dialogs()
{
    static SOpenDialogs* dialogs = new SOpenDialogs;
    return *dialogs;
}

// The notice of this thread's next box, while one lives.
thread_local OnBoxStarted* t_onBoxStarted = nullptr;

// Runs zenity while its box is open; nullopt when EndDialogs ended the box (it may never have
// been shown), else zenity's exit status.
std::optional<int> RunZenity(const std::vector<std::string>& argv)
{
    int process = -1;
    std::optional<int> status;
    {
        OpenDialog open;
        if (!open.Ended()) {
            const spawn::Child child = spawn::Start(argv);
            if (child.pid > 0)
                OnBoxStarted::Started();
            // A descriptor of the process itself, so that an end never signals a reused id.
            // SIGKILL: the box ends whatever it makes of a gentler signal.
            process = child.pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)) : -1;
            if (process >= 0) {
                open.SetEnd([process] {
                    (void)::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
                });
            }
            status = spawn::Wait(child.pid);
        }
        if (open.Ended())
            status.reset();
    } // no end runs any more: the descriptor can go
    if (process >= 0)
        ::close(process);
    return status;
}

bool DisplayPresent()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// The box shows the header (or message text) above the rest, as the Mac alert does.
std::string BoxText(const std::string& first, const std::string& second)
{
    if (second.empty())
        return first;
    return first.empty() ? second : first + "\n\n" + second;
}

void ToStandardError(std::string_view kind, const std::string& first, const std::string& second)
{
    // One line whatever the texts hold.
    const std::string line =
        std::string(kind) + ": " + record::EscapeField(first) + ": " + record::EscapeField(second) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool ToStringUtf8(CFStringRef string, std::string& out)
{
    if (string == nullptr)
        return true;
    const CFIndex size = 3 * CFStringGetLength(string) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8))
        return false;
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    out = std::move(buffer);
    return true;
}

} // namespace

std::string_view LevelWord(AlertLevel level)
{
    switch (level) {
    case AlertLevel::Stop:
        return "stop";
    case AlertLevel::Note:
        return "note";
    case AlertLevel::Caution:
        return "caution";
    case AlertLevel::Plain:
        return "plain";
    }
    return "plain";
}

void RealBackend::ShowAlert(AlertLevel level, const std::string& header, const std::string& message)
{
    if (DisplayPresent()) {
        const char* kind = level == AlertLevel::Stop ? "--error" : "--info";
        const std::optional<int> status =
            RunZenity({m_program, kind, "--no-markup", "--title=" + header, "--text=" + BoxText(header, message)});
        // Ended, OK, or closed; or shown, its status taken by a host that ignores SIGCHLD.
        if (!status || *status == 0 || *status == 1 || *status == spawn::kStatusUnknown)
            return;
    }
    ToStandardError(std::string("alert ") + std::string(LevelWord(level)), header, message);
}

int RealBackend::RunDialog(const std::string& messageText, const std::string& informativeText,
                           const std::string& defaultButton, const std::optional<std::string>& alternateButton)
{
    if (DisplayPresent()) {
        std::vector<std::string> argv{m_program};
        if (alternateButton) {
            argv.insert(argv.end(), {"--question", "--no-markup", "--ok-label=" + defaultButton,
                                     "--cancel-label=" + *alternateButton});
        } else {
            argv.insert(argv.end(), {"--info", "--no-markup", "--ok-label=" + defaultButton});
        }
        argv.push_back("--title=" + messageText);
        argv.push_back("--text=" + BoxText(messageText, informativeText));
        const std::optional<int> status = RunZenity(argv);
        // Ended, or shown with the button lost to a host that ignores SIGCHLD: as if closed.
        if (!status || *status == spawn::kStatusUnknown)
            return alternateButton ? 0 : 1;
        if (*status == 0 || *status == 1) // the default button, or the alternate one / closed
            return !alternateButton || *status == 0 ? 1 : 0;
    }
    ToStandardError("dialog", messageText, informativeText);
    return 1;
}

void RecordingBackend::ShowAlert(AlertLevel level, const std::string& header, const std::string& message)
{
    m_recorder.Write("alert", {LevelWord(level), header, message});
}

int RecordingBackend::RunDialog(const std::string& messageText, const std::string& informativeText,
                                const std::string& defaultButton, const std::optional<std::string>& alternateButton)
{
    m_recorder.Write("dialog", {messageText, informativeText, defaultButton,
                                alternateButton ? std::string_view(*alternateButton) : std::string_view()});
    return m_recorder.NextAnswerOr("dialog", 1) == 0 ? 0 : 1;
}

void SetBackend(Backend* backend)
{
    g_backend.Set(backend);
}

void EndDialogs()
{
    SOpenDialogs& dialogs = Dialogs();
    std::lock_guard<std::mutex> guard(dialogs.lock);
    dialogs.ended = true;
    for (OpenDialog* dialog : dialogs.open) {
        if (!dialog->m_ended) {
            dialog->m_ended = true;
            if (dialog->m_end)
                dialog->m_end();
        }
    }
}

void ShowDialogsAgainForTests()
{
    SOpenDialogs& dialogs = Dialogs();
    std::lock_guard<std::mutex> guard(dialogs.lock);
    dialogs.ended = false;
}

OpenDialog::OpenDialog()
{
    SOpenDialogs& dialogs = Dialogs();
    std::lock_guard<std::mutex> guard(dialogs.lock);
    m_ended = dialogs.ended;
    dialogs.open.push_back(this);
}

OpenDialog::~OpenDialog()
{
    SOpenDialogs& dialogs = Dialogs();
    std::lock_guard<std::mutex> guard(dialogs.lock);
    dialogs.open.erase(std::find(dialogs.open.begin(), dialogs.open.end(), this));
}

bool OpenDialog::Ended() const
{
    SOpenDialogs& dialogs = Dialogs();
    std::lock_guard<std::mutex> guard(dialogs.lock);
    return m_ended;
}

void OpenDialog::SetEnd(std::function<void()> end)
{
    SOpenDialogs& dialogs = Dialogs();
    std::lock_guard<std::mutex> guard(dialogs.lock);
    if (m_ended)
        end();
    else
        m_end = std::move(end);
}

OnBoxStarted::OnBoxStarted(std::function<void()> started) : m_started(std::move(started)), m_previous(t_onBoxStarted)
{
    t_onBoxStarted = this;
}

OnBoxStarted::~OnBoxStarted()
{
    t_onBoxStarted = m_previous;
}

void OnBoxStarted::Started()
{
    if (t_onBoxStarted != nullptr && t_onBoxStarted->m_started) {
        const std::function<void()> started = std::move(t_onBoxStarted->m_started);
        t_onBoxStarted->m_started = nullptr;
        started();
    }
}

void ShowAlert(AlertLevel level, std::string_view header, std::string_view message)
{
    g_backend.Get<RealBackend, RecordingBackend>().ShowAlert(level, std::string(header), std::string(message));
}

void ShowAlert(AlertLevel level, CFStringRef header, CFStringRef message)
{
    std::string headerText;
    std::string messageText;
    if (ToStringUtf8(header, headerText) && ToStringUtf8(message, messageText))
        ShowAlert(level, std::string_view(headerText), std::string_view(messageText));
}

int RunDialog(std::string_view messageText, std::string_view informativeText, std::string_view defaultButton,
              std::optional<std::string_view> alternateButton)
{
    std::optional<std::string> alternate;
    if (alternateButton)
        alternate.emplace(*alternateButton);
    return g_backend.Get<RealBackend, RecordingBackend>().RunDialog(
        std::string(messageText), std::string(informativeText), std::string(defaultButton), alternate);
}

} // namespace platform::alerts
