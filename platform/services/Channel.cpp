#include "platform/services/Channel.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/localsocket/LocalConnect.h"
#include "platform/services/RequestLine.h"
#include "platform/services/SocketIo.h"
#include "platform/spawn/Spawn.h"

#ifndef OD_OPTIONS_APP_DEFAULT
#define OD_OPTIONS_APP_DEFAULT "/usr/local/bin/OlvaneOption"
#endif

namespace platform::services {

namespace {

using detail::CFd;
using detail::Clock;

constexpr auto kRetryPause = std::chrono::milliseconds(50);

enum class Connect { kOk, kAbsent, kFailed };

// A full queue is tried again until deadline, and fails then with EAGAIN.
Connect ConnectTo(const std::string& path, CFd* out, std::string* why, Clock::time_point deadline)
{
    sockaddr_un address;
    if (!detail::UnixAddress(path, &address)) {
        *why = "the socket path does not fit: " + path;
        return Connect::kFailed;
    }
    CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return Connect::kFailed;
    }
    // A listener that never accepts must not hold us past the deadline.
    if (localsocket::ConnectUntil(fd.Get(), address, deadline) != 0) {
        const int error = errno;
        *why = "connect " + path + ": " + std::strerror(error);
        return error == ENOENT || error == ECONNREFUSED ? Connect::kAbsent : Connect::kFailed;
    }
    if (!PeerIsUs(fd.Get())) {
        *why = path + " is served by another user";
        return Connect::kFailed;
    }
    out->Reset(fd.Release());
    return Connect::kOk;
}

// Starts the app in a session of its own, as a program that outlives its caller: its standard
// input, output and error are /dev/null, and it keeps none of our descriptors, so a reader of our
// output (a shell's $(...)) sees its end when we end; it runs in the home folder, not holding ours
// (a mounted drive) busy. A thread of ours reaps it when it ends.
bool StartOptionsApp(std::string* why)
{
    const std::string program = OptionsAppPath();
    spawn::Options options;
    options.newSession = true;
    options.searchPath = false;
    const spawn::Child child = spawn::Start({program}, options);
    if (child.pid <= 0) {
        *why = "cannot start " + program + ": " + std::strerror(child.error);
        return false;
    }
    const pid_t pid = child.pid;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace

std::string SocketPath()
{
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0')
        return std::string();
    return std::string("/tmp/.") + found->pw_name + ".odoptions";
}

bool PeerIsUs(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::getuid();
}

std::string OptionsAppPath()
{
    const char* overridden = std::getenv("OD_OPTIONS_APP");
    return overridden != nullptr && overridden[0] != '\0' ? overridden : OD_OPTIONS_APP_DEFAULT;
}

namespace {

// Connects to the app's socket, starting the app or waiting for its server as start says (see
// SendRequest); false with the reason when nothing serves it.
bool Reach(StartApp start, CFd* fd, std::string* why, const std::function<bool()>& endWait,
           Clock::time_point startDeadline)
{
    const std::string path = SocketPath();
    if (path.empty()) {
        *why = "the user has no login name";
        return false;
    }
    // Every connect of the request, a wait for room in a busy app's queue included, ends by the
    // start deadline; a full queue at the first connect is waited for as at any local connect.
    Connect state = ConnectTo(path, fd, why, std::min(startDeadline, localsocket::ConnectDeadline()));
    if (state == Connect::kAbsent && start != StartApp::kNo) {
        if (start == StartApp::kWhenAbsent && !StartOptionsApp(why))
            return false;
        while (state == Connect::kAbsent) {
            if (endWait && endWait()) {
                *why = "the wait for " + path + " was ended";
                return false;
            }
            if (Clock::now() >= startDeadline) {
                *why = start == StartApp::kWhenAbsent ? OptionsAppPath() + " did not serve " + path + " in time"
                                                      : "the running app did not serve in time (" + *why + ")";
                return false;
            }
            std::this_thread::sleep_for(kRetryPause);
            state = ConnectTo(path, fd, why, startDeadline);
        }
    }
    return state == Connect::kOk;
}

// One send of the request over a new connection, and the answer's line.
bool SendOnce(const std::string& request, StartApp start, const std::function<bool()>& endWait,
              Clock::time_point startDeadline, std::string* line, std::string* why)
{
    CFd fd;
    if (!Reach(start, &fd, why, endWait, startDeadline))
        return false;
    if (!detail::WriteAll(fd.Get(), request)) {
        *why = std::string("send: ") + std::strerror(errno);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(detail::Waits().answerMs.load());
    switch (detail::ReadLine(fd.Get(), deadline, line)) {
    case detail::ReadResult::kLine:
        return true;
    case detail::ReadResult::kTimedOut:
        *why = "no answer in time";
        return false;
    default:
        *why = "the connection ended without an answer";
        return false;
    }
}

} // namespace

bool SendRequest(const std::vector<std::string>& fields, std::vector<std::string>* answer, StartApp start,
                 std::string* why, const std::function<bool()>& endWait)
{
    const std::string request = BuildLine(fields);
    if (fields.empty() || request.size() > kMaxLineBytes) {
        *why = fields.empty() ? "empty request" : "request too long";
        return false;
    }
    // One start deadline for every connect of the request, its sends again included.
    const auto startDeadline = Clock::now() + std::chrono::milliseconds(detail::Waits().startMs.load());
    const std::vector<std::string> quitting = {"error", kQuittingRefusal};
    // A quitting app refused it before doing anything of it and shut its listener first: the
    // request goes again to the next app, within the same start deadline. Where none takes it,
    // the refusal is the answer.
    for (bool refused = false;; refused = true) {
        if (refused)
            std::this_thread::sleep_for(kRetryPause);
        std::string line;
        if (!SendOnce(request, start, endWait, startDeadline, &line, why) || !ParseLine(line, answer, why)) {
            if (refused)
                *answer = quitting;
            return refused;
        }
        if (*answer != quitting || Clock::now() >= startDeadline)
            return true;
    }
}

bool WaitForServer(std::string* why, const std::function<bool()>& endWait)
{
    CFd fd;
    return Reach(StartApp::kWaitForServer, &fd, why, endWait,
                 Clock::now() + std::chrono::milliseconds(detail::Waits().startMs.load()));
}

bool PerformService(const std::string& name, const std::string& string)
{
    std::vector<std::string> answer;
    std::string why;
    return SendRequest({"service", name, string}, &answer, StartApp::kWhenAbsent, &why) &&
           answer == std::vector<std::string>{"ok"};
}

void SetWaitsForTests(const SWaitsForTests& waits)
{
    detail::SWaits& now = detail::Waits();
    now.startMs = waits.startMs > 0 ? waits.startMs : detail::kStartWaitMs;
    now.answerMs = waits.answerMs > 0 ? waits.answerMs : detail::kAnswerWaitMs;
    now.requestMs = waits.requestMs > 0 ? waits.requestMs : detail::kRequestWaitMs;
}

} // namespace platform::services
