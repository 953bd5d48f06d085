// The deliverable as a browser loads it: by path, with its own copy of everything inside.

#include <dlfcn.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "safari-plugin/tests/PluginTestSupport.h"

namespace npmaem::testing {
namespace {

using PfnMountDrive = int (*)(const char*, const char*, const char*, const char*, const char*, bool);

using PluginModuleTest = PluginStandinTest;

TEST(PluginModule, ExportsOnlyItsEntryPoints)
{
    std::string exported;
    {
        const std::string command = std::string("nm -D --defined-only ") + NPMAEM_LIBRARY_PATH;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            exported.append(buffer, n);
        }
        ::pclose(pipe);
    }
    std::set<std::string> names;
    std::istringstream lines(exported);
    for (std::string line; std::getline(lines, line);) {
        names.insert(line.substr(line.rfind(' ') + 1));
    }
    for (const char* name : {"browser",
                             "xlog",
                             "MountDrive",
                             "UnmountDrive",
                             "ForceUnmountDrive",
                             "IsDriveBusy",
                             "GetClientVersion",
                             "IsMattachAvailable",
                             "IsServiceReady",
                             "IsMountDriveAvailable",
                             "ConnectAndOpenApp",
                             "ConnectAndOpenAppOrOpenNatively",
                             "OpenByShellExecute",
                             "IsClientRunning",
                             "IsSafariPluginProcess",
                             "DisplayErrorMessage",
                             "NP_Initialize",
                             "NP_GetEntryPoints",
                             "NP_Shutdown",
                             "NP_GetMIMEDescription",
                             "NPP_GetMIMEDescription",
                             "NPP_New",
                             "NPP_Destroy",
                             "NPP_GetValue",
                             "NPPFindAttribute",
                             "ConnectAndOpenAppInThread",
                             "newCStringFromNPVariant"}) {
        EXPECT_EQ(1u, names.erase(name)) << name;
    }
    for (const std::string& name : names) {
        // The toolchain's own symbols aside, nothing else is exported.
        EXPECT_EQ('_', name.front()) << name;
    }
}

// A mount worker that still waits for the agent when the browser unloads the module keeps
// running to its end: the module stays mapped.
TEST_F(PluginModuleTest, AWorkerOutlivesTheUnload)
{
    Start(Scripted(R"({")" + kMountWire + R"(": {"delayMs": 300}})"));
    void* module = ::dlopen(NPMAEM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto mount = reinterpret_cast<PfnMountDrive>(::dlsym(module, "MountDrive"));
    ASSERT_NE(mount, nullptr);
    ASSERT_EQ(0, mount("https://files.example/new", "/w", "/Volumes/new", "jane", "a", false));
    ASSERT_EQ(0, ::dlclose(module));
    void* still = ::dlopen(NPMAEM_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still != nullptr) {
        ::dlclose(still);
    }
    // The worker reads the mount's answer once the delay is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CallsOf("isSuccess") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(1u, CallsOf(kMountWire));
    EXPECT_EQ(1u, CallsOf("isSuccess"));
}

} // namespace
} // namespace npmaem::testing
