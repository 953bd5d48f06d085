#pragma once
// A listener that ends without removing its socket file leaves it behind, and the next listener
// at that path must remove it before it can bind. Such a file is stale only when a connect to it
// is refused: nobody listens. One that a connect reaches, or whose listener's queue is full,
// belongs to a listener that runs, and stays.

#include <string>

namespace platform::localsocket {

// What lies at the path of a local stream socket.
enum class ESocketAtPath {
    kNothing, // no file at the path
    kStale,   // a socket of our own user on which nobody listens
    kLive,    // a socket of our own user that a listener serves
    kNotOurs, // anything else: not a socket, or another user's
    kFailed,  // it cannot be told; errno says why
};

// Looks at the path and changes nothing. The connect that tells a live listener from a stale
// file never waits for room in a full queue.
ESocketAtPath SocketAtPath(const std::string& path);

// SocketAtPath, and a stale socket is removed then; kFailed (errno set) when it cannot be. The
// removal goes by name: callers that may start at once keep their starts apart (the options
// app's single-instance lock), or one could remove the socket another bound just before.
ESocketAtPath RemoveStaleSocket(const std::string& path);

} // namespace platform::localsocket
