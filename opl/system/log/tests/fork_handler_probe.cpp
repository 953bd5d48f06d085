// A host whose own fork handlers log, registered before the logging's: the logging's preparing
// handlers run before the host's, its parent's and child's after the host's, so the host logs
// while the fork holds the logging's locks. opl_log_fork_handler_probe <folder> <handler> <when>:
// handler prepare, parent or child is the one that logs; when is before (the main thread logged
// first) or first (the handler's entry is the process's first). Then each process logs once after
// the fork. Exits with 0 when every entry is in the log below the folder, 3 when the child hung,
// 1 when an entry is missing or the child failed, 2 for wrong arguments.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "opl/system/log/tests/TestLog.h"
#include "opl/testing/Wait.h"

OPL_LOG_MODULE_NAME("ForkHandler")
OPL_LOG_AUTOREGISTER

namespace logtest {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace {

using opl::system::log::SevError;

// The handler that logs: set by main before it forks.
constinit const char* logging = "";

void Log(const char* what)
{
    OPL_LOG_WRITE(logtest::CLogInternalProvider, SevError, "%s %d", what, static_cast<int>(::getpid()));
}

void HostHandler(const char* handler)
{
    if (std::strcmp(logging, handler) == 0) {
        Log((std::string("host ") + handler).c_str());
    }
}

// Before every initialiser of the program's own libraries, so before the logging registers its
// handlers.
__attribute__((constructor(101))) void RegisterHostHandlers()
{
    (void)::pthread_atfork(
        [] {
            HostHandler("prepare");
        },
        [] {
            HostHandler("parent");
        },
        [] {
            HostHandler("child");
        });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[3], "before") != 0 && std::strcmp(argv[3], "first") != 0)) {
        return 2;
    }
    const std::string folder = argv[1];
    logging = argv[2];
    opl::system::log::CLogTargets::GetLogTargetTextFile().SetLogPath(opl::testing::Wide(folder));
    if (std::strcmp(argv[3], "before") == 0) {
        Log("main before");
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        opl::testing::EndIfHung(60);
        Log("child after");
        std::_Exit(0);
    }
    Log("parent after");
    int hung = 0;
    const int code = opl::testing::ExitCodeWithin(child, hung, 30);
    if (hung > 0) {
        return 3;
    }
    const std::string log = opl::testing::ReadFile(folder + "/opl_ForkHandler.log");
    const pid_t handlerPid = std::strcmp(argv[2], "child") == 0 ? child : parent;
    const std::string wanted[] = {
        "host " + std::string(argv[2]) + " " + std::to_string(handlerPid),
        "parent after " + std::to_string(parent),
        "child after " + std::to_string(child),
    };
    for (const std::string& entry : wanted) {
        if (opl::testing::CountOf(log, entry) != 1) {
            std::fprintf(stderr, "not once: \"%s\" in\n", entry.c_str());
            std::fwrite(log.data(), 1, log.size(), stderr);
            return 1;
        }
    }
    return code == 0 ? 0 : 1;
}
