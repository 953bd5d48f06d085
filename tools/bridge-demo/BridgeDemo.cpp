// bridge-demo: starts the agent stand-in on the user's endpoint addresses inside a private
// /tmp, sends MountDriveExt, IsDriveBusy and UnmountDrive through OdNativeMessaging's framed
// standard input, prints each framed response as readable JSON and stops the stand-in.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser-support/testkit/AgentStandin.h"
#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmp.h"

namespace {

using bsupport::testkit::CAgentStandinProcess;
using bsupport::testkit::CChildProcess;
using nlohmann::json;

// This one bound in milliseconds is used for each answer frame, for reading the host's remaining
// output and for waiting on its exit.
constexpr int kAnswerTimeoutMs = 30000;
// The place of the auth value among the MountDriveExt params; never printed.
constexpr std::size_t kMountAuthIndex = 6;

// Reports the failure on stderr with the tool's prefix and returns exit status 1, so main can
// return it directly.
int Fail(const std::string& what)
{
    std::fprintf(stderr, "bridge-demo: %s\n", what.c_str());
    return 1;
}

// Builds a JSON-RPC 2.0 request whose method gets the BrowserSupport. prefix; params is moved into
// the object.
json Request(int id, const std::string& method, json params)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "BrowserSupport." + method}, {"params", std::move(params)}};
}

// Sends one request frame and returns the answer frame's JSON; prints both.
bool Exchange(CChildProcess& host, const json& request, json* answer)
{
    // Only the printed copy has the auth param masked; the unmasked request is what goes into the
    // frame.
    json shown = request;
    if (request["method"] == "BrowserSupport.MountDriveExt")
        shown["params"][kMountAuthIndex] = "***";
    std::printf("\n>>> request frame (%s)\n%s\n", request["method"].get<std::string>().c_str(), shown.dump(2).c_str());
    const std::string text = request.dump();
    // A failed write or a missing answer frame within the timeout ends the exchange with false
    // before anything is parsed.
    if (!host.WriteAll(bsupport::testkit::Frame(text)))
        return false;
    std::string reply;
    if (!bsupport::testkit::ReadFrame(host, &reply, kAnswerTimeoutMs))
        return false;
    *answer = json::parse(reply, nullptr, false);
    std::printf("<<< response frame, %zu bytes\n%s\n", reply.size(),
                answer->is_discarded() ? reply.c_str() : answer->dump(2).c_str());
    return !answer->is_discarded();
}

} // namespace

int main()
{
    std::string why;
    if (!bsupport::testkit::EnterPrivateTmp(&why))
        return Fail("cannot make a private /tmp for the agent's sockets: " + why);
    // mkdtemp replaces the XXXXXX in place, so folder then holds the created directory's name.
    char folder[] = "/tmp/bridge-demo-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return Fail("cannot make a work folder in /tmp");

    CAgentStandinProcess standin(BRIDGE_DEMO_STANDIN_PATH, folder);
    if (!standin.Start(R"({"driveVersion": 1400})", &why))
        return Fail("the agent stand-in did not start: " + why);
    std::printf("agent stand-in ready on %s and %s (in a private /tmp)\n",
                bsupport::testkit::UserEndpointAddress("odagent").c_str(),
                bsupport::testkit::UserEndpointAddress("odservice").c_str());

    CChildProcess host;
    if (!host.Start({BRIDGE_DEMO_HOST_PATH}, &why))
        return Fail("OdNativeMessaging did not start: " + why);
    std::printf("OdNativeMessaging started (pid %d)\n", static_cast<int>(host.Pid()));

    bool ok = true;
    json mounted;
    // Because of the short-circuit, once one exchange fails the later requests are not sent.
    ok = ok && Exchange(host,
                        Request(1, "MountDriveExt",
                                {"https://files.example/team", "/Users/demo", "/Volumes/team", "", "demo", "",
                                 "demo-auth-value", 0, "Medium", "DISCONNECTED"}),
                        &mounted);
    // The next requests use the connName and mountPath from the mount answer, falling back to team
    // and /Volumes/team when the answer lacks them.
    const json volume = ok ? mounted.value("result", json::object()) : json::object();
    const std::string connName = volume.value("connName", "team");
    const std::string mountPath = volume.value("mountPath", "/Volumes/team");
    json busy;
    ok = ok && Exchange(host, Request(2, "IsDriveBusy", {connName, mountPath}), &busy);
    json unmounted;
    ok = ok && Exchange(host, Request(3, "UnmountDrive", {connName, mountPath, false}), &unmounted);

    host.CloseInput();
    std::string rest;
    // Output after the last answer is collected, and the expected outcome requires it to be empty.
    host.ReadToEnd(&rest, kAnswerTimeoutMs);
    int status = -1;
    const bool ended = host.Wait(kAnswerTimeoutMs, &status);
    standin.Stop();

    std::printf("\nOdNativeMessaging ended with exit status %d at the end of its input\n",
                ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("what reached the agent stand-in:\n");
    for (const std::string& line : standin.LogLines())
        std::printf("  %s\n", line.c_str());

    if (!ok)
        return Fail("a request got no readable answer");
    // Success needs a result from the mount, a busy result equal to false, a null unmount result
    // and no extra host output.
    const bool expected = mounted.contains("result") && busy.value("result", json()) == false &&
                          unmounted.contains("result") && unmounted["result"].is_null() && rest.empty();
    std::printf("\n%s\n", expected ? "demo finished: mounted, not busy, unmounted"
                                   : "demo finished, but an answer was not the expected one");
    return expected ? 0 : 1;
}
