/*
 * Tests the alerts layer through its public calls: the recording backend's lines and scripted
 * answers, the zenity argument vectors the real backend builds (checked with a stub program), the
 * one-line fallback on standard error, a host that ignores SIGCHLD, EndDialogs ending a box open
 * on another thread, and OnBoxStarted. Each test installs its backend for its own scope and clears
 * both display variables itself. EndDialogs marks the whole process, so a test that calls it must
 * call ShowDialogsAgainForTests before it ends, or boxes in later tests would never be shown.
 */
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "opl/testing/Wait.h"
#include "platform/alerts/Alerts.h"
#include "platform/testing/StubProgram.h"

namespace {

namespace al = platform::alerts;
using platform::testsupport::StubProgram;

// Declared after its backend, so it is destroyed first and SetBackend(nullptr) returns to the
// default choice before the backend goes away.
struct Installed {
    explicit Installed(al::Backend& backend) { al::SetBackend(&backend); }
    ~Installed() { al::SetBackend(nullptr); }
};

// Sets or clears DISPLAY for one test.
struct Display {
    // Both variables are cleared because DisplayPresent accepts either one; a null value leaves
    // the test with no display at all.
    explicit Display(const char* value)
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        if (value != nullptr)
            ::setenv("DISPLAY", value, 1);
    }
    // Puts back each variable's saved value, or unsets it again if it had none.
    ~Display()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The caller owns the returned string and must CFRelease it.
CFStringRef Cf(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

TEST(Alerts, RecordingBackendWritesAlertsAndDialogsAndAnswersTheScript)
{
    platform::record::Recorder recorder;
    // Answers are taken in order: the first dialog gets 0, the second 1, and the third finds none
    // left, so NextAnswerOr gives its default of 1.
    recorder.AddAnswers("dialog 0\ndialog 1\n");
    al::RecordingBackend backend(recorder);
    Installed installed(backend);

    al::ShowAlert(al::AlertLevel::Note, "Error opening sharemark", "100% done\t%s");
    CFStringRef header = Cf("Critical error");
    // A null message converts to an empty text, so the recorded line ends in an empty field.
    al::ShowAlert(al::AlertLevel::Stop, header, nullptr);
    CFRelease(header);
    EXPECT_EQ(al::RunDialog("Caption", "Text\nmore", "Yes", std::string_view("No")), 0);
    EXPECT_EQ(al::RunDialog("Caption", "Text", "Yes", std::string_view("No")), 1);
    EXPECT_EQ(al::RunDialog("Title", "Message", "OK", std::nullopt), 1); // no answer left: default

    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{
                                    "alert\tnote\tError opening sharemark\t100% done\\t%s",
                                    "alert\tstop\tCritical error\t",
                                    "dialog\tCaption\tText\\nmore\tYes\tNo",
                                    "dialog\tCaption\tText\tYes\tNo",
                                    "dialog\tTitle\tMessage\tOK\t",
                                }));
}

TEST(Alerts, UnconvertibleStringShowsNothing)
{
    platform::record::Recorder recorder;
    al::RecordingBackend backend(recorder);
    Installed installed(backend);
    const UniChar lone[] = {0xD800};
    // A string made of this one code unit cannot be converted to UTF-8, so ToStringUtf8 fails and
    // the backend is never called.
    CFStringRef bad = CFStringCreateWithCharacters(kCFAllocatorDefault, lone, 1);
    al::ShowAlert(al::AlertLevel::Stop, bad, bad);
    CFRelease(bad);
    EXPECT_TRUE(recorder.Lines().empty());
}

TEST(Alerts, RealBackendRunsZenityWithLiteralTexts)
{
    Display display(":77");
    al::RealBackend backend;
    Installed installed(backend);
    {
        // Arguments lists each argument after the program name in brackets; the markup and
        // "--help" stay literal because of --no-markup and because they travel inside single
        // argument-vector entries.
        StubProgram zenity("zenity", 0);
        al::ShowAlert(al::AlertLevel::Stop, "Critical <b>error</b>", "--help %s");
        EXPECT_EQ(zenity.Arguments(), "[--error]\n[--no-markup]\n[--title=Critical <b>error</b>]\n"
                                      "[--text=Critical <b>error</b>\n\n--help %s]\n");
        // With an empty message, BoxText returns the header alone.
        al::ShowAlert(al::AlertLevel::Note, "Error", "");
        EXPECT_EQ(zenity.Arguments(), "[--info]\n[--no-markup]\n[--title=Error]\n[--text=Error]\n");
    }
    // zenity's status picks the button: 0 the default one, 1 the alternate one.
    for (const auto& [status, answer] : {std::pair{0, 1}, std::pair{1, 0}}) {
        // Status 0 is the default button (answer 1) and status 1 the alternate one (answer 0).
        StubProgram zenity("zenity", status);
        EXPECT_EQ(al::RunDialog("Lock", "Lock the file?", "Yes", std::string_view("No")), answer);
        EXPECT_EQ(zenity.Arguments(), "[--question]\n[--no-markup]\n[--ok-label=Yes]\n[--cancel-label=No]\n"
                                      "[--title=Lock]\n[--text=Lock\n\nLock the file?]\n");
    }
    StubProgram zenity("zenity", 1);
    // Without an alternate button, status 1 (closed) still answers 1.
    EXPECT_EQ(al::RunDialog("Info", "Done", "OK", std::nullopt), 1);
    EXPECT_EQ(zenity.Arguments(), "[--info]\n[--no-markup]\n[--ok-label=OK]\n[--title=Info]\n[--text=Info\n\nDone]\n");
}

TEST(Alerts, WithoutDisplayOrZenityOneLineGoesToStandardError)
{
    // This program cannot be started, so with or without a display both calls fall back to
    // standard error, and the dialog answers 1 even though it has an alternate button.
    al::RealBackend backend("no-such-zenity-for-this-test");
    Installed installed(backend);
    for (const char* display : {static_cast<const char*>(nullptr), ":77"}) {
        Display set(display);
        testing::internal::CaptureStderr();
        al::ShowAlert(al::AlertLevel::Note, "Error", "two\nlines");
        EXPECT_EQ(al::RunDialog("Q", "Sure?", "Yes", std::string_view("No")), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "alert note: Error: two\\nlines\ndialog: Q: Sure?\n");
    }
}

// Shows an alert and two dialogs with zenity's status lost to SIGCHLD ignored, prints what went
// to standard error and the dialogs' answers, and ends this process.
[[noreturn]] void ShowWithChildSignalIgnored()
{
    ::signal(SIGCHLD, SIG_IGN);
    Display display(":77");
    al::RealBackend backend;
    Installed installed(backend);
    // The stub exits 0, but with SIGCHLD ignored spawn::Wait reports kStatusUnknown. The alert
    // therefore writes nothing, the question answers 0 as if closed, and the info dialog answers
    // 1.
    StubProgram zenity("zenity", 0);
    testing::internal::CaptureStderr();
    al::ShowAlert(al::AlertLevel::Note, "Error", "shown");
    const int question = al::RunDialog("Lock", "Lock the file?", "Yes", std::string_view("No"));
    const int info = al::RunDialog("Info", "Done", "OK", std::nullopt);
    const std::string written = testing::internal::GetCapturedStderr();
    std::fprintf(stderr, "written [%s] question %d info %d\n", written.c_str(), question, info);
    std::exit(0);
}

// A host that ignores SIGCHLD takes zenity's status: the box was shown, so the alert is not told
// once more on standard error, and a dialog whose button is lost answers as closed.
TEST(Alerts, ABoxWhoseStatusTheHostTakesWasShownAndAnswersAsClosed)
{
    // The child process runs the function and exits; its standard error must match the pattern.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ShowWithChildSignalIgnored(), testing::ExitedWithCode(0), "written \\[\\] question 0 info 1");
}

// A box open on another thread is answered as closed once the dialogs are ended, and later
// ones answer so without being shown.
TEST(Alerts, EndedDialogsAnswerAsClosed)
{
    Display display(":77");
    al::RealBackend backend;
    Installed installed(backend);
    {
        // Its user never answers; a box still open at the end of the sleep answers its default.
        StubProgram zenity("zenity", 0, "exec sleep 60");
        // Runs on another thread, because RunDialog blocks until the box ends.
        auto answer = std::async(std::launch::async, [] {
            return al::RunDialog("Lock", "Lock the file?", "Yes", std::string_view("No"));
        });
        // Waiting for the stub's arguments makes sure the box is open, so EndDialogs kills a
        // running process through its descriptor rather than ending a box before it starts.
        ASSERT_TRUE(opl::testing::WaitUntil(
            [&] {
                return !zenity.Arguments().empty();
            },
            std::chrono::seconds(60)));
        al::EndDialogs();
        // Ended, RunZenity resets the status, and a dialog with an alternate button answers 0.
        EXPECT_EQ(answer.get(), 0) << "not ended: the default button";
    }
    StubProgram zenity("zenity", 0);
    // The ended flag stays set, so each new OpenDialog starts out ended and zenity is never run.
    EXPECT_EQ(al::RunDialog("Lock", "Lock the file?", "Yes", std::string_view("No")), 0);
    EXPECT_EQ(al::RunDialog("Info", "Done", "OK", std::nullopt), 1);
    al::ShowAlert(al::AlertLevel::Note, "Error", "");
    EXPECT_EQ(zenity.Arguments(), "") << "shown after the end";
    al::ShowDialogsAgainForTests();
    // Once the flag is reset, the stub's status 0 gives the default button.
    EXPECT_EQ(al::RunDialog("Lock", "Lock the file?", "Yes", std::string_view("No")), 1);
}

// A caller told when its alert is up learns it while the box waits for the user; a call that
// waits for nobody never tells it.
TEST(Alerts, TheStartOfABoxIsToldBeforeTheUsersAnswer)
{
    Display display(":77");
    al::RealBackend backend;
    Installed installed(backend);
    {
        // Its user never answers.
        StubProgram zenity("zenity", 0, "exec sleep 60");
        std::promise<void> up;
        std::future<void> started = up.get_future();
        // The notice is thread_local, so it must be made on the same thread that shows the alert.
        auto shown = std::async(std::launch::async, [&] {
            int runs = 0;
            const al::OnBoxStarted notice([&] {
                ++runs;
                up.set_value();
            });
            al::ShowAlert(al::AlertLevel::Note, "Error", "");
            return runs;
        });
        // The promise is fulfilled while the sleeping box still waits, which proves the notice
        // comes before any answer.
        EXPECT_EQ(std::future_status::ready, started.wait_for(std::chrono::seconds(60))) << "not before the answer";
        al::EndDialogs();
        // Exactly one run: Started moves the callback out, so it cannot run again.
        EXPECT_EQ(1, shown.get());
        al::ShowDialogsAgainForTests();
    }
    platform::record::Recorder recorder;
    al::RecordingBackend recording(recorder);
    Installed installedRecording(recording);
    bool told = false;
    const al::OnBoxStarted notice([&] {
        told = true;
    });
    // The recording backend waits for nobody and never calls Started.
    al::ShowAlert(al::AlertLevel::Note, "Error", "");
    EXPECT_FALSE(told);
}

} // namespace
