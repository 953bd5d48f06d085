// The script program as a browser that exports names of its own (as a program linked with
// -rdynamic does), which the module's `xlog` and `browser` are namesakes of. The host's log
// takes one text; the module never calls it. At exit the host tells whether its `browser`
// still holds its own value: "host browser kept".

#include <cstdio>

namespace {

const char kHostName[] = "namesake host";

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* browser = kHostName;

__attribute__((visibility("default"))) void xlog(const char* text)
{
    std::fprintf(stderr, "host log: %s\n", text);
}

} // extern "C"

namespace {

struct SCheckAtExit {
    ~SCheckAtExit() { std::printf("host browser %s\n", browser == kHostName ? "kept" : "written"); }
} g_checkAtExit;

} // namespace
