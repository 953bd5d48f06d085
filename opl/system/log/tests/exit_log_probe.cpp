// A program whose static destructor logs while the exit handlers of the logging's own statics
// run: the log of one namespace has had its handler, which shuts the logging down, the
// configuration has not. Writes its log below the folder given as its one argument.
#include <string>

#include "opl/system/log/tests/TestLog.h"

OPL_LOG_MODULE_NAME("ExitLog")
OPL_LOG_AUTOREGISTER

namespace logtest {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace logsecond {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace {

struct CLogsAtExit {
    ~CLogsAtExit()
    {
        OPL_LOG_WRITE(logsecond::CLogInternalProvider, opl::system::log::SevError, "late second");
        OPL_LOG_WRITE(logtest::CLogInternalProvider, opl::system::log::SevError, "late first");
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    using opl::system::log::CLogTargets;
    // Made in this order, their exit handlers run in the other: the targets, the configuration and
    // the first namespace's log, the object below, then the second namespace's log with the first
    // message. So the object's destructor runs after the second namespace's log has had its handler.
    for (auto* target = CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = CLogTargets::GetNextTarget(target)) {
    }
    CLogTargets::GetLogTargetTextFile().SetLogPath(opl::testing::Wide(argv[1]));
    opl::system::log::CLog::stLogOf<logtest::CLogInternalProvider>();
    static CLogsAtExit late;
    OPL_LOG_WRITE(logsecond::CLogInternalProvider, opl::system::log::SevError, "early");
    return 0;
}
