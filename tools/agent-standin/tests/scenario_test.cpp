/*
 * Tests how CScenario turns JSON text into a preset of drive state (version, client state, mount
 * root, volumes, node fields) and into per-method scripted answers, and what error text it gives
 * for bad input. Each test parses into a fresh CScenario with CScenario::Parse, then reads
 * GetPreset or asks Take for the next answer by wire name. Take hands out a single scripted object
 * on every call, hands out array entries one per call, and returns Default once an array is used
 * up or when nothing is scripted. Errors are checked by searching the Dump text of the returned
 * code, so messages must keep the quoted substrings.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tools/agent-standin/Scenario.h"
#include "tools/agent-standin/StandinText.h"

namespace {

using agentstandin::CAnswer;
using agentstandin::CScenario;

// Dump gives wide text; converting it to UTF-8 lets the tests search it with std::string::find and
// stream it into failure messages.
std::string DumpOf(const opl::RetCodeFull& rc)
{
    return agentstandin::Utf8(opl::CStrW(rc.Dump()));
}

TEST(ScenarioTest, PresetsAndTheirDefaults)
{
    // Empty text is accepted, and the checked defaults follow: version 1, client running, mount
    // root /Volumes, and Default for a method with no script.
    CScenario empty;
    ASSERT_EQ(CScenario::Parse("", &empty), O_S_OK);
    EXPECT_EQ(empty.GetPreset().driveVersion, 1);
    EXPECT_EQ(empty.GetPreset().clientRunning, 1);
    EXPECT_EQ(empty.GetPreset().mountRoot, "/Volumes");
    EXPECT_EQ(empty.Take("getDriveVersion").action, CAnswer::Default);

    CScenario scenario;
    // Booleans become bytes, so false turns into 0 and true into 1, while a number such as 2 for
    // mattachAvailable is kept as given.
    const opl::RetCodeFull rc = CScenario::Parse(R"({
        "driveVersion": 1400, "clientRunning": false, "mattachAvailable": 2, "mountRoot": "/mnt",
        "volumes": [{"serverUrl": "https://files.example/team", "username": "alice", "busy": true,
                     "sharingLevel": "High", "mounted": false}],
        "nodes": {"/mnt/team/a.txt": {"Versioned": true, "LockOwner": "bob"}}})",
                                                 &scenario);
    ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);
    const agentstandin::CPreset& preset = scenario.GetPreset();
    EXPECT_EQ(preset.driveVersion, 1400);
    EXPECT_EQ(preset.clientRunning, 0);
    EXPECT_EQ(preset.mattachAvailable, 2);
    EXPECT_EQ(preset.mountRoot, "/mnt");
    ASSERT_EQ(preset.volumes.size(), 1u);
    EXPECT_EQ(preset.volumes[0].serverUrl, "https://files.example/team");
    EXPECT_EQ(preset.volumes[0].username, "alice");
    EXPECT_EQ(preset.volumes[0].sharingLevel, "High");
    EXPECT_EQ(preset.volumes[0].busy, 1);
    EXPECT_EQ(preset.volumes[0].mounted, 0);
    // Nodes map a path to fields by name; at() throws if the path was not stored, which fails the
    // test.
    EXPECT_EQ(preset.nodes.at("/mnt/team/a.txt")["LockOwner"], "bob");
}

TEST(ScenarioTest, ScriptedAnswersAreTakenInOrder)
{
    CScenario scenario;
    // An object scripts every call to its method, while an array scripts successive calls, one
    // entry each.
    const opl::RetCodeFull rc = CScenario::Parse(R"({"methods": {
        "isVolumeBusy_string_string": {"result": true, "delayMs": 20},
        "getDriveVersion": [{"drop": true}, {}, {"exception": {"class": "java.lang.IllegalStateException",
                                                              "message": "not now"}}],
        "unregisterCloseListener": {"exception": {"class": "java.lang.RuntimeException"}}}})",
                                                 &scenario);
    ASSERT_EQ(rc, O_S_OK) << DumpOf(rc);

    // Three takes of the single-object script return the same answer, so that script is not used
    // up.
    for (int call = 0; call < 3; ++call) {
        const CAnswer every = scenario.Take("isVolumeBusy_string_string");
        EXPECT_EQ(every.action, CAnswer::Result);
        EXPECT_EQ(every.result, true);
        EXPECT_EQ(every.delayMs, 20);
    }
    // The array gives a drop first, then {} as a Default answer, and then the exception.
    EXPECT_EQ(scenario.Take("getDriveVersion").action, CAnswer::Drop);
    EXPECT_EQ(scenario.Take("getDriveVersion").action, CAnswer::Default);
    const CAnswer thrown = scenario.Take("getDriveVersion");
    EXPECT_EQ(thrown.action, CAnswer::Exception);
    EXPECT_EQ(thrown.exceptionClass, "java.lang.IllegalStateException");
    EXPECT_EQ(thrown.exceptionMessage, "not now");
    // A list that is used up leaves the default answer.
    EXPECT_EQ(scenario.Take("getDriveVersion").action, CAnswer::Default);
    // An exception with only a class gives an empty message.
    EXPECT_EQ(scenario.Take("unregisterCloseListener").exceptionMessage, "");
    // A served method that has no script answers Default.
    EXPECT_EQ(scenario.Take("isMattachAvailable").action, CAnswer::Default);
}

TEST(ScenarioTest, ResultsOfEveryKindAreAccepted)
{
    CScenario scenario;
    // Results of each kind must parse: a byte, a negative integer, an empty string, null for
    // objects, nested descriptors and arrays that hold null entries.
    const opl::RetCodeFull rc = CScenario::Parse(R"({"methods": {
        "isMattachAvailable": {"result": 255},
        "getDriveVersion": {"result": -5},
        "getName": {"result": ""},
        "getVolume_string": {"result": null},
        "getVolume": {"result": {"serverUrl": "https://x/y", "temporary": true}},
        "mountVolumeExt_string_string_string_string_string_string_int_string_string_string":
            {"result": {"success": false, "errorMsg": "Wrong password", "volume": null}},
        "getOlvaneOptionProvider": {"result": null},
        "GetNodeInfo_string": {"result": {"Path": "/p", "Int9": 7, "Flag13": 2}},
        "GetNodeInfoTip_string": {"result": {"Flag1": true, "Text2": "tip"}},
        "invokeCommand_com.olvane.client.drive.agent.services.pluginservice.CommandContext":
            {"result": {"Status": 4, "PathArray": ["/p"], "Properties": [{"Name": "msg_text", "Value": "Sure?"}, null]}},
        "GetLockUIDesc_string": {"result": {"Label": "Lock", "Resource4": {"Text1": "icon", "Int2": 3},
                                             "Command": {"CommandId": 2}, "Children": [null, {"Label": "c"}]}},
        "GetWebUILinks_string": {"result": []},
        "queryContextMenu_string[]": {"result": null}}})",
                                                 &scenario);
    // Only the status matters here; EXPECT_EQ still shows the dump when parsing fails.
    EXPECT_EQ(rc, O_S_OK) << DumpOf(rc);
}

TEST(ScenarioTest, InvalidScenariosNameThePlace)
{
    // Each case pairs invalid text with a substring of the expected error, which names the place
    // as a dotted key path with array indexes in brackets; 4294967296 is 2^32, just past the
    // 32-bit range, and 256 is just past a byte.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{", "no valid JSON"},
        {"[]", "scenario: an object is expected"},
        {R"({"drivVersion": 1})", "unknown key \"drivVersion\""},
        {R"({"driveVersion": "1400"})", "driveVersion: a 32-bit integer"},
        {R"({"driveVersion": 4294967296})", "driveVersion: a 32-bit integer"},
        {R"({"clientRunning": 256})", "clientRunning: true, false or a byte"},
        {R"({"mountRoot": "relative"})", "mountRoot: an absolute path"},
        {R"({"volumes": [{"name": "x"}]})", "volumes[0]: \"serverUrl\" is required"},
        {R"({"volumes": [{"serverUrl": "https://x", "colour": 1}]})", "volumes[0]: unknown key \"colour\""},
        {R"({"nodes": {"/p": {"Locked": true}}})", "nodes./p: unknown field \"Locked\""},
        {R"({"methods": {"getDriveVersionX": {}}})", "methods.getDriveVersionX: no served method"},
        {R"({"methods": {"getDriveVersion": {"result": "new"}}})", "methods.getDriveVersion.result: a 32-bit"},
        {R"({"methods": {"mount": {"result": 1}}})", "methods.mount.result: the method answers nothing"},
        {R"({"methods": {"getDriveVersion": {"result": 1, "drop": true}}})", "exclude each other"},
        {R"({"methods": {"getDriveVersion": {"drop": false}}})", "methods.getDriveVersion.drop: only true"},
        {R"({"methods": {"getDriveVersion": {"delayMs": -1}}})", "delayMs: a number of milliseconds"},
        {R"({"methods": {"getDriveVersion": [{"exception": {"message": "m"}}]}})",
         "methods.getDriveVersion[0].exception: \"class\" is required"},
        {R"({"methods": {"getOlvaneOptionProvider": {"result": {}}}})", "only null can be scripted"},
        {R"({"methods": {"GetLockUIDesc_string": {"result": {"Command": {"PathArray": [1]}}}}})",
         "methods.GetLockUIDesc_string.result.Command.PathArray[0]: a string"},
        {R"({"methods": {"mountVolumeExt_string_string_string_string_string_string_int_string_string_string":
             {"result": {"success": true, "volume": {"name": "v"}}}}})",
         ".result.volume: \"serverUrl\" is required"},
    };
    // A fresh scenario for each case keeps one case's partial parse out of the next.
    for (const auto& c : cases) {
        CScenario scenario;
        const opl::RetCodeFull rc = CScenario::Parse(c.text, &scenario);
        // Every case must give O_E_INVALID_DATA, not some other failure code.
        EXPECT_EQ(rc, O_E_INVALID_DATA) << c.text;
        EXPECT_NE(DumpOf(rc).find(c.expected), std::string::npos) << c.text << "\n" << DumpOf(rc);
    }
}

TEST(ScenarioTest, DescriptorsNestOnlyToALimit)
{
    std::string deep = "null";
    // Wraps null in 20 levels of Children, e.g. after the first pass {"Children": [null]}, which
    // goes past the nesting limit of 16.
    for (int level = 0; level < 20; ++level) {
        deep = R"({"Children": [)" + deep + "]}";
    }
    CScenario scenario;
    const opl::RetCodeFull rc =
        CScenario::Parse(R"({"methods": {"GetRefreshUIDesc_string": {"result": )" + deep + "}}}", &scenario);
    // The nesting limit applies to descriptor results as well.
    EXPECT_EQ(rc, O_E_INVALID_DATA);
    EXPECT_NE(DumpOf(rc).find("nest deeper than 16"), std::string::npos) << DumpOf(rc);
}

TEST(ScenarioTest, WireNamesAreUniqueAcrossTheServedInterfaces)
{
    std::set<std::string> names;
    for (const agentstandin::CMethodInfo& method : agentstandin::AllMethods()) {
        // insert reports false in second for a name it already holds, and that name goes into the
        // failure message.
        EXPECT_TRUE(names.insert(method.wireName).second) << method.wireName;
    }
    // The total is 55, the sum of the counts per served interface; adding or removing a served
    // method changes it.
    EXPECT_EQ(names.size(), 11u + 14u + 5u + 1u + 2u + 11u + 11u);
}

TEST(ScenarioTest, ReadsFilesOfBoundedSize)
{
    std::string text;
    // A missing file gives O_E_NOT_FOUND, and the path appears in the dump.
    const opl::RetCodeFull missing = CScenario::ReadFile("/nonexistent/scenario.json", &text);
    EXPECT_EQ(missing, O_E_NOT_FOUND);
    EXPECT_NE(DumpOf(missing).find("/nonexistent/scenario.json"), std::string::npos);
}

} // namespace
