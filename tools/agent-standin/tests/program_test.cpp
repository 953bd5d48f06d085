/*
 * Runs the agent-standin program as a child process and checks it from outside. A good run must
 * print ready, serve both endpoints, deliver a close callback on SIGUSR1, and on SIGTERM remove
 * its sockets and ready file and exit 0. It must exit 2 for a bad option, an unreadable or wrong
 * scenario, or a call log that is a link, a FIFO, a hard link or another user's file, and 1 when
 * an endpoint is already served. CProgram forks and execs the built program and reads its output
 * through pipes; if a test leaves the program running, its destructor kills and reaps it.
 */
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/Fifo.h"
#include "opl/testing/Wait.h"
#include "tools/agent-standin/tests/StandinTestSupport.h"

namespace {

using namespace standintest;
using opl::CSimpleSmartPtrT;

// The program as a child process, with its standard output and error read through pipes.
class CProgram {
public:
    explicit CProgram(const std::vector<std::string>& arguments)
    {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            ADD_FAILURE() << "pipe";
            // On a pipe failure the object keeps pid -1, so its destructor signals and waits on
            // nothing.
            return;
        }
        // The program path goes first, both as argv[0] and as the file that execv runs.
        std::vector<std::string> all = {AGENT_STANDIN_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // argv points into the strings of all, which stay alive until execv because all lives for
        // the whole constructor.
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        m_nPid = ::fork();
        // In the child, standard output and error are moved onto the write ends; if execv fails,
        // the child exits with 127, which Wait reports as that status.
        if (m_nPid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(err[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent closed its write ends above, so reads reach end of file once the child closes
        // its own; ReadErrors relies on this to stop.
        m_nOut = out[0];
        m_nErr = err[0];
    }
    ~CProgram()
    {
        // A program still running at the end of a test is killed and reaped here; after Wait or
        // WaitWithin, m_nPid is -1 and this is skipped.
        if (m_nPid > 0) {
            ::kill(m_nPid, SIGKILL);
            Wait();
        }
        ::close(m_nOut);
        ::close(m_nErr);
    }

    // The first line of standard output, or "" when none comes within the limit.
    std::string ReadLine()
    {
        std::string line;
        for (;;) {
            pollfd watched = {m_nOut, POLLIN, 0};
            // Each byte gets up to 20 seconds; a timeout, an error or end of file returns what was
            // read so far, so a program that fails before printing gives "".
            if (::poll(&watched, 1, 20000) <= 0) {
                return line;
            }
            char c = 0;
            // One byte at a time, so nothing after the first line is taken from the pipe.
            if (::read(m_nOut, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line += c;
        }
    }
    std::string ReadErrors()
    {
        std::string text;
        char buffer[4096];
        ssize_t count = 0;
        // Reads until end of file, so this blocks until standard error is closed, normally when
        // the program exits.
        while ((count = ::read(m_nErr, buffer, sizeof(buffer))) > 0) {
            text.append(buffer, static_cast<size_t>(count));
        }
        return text;
    }
    void Signal(int number) { ::kill(m_nPid, number); }
    // The exit status within the limit, which only catches a hang: the program is then killed
    // and the answer is -2.
    int WaitWithin(std::chrono::seconds limit)
    {
        int status = 0;
        const bool ended = opl::testing::WaitUntil(
            [&] {
                // With WNOHANG, waitpid returns 0 while the child runs and its pid or -1
                // otherwise, so any nonzero value ends the wait.
                return ::waitpid(m_nPid, &status, WNOHANG) != 0;
            },
            limit);
        // A hang is killed and reaped so the child does not outlive the test, and -2 keeps it
        // apart from both exit codes and the -1 of an abnormal end.
        if (!ended) {
            ::kill(m_nPid, SIGKILL);
            Wait();
            return -2;
        }
        // Marks the child as reaped, so the destructor does not kill or wait on it again.
        m_nPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit status, or -1 when the program did not exit normally.
    int Wait()
    {
        int status = 0;
        const pid_t pid = m_nPid;
        // Cleared before waiting, so a second call or the destructor never waits on the same pid
        // twice.
        m_nPid = -1;
        // A death by signal, such as the destructor's SIGKILL, gives -1 rather than an exit code.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    pid_t m_nPid = -1;
    int m_nOut = -1;
    int m_nErr = -1;
};

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A socket file as a crashed run leaves it: bound, then closed without removing it.
void LeaveStaleSocket(const std::string& path)
{
    // Binding creates the socket file and closing leaves it on disk, so the program has to replace
    // it before it can listen at that path.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path keeps the terminating zero that memset put
    // there.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(descriptor);
}

class ProgramTest : public StandinTest {};

TEST_F(ProgramTest, ServesUntilSigtermAndRemovesItsSockets)
{
    const std::string agentPath = m_Dir.Path("agent");
    const std::string servicePath = m_Dir.Path("service");
    const std::string readyPath = m_Dir.Path("ready");
    // The scenario's driveVersion of 1400 is the answer getDriveVersion must give below, and the
    // stale socket at the agent path must not keep the program from listening.
    WriteFile(m_Dir.Path("scenario.json"), R"({"driveVersion": 1400})");
    LeaveStaleSocket(agentPath);

    CProgram program({"--agent", "localsocket://" + agentPath, "--service", servicePath, "--scenario",
                      m_Dir.Path("scenario.json"), "--log", LogPath(), "--ready-file", readyPath});
    // ReadErrors is read only when the line is not ready, to show why the program failed.
    ASSERT_EQ(program.ReadLine(), "ready") << program.ReadErrors();
    EXPECT_TRUE(Exists(agentPath));
    EXPECT_TRUE(Exists(servicePath));
    std::ifstream ready(readyPath);
    std::string readyText;
    std::getline(ready, readyText);
    EXPECT_EQ(readyText, "ready");

    {
        CTestClient agent(Wide("localsocket://" + agentPath));
        CSimpleSmartPtrT<api::OlvaneDriveControl> control = agent.Fetch<api::OlvaneDriveControl>();
        ASSERT_TRUE(control.IsValid());
        EXPECT_EQ(control->getDriveVersion(), 1400);

        // SIGUSR1 calls the registered listener back.
        CSimpleSmartPtrT<CTestCloseListener> listener(new CTestCloseListener());
        CSimpleSmartPtrT<pluginservice::PluginService> plugin = agent.Fetch<pluginservice::PluginService>();
        ASSERT_TRUE(plugin.IsValid());
        // Registered before the signal, because SIGUSR1 calls back only the registered listener.
        plugin->registerCloseListener(listener, L"/Volumes/team/a.txt");
        program.Signal(SIGUSR1);
        EXPECT_TRUE(Eventually([&] {
            return listener->Calls() == 1;
        }));
        plugin->unregisterCloseListener();
    }
    CTestClient service(Wide("localsocket://" + servicePath));
    EXPECT_TRUE(service.Fetch<sharemark::SharemarkService>().IsValid());

    // SIGTERM ends main's sigwait loop, after which the program stops, unlinks the ready file and
    // exits 0.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_FALSE(Exists(agentPath));
    EXPECT_FALSE(Exists(servicePath));
    EXPECT_FALSE(Exists(readyPath));
    const std::vector<std::string> log = Log();
    // Each prefix must appear exactly once: one connection per endpoint, one getDriveVersion call
    // and one callback for the single SIGUSR1.
    EXPECT_EQ(CountLines(log, "odagent connect"), 1u);
    EXPECT_EQ(CountLines(log, "odservice connect"), 1u);
    EXPECT_EQ(CountLines(log, "odagent call OlvaneDriveControl getDriveVersion []"), 1u);
    EXPECT_EQ(CountLines(log, "odagent callback CloseListener closeDialogRequest []"), 1u);
}

TEST_F(ProgramTest, RefusesABadCommandLineOrScenario)
{
    // The result is the string "x" where getDriveVersion needs a number, so the error names
    // methods.getDriveVersion.result.
    WriteFile(m_Dir.Path("bad.json"), R"({"methods": {"getDriveVersion": {"result": "x"}}})");
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--scenario", m_Dir.Path("bad.json")}, "methods.getDriveVersion.result"},
        {{"--scenario", m_Dir.Path("missing.json")}, "cannot read the scenario"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--agent"}, "--agent needs a value"},
    };
    for (const auto& c : cases) {
        // Both endpoints come first, so each failure comes from the appended arguments; in the
        // last case "--agent" is the final argument and so has no value.
        std::vector<std::string> arguments = {"--agent", m_Dir.Path("agent"), "--service", m_Dir.Path("service")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        CProgram program(arguments);
        // Each case must exit 2 before listening, which also leaves no agent socket behind.
        EXPECT_EQ(program.Wait(), 2) << c.message;
        EXPECT_NE(program.ReadErrors().find(c.message), std::string::npos) << c.message;
        EXPECT_FALSE(Exists(m_Dir.Path("agent")));
    }
}

// Another user's link or FIFO where the ready file's temporary once was, or at the call log's
// name: no other file is written, and the program neither waits on a FIFO nor writes through it.
TEST_F(ProgramTest, FollowsNoLinkAndWaitsOnNoFifo)
{
    const std::string victim = m_Dir.Path("victim");
    WriteFile(victim, "the victim's");
    // Makes a FIFO or a symbolic link to victim at the given path and reports whether that worked.
    const auto plant = [&](const std::string& at, bool fifo) {
        return fifo ? opl::testing::MakeFifo(at) : ::symlink(victim.c_str(), at.c_str()) == 0;
    };
    const std::vector<std::string> endpoints = {"--agent", m_Dir.Path("agent"), "--service", m_Dir.Path("service")};
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        const std::string readyPath = m_Dir.Path(fifo ? "ready-f" : "ready-l");
        // The plant sits at a fixed name beside the ready file, while the program writes to a new
        // unique temporary and renames it, so the plant is never opened.
        ASSERT_TRUE(plant(readyPath + ".tmp", fifo));
        std::vector<std::string> arguments = endpoints;
        arguments.insert(arguments.end(), {"--log", LogPath(), "--ready-file", readyPath});
        CProgram program(arguments);
        ASSERT_EQ(program.ReadLine(), "ready");
        std::ifstream ready(readyPath);
        std::string readyText;
        std::getline(ready, readyText);
        EXPECT_EQ(readyText, "ready");
        program.Signal(SIGTERM);
        // WaitWithin rather than Wait, so a program stuck on the planted file fails the test
        // instead of hanging it.
        EXPECT_EQ(program.WaitWithin(std::chrono::seconds(60)), 0);

        const std::string logPath = m_Dir.Path(fifo ? "log-f" : "log-l");
        // Now the log name itself is the link or FIFO, and the program must refuse it with exit 2
        // and the reason that fits each kind.
        ASSERT_TRUE(plant(logPath, fifo));
        arguments = endpoints;
        arguments.insert(arguments.end(), {"--log", logPath});
        CProgram refused(arguments);
        EXPECT_EQ(refused.WaitWithin(std::chrono::seconds(60)), 2);
        const std::string errors = refused.ReadErrors();
        EXPECT_NE(errors.find(fifo ? "it is not a regular file" : "a symbolic link is at its name"), std::string::npos)
            << errors;
        // The victim must still hold its own text after both runs, which shows that nothing was
        // written through the link.
        std::ifstream kept(victim);
        std::string keptText;
        std::getline(kept, keptText);
        EXPECT_EQ(keptText, "the victim's");
    }
}

// A call log name that is a second name of someone's file, or another user's file: refused,
// and the file is left as it was.
TEST_F(ProgramTest, RefusesACallLogOfAnotherNameOrUser)
{
    const std::string victim = m_Dir.Path("victim");
    const struct {
        const char* what;
        bool hardLink;
        const char* why;
    } cases[] = {{"a hard link", true, "it has another name too"},
                 {"another user's file", false, "another user owns it"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(victim, "the victim's");
        const std::string logPath = m_Dir.Path("log");
        ::unlink(logPath.c_str());
        if (c.hardLink) {
            ASSERT_EQ(::link(victim.c_str(), logPath.c_str()), 0);
        } else {
            WriteFile(logPath, "the victim's");
            if (::getuid() != 0 || ::chown(logPath.c_str(), 65534, 65534) != 0) {
                continue; // only root can give a file to another user
            }
        }
        CProgram refused({"--agent", m_Dir.Path("agent"), "--service", m_Dir.Path("service"), "--log", logPath});
        const std::string line = refused.ReadLine();
        // A program that started after all gets SIGTERM, so the wait below ends quickly; the
        // expectation that follows still records the failure.
        if (line == "ready") {
            refused.Signal(SIGTERM);
        }
        EXPECT_EQ(line, "") << "it started with that log";
        EXPECT_EQ(refused.WaitWithin(std::chrono::seconds(60)), 2);
        const std::string errors = refused.ReadErrors();
        EXPECT_NE(errors.find(c.why), std::string::npos) << errors;
        std::ifstream kept(logPath);
        std::string keptText;
        std::getline(kept, keptText);
        EXPECT_EQ(keptText, "the victim's");
        // Only the one original line may be there; a second line would mean the program appended
        // to the file.
        EXPECT_FALSE(std::getline(kept, keptText)) << "a line was added: " << keptText;
    }
}

TEST_F(ProgramTest, RefusesAnEndpointThatIsServedAlready)
{
    Start();
    CProgram program({"--agent", m_Dir.Path("agent"), "--service", m_Dir.Path("other")});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_NE(program.ReadErrors().find("cannot listen"), std::string::npos);
    // The running stand-in keeps its socket.
    EXPECT_TRUE(Exists(m_Dir.Path("agent")));
    // No socket is left at the child's service path either.
    EXPECT_FALSE(Exists(m_Dir.Path("other")));
}

} // namespace
