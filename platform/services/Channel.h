#pragma once
// Stand-in for NSPerformService and the sending side of the options app's request channel: a
// stream Unix socket at "/tmp/." + login + ".odoptions", served by the running options app.
// When no app serves it, the sender starts the app by argument vector and waits for the socket.

#include <functional>
#include <string>
#include <vector>

namespace platform::services {

// The service the window binder performs.
inline constexpr char kDriveOptionsService[] = "Olvane Drive Options";

// The reason of the `error` answer of a request that a stopping server refused: nothing of it
// was done, and the next server may be asked.
inline constexpr char kQuittingRefusal[] = "the app is quitting; the request was not run";

// "/tmp/." + the login name of the real user + ".odoptions"; empty when the user has no name.
std::string SocketPath();

// True when the peer of a connected Unix socket runs with our real user id.
bool PeerIsUs(int fd);

// The options app's program: OD_OPTIONS_APP from the environment, else the build setting.
std::string OptionsAppPath();

// kWaitForServer: the app runs (it holds its lock) but may not serve yet, so a missing or dead
// socket is tried again, as after a start, without starting another app.
enum class StartApp { kNo, kWhenAbsent, kWaitForServer };

// Sends one request (its fields, the verb first) and reads the answer's fields. With
// StartApp::kWhenAbsent, a missing or dead socket starts the options app and the request goes
// out once its socket accepts (within 10 s); kWaitForServer waits the same way. While it waits,
// endWait (when given) is asked after each try that found no server: true ends the wait, and
// the request is not sent. A full queue at the socket is tried again for a while (see
// platform/localsocket), never past the 10 s of a start, and starts no app. An app that refuses
// the request as it quits (kQuittingRefusal: nothing of it was done) is passed over: the request
// goes again, as at the first send, to the app that serves next, within the same 10 s; the
// refusal is the answer when none does. False, with the reason, when nothing answered.
bool SendRequest(const std::vector<std::string>& fields, std::vector<std::string>* answer, StartApp start,
                 std::string* why, const std::function<bool()>& endWait = {});

// Waits as SendRequest with StartApp::kWaitForServer does until the running app serves, and
// sends nothing; false, with the reason, when it did not serve in time or endWait ended the wait.
bool WaitForServer(std::string* why, const std::function<bool()>& endWait = {});

// `service <name> <string>`: true only when the options app answered "ok".
bool PerformService(const std::string& name, const std::string& string);

// Test-only: the channel's waits in milliseconds; a field left at 0 has its usual value.
struct SWaitsForTests {
    int startMs = 0;   // for a started app's socket, or the running app's (10000)
    int answerMs = 0;  // for the answer to a request sent (60000)
    int requestMs = 0; // the server's, for a client's line (5000)
};
// Sets all three: SetWaitsForTests({}) puts the usual ones back.
void SetWaitsForTests(const SWaitsForTests& waits);

} // namespace platform::services
