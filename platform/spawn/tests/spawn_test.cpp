#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spawn/Spawn.h"
#include "platform/testing/InheritableDescriptors.h"

extern char** environ;

namespace {

namespace spawn = platform::spawn;

std::string ReadAll(int fd)
{
    std::string text;
    char chunk[256];
    for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(count));
    ::close(fd);
    return text;
}

TEST(Spawn, HelperStartsWithNoSignalBlocked)
{
    // A caller whose signal thread takes SIGTERM and SIGINT blocks them in every other thread;
    // a helper that inherited that mask could not be terminated.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    const spawn::Child child = spawn::Start({"grep", "SigBlk", "/proc/self/status"}, true);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(ReadAll(child.outputFd), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(spawn::Wait(child.pid), 0);
}

// The signals a program can catch: those the C library lets it name. Its own two (32 and 33)
// are left ignored in a child by posix_spawn itself, and no program can take them.
std::uint64_t CatchableSignals()
{
    std::uint64_t bits = 0;
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal <= 64; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP && sigaddset(&set, signal) == 0)
            bits |= std::uint64_t{1} << (signal - 1);
    }
    return bits;
}

TEST(Spawn, HelperStartsWithNoSignalIgnored)
{
    // The options app ignores SIGPIPE; a helper that inherited it would pass it on to whatever it
    // runs, and a shell there could not set it back.
    const int ignored[] = {SIGPIPE, SIGHUP, SIGUSR1, SIGRTMIN + 1};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous[std::size(ignored)];
    for (std::size_t i = 0; i < std::size(ignored); ++i)
        ASSERT_EQ(::sigaction(ignored[i], &ignore, &previous[i]), 0);
    const spawn::Child child = spawn::Start({"grep", "SigIgn", "/proc/self/status"}, true);
    for (std::size_t i = 0; i < std::size(ignored); ++i)
        ::sigaction(ignored[i], &previous[i], nullptr);
    ASSERT_GT(child.pid, 0);
    const std::string line = ReadAll(child.outputFd);
    EXPECT_EQ(spawn::Wait(child.pid), 0);
    ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
    const std::uint64_t helperIgnores = std::stoull(line.substr(8), nullptr, 16);
    EXPECT_EQ(helperIgnores & CatchableSignals(), 0u) << line;
}

// The descriptors of a helper that lists them with "ls -l /proc/self/fd" (the listing's own
// folder left out) and the helper's status.
struct SListing {
    std::set<int> fds;
    std::string text;
    int status = -1;
};

SListing ListDescriptors(const spawn::Options& options)
{
    SListing listing;
    spawn::Options capture = options;
    capture.captureOutput = true;
    const spawn::Child child = spawn::Start({"/bin/ls", "-l", "/proc/self/fd"}, capture);
    if (child.pid <= 0)
        return listing;
    listing.text = ReadAll(child.outputFd);
    listing.status = spawn::Wait(child.pid);
    std::istringstream lines(listing.text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0)
            continue;
        const std::size_t number = line.rfind(' ', arrow - 1) + 1;
        listing.fds.insert(std::stoi(line.substr(number, arrow - number)));
    }
    return listing;
}

// A JVM or a browser holds files and sockets open without close-on-exec; a helper that kept
// them would hold a listening port or a written file for as long as it runs.
TEST(Spawn, HelperGetsOnlyTheStandardDescriptors)
{
    const platform::testsupport::CInheritableDescriptors held;
    ASSERT_TRUE(held.Held());

    spawn::Options fromDevNull;
    fromDevNull.inputFromDevNull = true;
    spawn::Options inSession;
    inSession.newSession = true;
    inSession.searchPath = false;
    for (const spawn::Options& options : {spawn::Options(), fromDevNull, inSession}) {
        const SListing listing = ListDescriptors(options);
        EXPECT_EQ(listing.status, 0) << listing.text;
        EXPECT_EQ(listing.fds, (std::set<int>{0, 1, 2})) << listing.text;
    }
}

TEST(Spawn, StatusOfTheHelper)
{
    EXPECT_EQ(spawn::Run({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(spawn::Run({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(spawn::Run({"no-such-program-for-this-test"}), spawn::kNotStarted);
    EXPECT_EQ(spawn::Run({}), spawn::kNotStarted);
    spawn::Options exact;
    exact.searchPath = false;
    const spawn::Child unsearched = spawn::Start({"sh", "-c", "exit 0"}, exact);
    EXPECT_EQ(unsearched.pid, -1) << "a bare name is no path";
    EXPECT_EQ(unsearched.error, ENOENT);
    const spawn::Child cut = spawn::Start({"/bin/sh", "-c", std::string("exit 0\0; exit 1", 15)});
    EXPECT_EQ(cut.pid, -1) << "an argument with a NUL is not cut";
    EXPECT_EQ(cut.error, EINVAL);
}

TEST(Spawn, InputAndSessionOfTheHelper)
{
    spawn::Options options;
    options.captureOutput = true;
    options.inputFromDevNull = true;
    options.newSession = true;
    // The session id is the helper's own pid; its input is /dev/null, whatever ours is.
    const spawn::Child child =
        spawn::Start({"/bin/sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(readlink /proc/$$/fd/0)"}, options);
    ASSERT_GT(child.pid, 0);
    std::istringstream words(ReadAll(child.outputFd));
    EXPECT_EQ(spawn::Wait(child.pid), 0);
    std::string pid, session, input;
    words >> pid >> session >> input;
    EXPECT_EQ(pid, std::to_string(child.pid));
    EXPECT_EQ(session, pid);
    EXPECT_EQ(input, "/dev/null");
}

// The helper runs in the folder asked for, and a relative program name is found from there; a
// folder that cannot be entered starts nothing.
TEST(Spawn, WorkingFolderOfTheHelper)
{
    char pattern[] = "/tmp/spawntest.XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string program = folder + "/where";
    {
        std::ofstream(program) << "#!/bin/sh\npwd\n";
    }
    ::chmod(program.c_str(), 0700);
    spawn::Options options;
    options.captureOutput = true;
    options.workingFolder = folder;
    for (const bool searchPath : {true, false}) {
        options.searchPath = searchPath;
        const spawn::Child child = spawn::Start({"./where"}, options);
        ASSERT_GT(child.pid, 0) << searchPath;
        EXPECT_EQ(ReadAll(child.outputFd), folder + "\n");
        EXPECT_EQ(spawn::Wait(child.pid), 0);
    }
    options.captureOutput = false;
    options.workingFolder = folder + "/missing";
    EXPECT_EQ(spawn::Start({"/bin/true"}, options).error, ENOENT);
    options.workingFolder = program;
    EXPECT_EQ(spawn::Start({"/bin/true"}, options).error, ENOTDIR);
    options.workingFolder = folder + std::string("\0/x", 3);
    EXPECT_EQ(spawn::Start({"/bin/true"}, options).error, EINVAL);
    ::unlink(program.c_str());
    ::rmdir(folder.c_str());
}

// A program in a session of its own outlives its caller: it holds none of the caller's standard
// descriptors (a pipe that a shell's $(...) reads to its end), whatever they are, and a captured
// output stays the caller's pipe.
TEST(Spawn, AProgramInASessionOfItsOwnHoldsNoneOfOurStandardDescriptors)
{
    char pattern[] = "/tmp/spawn-fds.XXXXXX";
    const int file = ::mkstemp(pattern);
    ASSERT_GE(file, 0);
    ::close(file);
    const std::string noted = pattern;
    for (const bool capture : {false, true}) {
        SCOPED_TRACE(capture);
        spawn::Options options;
        options.newSession = true;
        options.captureOutput = capture;
        const spawn::Child child =
            spawn::Start({"/bin/sh", "-c",
                          "a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2); "
                          "printf '%s\\n' \"$a\" \"$b\" \"$c\" > '" +
                              noted + "'"},
                         options);
        ASSERT_GT(child.pid, 0);
        if (capture) {
            EXPECT_EQ(ReadAll(child.outputFd), "");
        }
        EXPECT_EQ(spawn::Wait(child.pid), 0);
        std::ifstream in(noted);
        std::string input, output, error;
        std::getline(in, input);
        std::getline(in, output);
        std::getline(in, error);
        EXPECT_EQ(input, "/dev/null");
        if (capture) {
            EXPECT_EQ(output.rfind("pipe:", 0), 0u) << output;
        } else {
            EXPECT_EQ(output, "/dev/null");
        }
        EXPECT_EQ(error, "/dev/null");
    }
    ::unlink(noted.c_str());
}

// In a host whose SIGCHLD disposition leaves the kernel to reap our children, a started program
// has no status to read: Wait answers that it is unknown, once the program has ended (it wrote
// its marker), never that it was not started. The host's disposition is set in a process of its
// own, a fresh run of this test.
TEST(Spawn, AProgramWhoseStatusTheHostTakesStartedAndEnded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* label;
        void (*handler)(int);
        int flags;
        const char* answer;
    } rows[] = {
        {"default", SIG_DFL, 0, "status 3 marker 1"},
        {"ignored", SIG_IGN, 0, "status -2 marker 1"},
        {"not waited for", SIG_DFL, SA_NOCLDWAIT, "status -2 marker 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EXIT(
            {
                struct sigaction action {};
                action.sa_handler = row.handler;
                action.sa_flags = row.flags;
                sigemptyset(&action.sa_mask);
                ::sigaction(SIGCHLD, &action, nullptr);
                char pattern[] = "/tmp/spawn-reaped.XXXXXX";
                const std::string folder = ::mkdtemp(pattern);
                const std::string marker = folder + "/ran";
                const spawn::Child child = spawn::Start({"/bin/sh", "-c", "echo ran > \"$0\"; exit 3", marker});
                const int status = spawn::Wait(child.pid);
                std::fprintf(stderr, "status %d marker %d\n", status, std::filesystem::exists(marker) ? 1 : 0);
                std::filesystem::remove_all(folder);
                std::exit(child.pid > 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), row.answer);
    }
}

// A program in a session of its own keeps nothing of our folder: without a working folder it
// starts in the home folder (HOME when absolute, else the user's entry), or in the root folder
// where that cannot be entered. A folder asked for, and a program in our session, stay as they are.
TEST(Spawn, AProgramInASessionOfItsOwnStartsInTheHomeFolder)
{
    char pattern[] = "/tmp/spawn-home.XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    const std::string other = home + "/other";
    std::filesystem::create_directory(other);
    std::ofstream(home + "/file") << "not a folder\n";
    const passwd* entry = ::getpwuid(::getuid());
    std::string entryHome = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
    if (entryHome.empty() || entryHome.front() != '/' || !std::filesystem::is_directory(entryHome))
        entryHome = "/";
    const char* variable = std::getenv("HOME");
    const std::optional<std::string> inherited =
        variable != nullptr ? std::optional<std::string>(variable) : std::nullopt;
    const std::string ours = std::filesystem::canonical(std::filesystem::current_path());
    const struct {
        std::optional<std::string> home; // none: unset
        bool newSession;
        std::string workingFolder;
        std::string folder; // where the program runs
    } rows[] = {
        {home, true, "", home},          {home + "/missing", true, "", "/"},
        {home + "/file", true, "", "/"}, {"relative", true, "", entryHome},
        {"", true, "", entryHome},       {std::nullopt, true, "", entryHome},
        {home, true, other, other},      {home, false, "", ours},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.home.value_or("(unset)") + (row.newSession ? " in session" : ""));
        if (row.home)
            ::setenv("HOME", row.home->c_str(), 1);
        else
            ::unsetenv("HOME");
        spawn::Options options;
        options.captureOutput = true;
        options.newSession = row.newSession;
        options.workingFolder = row.workingFolder;
        const spawn::Child child = spawn::Start({"/bin/pwd", "-P"}, options);
        EXPECT_GT(child.pid, 0) << child.error;
        if (child.pid <= 0)
            continue;
        EXPECT_EQ(ReadAll(child.outputFd), row.folder + "\n");
        EXPECT_EQ(spawn::Wait(child.pid), 0);
    }
    if (inherited)
        ::setenv("HOME", inherited->c_str(), 1);
    else
        ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}

// A program's names are read from the folder it is asked to start in, else from ours, where its
// caller named it, whatever folder it starts in (the home folder of a session of its own), where
// programs of the same name lie: a name with a "/", any name that is not looked up on PATH, and a
// name found through a relative or empty PATH entry; in the program's own PATH too, whose
// relative and empty entries are made absolute from there, so that a wrapper (env, sh -c) finds
// the same. An entry whose name would hold the separator (read from a folder whose name holds
// it) is searched, but left out of the program's PATH, which is none where no entry is left. A
// name found nowhere starts nothing.
TEST(Spawn, AProgramsNamesAreReadFromItsWorkingFolderElseOursWhateverFolderItStartsIn)
{
    char pattern[] = "/tmp/spawn-relative.XXXXXX";
    const std::string top = ::mkdtemp(pattern);
    const std::string ours = top + "/ours";
    const std::string home = top + "/home";
    const std::string elsewhere = top + "/elsewhere";
    const std::string colon = top + "/else:where";
    for (const auto& [folder, word] :
         {std::pair{ours, "ours"}, {home, "home"}, {elsewhere, "elsewhere"}, {colon, "colon"}}) {
        std::filesystem::create_directories(folder + "/bin");
        for (const auto& [program, where] : {std::pair{folder + "/bin/prog", "-bin"}, {folder + "/prog", ""}}) {
            std::ofstream(program) << "#!/bin/sh\necho " << word << where << " \"$(pwd -P)\"\n";
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
    }
    const auto saved = [](const char* name) {
        const char* variable = std::getenv(name);
        return variable != nullptr ? std::optional<std::string>(variable) : std::nullopt;
    };
    const std::optional<std::string> inheritedHome = saved("HOME");
    const std::optional<std::string> inheritedPath = saved("PATH");
    ::setenv("HOME", home.c_str(), 1);
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(ours);
    using Argv = std::vector<std::string>;
    const Argv env = {"/usr/bin/env", "prog"};
    const Argv shell = {"/bin/sh", "-c", "prog"};
    const Argv printPath = {"/bin/sh", "-c", "echo \"$PATH\""};
    const Argv printEnvPath = {"/bin/sh", "-c", "/usr/bin/printenv PATH || echo none"};
    const struct {
        Argv argv;
        bool searchPath;
        std::optional<std::string> path; // PATH; none: ours; "(unset)": no PATH
        bool newSession;
        std::string workingFolder;
        std::string output; // empty: nothing starts (ENOENT)
    } rows[] = {
        {{"bin/prog"}, true, std::nullopt, true, "", "ours-bin " + home},
        {{"./bin/prog"}, false, std::nullopt, true, "", "ours-bin " + home},
        {{"bin/../bin/prog"}, true, std::nullopt, true, "", "ours-bin " + home},
        {{"prog"}, false, std::nullopt, true, "", "ours " + home},
        {{"./prog"}, true, std::nullopt, true, elsewhere, "elsewhere " + elsewhere},
        {{"prog"}, true, "bin:/usr/bin:/bin", true, "", "ours-bin " + home},
        {{"prog"}, true, "/usr/bin:/bin:", true, "", "ours " + home},
        {env, true, "bin:/usr/bin:/bin", true, "", "ours-bin " + home},
        {env, true, "/usr/bin:/bin:", true, "", "ours " + home},
        {shell, true, "bin:/usr/bin:/bin", true, "", "ours-bin " + home},
        {shell, true, "/usr/bin:/bin:", false, "", "ours " + ours},
        {{"prog"}, true, "bin:/usr/bin:/bin", true, elsewhere, "elsewhere-bin " + elsewhere},
        {{"prog"}, true, "/usr/bin:/bin:", false, elsewhere, "elsewhere " + elsewhere},
        {env, true, "bin:/usr/bin:/bin", true, elsewhere, "elsewhere-bin " + elsewhere},
        {shell, true, "/usr/bin:/bin:", false, elsewhere, "elsewhere " + elsewhere},
        {{"prog"}, true, "/usr/bin:/bin", true, "", ""},
        {{"prog"}, true, "(unset)", true, "", ""},
        {{"prog"}, true, "(unset)", false, "", ""},
        {printPath, true, "bin::/usr/bin:./bin:/bin:", true, "",
         ours + "/bin:" + ours + ":/usr/bin:" + ours + "/./bin:/bin:" + ours},
        {printPath, true, "", true, elsewhere, elsewhere},
        {printPath, true, "bin:/usr/bin:/bin", false, colon, "/usr/bin:/bin"},
        {{"prog"}, true, "bin:/usr/bin:/bin", false, colon, "colon-bin " + colon},
        {{"prog"}, true, "bin:", false, colon, "colon-bin " + colon},
        {printEnvPath, true, "bin:", false, colon, "none"},
        {{"prog"}, false, "bin:", false, colon, "colon " + colon},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argv.back() + " PATH=" + row.path.value_or("(ours)") + " in " + row.workingFolder);
        if (row.path == "(unset)")
            ::unsetenv("PATH");
        else if (row.path)
            ::setenv("PATH", row.path->c_str(), 1);
        spawn::Options options;
        options.captureOutput = true;
        options.newSession = row.newSession;
        options.searchPath = row.searchPath;
        options.workingFolder = row.workingFolder;
        const spawn::Child child = spawn::Start(row.argv, options);
        if (inheritedPath)
            ::setenv("PATH", inheritedPath->c_str(), 1);
        else
            ::unsetenv("PATH");
        if (row.output.empty()) {
            EXPECT_EQ(child.pid, -1);
            EXPECT_EQ(child.error, ENOENT);
            continue;
        }
        EXPECT_GT(child.pid, 0) << child.error;
        if (child.pid <= 0)
            continue;
        EXPECT_EQ(ReadAll(child.outputFd), row.output + "\n");
        EXPECT_EQ(spawn::Wait(child.pid), 0);
    }
    std::filesystem::current_path(back);
    if (inheritedHome)
        ::setenv("HOME", inheritedHome->c_str(), 1);
    else
        ::unsetenv("HOME");
    std::filesystem::remove_all(top);
}

// Where every PATH entry is absolute, the program's PATH is ours, and it gets our environment as
// it is (nothing is copied from it), a second PATH entry too, which a copy would leave out.
TEST(Spawn, AnAllAbsolutePathPassesOurEnvironmentOnAsItIs)
{
    char first[] = "PATH=/usr/bin:/bin";
    char second[] = "PATH=/bin";
    std::vector<char*> ours;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "PATH=", 5) != 0)
            ours.push_back(*entry);
    }
    ours.insert(ours.end(), {first, second, nullptr});
    char** const inherited = environ;
    environ = ours.data();
    const spawn::Child child = spawn::Start({"/usr/bin/env"}, true);
    environ = inherited;
    ASSERT_GT(child.pid, 0) << child.error;
    const std::string listing = ReadAll(child.outputFd);
    EXPECT_EQ(spawn::Wait(child.pid), 0);
    EXPECT_NE(listing.find("PATH=/usr/bin:/bin\nPATH=/bin\n"), std::string::npos) << listing;
}

// Where our folder cannot be told (the mount it lies on detached under us), a program found
// through a relative PATH entry cannot be named by an absolute path: it is found nowhere, rather
// than as another file of the name read from the root folder, and the entry is left out of a
// started program's PATH, which would read it from the home folder; one that needs no entry
// starts without PATH where none is left. One on an absolute entry is found.
TEST(Spawn, AProgramOnARelativeEntryOfAFolderThatCannotBeToldIsFoundNowhere)
{
    char pattern[] = "/tmp/spawn-detached.XXXXXX";
    const std::string mount = ::mkdtemp(pattern);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In a mount namespace of our own (through a user namespace without the privilege).
        const std::string maps[][2] = {{"/proc/self/setgroups", "deny"},
                                       {"/proc/self/uid_map", "0 " + std::to_string(::getuid()) + " 1"},
                                       {"/proc/self/gid_map", "0 " + std::to_string(::getgid()) + " 1"}};
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(77);
            for (const auto& [file, text] : maps)
                if (!(std::ofstream(file) << text))
                    ::_exit(77);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", mount.c_str(), "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        const std::string entry = "spawn-detached-bin";
        std::filesystem::create_directory(mount + "/" + entry);
        std::ofstream(mount + "/" + entry + "/prog") << "#!/bin/sh\n";
        std::filesystem::permissions(mount + "/" + entry + "/prog", std::filesystem::perms::owner_all);
        if (::chdir(mount.c_str()) != 0 || ::umount2(mount.c_str(), MNT_DETACH) != 0)
            ::_exit(77);
        ::setenv("PATH", (entry + ":/usr/bin:/bin").c_str(), 1);
        struct stat found {};
        struct stat relative {};
        const std::optional<std::string> prog = spawn::FindOnPath("prog");
        if (prog && (::stat(prog->c_str(), &found) != 0 || ::stat((entry + "/prog").c_str(), &relative) != 0 ||
                     found.st_ino != relative.st_ino || found.st_dev != relative.st_dev))
            ::_exit(1);
        const std::optional<std::string> sh = spawn::FindOnPath("sh");
        if (!sh || (*sh != "/usr/bin/sh" && *sh != "/bin/sh"))
            ::_exit(2);
        // Nor does a program's own PATH hold the entry, which a wrapper would read from its folder.
        spawn::Options options;
        options.captureOutput = true;
        options.newSession = true;
        const spawn::Child child = spawn::Start({"/bin/sh", "-c", "echo \"$PATH\""}, options);
        if (child.pid <= 0)
            ::_exit(3);
        std::string path = ReadAll(child.outputFd);
        if (spawn::Wait(child.pid) != 0 || path != "/usr/bin:/bin\n")
            ::_exit(4);
        // With no entry left, a program that needs none to be found starts without PATH.
        ::setenv("PATH", entry.c_str(), 1);
        const spawn::Child bare = spawn::Start({"/bin/sh", "-c", "/usr/bin/printenv PATH || echo none"}, options);
        if (bare.pid <= 0)
            ::_exit(5);
        path = ReadAll(bare.outputFd);
        ::_exit(spawn::Wait(bare.pid) == 0 && path == "none\n" ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::filesystem::remove(mount);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace";
    EXPECT_NE(WEXITSTATUS(status), 1) << "another program of the name";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
