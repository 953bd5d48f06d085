// Shows the base library at work: a system error travels up through three functions,
// gathering one "Where:" line in each, and its dump is printed the way log files and the
// browser bridge's error replies carry it.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "opl/errinfo/RetCode.h"

namespace {

using opl::RetCodeFull;

RetCodeFull OpenSettings(const char* path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&OpenSettings, "OpenSettings", rc);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        rc.SetSysErr(errno);
        static const RetCodeFull::Sys2Pi table[] = {{ENOENT, O_E_NOT_FOUND}, {EACCES, O_E_ACCESS_DENIED}};
        rc.Translate(opl::MakeStaticVectorT(table, sizeof(table) / sizeof(table[0])), O_E_FAILURE);
        rc.AddInfo("file: %s", path);
        return rc;
    }
    close(fd);
    return rc;
}

RetCodeFull LoadConfiguration(const char* path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&LoadConfiguration, "LoadConfiguration", rc);
    rc = OpenSettings(path);
    return rc;
}

RetCodeFull StartClient(const char* path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&StartClient, "StartClient", rc);
    rc = LoadConfiguration(path);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/nonexistent/OplDemo.cfg";
    const RetCodeFull rc = StartClient(path);
    if (rc.Succeeded()) {
        std::printf("opened %s\n", path);
        return 0;
    }
    std::printf("StartClient failed with 0x%04X; its dump:\n%ls", rc.Num().Value(), rc.Dump());
    return 0;
}
