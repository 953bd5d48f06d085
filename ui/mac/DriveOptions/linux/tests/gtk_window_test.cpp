// The file info window for a fixture file, shown in a real GTK window: mapped with the
// model's size, and saved as a screenshot beside the test program.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "platform/appkit/gtk/GtkBackend.h"
#include "ui/mac/DriveOptions/linux/tests/GtkTestBackend.h"
#include "ui/mac/DriveOptions/QWFileInfoWindowController.h"
#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

// The output of a command line made of our own numbers and paths only.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, read);
        }
        ::pclose(pipe);
    }
    return text;
}

int NumberAfter(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

class GtkWindowTest : public driveoptionstest::AgentTest {};

TEST_F(GtkWindowTest, TheWindowIsMappedWithTheModelsSize)
{
    std::string why;
    std::unique_ptr<appkit::gtk::CGtkBackend> backend = driveoptionstest::InstalledGtkBackend(&why);
    if (!backend) {
        GTEST_SKIP() << why;
    }

    const std::string mount = m_Dir.Path("team");
    std::filesystem::create_directories(mount);
    std::ofstream(mount + "/report.doc") << std::string(1536, 'x');
    StartAgent(R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + mount +
               R"("}], "nodes": {")" + mount +
               R"(/report.doc": {"LockOwner": "bob", "LockTimeout": "in 2 hours",
                   "CreatedDate": "1 May 2026", "ModifiedDate": "2 May 2026", "Versioned": true}}})");
    {
        QWFileInfoWindowController controller;
        ASSERT_EQ(0, controller.initializeByPath(mount + "/report.doc"));
        controller.window()->MakeKeyAndOrderFront();

        unsigned long xid = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((xid = backend->XWindowOf(*controller.window())) == 0 && std::chrono::steady_clock::now() < deadline) {
            backend->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(0u, xid) << "the window was not mapped";
        const appkit::CRect content = appkit::CWindow::ContentRectForFrameRect(controller.window()->Frame());
        std::string info;
        for (int tries = 0; tries < 200; ++tries) {
            backend->ProcessEvents();
            info = Output("xwininfo -id " + std::to_string(xid));
            if (NumberAfter(info, "Height: ") == static_cast<int>(content.size.height)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(std::string::npos, info.find("Map State: IsViewable")) << info;
        EXPECT_EQ(static_cast<int>(content.size.width), NumberAfter(info, "Width: ")) << info;
        EXPECT_EQ(static_cast<int>(content.size.height), NumberAfter(info, "Height: ")) << info;

        std::remove(SCREENSHOT_PATH);
        Output("import -window " + std::to_string(xid) + " '" SCREENSHOT_PATH "' 2>&1");
        struct stat shot {};
        EXPECT_EQ(0, ::stat(SCREENSHOT_PATH, &shot)) << "no screenshot at " SCREENSHOT_PATH;
        EXPECT_GT(shot.st_size, 0);

        // A click on the real check box is the model's click.
        appkit::CButton& versioned = *controller.outlets().versionedNSButton;
        ASSERT_EQ(1, versioned.State());
        ASSERT_TRUE(versioned.IsEnabled());
        double x = 0;
        double y = versioned.Frame().MaxY();
        for (const appkit::CView* view = &versioned; view->Superview() != nullptr; view = view->Superview()) {
            x += view->Frame().origin.x;
            if (view != &versioned) {
                y += view->Frame().origin.y;
            }
        }
        const int clickX = static_cast<int>(x) + 8;
        const int clickY = static_cast<int>(content.size.height - y + versioned.Frame().size.height / 2);
        Output("xdotool mousemove --window " + std::to_string(xid) + " " + std::to_string(clickX) + " " +
               std::to_string(clickY) + " click 1 2>&1");
        // Clearing the box sends the disable-versioning command; the refresh that follows sets
        // the box from the agent's node information again.
        const auto sentDisable = [this] {
            std::ifstream log(m_Dir.Path("calls.log"));
            for (std::string line; std::getline(log, line);) {
                if (line.find(" invokeCommand_") != std::string::npos &&
                    line.find("\"CommandId\":4") != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        const auto clickDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sentDisable() && std::chrono::steady_clock::now() < clickDeadline) {
            backend->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(sentDisable());
        EXPECT_EQ(1, versioned.State());

        // The real window's close button closes the model's window.
        controller.window()->PerformClose();
        backend->ProcessEvents();
        EXPECT_EQ(0u, backend->XWindowOf(*controller.window()));
    }
    backend.reset();
}

} // namespace
