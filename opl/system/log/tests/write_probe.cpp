// Writes one entry into a log below a folder, as another process of the same program would:
// opl_log_write_probe <folder> text|xml <maximum size> <text>. Exits with 0 when the write
// answered success, 1 when it failed, 2 for wrong arguments.
#include <cstdlib>
#include <cstring>

#include "opl/system/log/tests/TestLog.h"

int main(int argc, char** argv)
{
    using namespace opl::system::log;
    if (argc != 5) {
        return 2;
    }
    CLogTargetTextFile text;
    CLogTargetXmlFile xml;
    FLogTarget& target = std::strcmp(argv[2], "xml") == 0 ? static_cast<FLogTarget&>(xml) : text;
    target.Enabled() = 1;
    target.MaxLogSizeBytes() = std::strtoull(argv[3], nullptr, 10);
    target.SetLogPath(opl::testing::Wide(argv[1]));
    CLogInfo info("logtest");
    CLogMsg message(&info, "CProbe::Write");
    message.Init(SevInfo);
    message.TextA() = argv[4];
    return target.Write(message) == O_S_OK ? 0 : 1;
}
