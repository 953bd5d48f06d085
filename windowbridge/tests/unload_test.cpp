// A JNI library whose class loader the client drops (a bundle updated or removed while it runs):
// the JVM collects the loader and closes the library, and no X error handler of ours may be left
// in libX11's process-wide slot for the next X error to call. The handlers stay, up to the end of
// the process.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "environment.h"
#include "jnihelpers/testkit/JvmConfig.h"
#include "jnihelpers/testkit/JvmFixture.h"
#include "opl/testing/StaysLoaded.h"

namespace {

TEST(DroppedClassLoader, LeavesNoXErrorHandlerToCall)
{
    std::string why;
    if (!wbtest::OwnDisplay(&why))
        GTEST_SKIP() << "no X server for this test: " << why;
    struct SCase {
        const char* user; // loads the library into the dropped loader and uses it
        const char* file;
        const char* target;
    };
    const SCase cases[] = {
        {"wbtest.UseBridge", "libWindowBridge.so", "windowbridge"}, // initialize, hide
        // A hot key registered and unregistered.
        {"wbtest.UseHotKeys", "libclient.utils.hostkit.so", "client_utils_hostkit"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.file);
        // On purpose: its handler and its event thread stay for the process.
        EXPECT_TRUE(opl::testing::AsksToStayLoaded(jnih::testkit::JniLibraryFile(c.target)));
        const std::string log = std::string(jnih::testkit::config::kWorkDir) + "/dropped_" + c.file + ".log";
        std::remove(log.c_str());
        const jnih::testkit::SJavaRun run =
            jnih::testkit::RunJavaProgram("wbtest.DroppedLoader", {c.user, c.file, log}, {"-Xlog:os=info:file=" + log});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("unloaded; loader collected: true"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("the host's handler saw 1 error"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("used again"), std::string::npos) << run.output;
    }
}

// The handlers stay for the rest of the process, and so must what they read: an X error while the
// process exits, once the libraries' static objects are destroyed, still passes through ours.
TEST(StaysLoaded, AnXErrorWhileTheProcessExitsPassesThroughOurHandlers)
{
    std::string why;
    if (!wbtest::OwnDisplay(&why))
        GTEST_SKIP() << "no X server for this test: " << why;
    for (const char* user : {"wbtest.UseBridge", "wbtest.UseHotKeys"}) {
        SCOPED_TRACE(user);
        const jnih::testkit::SJavaRun run = jnih::testkit::RunJavaProgram("wbtest.ErrorAtExit", {user});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("used"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("at exit the host's handler saw 1 error"), std::string::npos) << run.output;
    }
}

} // namespace
