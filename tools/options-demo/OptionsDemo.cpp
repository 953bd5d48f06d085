// options-demo: inside a private /tmp, serves a fixture drive from the agent stand-in, starts
// OlvaneOption, asks it over its request channel for the file info window of a file on the
// drive, prints the window's model dump (and shows the real window when a display is present),
// closes it through the stand-in's close request and quits the app.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmp.h"
#include "opl/system/log/Log.h"
#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"
#include "tools/agent-standin/AgentStandin.h"

OPL_LOG_MODULE_NAME("OptionsDemo")
OPL_LOG_AUTOREGISTER

namespace {

// Every file of the demo lives under this folder; main enters the private /tmp before creating any
// of it.
constexpr char kDir[] = "/tmp/options-demo";
// One deadline shared by every wait: the request channel, the record polls and the app's exit, 30
// seconds each.
constexpr int kWaitMs = 30000;

// Prints the reason to stderr and returns 1, so main can return it as its exit status in one
// statement.
int Fail(const std::string& what)
{
    std::fprintf(stderr, "options-demo: %s\n", what.c_str());
    return 1;
}

// A missing or unreadable file gives an empty string, so WaitFor keeps polling until the file
// appears.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A recorded field back in its own form (\\, \t and \n written out).
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash as the last character has nothing after it and is copied as is; any other
        // escaped character is kept literally, so "a\tb" written out becomes a, tab, b.
        if (field[i] == '\\' && i + 1 < field.size()) {
            const char next = field[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The first recorded dump of the window shown (its head line says "visible=1"), as recorded.
std::string ShownDump(const std::string& lines)
{
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        // Only lines starting with the "window" tag and a tab hold dumps.
        if (line.rfind("window\t", 0) != 0) {
            continue;
        }
        // 7 is the length of "window\t".
        const std::string dump = line.substr(7);
        // The flag is searched only in the head line, the text before the first written-out
        // newline; the surrounding spaces keep e.g. "visible=10" from matching.
        if (dump.substr(0, dump.find("\\n")).find(" visible=1 ") != std::string::npos) {
            return dump;
        }
    }
    // Empty when no line qualifies; the caller prints it only after WaitFor saw the flag.
    return std::string();
}

// Rereads the whole file every 50 ms until it contains text; false once kWaitMs have passed
// without a match.
bool WaitFor(const std::string& path, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

int main()
{
    std::string why;
    if (!bsupport::testkit::EnterPrivateTmp(&why)) {
        return Fail("no private /tmp: " + why);
    }
    const std::string mount = std::string(kDir) + "/team";
    const std::string file = mount + "/report.doc";
    const std::string record = std::string(kDir) + "/record";
    std::filesystem::create_directories(mount);
    std::filesystem::create_directories(std::string(kDir) + "/home");
    // Gives the file a fixed size of 1536 bytes.
    std::ofstream(file) << std::string(1536, 'x');

    agentstandin::CStandinOptions options;
    // The paths are spliced into the JSON raw, so mount and file must contain no quote or
    // backslash.
    options.scenarioText = R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + mount +
                           R"("}], "nodes": {")" + file +
                           R"(": {"Flag13": true, "Versioned": true, "LockOwner": "bob"}}})";
    options.logTarget = std::string(kDir) + "/calls.log";
    std::unique_ptr<agentstandin::CAgentStandin> standin;
    // Start runs only when Create succeeded, so standin is set whenever it is called.
    if (agentstandin::CAgentStandin::Create(options, &standin).Failed() || standin->Start().Failed()) {
        return Fail("the agent stand-in does not start");
    }
    std::printf("agent stand-in serves the drive https://files.example/team at %s\n", mount.c_str());

    const char* display = std::getenv("DISPLAY");
    // An unset or empty DISPLAY means no pause for a real window.
    const bool real = display != nullptr && display[0] != '\0';
    // The app's settings and logs stay in the demo's folder; the X authority stays the user's.
    std::vector<std::string> environment = {"HOME=" + std::string(kDir) + "/home", "OD_PLATFORM_RECORD=" + record};
    const char* home = std::getenv("HOME");
    // Taken from this process's HOME, since the app's HOME is redirected to the demo folder and
    // would lose the user's authority file.
    if (std::getenv("XAUTHORITY") == nullptr && home != nullptr) {
        environment.push_back(std::string("XAUTHORITY=") + home + "/.Xauthority");
    }
    bsupport::testkit::CChildProcess app;
    if (!app.Start({OPTIONS_DEMO_APP_PATH}, &why, {false, false, environment})) {
        return Fail(why);
    }
    std::vector<std::string> answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // StartApp::kNo means this only succeeds once the launched app answers on its own; the answer
    // itself is ignored.
    while (!platform::services::SendRequest({"property", "isClientRunning"}, &answer, platform::services::StartApp::kNo,
                                            &why)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return Fail("OlvaneOption does not serve its request channel: " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("OlvaneOption serves %s\n", platform::services::SocketPath().c_str());

    const std::string request = platform::services::FileServiceString(file);
    std::printf("\n>>> service \"%s\" %s\n", platform::services::kDriveOptionsService, request.c_str());
    const bool shown = platform::services::PerformService(platform::services::kDriveOptionsService, request);
    std::printf("<<< %s\n", shown ? "ok" : "fail");
    if (!shown) {
        return Fail("the window was not opened");
    }
    // The layout passes before the show record the window too, still hidden.
    if (WaitFor(record, " visible=1 ")) {
        // If the flag never appears within kWaitMs, the dump is skipped and the demo goes on to
        // close the window.
        std::printf("\nthe file info window, as the model's dump\n%s\n", Unescape(ShownDump(ReadFile(record))).c_str());
    }
    if (real) {
        std::printf("the window is also shown on the display %s for 3 seconds\n", display);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    std::printf("\nthe agent asks the app to close the window (closeDialogRequest)\n");
    // Fails when the app registered no close listener with the standin; success is confirmed only
    // by the closed line in the record.
    if (standin->CallCloseListener().Failed()) {
        return Fail("the app registered no close listener");
    }
    if (!WaitFor(record, "window\tclosed\n")) {
        return Fail("the window did not close");
    }
    std::printf("the window is closed\n");

    ::kill(app.Pid(), SIGTERM);
    int status = -1;
    if (!app.Wait(kWaitMs, &status)) {
        return Fail("OlvaneOption does not quit");
    }
    // A death by signal, such as an unhandled SIGTERM, prints -1 instead of an exit code.
    std::printf("OlvaneOption quit with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    standin->Stop();
    // The calls log is printed last, after the standin has stopped.
    std::printf("\nagent calls:\n%s", ReadFile(options.logTarget).c_str());
    return 0;
}
