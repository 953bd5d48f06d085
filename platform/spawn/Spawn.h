#pragma once

// Starting helper programs by argument vector (never through a shell) and waiting for them,
// for the platform layers whose real backends are programs (opener, dialogs, privileges).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::spawn {

// The status Run answers when the program could not be started.
inline constexpr int kNotStarted = 127;

struct Child {
    pid_t pid = -1;    // -1: not started
    int outputFd = -1; // read end of the child's standard output when asked for, else -1
    int error = 0;     // not started: why, an errno value
};

// How a program is started; the defaults suit a helper of a platform layer.
struct Options {
    bool captureOutput = false;    // standard output to a pipe whose read end the caller owns and closes
    bool inputFromDevNull = false; // standard input from /dev/null instead of ours
    bool newSession = false;       // in a session of its own (setsid), to outlive us: see Start
    bool searchPath = true;        // a name without "/" is looked up on PATH (FindOnPath)
    // Started in this folder, from which a relative program name ("./viewer") and PATH's relative
    // and empty entries are read; it starts nothing (the folder's errno) where the folder cannot
    // be entered. Empty: in ours, or for a program in a session of its own in the home folder,
    // its names still read from ours (see Start).
    std::string workingFolder;
};

// Starts argv[0] with the argument vector. The program gets our standard input, output and
// error (or what the options put there) and no other descriptor of this process, every signal
// at its default action and none blocked. A program in a session of its own is one that outlives
// its caller: it keeps none of our descriptors, so its standard input, output (unless captured)
// and error are /dev/null, and a reader of our pipes sees their end when we end; nor does it keep
// our folder (a mount it would hold busy): without a working folder it starts, as the desktop
// starts applications, in the home folder (HOME when it is an absolute path, else the user's
// entry in the password database), or in the root folder where that cannot be entered.
//
// A program's names are read from one folder, whatever folder it starts in: the working folder
// asked for, else ours, where its caller named them (the folder GIO searches from: an entry's
// Path=, else its caller's). A program named by a relative path is found from there; so is a name
// looked up on PATH (FindOnPath), before the start; one found nowhere starts nothing (ENOENT).
// The program gets our environment with PATH's relative and empty entries made absolute from
// that folder, so that a program it starts by name in turn (a wrapper's "env viewer", a
// terminal's command) is the one that PATH names from there too. An entry read from a folder
// that cannot be told (ours, deleted) is left out of the search and of the program's PATH; one
// whose name holds a ":", the separator, is searched but left out of the program's PATH. Where
// no entry is left for it, the program gets no PATH, and its own searches are the C library's in
// its default folders. Our environment is passed on as it is where the program's PATH is ours
// (every entry absolute). Without PATH, the program gets none either, and a name is the C
// library's to find in its default folders.
//
// A pid is answered only for a program whose exec succeeded: posix_spawn reports a failed exec.
// An argument holding a NUL starts nothing (EINVAL), nor does a start whose descriptors or folder
// could not be arranged (the errno of that, ENOMEM).
Child Start(const std::vector<std::string>& argv, const Options& options);
// With captureOutput the child's standard output goes to a pipe whose read end the caller owns
// and closes; argv[0] is looked up on PATH.
Child Start(const std::vector<std::string>& argv, bool captureOutput = false);

// The program that Start runs for a name looked up on PATH (one without "/") with the working
// folder given (empty: none): the first regular file of that name with execute permission in
// PATH's folders, taken in turn as GLib's g_find_program_in_path takes them (not execvp: an entry
// it cannot look in is passed over), a relative or empty entry read from that folder, else from
// ours, as an absolute path. None where there is none, nor on an entry read from a folder that
// cannot be told (see Start).
// Without PATH, the program's path in the C library's default path ("/bin:/usr/bin", absolute
// folders only), where its search in the child finds it; never in our folder as GLib's default
// would find it.
std::optional<std::string> FindOnPath(const std::string& name, const std::string& workingFolder = std::string());

// What Wait answers for a started child whose status is lost. Where the host ignores SIGCHLD or
// sets SA_NOCLDWAIT (a library cannot change that for the host), the kernel reaps the child
// itself when it ends and keeps its status for nobody: waitpid, and waitid of a pidfd too, fail
// with ECHILD. A host's own handler may reap it first as well. The program did start: a caller
// that asks whether it opened takes this as opened, one that needs its answer as no answer.
inline constexpr int kStatusUnknown = -2;

// Waits for the child (only that one) and answers its exit status, 128 + the signal number for
// a child ended by a signal, kNotStarted for a child that was never started, kStatusUnknown for
// one that ended (or had been reaped) with its status lost.
int Wait(pid_t pid);

// What WaitAtMost answers for a child that still runs at its limit.
inline constexpr int kStillRunning = -1;

// Waits for the child at most `limit` and answers its status as Wait does. A child that still
// runs then is left to a thread of ours that reaps it when it ends (no zombie stays), and
// kStillRunning is answered; nothing else may wait for that child.
int WaitAtMost(pid_t pid, std::chrono::milliseconds limit);

// Start and Wait.
int Run(const std::vector<std::string>& argv);

// Puts SIGCHLD back to its default action. A parent that ignores it leaves it ignored across
// exec, and then the system reaps our children itself: every wait for one fails with ECHILD and
// its status is lost. A program that waits for its children calls this first thing in main.
void RestoreChildSignal();

} // namespace platform::spawn
