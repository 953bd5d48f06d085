#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform::spawn {

namespace {

// What the reaper of one child hands to its waiter; shared, as either may be done first.
struct SReaped {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;        // guarded by lock
    int status = kNotStarted; // guarded by lock
};

// True for a folder that we (and so the child) can enter.
bool CanEnter(const std::string& folder)
{
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) == 0;
}

// The folder a program in a session of its own starts in without one asked for: see Start.
std::string HomeFolder()
{
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
        home = variable;
    } else {
        std::string buffer(16384, '\0');
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    return !home.empty() && home.find('\0') == std::string::npos && CanEnter(home) ? home : "/";
}

// The path, absolute from our folder; none where our folder cannot be told (errno says why).
std::optional<std::string> FromOurFolder(const std::string& path)
{
    if (path.front() == '/')
        return path;
    char* ours = ::getcwd(nullptr, 0);
    if (ours == nullptr)
        return std::nullopt;
    std::string absolute = std::string(ours) + "/" + path;
    std::free(ours);
    return absolute;
}

// The folder from which a program's relative names are read: the one it is asked to start in,
// else ours. None where it cannot be told.
std::optional<std::string> SearchFolder(const std::string& workingFolder)
{
    if (!workingFolder.empty())
        return FromOurFolder(workingFolder);
    char* ours = ::getcwd(nullptr, 0);
    if (ours == nullptr)
        return std::nullopt;
    std::string folder = ours;
    std::free(ours);
    return folder;
}

// The folders of a PATH value (colon-separated; an empty entry is the current folder), each
// relative or empty one made absolute from the folder, so that they name the same folders from
// wherever they are read. An entry read from a folder that cannot be told is left out.
std::vector<std::string> AbsoluteFolders(std::string_view path, const std::optional<std::string>& from)
{
    std::vector<std::string> folders;
    for (std::size_t start = 0;;) {
        const std::size_t colon = std::min(path.find(':', start), path.size());
        const std::string_view entry = path.substr(start, colon - start);
        if (!entry.empty() && entry.front() == '/') {
            folders.emplace_back(entry);
        } else if (from) {
            std::string folder = *from;
            if (!entry.empty())
                folder.append(folder.back() == '/' ? "" : "/").append(entry);
            folders.push_back(std::move(folder));
        }
        if (colon == path.size())
            return folders;
        start = colon + 1;
    }
}

// The first regular file of the name with execute permission in the folders, taken in turn as
// GLib's g_find_program_in_path takes them, by which GIO checks an entry's program. It is not
// execvp's search: a candidate that cannot be looked at (a loop of links, a name too long) is
// passed over where execvp would stop, and the search stops at the file found, whether or not
// its exec then succeeds, where execvp would try the next folder after some failures (EACCES).
std::optional<std::string> FindIn(const std::vector<std::string>& folders, const std::string& name)
{
    for (const std::string& folder : folders) {
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
            return candidate;
    }
    return std::nullopt;
}

// The C library's default search path for a program started without PATH ("/bin:/usr/bin").
std::string DefaultPath()
{
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    if (size == 0 || ::confstr(_CS_PATH, path.data(), size) != size)
        return "/bin:/usr/bin";
    path.resize(size - 1);
    return path;
}

bool IsProgramName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

std::optional<std::string> FindOnPath(const std::string& name, const std::string& workingFolder)
{
    if (!IsProgramName(name) || workingFolder.find('\0') != std::string::npos)
        return std::nullopt;
    // Without PATH, the C library's default path, which its search in the child reads (only
    // absolute folders: the folder the program starts in cannot change what it finds, where
    // GLib's default would also search our own folder).
    const char* path = ::getenv("PATH");
    if (path == nullptr)
        return FindIn(AbsoluteFolders(DefaultPath(), std::nullopt), name);
    return FindIn(AbsoluteFolders(path, SearchFolder(workingFolder)), name);
}

Child Start(const std::vector<std::string>& argv, const Options& options)
{
    const bool captureOutput = options.captureOutput;
    Child child;
    if (argv.empty() || argv[0].empty()) {
        child.error = ENOENT;
        return child;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // Cut at the NUL, the argument would name something else.
        if (arg.find('\0') != std::string::npos) {
            child.error = EINVAL;
            return child;
        }
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    if (options.workingFolder.find('\0') != std::string::npos) {
        child.error = EINVAL;
        return child;
    }
    const bool inHomeFolder = options.workingFolder.empty() && options.newSession;
    const std::string folder = inHomeFolder ? HomeFolder() : options.workingFolder;
    // A program's names are read from one folder, whatever folder it starts in: the one asked
    // for, else ours, where its caller named them. PATH's relative and empty entries are made
    // absolute from there, in the program's own PATH too: a program it starts by name (an
    // "env viewer" wrapper, a terminal's command) is one that PATH names from there.
    const char* variable = ::getenv("PATH");
    const std::optional<std::string> path = variable != nullptr ? std::optional<std::string>(variable) : std::nullopt;
    std::string childPath;
    std::vector<char*> environment;
    char** childEnvironment = environ;
    std::string program = argv[0];
    const bool searched = options.searchPath && program.find('/') == std::string::npos;
    if (path) {
        const std::vector<std::string> folders = AbsoluteFolders(*path, SearchFolder(options.workingFolder));
        if (searched) {
            std::optional<std::string> found = FindIn(folders, program);
            if (!found) {
                child.error = ENOENT;
                return child;
            }
            program = std::move(*found);
        }
        // The program's PATH holds the folders that a PATH value can name: not one whose name
        // holds a ":", the separator. Where none is left, it gets no PATH (an empty value would be
        // its own folder), as a program started without one.
        for (const std::string& folder : folders) {
            if (folder.find(':') != std::string::npos)
                continue;
            childPath.append(childPath.empty() ? "PATH=" : ":").append(folder);
        }
        // Ours is passed on as it is where the program's PATH is the same.
        if (childPath.empty() || std::string_view(childPath).substr(5) != *path) {
            bool replaced = false;
            for (char** entry = environ; *entry != nullptr; ++entry) {
                if (std::strncmp(*entry, "PATH=", 5) != 0)
                    environment.push_back(*entry);
                else if (!childPath.empty() && !std::exchange(replaced, true))
                    environment.push_back(childPath.data());
            }
            environment.push_back(nullptr);
            childEnvironment = environment.data();
        }
    }
    // A relative name is read from our folder where the program starts in another one of its own.
    if (!searched && inHomeFolder && program.front() != '/') {
        std::optional<std::string> absolute = FromOurFolder(program);
        if (!absolute) {
            child.error = errno;
            return child;
        }
        program = std::move(*absolute);
    }

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The first file action that could not be noted (they copy what they are given): without it
    // the program would start with our descriptors or in our folder, so it is not started.
    int actionError = 0;
    const auto note = [&actionError](int rc) {
        if (actionError == 0)
            actionError = rc;
    };
    if (captureOutput) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            child.error = errno;
            posix_spawn_file_actions_destroy(&actions);
            return child;
        }
        note(posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO));
    }
    if (options.inputFromDevNull || options.newSession)
        note(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    // A program that outlives us would hold our output and error (a shell's $(...) pipe) open
    // for as long as it runs.
    if (options.newSession) {
        if (!captureOutput)
            note(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
        note(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    }
    // Whatever our caller left open without close-on-exec (a JVM's or a browser's files and
    // sockets) would stay open in the helper and in all it starts, as long as they run.
    note(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
    // In the child before exec, so a relative program name is found from the new folder.
    if (!folder.empty())
        note(posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()));
    if (actionError != 0) {
        posix_spawn_file_actions_destroy(&actions);
        if (captureOutput) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        child.error = actionError;
        return child;
    }
    // A helper starts with no signal blocked: the calling thread may block the ones a signal
    // thread of its own takes, and a helper that inherited that mask could not be terminated.
    // It also starts with the default action for every signal: one we ignore (SIGPIPE) would
    // stay ignored in the helper and in whatever it runs, and a shell cannot undo that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                             (options.newSession ? POSIX_SPAWN_SETSID : 0)));
    pid_t pid = -1;
    // Without PATH a name is the C library's to find, from its default folders.
    const int rc = searched && !path
                       ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), childEnvironment)
                       : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), childEnvironment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOutput)
        ::close(pipeFds[1]);
    if (rc != 0) {
        if (captureOutput)
            ::close(pipeFds[0]);
        child.error = rc;
        return child;
    }
    child.pid = pid;
    child.outputFd = captureOutput ? pipeFds[0] : -1;
    return child;
}

Child Start(const std::vector<std::string>& argv, bool captureOutput)
{
    Options options;
    options.captureOutput = captureOutput;
    return Start(argv, options);
}

int Wait(pid_t pid)
{
    if (pid <= 0)
        return kNotStarted;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A pid is only had from a start whose exec succeeded: the child ran, and the host's
        // SIGCHLD disposition or handler took its status (waitpid waits for its end even so).
        if (errno == ECHILD)
            return kStatusUnknown;
        if (errno != EINTR)
            return kNotStarted;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kNotStarted;
}

int WaitAtMost(pid_t pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return kNotStarted;
    // The thread reaps the child from the start, so whether it ends early or late only one
    // waitpid ever takes it.
    auto reaped = std::make_shared<SReaped>();
    try {
        std::thread([pid, reaped] {
            const int status = Wait(pid);
            std::lock_guard<std::mutex> guard(reaped->lock);
            reaped->status = status;
            reaped->done = true;
            reaped->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Wait(pid); // no thread to leave it to: the caller waits as before
    }
    std::unique_lock<std::mutex> guard(reaped->lock);
    if (!reaped->ended.wait_for(guard, limit, [&] {
            return reaped->done;
        }))
        return kStillRunning;
    return reaped->status;
}

int Run(const std::vector<std::string>& argv)
{
    return Wait(Start(argv).pid);
}

void RestoreChildSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

} // namespace platform::spawn
