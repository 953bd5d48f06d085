// The host program in a real headless Chromium: a test extension with a fixed key sends the
// requests of a plan through chrome.runtime.sendNativeMessage and connectNative, and a second
// native host records what came back, where this test reads it.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser-support/testkit/AgentStandin.h"
#include "browser-support/testkit/ChildProcess.h"
#include "browser-support/testkit/PrivateTmpEnvironment.h"

namespace {

namespace fs = std::filesystem;
using bsupport::testkit::CAgentStandinProcess;
using bsupport::testkit::CChildProcess;
using bsupport::testkit::SChildOptions;
using nlohmann::json;

// The id Chromium derives from the key in the test extension's manifest.json.
constexpr char kExtensionId[] = "fnkijfofbjedlhcbibegabnieaindhem";
// The host names match the manifest files written in SetUp, and the extension learns kHostName
// from plan.json.
constexpr char kHostName[] = "com.olvane.drive.odnativemessaging";
// Names the second host, which records what came back into the file given in ODNM_RECORDER_FILE.
constexpr char kRecorderName[] = "com.olvane.test.recorder";
// Upper bound on one browser run, which is polled every 100 ms.
constexpr auto kBrowserLimit = std::chrono::seconds(90);

// ODNM_CHROMIUM overrides the browser path; when it is unset, /usr/bin/chromium is used.
std::string ChromiumPath()
{
    if (const char* path = std::getenv("ODNM_CHROMIUM"))
        return path;
    return "/usr/bin/chromium";
}

using bsupport::testkit::CPrivateTmpEnvironment;

// Writes in binary mode so the bytes land exactly as given; failures to open or write are not
// reported.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// Builds a stdio host manifest whose allowed_origins lists only the test extension.
json HostManifest(const std::string& name, const std::string& path)
{
    return {{"name", name},
            {"description", "end-to-end test host"},
            {"path", path},
            {"type", "stdio"},
            {"allowed_origins", {std::string("chrome-extension://") + kExtensionId + "/"}}};
}

// Wraps a method under the BrowserSupport prefix in a JSON-RPC 2.0 envelope; Request(1,
// "IsDriveBusy", []) gives the method "BrowserSupport.IsDriveBusy" with id 1.
json Request(int id, const std::string& method, json params)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "BrowserSupport." + method}, {"params", std::move(params)}};
}

class ChromiumEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // Skips the test rather than failing it when nothing executable is at the browser path.
        if (::access(ChromiumPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "chromium is not installed (" << ChromiumPath()
                         << "); install the Debian packages chromium and chromium-driver to run this test";
        // Also skips when there is no private /tmp, which the agent's sockets need.
        if (!CPrivateTmpEnvironment::stPrivate)
            GTEST_SKIP() << "no private /tmp for the agent's sockets: " << CPrivateTmpEnvironment::stWhy;
        // mkdtemp replaces the six X's in place, so afterwards pattern holds the new directory's
        // path.
        char pattern[] = "/tmp/odnm-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The manifests go under the profile directory, which is passed to the browser as
        // --user-data-dir.
        const fs::path hosts = m_dir / "profile" / "NativeMessagingHosts";
        fs::create_directories(hosts);
        WriteText(hosts / (std::string(kHostName) + ".json"), HostManifest(kHostName, ODNM_HOST_PATH).dump(2));
        WriteText(hosts / (std::string(kRecorderName) + ".json"),
                  HostManifest(kRecorderName, ODNM_RECORDER_PATH).dump(2));
        // The extension is copied so that each run can write its plan.json into the copy.
        fs::copy(fs::path(ODNM_E2E_DATA_DIR) / "extension", m_dir / "extension", fs::copy_options::recursive);
    }

    void TearDown() override
    {
        // Errors are ignored so that a failed cleanup does not fail the test.
        std::error_code ignored;
        // m_dir stays empty when SetUp skipped before making the directory.
        if (!m_dir.empty())
            fs::remove_all(m_dir, ignored);
    }

    // Runs the plan's steps in the browser and returns what the recorder got, one record per
    // step, each {"label", "kind", "answers", "error"}.
    std::vector<json> RunInBrowser(const json& steps)
    {
        // The plan is written before the browser starts, together with the host name the extension
        // is to call.
        WriteText(m_dir / "extension" / "plan.json", json{{"host", kHostName}, {"steps", steps}}.dump());
        const fs::path recordPath = m_dir / "record.txt";
        SChildOptions options;
        options.ownProcessGroup = true;
        options.quiet = true;
        options.environment.push_back("ODNM_RECORDER_FILE=" + recordPath.string());
        // The browser's output is not read, so the hosts' sanitizer reports go to files.
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            // Keeps any existing sanitizer options and appends log_path, so reports land in files
            // whose names start with m_dir/sanitizer.
            const char* value = std::getenv(name);
            options.environment.push_back(std::string(name) + "=" + (value != nullptr ? value : "") +
                                          ":log_path=" + (m_dir / "sanitizer").string());
        }
        CChildProcess browser;
        std::string why;
        const std::vector<std::string> argv{ChromiumPath(),
                                            "--headless",
                                            "--no-sandbox",
                                            "--disable-gpu",
                                            "--disable-quic",
                                            "--no-first-run",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync",
                                            "--user-data-dir=" + (m_dir / "profile").string(),
                                            "--load-extension=" + (m_dir / "extension").string(),
                                            "about:blank"};
        // Uses EXPECT rather than ASSERT, so a failed start still goes through the polling and
        // Stop below and ends with the not-finished failure.
        EXPECT_TRUE(browser.Start(argv, &why, options)) << why;

        std::vector<json> records;
        const auto deadline = std::chrono::steady_clock::now() + kBrowserLimit;
        bool finished = false;
        // Polls every 100 ms and rereads the whole record file each time, so records holds only
        // the latest complete pass.
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            records.clear();
            std::ifstream file(recordPath);
            std::string line;
            while (std::getline(file, line)) {
                // Parses without exceptions, so a line still being written is discarded and picked
                // up on a later pass.
                json record = json::parse(line, nullptr, false);
                if (record.is_discarded())
                    continue;
                // A "done" or "failed" label marks the end of the plan and is not returned as a
                // record.
                if (record["label"] == "done" || record["label"] == "failed") {
                    finished = true;
                    EXPECT_NE(record["label"], "failed") << record.dump();
                    break;
                }
                records.push_back(std::move(record));
            }
        }
        // Stops the browser before looking for reports, so hosts that end with it have had the
        // chance to write them.
        browser.Stop();
        for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
            // rfind at position 0 is a prefix test, because sanitizers add a suffix to the
            // log_path name.
            if (entry.path().filename().string().rfind("sanitizer", 0) == 0) {
                std::ifstream report(entry.path());
                ADD_FAILURE() << "a host reported:\n" << std::string(std::istreambuf_iterator<char>(report), {});
            }
        }
        EXPECT_TRUE(finished) << "the extension did not finish its plan within "
                              << std::chrono::duration_cast<std::chrono::seconds>(kBrowserLimit).count() << " s";
        return records;
    }

    fs::path m_dir;
};

TEST_F(ChromiumEndToEnd, AnswersReachTheExtensionThroughBothWaysOfMessaging)
{
    const json steps = json::array({
        {{"label", "one-shot"}, {"kind", "send"}, {"requests", {Request(1, "IsDriveBusy", json::array())}}},
        {{"label", "port"},
         {"kind", "port"},
         {"requests",
          {Request(2, "GetProperties", {8}), Request(3, "NoSuchMethod", json::array()),
           Request(4, "MountDrive", {"a", "b", "c", "d", "e", 1})}}},
    });
    const std::vector<json> records = RunInBrowser(steps);
    ASSERT_EQ(records.size(), 2u);

    EXPECT_EQ(records[0]["label"], "one-shot");
    EXPECT_TRUE(records[0]["error"].is_null()) << records[0].dump();
    ASSERT_EQ(records[0]["answers"].size(), 1u);
    // IsDriveBusy with no parameters is answered with invalid params (-32602) and keeps id 1,
    // while the send itself reports no error.
    EXPECT_EQ(records[0]["answers"][0]["error"]["code"], -32602);
    EXPECT_EQ(records[0]["answers"][0]["id"], 1);

    EXPECT_EQ(records[1]["label"], "port");
    const json& answers = records[1]["answers"];
    // Three requests over one port give three answers, matched here by their order.
    ASSERT_EQ(answers.size(), 3u) << records[1].dump();
    EXPECT_EQ(answers[0]["id"], 2);
    EXPECT_EQ(answers[0]["result"]["clientRunning"], false);
    // -32601 is JSON-RPC's method not found, the answer to NoSuchMethod.
    EXPECT_EQ(answers[1]["error"]["code"], -32601);
    // The number at index 5 of MountDrive's params is rejected as the wrong type, and the message
    // names that index.
    EXPECT_EQ(answers[2]["error"]["code"], -32602);
    EXPECT_EQ(answers[2]["error"]["message"],
              "Invalid params: Invalid method parameter(s).-Invalid parameter type at index 5.");
}

TEST_F(ChromiumEndToEnd, DriveRequestsReachTheAgentAndComeBack)
{
    // The standin plays the agent; the driveVersion 1400 it starts with comes back as
    // clientVersion in the properties.
    CAgentStandinProcess standin(ODNM_STANDIN_PATH, m_dir.string());
    std::string why;
    ASSERT_TRUE(standin.Start(R"({"driveVersion": 1400})", &why)) << why;

    const json mount = Request(1, "MountDriveExt",
                               {"https://files.example/team", "/Users/ann", "/Volumes/team", "", "ann", "", "pw", 0,
                                "Medium", "DISCONNECTED"});
    const json steps = json::array({
        {{"label", "drive"},
         {"kind", "port"},
         {"requests",
          {mount, Request(2, "IsDriveBusy", {"team", "/Volumes/team"}),
           Request(3, "UnmountDrive", {"team", "/Volumes/team", false})}}},
        {{"label", "properties"}, {"kind", "send"}, {"requests", {Request(4, "GetProperties", {0})}}},
    });
    const std::vector<json> records = RunInBrowser(steps);
    // Stopped after the run, so its log of calls can be counted below.
    standin.Stop();
    ASSERT_EQ(records.size(), 2u);

    const json& answers = records[0]["answers"];
    ASSERT_EQ(answers.size(), 3u) << records[0].dump();
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[0]["result"]["connName"], "team") << answers[0].dump();
    EXPECT_EQ(answers[0]["result"]["mountPath"], "/Volumes/team");
    EXPECT_EQ(answers[0]["result"]["sharingLevel"], "Medium");
    EXPECT_EQ(answers[1]["result"], false) << answers[1].dump();
    EXPECT_TRUE(answers[2].contains("result") && answers[2]["result"].is_null()) << answers[2].dump();

    ASSERT_EQ(records[1]["answers"].size(), 1u) << records[1].dump();
    EXPECT_EQ(
        records[1]["answers"][0]["result"],
        (json{{"clientRunning", true}, {"mattachAvailable", true}, {"serviceReady", true}, {"clientVersion", 1400}}));

    // One host served the whole port: the three drive requests came over one agent connection;
    // the one-shot message started a host of its own.
    EXPECT_EQ(standin.CountLines("odagent connect"), 2u);
    // Exactly one mountVolumeExt_ call reaches the agent, from the mount request.
    EXPECT_EQ(standin.CountLines("odagent call OlvaneDriveControl mountVolumeExt_"), 1u);
}

} // namespace
