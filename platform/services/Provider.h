#pragma once
// Stand-in for setServicesProvider: and NSUpdateDynamicServices: the serving side of the options
// app's request channel (see Channel.h). One thread accepts connections at SocketPath(), checks
// that each peer is our own user, reads the one request line of every open connection at once
// and answers each with one line. Requests are handled one at a time, in the order their lines
// came in, through the dispatcher when one is set; a request whose sender has gone by its turn
// is not run at all. A stop answers every request that reached it (see StopRequestServer).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::services {

// Connections read or waiting for their turn at once; further ones wait to be accepted.
inline constexpr std::size_t kMaxConnections = 64;

// Answers a request: its fields after the verb in, the answer's fields out.
using RequestHandler = std::function<std::vector<std::string>(const std::vector<std::string>& args)>;
// Handles the string of a service request or the path of an open-file request.
using StringHandler = std::function<bool(const std::string& text)>;

// Where handlers run: the dispatcher is given each request's work and must run it once (the
// options app posts it to its main queue). Without one, handlers run on the serving thread.
void SetRequestDispatcher(std::function<void(std::function<void()>)> dispatcher);

// The handler of a verb ("script" and "property" come this way); replaces an earlier one.
void RegisterRequestHandler(const std::string& verb, RequestHandler handler);

// `service <name> <string>` answers "ok" when the handler of that name answers true, else
// "fail". Starts serving when it is not yet; false, with the reason, when the socket cannot be
// served (another user's file or a non-socket at the path, or no login name).
bool RegisterServicesProvider(const std::string& name, StringHandler handler, std::string* why = nullptr);

// `open-file <path>` answers "ok" or "fail" by the handler's answer.
void RegisterOpenFileHandler(StringHandler handler);

// For a handler: runs the task once the handler's answer is on its way to the sender (a modal
// alert after a service request keeps no sender waiting). Outside a handler it runs at once.
void RunAfterAnswer(std::function<void()> task);

// Told of each request that is not run because its sender has gone: the sender closed its
// connection before the request's turn came, so no answer could reach it (one that only shut
// its writing side still has its request run and answered). Gets the request's verb, on the
// serving thread; null for none.
void SetGivenUpListener(std::function<void(const std::string& verb)> listener);

// Starts serving (also done by RegisterServicesProvider); true when it serves already.
bool StartRequestServer(std::string* why);
// Stops serving: from its start a connect is refused, so that a later request goes to the next
// server. Each request that reached the server still gets one answer: the one whose handler
// has begun is answered when it ends (by the work itself when that is after the stop), every
// other one is refused with kQuittingRefusal before anything of it is done, and its work never
// runs the handler. Waits for no handler; a sender still sending its line is waited for up to
// the server's wait for a line. Then removes our socket file and forgets every handler, the
// dispatcher and the listener.
void StopRequestServer();

// From any thread, as the app begins to quit (before its quit reaches the thread that stops the
// server): from now on a connect is refused, so that a later request or launch goes to the next
// server. The server serves on what reached it before, and a stop ends it as above; a server
// started before that stop refuses every connect from its start.
void ShutRequestListener();

// Test-only: runs on the serving thread at a stop, once no connect can reach the server any
// more and before any request in flight is answered; null for none. Kept across stops.
void SetStopHoldForTests(std::function<void()> hold);

} // namespace platform::services
