// agent-standin: serves the agent's two endpoints for tests, the demo and benchmarks.
//
//     agent-standin [--agent ADDRESS] [--service ADDRESS] [--scenario FILE] [--log FILE|-]
//                   [--ready-file FILE]
//
// Prints "ready" on standard output (and writes it to the ready file) once both endpoints
// listen. SIGTERM or SIGINT stop it, removing its sockets; SIGUSR1 calls the registered close
// listener back. Exit status: 0 after a stop, 1 when it cannot listen, 2 for a bad command line
// or scenario.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "opl/system/log/Log.h"
#include "tools/agent-standin/AgentStandin.h"
#include "tools/agent-standin/Scenario.h"
#include "tools/agent-standin/StandinText.h"

OPL_LOG_MODULE_NAME("AgentStandin")
OPL_LOG_AUTOREGISTER

namespace {

const char kUsage[] = "usage: agent-standin [--agent ADDRESS] [--service ADDRESS] [--scenario FILE] [--log FILE|-]\n"
                      "                     [--ready-file FILE]\n";

void PrintFailure(const char* what, const opl::RetCodeFull& rc)
{
    std::string dump;
    try {
        dump = agentstandin::Utf8(opl::CStrW(rc.Dump()));
    } catch (...) {
        dump = "(no readable details)";
    }
    std::fprintf(stderr, "agent-standin: %s\n%s\n", what, dump.c_str());
}

// Written to a temporary file first, so that a reader never sees a partial file. The temporary
// is made new beside the target (no link or FIFO that another user put there is followed or
// waited on) and renamed over it, which replaces whatever is at the name and follows no link.
bool WriteReadyFile(const std::string& path)
{
    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor == -1) {
        return false;
    }
    const char text[] = "ready\n";
    int failure = 0;
    const ssize_t put = ::write(descriptor, text, sizeof(text) - 1);
    if (put != static_cast<ssize_t>(sizeof(text) - 1)) {
        failure = put == -1 ? errno : ENOSPC;
    }
    if (::close(descriptor) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    failure = failure != 0 ? failure : errno;
    ::unlink(temporary.c_str());
    errno = failure;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    agentstandin::CStandinOptions options;
    options.logTarget = "-";
    std::string scenarioPath;
    std::string readyFile;
    try {
        for (int at = 1; at < argc; ++at) {
            const std::string option = argv[at];
            if (option == "--help" || option == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (at + 1 >= argc) {
                std::fprintf(stderr, "agent-standin: %s needs a value\n%s", option.c_str(), kUsage);
                return 2;
            }
            const std::string value = argv[++at];
            if (option == "--agent") {
                options.agentAddress = agentstandin::Wide(value);
            } else if (option == "--service") {
                options.serviceAddress = agentstandin::Wide(value);
            } else if (option == "--scenario") {
                scenarioPath = value;
            } else if (option == "--log") {
                options.logTarget = value;
            } else if (option == "--ready-file") {
                readyFile = value;
            } else {
                std::fprintf(stderr, "agent-standin: unknown option %s\n%s", option.c_str(), kUsage);
                return 2;
            }
        }
    } catch (const opl::RetCodeFull& rc) {
        PrintFailure("an argument is no valid UTF-8", rc);
        return 2;
    }

    if (!scenarioPath.empty()) {
        opl::RetCodeFull rc = agentstandin::CScenario::ReadFile(scenarioPath, &options.scenarioText);
        if (rc.Failed()) {
            PrintFailure("cannot read the scenario", rc);
            return 2;
        }
    }

    // Blocked before any thread starts, so that every thread inherits the mask and only the
    // wait below receives them.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<agentstandin::CAgentStandin> standin;
    opl::RetCodeFull rc = agentstandin::CAgentStandin::Create(options, &standin);
    if (rc.Failed()) {
        PrintFailure("cannot set up", rc);
        return 2;
    }
    rc = standin->Start();
    if (rc.Failed()) {
        PrintFailure("cannot listen", rc);
        return 1;
    }
    if (!readyFile.empty() && !WriteReadyFile(readyFile)) {
        std::fprintf(stderr, "agent-standin: cannot write the ready file %s: %s\n", readyFile.c_str(),
                     std::strerror(errno));
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    std::vector<std::thread> callbacks;
    for (;;) {
        int received = 0;
        if (sigwait(&handled, &received) != 0) {
            continue;
        }
        if (received == SIGUSR1) {
            // The call waits for the peer; the next signal must not wait for it.
            agentstandin::CAgentStandin* target = standin.get();
            callbacks.emplace_back([target] {
                target->CallCloseListener().Resume();
            });
            continue;
        }
        break;
    }
    rc = standin->Stop();
    if (rc.Failed()) {
        PrintFailure("the stop did not end every connection in time", rc);
    }
    for (std::thread& callback : callbacks) {
        callback.join();
    }
    standin.reset();
    if (!readyFile.empty()) {
        ::unlink(readyFile.c_str());
    }
    return 0;
}
