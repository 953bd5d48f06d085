// The plug-in's syslog writer: which levels reach syslog, and URLs as they may be logged.

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "safari-plugin/PluginLog.h"
#include "safari-plugin/tests/PluginTestSupport.h"

namespace npmaem::testing {
namespace {

TEST(PluginLog, OnlyLevelsUpToThreeReachSyslog)
{
    CXlogCapture capture;
    for (int level : {0, 3, 4, 7, -1, 8, INT_MIN}) {
        xlog(level, "level %d %s", level, "text");
    }
    EXPECT_EQ((std::vector<std::string>{"0 1 level 0 text", "3 1 level 3 text", "4 0 level 4 text", "7 0 level 7 text",
                                        "-1 1 level -1 text", "8 0 level 8 text",
                                        std::to_string(INT_MIN) + " 1 level " + std::to_string(INT_MIN) + " text"}),
              capture.Lines());
}

TEST(PluginLog, UrlsLoseTheirUserInfo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://jane:secret@files.example/a", "https://files.example/a"},
        {"https://jane@files.example", "https://files.example"},
        {"https://files.example/a@b", "https://files.example/a@b"},
        {"https://files.example/?u=a@b", "https://files.example/?u=a@b"},
        {"https://a@b@files.example:8443/x", "https://files.example:8443/x"},
        {"/Volumes/team/a@b", "/Volumes/team/a@b"},
        {"", ""},
    };
    for (const auto& [url, logged] : cases) {
        EXPECT_EQ(logged, UrlForLog(url)) << url;
    }
    EXPECT_EQ("", UrlForLog(nullptr));
}

} // namespace
} // namespace npmaem::testing
