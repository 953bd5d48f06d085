// java_home [-v VERSION]: prints the home folder of the installed Java runtime that matches
// the request (the highest version of all without one), followed by a line end.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "JreStarter/src/linux/JavaHomes.h"

#ifndef JAVA_HOME_JVM_ROOT
#define JAVA_HOME_JVM_ROOT "/usr/lib/jvm"
#endif

int main(int argc, char** argv)
{
    std::optional<std::string> request;
    if (argc == 3 && std::strcmp(argv[1], "-v") == 0) {
        request = argv[2];
    } else if (argc != 1) {
        std::fputs("usage: java_home [-v VERSION]\n", stderr);
        return 2;
    }
    std::optional<jrestarter::SJavaHome> home = jrestarter::FindJavaHome(JAVA_HOME_JVM_ROOT, request);
    if (!home) {
        std::fputs("No Java runtime matches the request.\n", stderr);
        return 1;
    }
    std::printf("%s\n", home->path.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
