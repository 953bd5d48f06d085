// The plug-in as a browser drives it: entry points, instances and the scriptable object through
// the fake browser host, against the agent stand-in. The plug-in linked into this program is
// driven for the details; the deliverable, loaded by path, once end to end.

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Messages/MessageHeader.h"
#include "ipc/testing/TestMessages.h"
#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
#include "opl/encode/StrConv.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/testing/Wait.h"
#include "platform/alerts/Alerts.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/testing/StandInDesktop.h"
#include "platform/npapi/testhost/TestHost.h"
#include "platform/record/Record.h"
#include "platform/testing/ChildSignalIgnored.h"
#include "platform/testing/FullQueueListener.h"
#include "platform/testing/RelayListener.h"
#include "safari-plugin/EntryPoints.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginObject.h"
#include "safari-plugin/PluginText.h"
#include "safari-plugin/PluginThreads.h"
#include "safari-plugin/tests/PluginTestSupport.h"
#include "tools/agent-standin/StandinText.h"

namespace npmaem::testing {
namespace {

using npapi::testhost::Attributes;
using npapi::testhost::BoolVariant;
using npapi::testhost::CTestHost;
using npapi::testhost::Describe;
using npapi::testhost::IntVariant;
using npapi::testhost::SHostScript;
using npapi::testhost::StringVariant;

const std::string kActivate = "ActivateSharemark_string_string_string";
const std::string kPlan = "https://files.example/team/plan.txt";

// The path of the socket of one of the user's endpoints.
std::string EndpointPath(const wchar_t* endpoint)
{
    opl::CStrW address;
    EXPECT_TRUE(odng::ipc::CIpcAddressBuilder::GetIpcAdressForUserSession(endpoint, &address).Succeeded());
    opl::CStrA utf8;
    EXPECT_TRUE(opl::CStrConv::UtfWToUtf8(address, utf8).Succeeded());
    return std::string(utf8.Get()).substr(std::strlen("localsocket://"));
}

class PluginHostTest : public PluginStandinTest {
protected:
    void SetUp() override
    {
        PluginStandinTest::SetUp();
        m_Host.Attach(NP_Initialize, NP_GetEntryPoints, NP_Shutdown, NP_GetMIMEDescription);
    }
    // Initialises the module under script and takes its table.
    void Begin(const SHostScript& script = SHostScript())
    {
        m_Host.SetScript(script);
        ASSERT_EQ(NPERR_NO_ERROR, m_Host.Initialize());
        ASSERT_EQ(NPERR_NO_ERROR, m_Host.LoadEntryPoints());
    }

    // A new instance with attributes and its scriptable object (retained for the test).
    NPObject* NewObject(NPP_t* instance, const Attributes& attributes = {})
    {
        EXPECT_EQ(NPERR_NO_ERROR, m_Host.New(instance, attributes));
        NPError error = NPERR_GENERIC_ERROR;
        NPObject* object = m_Host.ScriptableObject(instance, &error);
        EXPECT_EQ(NPERR_NO_ERROR, error);
        return object;
    }

    // The page's MountDrive of a new drive; its answer.
    std::string InvokeMount(NPObject* object)
    {
        NPVariant result;
        EXPECT_TRUE(m_Host.Invoke(object, "MountDrive",
                                  {StringVariant("https://files.example/new"), StringVariant("/w"),
                                   StringVariant("/Volumes/new"), StringVariant("jane"), StringVariant("a"),
                                   BoolVariant(false)},
                                  &result));
        return Describe(result);
    }

    // Starts the stand-in with the agent behind a held relay at the agent's address (its queue
    // then stays full until it accepts, as a burst at the agent leaves it) and fills that queue.
    std::unique_ptr<platform::testsupport::CRelayListener> StartBehindAFullQueue()
    {
        agentstandin::CStandinOptions options;
        options.agentAddress = agentstandin::Wide("localsocket://" + m_Dir.Path("agent"));
        StartWith(kScenario, options);
        auto relay = std::make_unique<platform::testsupport::CRelayListener>(EndpointPath(L"odagent"), 0,
                                                                             m_Dir.Path("agent"), true);
        EXPECT_TRUE(relay->Fill()) << "the relay's queue is not full";
        return relay;
    }

    // The browser's calls recorded so far with the word given, without the "npn" word.
    std::vector<std::string> Calls(const std::string& call)
    {
        std::vector<std::string> found;
        for (const std::string& line : m_Calls.Lines()) {
            if (line.rfind("npn\t" + call, 0) == 0) {
                found.push_back(line.substr(4));
            }
        }
        return found;
    }

    platform::record::Recorder m_Calls;
    CTestHost m_Host{m_Calls};
};

// ---- entry points ----

TEST_F(PluginHostTest, TheFunctionTableIsFilledWhenItIsLongEnough)
{
    Begin();
    EXPECT_STREQ("application/x-Markattach-plugin", m_Host.MimeDescription());
    EXPECT_STREQ("application/x-Markattach-plugin", NPP_GetMIMEDescription());
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, m_Host.GetEntryPoints(nullptr));
    void* const sentinel = reinterpret_cast<void*>(0x5a5a);
    for (uint16_t size : {uint16_t(0), uint16_t(119), uint16_t(120), uint16_t(200)}) {
        NPPluginFuncs table{};
        table.size = size;
        table.javaClass = sentinel;
        const NPError error = m_Host.GetEntryPoints(&table);
        EXPECT_EQ(size >= 120 ? NPERR_NO_ERROR : NPERR_INVALID_FUNCTABLE_ERROR, error) << size;
        EXPECT_EQ(size, table.size);
        EXPECT_EQ(sentinel, table.javaClass);
        EXPECT_EQ(size >= 120 ? 24 : 0, table.version) << size;
        EXPECT_EQ(size >= 120, table.newp == NPP_New && table.destroy == NPP_Destroy &&
                                   table.setvalue == NPP_SetValue && table.getvalue == NPP_GetValue &&
                                   table.urlnotify == NPP_URLNotify)
            << size;
    }
    EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
}

TEST_F(PluginHostTest, TheEntryPointsWithoutSubstance)
{
    Begin();
    const NPPluginFuncs& f = m_Host.Funcs();
    NPP_t instance{};
    uint16_t type = 0;
    EXPECT_EQ(NPERR_NO_ERROR, f.setwindow(&instance, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, f.newstream(&instance, nullptr, nullptr, 0, &type));
    EXPECT_EQ(NP_ASFILEONLY, type);
    EXPECT_EQ(NPERR_NO_ERROR, f.destroystream(&instance, nullptr, 0));
    EXPECT_EQ(0, f.writeready(&instance, nullptr));
    EXPECT_EQ(0, f.write(&instance, nullptr, 0, 4, const_cast<char*>("data")));
    EXPECT_EQ(0, f.event(&instance, nullptr));
    EXPECT_EQ(NPERR_NO_ERROR, f.setvalue(&instance, NPNVWindowNPObject, nullptr));
    f.asfile(&instance, nullptr, "/tmp/x");
    f.print(&instance, nullptr);
    f.urlnotify(&instance, "https://x", 0, nullptr);
}

// ---- instances ----

struct InstanceCase {
    const char* name;
    SHostScript script;
    NPError created;
    bool hasObject;
};

void PrintTo(const InstanceCase& c, std::ostream* os)
{
    *os << c.name;
}

SHostScript Script(uint16_t minor, std::optional<bool> coreGraphics, std::optional<bool> cocoa)
{
    SHostScript script;
    script.minorVersion = minor;
    script.coreGraphics = coreGraphics;
    script.cocoa = cocoa;
    return script;
}

const InstanceCase kInstanceCases[] = {
    {"Current", Script(27, true, true), NPERR_NO_ERROR, true},
    {"Minor14", Script(14, true, true), NPERR_NO_ERROR, true},
    {"Minor13HasNoObject", Script(13, true, true), NPERR_NO_ERROR, false},
    {"NoCoreGraphics", Script(27, false, true), NPERR_INCOMPATIBLE_VERSION_ERROR, false},
    {"CoreGraphicsQueryFails", Script(27, std::nullopt, true), NPERR_INCOMPATIBLE_VERSION_ERROR, false},
    {"NoCocoa", Script(27, true, false), NPERR_INCOMPATIBLE_VERSION_ERROR, false},
    {"CocoaQueryFails", Script(27, true, std::nullopt), NPERR_INCOMPATIBLE_VERSION_ERROR, false},
};

class InstanceTest : public PluginHostTest, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(InstanceTest, NegotiatesAndLeaksNothing)
{
    const InstanceCase& c = GetParam();
    Begin(c.script);
    NPP_t instance{};
    EXPECT_EQ(c.created, m_Host.New(&instance, {}));
    NPError error = NPERR_GENERIC_ERROR;
    NPObject* object = m_Host.ScriptableObject(&instance, &error);
    EXPECT_EQ(NPERR_NO_ERROR, error);
    EXPECT_EQ(c.hasObject, object != nullptr);
    if (object != nullptr) {
        EXPECT_EQ(2u, m_Host.Count(object)) << "retained once for the page";
        m_Host.Release(object);
    }
    EXPECT_EQ(NPERR_NO_ERROR, m_Host.Destroy(&instance));
    EXPECT_EQ(0, m_Host.LiveObjects());
    EXPECT_EQ(nullptr, instance.pdata);
    if (c.created == NPERR_NO_ERROR) {
        EXPECT_EQ((std::vector<std::string>{"setvalue\t1000\t1", "setvalue\t1001\t1"}), Calls("setvalue"));
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, InstanceTest, ::testing::ValuesIn(kInstanceCases),
                         [](const ::testing::TestParamInfo<InstanceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PluginHostTest, TheRetainRuleFollowsTheEnginesBuild)
{
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"Mozilla/5.0 (Macintosh) AppleWebKit/419.3 (KHTML, like Gecko) Safari/419.3", false},
        {"Mozilla/5.0 AppleWebKit/1", false},
        {"Mozilla/5.0 (Macintosh) AppleWebKit/534.57 (KHTML, like Gecko)", true},
        {"Mozilla/5.0 AppleWebKit/420", true},
        {"Mozilla/5.0 (Macintosh) Gecko/20100101 Firefox/9.0", true},
        {"Mozilla/5.0 AppleWebKit/x", true},
        {"Mozilla/5.0AppleWebKit/100", true},
        {std::nullopt, true},
    };
    for (const auto& [userAgent, retained] : cases) {
        SHostScript script;
        script.userAgent = userAgent;
        Begin(script);
        NPP_t instance{};
        NPObject* object = NewObject(&instance);
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(retained ? 2u : 1u, m_Host.Count(object)) << userAgent.value_or("(none)");
        if (retained) {
            m_Host.Release(object);
        }
        m_Host.Destroy(&instance);
        EXPECT_EQ(0, m_Host.LiveObjects());
    }
}

TEST_F(PluginHostTest, OnlyTheScriptableObjectIsAnswered)
{
    Begin();
    NPP_t instance{};
    ASSERT_EQ(NPERR_NO_ERROR, m_Host.New(&instance, {}));
    void* untouched = reinterpret_cast<void*>(0x77);
    EXPECT_EQ(NPERR_GENERIC_ERROR, m_Host.Funcs().getvalue(&instance, NPPVpluginNameString, &untouched));
    EXPECT_EQ(reinterpret_cast<void*>(0x77), untouched);
    m_Host.Destroy(&instance);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

// ---- embed attributes ----

struct AttributeCase {
    const char* name;
    Attributes attributes;
    NPError created;
    std::size_t activations; // link-service resolutions started
    const char* activated;   // a part of the first resolution's logged arguments
};

void PrintTo(const AttributeCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kPlanText = "https://files.example/team/plan.txt";

const AttributeCase kAttributeCases[] = {
    {"NoUrl", {{"FUNCTION", "ConnectOpenSingleSign"}, {"USER", "jane"}}, NPERR_NO_ERROR, 0, ""},
    {"UrlOnly", {{"URL", kPlanText}}, NPERR_NO_ERROR, 1, R"(["https://files.example/team/plan.txt","","***"])"},
    {"NamesWithoutCase",
     {{"url", kPlanText}, {"Function", "connectopensinglesign"}, {"user", "jane"}, {"Auth", "a"}},
     NPERR_NO_ERROR,
     1,
     R"(["https://files.example/team/plan.txt","jane","***"])"},
    {"SingleSignWithoutAuth",
     {{"URL", kPlanText}, {"FUNCTION", "ConnectOpenSingleSign"}, {"USER", "jane"}},
     NPERR_GENERIC_ERROR,
     0,
     ""},
    {"UnknownFunction", {{"URL", kPlanText}, {"FUNCTION", "Other"}}, NPERR_NO_ERROR, 0, ""},
    {"FirstOccurrenceWins",
     {{"URL", kPlanText}, {"URL", "https://files.example/archive/x"}},
     NPERR_NO_ERROR,
     1,
     R"(["https://files.example/team/plan.txt",)"},
    {"NullEntriesAreSkipped",
     {{nullptr, "x"}, {"URL", kPlanText}, {"USER", nullptr}},
     NPERR_NO_ERROR,
     1,
     R"(["https://files.example/team/plan.txt","","***"])"},
};

class AttributeTest : public PluginHostTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, OpensWhatTheAttributesAskFor)
{
    const AttributeCase& c = GetParam();
    Start(kScenario);
    Begin();
    NPP_t instance{};
    EXPECT_EQ(c.created, m_Host.New(&instance, c.attributes));
    WaitForWorkers();
    EXPECT_EQ(c.activations, CallsOf(kActivate));
    EXPECT_NE(std::string::npos, CallLogText().find(c.activated)) << CallLogText();
    EXPECT_EQ(c.activations, m_Desktop.Lines().size());
    m_Host.Destroy(&instance);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

INSTANTIATE_TEST_SUITE_P(Embeds, AttributeTest, ::testing::ValuesIn(kAttributeCases),
                         [](const ::testing::TestParamInfo<AttributeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PluginHostTest, AttributeArraysThatAreMissing)
{
    char* names[] = {const_cast<char*>("URL")};
    EXPECT_EQ(nullptr, NPPFindAttribute(1, names, nullptr, "URL"));
    EXPECT_EQ(nullptr, NPPFindAttribute(1, nullptr, names, "URL"));
    EXPECT_EQ(nullptr, NPPFindAttribute(-3, names, names, "URL"));
    Begin();
    NPP_t instance{};
    EXPECT_EQ(NPERR_NO_ERROR, m_Host.NewRaw(&instance, 2, nullptr, nullptr));
    m_Host.Destroy(&instance);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

// ---- the scriptable object ----

TEST_F(PluginHostTest, PropertiesAnswerTheClientsState)
{
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    const char* const names[] = {"IsClientRunning", "IsMattachAvailable", "IsServiceReady", "IsMountDriveAvailable",
                                 "ClientVersion"};
    auto read = [&] {
        std::vector<std::string> values;
        for (const char* name : names) {
            NPVariant value;
            EXPECT_TRUE(m_Host.HasProperty(object, name));
            EXPECT_TRUE(m_Host.GetProperty(object, name, &value)) << name;
            values.push_back(Describe(value));
        }
        return values;
    };
    EXPECT_EQ((std::vector<std::string>{"bool false", "bool false", "bool false", "bool true", "int 0"}), read());
    Start(kScenario);
    EXPECT_EQ((std::vector<std::string>{"bool true", "bool true", "bool true", "bool true", "int 1400"}), read());

    NPVariant value;
    EXPECT_FALSE(m_Host.HasProperty(object, "Undefined"));
    EXPECT_FALSE(m_Host.GetProperty(object, "Undefined", &value));
    EXPECT_FALSE(m_Host.SetProperty(object, "IsClientRunning", BoolVariant(false)));
    EXPECT_FALSE(m_Host.InvokeDefault(object));
    m_Host.Release(object);
    m_Host.Destroy(&instance);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

struct MethodCase {
    const char* name;
    const char* method;
    std::vector<NPVariant> args;
    const char* answer; // the result variant; null: the call fails
    const char* sent;   // a part of the call log once the work is done ("" for nothing)
};

void PrintTo(const MethodCase& c, std::ostream* os)
{
    *os << c.name;
}

// Lives as long as the table that points into it.
const std::string kUrl = "https://files.example/projects";
const std::string kWork = "/work";
const std::string kMountPath = "/Volumes/projects";
const std::string kJane = "jane";
const std::string kAuth = "AUTH-MARKER-13";
const std::string kTeam = "team";
const std::string kTeamPath = "/Volumes/team";
const std::string kArchive = "archive";
const std::string kArchivePath = "/Volumes/archive";
const std::string kPlanUrl = kPlan;
const std::string kExtra = "ignored";

const MethodCase kMethodCases[] = {
    {"MountDrive",
     "MountDrive",
     {StringVariant(kUrl), StringVariant(kWork), StringVariant(kMountPath), StringVariant(kJane), StringVariant(kAuth),
      BoolVariant(true)},
     "int 0",
     R"(["","https://files.example/projects","jane","","/Volumes/projects","Medium",2,"/work","***",)"},
    {"MountDriveWithANumberForTheFlag",
     "MountDrive",
     {StringVariant(kUrl), StringVariant(kWork), StringVariant(kMountPath), StringVariant(kJane), StringVariant(kAuth),
      IntVariant(1)},
     nullptr,
     ""},
    {"MountDriveWithAStringForTheFlag",
     "MountDrive",
     {StringVariant(kUrl), StringVariant(kWork), StringVariant(kMountPath), StringVariant(kJane), StringVariant(kAuth),
      StringVariant(kJane)},
     nullptr,
     ""},
    {"MountDriveWithFiveArguments",
     "MountDrive",
     {StringVariant(kUrl), StringVariant(kWork), StringVariant(kMountPath), StringVariant(kJane), StringVariant(kAuth)},
     nullptr,
     ""},
    {"MountDriveWithANumberAmongTheTexts",
     "MountDrive",
     {StringVariant(kUrl), IntVariant(3), StringVariant(kMountPath), StringVariant(kJane), StringVariant(kAuth),
      BoolVariant(true)},
     nullptr,
     ""},
    {"UnmountDriveWithOneArgument", "UnmountDrive", {StringVariant(kArchive)}, nullptr, ""},
    {"UnmountDriveIgnoresAThirdArgument",
     "UnmountDrive",
     {StringVariant(kArchive), StringVariant(kArchivePath), StringVariant(kExtra)},
     "bool true",
     R"(unmountDrive_string_string ["archive","/Volumes/archive"])"},
    {"ForceUnmountDrive",
     "ForceUnmountDrive",
     {StringVariant(kTeam), StringVariant(kTeamPath)},
     "bool true",
     R"(forceUnmountDrive_string_string ["team","/Volumes/team"])"},
    {"IsDriveBusy",
     "IsDriveBusy",
     {StringVariant(kTeam), StringVariant(kTeamPath)},
     "bool true",
     R"(isVolumeBusy_string_string ["team","/Volumes/team"])"},
    {"IsDriveBusyWithABool", "IsDriveBusy", {StringVariant(kTeam), BoolVariant(true)}, nullptr, ""},
    {"ConnectAndOpenApp",
     "ConnectAndOpenApp",
     {StringVariant(kPlanUrl)},
     "bool true",
     R"(ActivateSharemark_string_string_string ["https://files.example/team/plan.txt","","***"])"},
    {"ConnectAndOpenAppWithANumber", "ConnectAndOpenApp", {IntVariant(4)}, nullptr, ""},
    {"ConnectAndOpenAppWithoutArguments", "ConnectAndOpenApp", {}, nullptr, ""},
    {"ConnectAndOpenAppOrOpenNatively",
     "ConnectAndOpenAppOrOpenNatively",
     {StringVariant(kPlanUrl)},
     "bool true",
     R"(ActivateSharemark_string_string_string ["https://files.example/team/plan.txt","","***"])"},
    {"ConnectAndOpenAppCookieIgnoresAFourthArgument",
     "ConnectAndOpenAppCookie",
     {StringVariant(kPlanUrl), StringVariant(kJane), StringVariant(kAuth), StringVariant(kExtra)},
     "bool true",
     R"(ActivateSharemark_string_string_string ["https://files.example/team/plan.txt","jane","***"])"},
    {"ConnectAndOpenAppCookieWithTwoArguments",
     "ConnectAndOpenAppCookie",
     {StringVariant(kPlanUrl), StringVariant(kJane)},
     nullptr,
     ""},
    {"OpenByShellExecute", "OpenByShellExecute", {StringVariant(kPlanUrl)}, "bool true", ""},
    {"UnknownMethod", "Format", {StringVariant(kPlanUrl)}, nullptr, ""},
};

class MethodTest : public PluginHostTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MethodTest, CallsItsFunctionWithTheConvertedArguments)
{
    const MethodCase& c = GetParam();
    Start(kScenario);
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(std::string(c.method) != "Format", m_Host.HasMethod(object, c.method));
    NPVariant result;
    const bool ran = m_Host.Invoke(object, c.method, c.args, &result);
    WaitForWorkers();
    EXPECT_EQ(c.answer != nullptr, ran);
    EXPECT_EQ(c.answer != nullptr ? c.answer : "void", Describe(result));
    const std::string log = CallLogText();
    EXPECT_NE(std::string::npos, log.find(c.sent)) << log;
    if (c.answer == nullptr) {
        EXPECT_TRUE(CallLog().empty()) << log;
    }
    EXPECT_EQ(std::string::npos, log.find(kAuth));
    m_Host.Release(object);
    m_Host.Destroy(&instance);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodTest, ::testing::ValuesIn(kMethodCases),
                         [](const ::testing::TestParamInfo<MethodCase>& info) {
                             return std::string(info.param.name);
                         });

// A text is taken by its length: a NUL need not follow it, and one inside it refuses the call as
// an argument of the wrong type would, so that no shorter text is handed on.
TEST_F(PluginHostTest, AStringArgumentIsCopiedByItsLengthAndRefusedWithANul)
{
    Start(kScenario);
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    const std::string withNul("/Volumes/a\0rc", 13);
    const std::string endingInNul("archive\0", 8);
    struct Refused {
        const char* method;
        std::vector<NPVariant> args;
    };
    const Refused refused[] = {
        {"IsDriveBusy", {StringVariant(kArchive), StringVariant(withNul)}},
        {"UnmountDrive", {StringVariant(endingInNul), StringVariant(kArchivePath)}},
        {"MountDrive",
         {StringVariant(kUrl), StringVariant(kWork), StringVariant(withNul), StringVariant(kJane), StringVariant(kAuth),
          BoolVariant(true)}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.method);
        NPVariant result;
        EXPECT_FALSE(m_Host.Invoke(object, r.method, r.args, &result));
        EXPECT_EQ("void", Describe(result));
    }
    WaitForWorkers();
    EXPECT_TRUE(CallLog().empty()) << CallLogText();
    for (const std::string& text : {withNul, endingInNul}) {
        const NPVariant variant = StringVariant(text);
        EXPECT_EQ(nullptr, newCStringFromNPVariant(&variant));
    }

    // Exactly the text's bytes, without a NUL after them.
    const char name[] = {'a', 'r', 'c', 'h', 'i', 'v', 'e'};
    const char path[] = {'/', 'V', 'o', 'l', 'u', 'm', 'e', 's', '/', 'a'};
    std::vector<NPVariant> args(2);
    args[0].type = args[1].type = NPVariantType_String;
    args[0].value.stringValue = NPString{name, sizeof name};
    args[1].value.stringValue = NPString{path, sizeof path};
    NPVariant result;
    EXPECT_TRUE(m_Host.Invoke(object, "IsDriveBusy", args, &result));
    EXPECT_NE(std::string::npos, CallLogText().find(R"(isVolumeBusy_string_string ["archive","/Volumes/a"])"))
        << CallLogText();
    NPVariant empty{};
    empty.type = NPVariantType_String;
    char* copy = newCStringFromNPVariant(&empty);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("", copy);
    std::free(copy);
    const NPVariant flag = BoolVariant(true);
    EXPECT_EQ(nullptr, newCStringFromNPVariant(&flag));
    EXPECT_EQ(nullptr, newCStringFromNPVariant(nullptr));
    m_Host.Release(object);
    m_Host.Destroy(&instance);
}

// Characters readable only up to a page that cannot be read: a copy of more faults.
class CGuardedText {
public:
    explicit CGuardedText(const std::string& text)
    {
        m_page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* map = ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            ADD_FAILURE() << "mmap: " << std::strerror(errno);
            return;
        }
        m_map = static_cast<char*>(map);
        EXPECT_EQ(0, ::mprotect(m_map + m_page, m_page, PROT_NONE));
        m_text = m_map + m_page - text.size();
        std::memcpy(m_text, text.data(), text.size());
    }
    ~CGuardedText()
    {
        if (m_map != nullptr) {
            ::munmap(m_map, 2 * m_page);
        }
    }
    CGuardedText(const CGuardedText&) = delete;
    CGuardedText& operator=(const CGuardedText&) = delete;

    // A string variant that claims length bytes.
    NPVariant Variant(uint32_t length) const
    {
        NPVariant variant{};
        variant.type = NPVariantType_String;
        variant.value.stringValue = NPString{m_text, length};
        return variant;
    }

private:
    std::size_t m_page = 0;
    char* m_map = nullptr;
    char* m_text = nullptr;
};

// Texts longer than a call's frame can carry are refused by their lengths, before any of them is
// copied: each method gives the answer of its refusal and nothing reaches the agent.
TEST_F(PluginHostTest, ATextNoCallCanCarryIsRefusedBeforeAnyCopy)
{
    Start(kScenario);
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    const CGuardedText guarded("/Volumes/team");
    const std::vector<uint32_t> lengths = {static_cast<uint32_t>(MaxTextBytes()) + 1,
                                           static_cast<uint32_t>(oipc::CMessageHeader::kMaxBodyLength), 0xFFFFFFFFu};
    for (const uint32_t length : lengths) {
        const NPVariant text = guarded.Variant(length);
        const struct {
            const char* method;
            std::vector<NPVariant> args;
            const char* answer;
        } cases[] = {
            {"IsDriveBusy", {StringVariant(kTeam), text}, "bool true"},
            {"UnmountDrive", {text, StringVariant(kTeamPath)}, "bool false"},
            {"ForceUnmountDrive", {StringVariant(kTeam), text}, "bool false"},
            {"MountDrive",
             {StringVariant(kUrl), StringVariant(kWork), StringVariant(kMountPath), StringVariant(kJane), text,
              BoolVariant(true)},
             "int -1"},
            {"ConnectAndOpenApp", {text}, "bool false"},
            {"ConnectAndOpenAppOrOpenNatively", {text}, "bool false"},
            {"OpenByShellExecute", {text}, "bool false"},
            {"ConnectAndOpenAppCookie", {StringVariant(kPlanUrl), StringVariant(kJane), text}, "bool false"},
        };
        for (const auto& c : cases) {
            NPVariant result;
            EXPECT_TRUE(m_Host.Invoke(object, c.method, c.args, &result)) << c.method << " " << length;
            EXPECT_EQ(c.answer, Describe(result)) << c.method << " " << length;
        }
    }

    // At a bound small enough for a test: texts that fill the bound together (the second with
    // its length word) are sent, one byte more is not, though each text alone would fit.
    SetMaxTextBytesForTests(64);
    std::string atBound = "/Volumes/";
    atBound.resize(64 - kArchive.size() - 4, 'b');
    const std::string over = atBound + "b";
    NPVariant result;
    EXPECT_TRUE(m_Host.Invoke(object, "IsDriveBusy", {StringVariant(kArchive), StringVariant(atBound)}, &result));
    EXPECT_TRUE(m_Host.Invoke(object, "IsDriveBusy", {StringVariant(kArchive), StringVariant(over)}, &result));
    EXPECT_EQ("bool true", Describe(result));
    SetMaxTextBytesForTests(0);
    WaitForWorkers();
    EXPECT_EQ(1u, CallsOf("isVolumeBusy_string_string")) << CallLogText();
    EXPECT_NE(std::string::npos, CallLogText().find(R"(["archive",")" + atBound + R"("])")) << CallLogText();
    EXPECT_TRUE(m_Desktop.Lines().empty());
    m_Host.Release(object);
    m_Host.Destroy(&instance);
}

TEST_F(PluginHostTest, TheIdentifiersAreFetchedOncePerProcess)
{
    Begin();
    std::vector<NPP_t> instances(3);
    for (NPP_t& instance : instances) {
        ASSERT_EQ(NPERR_NO_ERROR, m_Host.New(&instance, {}));
    }
    // Earlier tests may have made the first object already.
    EXPECT_TRUE(m_Host.IdentifierRequests() == 0 || m_Host.IdentifierRequests() == 2) << m_Host.IdentifierRequests();
    const int before = m_Host.IdentifierRequests();
    NPP_t more{};
    ASSERT_EQ(NPERR_NO_ERROR, m_Host.New(&more, {}));
    EXPECT_EQ(before, m_Host.IdentifierRequests());
    for (NPP_t& instance : instances) {
        m_Host.Destroy(&instance);
    }
    m_Host.Destroy(&more);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

// Another user took the agent's address first, listens with a full queue and never accepts:
// a mount's worker waits for room until its deadline but gives way to the browser's next
// property read, which needs the same connection and whose own connect fails at once.
TEST_F(PluginHostTest, AFullQueueAtTheAgentsAddressHoldsNoBrowserCall)
{
    platform::testsupport::CFullQueueListener squatter(EndpointPath(L"odagent"));
    ASSERT_TRUE(squatter.Full());
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    std::string mount;
    std::string version;
    ASSERT_TRUE(squatter.Ends([&] {
        mount = InvokeMount(object);
        NPVariant result;
        EXPECT_TRUE(m_Host.GetProperty(object, "ClientVersion", &result));
        version = Describe(result);
        WaitForWorkers();
    })) << "the browser's thread waited behind the connect";
    EXPECT_EQ("int 0", mount) << "the mount is handed to its worker";
    EXPECT_EQ("int 0", version) << "no agent answered";
    m_Host.Release(object);
    m_Host.Destroy(&instance);
    EXPECT_EQ(0, m_Host.LiveObjects());
}

// A burst at the agent keeps its queue full for a while, then it accepts normally. A mount that
// waits there gives way to the page's reads on the browser's thread, which answer at once, and
// keeps its place: it reaches the agent once the queue has room, within its deadline.
TEST_F(PluginHostTest, AMountThatGivesWayToThePagesReadsKeepsItsPlace)
{
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds hold(1500);
    const struct {
        const char* property;
        int reads;
        const char* answer; // the browser's own connect to a full queue fails at once
    } cases[] = {{"ClientVersion", 1, "int 0"}, {"IsClientRunning", 2, "bool true"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        std::unique_ptr<platform::testsupport::CRelayListener> relay = StartBehindAFullQueue();
        Begin();
        NPP_t instance{};
        NPObject* object = NewObject(&instance);
        ASSERT_NE(nullptr, object);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ("int 0", InvokeMount(object));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(300));
        std::vector<Clock::duration> reads;
        for (int read = 0; read < c.reads; ++read) {
            const Clock::time_point begun = Clock::now();
            NPVariant result;
            EXPECT_TRUE(m_Host.GetProperty(object, c.property, &result));
            reads.push_back(Clock::now() - begun);
            EXPECT_EQ(c.answer, Describe(result));
        }
        // The queue stays full until the reads are done: a read that waited for the worker would
        // wait until the worker's deadline, well past the hold.
        std::this_thread::sleep_until(start + hold);
        relay->Accept();
        WaitForWorkers();
        EXPECT_EQ(1u, CallsOf(kMountWire)) << CallLogText();
        for (const Clock::duration took : reads) {
            EXPECT_LT(took, hold) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
        m_Host.Release(object);
        m_Host.Destroy(&instance);
        EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
        relay.reset();
        StopStandin();
    }
}

// The browser unloads the module while a mount waits for room in the agent's full queue: the
// unload ends that wait at once, as the request's deadline would, and nothing reaches the agent
// after it, also once the queue has room.
TEST_F(PluginHostTest, AnUnloadEndsAWaitForRoomAtOnce)
{
    std::unique_ptr<platform::testsupport::CRelayListener> relay = StartBehindAFullQueue();
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ("int 0", InvokeMount(object));
    m_Host.Release(object);
    m_Host.Destroy(&instance);
    // Nothing here waits for the worker to be in its wait: one that is not yet there meets the
    // stop at its first pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    relay->Accept();
    WaitForWorkers();
    relay.reset();
    EXPECT_EQ(0u, CallsOf(kMountWire)) << CallLogText();
}

// Holds a worker at a test hook (set by install) until the test lets it go.
class CWorkerHold {
public:
    explicit CWorkerHold(void (*install)(void (*)())) : m_install(install)
    {
        {
            const std::lock_guard<std::mutex> guard(Lock());
            s_held = false;
            s_released = false;
        }
        m_install(&CWorkerHold::Hold);
    }
    ~CWorkerHold()
    {
        Release();
        m_install(nullptr);
    }
    CWorkerHold(const CWorkerHold&) = delete;
    CWorkerHold& operator=(const CWorkerHold&) = delete;

    // Until a request is held; false when none came (generously bounded).
    bool WaitHeld() const
    {
        std::unique_lock<std::mutex> guard(Lock());
        return Changed().wait_for(guard, std::chrono::seconds(60), [] {
            return s_held;
        });
    }
    void Release() const
    {
        {
            const std::lock_guard<std::mutex> guard(Lock());
            s_released = true;
        }
        Changed().notify_all();
    }

private:
    static void Hold()
    {
        std::unique_lock<std::mutex> guard(Lock());
        s_held = true;
        Changed().notify_all();
        Changed().wait(guard, [] {
            return s_released;
        });
    }
    static std::mutex& Lock()
    {
        static std::mutex s_lock;
        return s_lock;
    }
    static std::condition_variable& Changed()
    {
        static std::condition_variable s_changed;
        return s_changed;
    }
    void (*m_install)(void (*)());
    static inline bool s_held = false;     // guarded by Lock()
    static inline bool s_released = false; // guarded by Lock()
};

// Holds a request whose call went unanswered, before its repeat.
class CRepeatHold : public CWorkerHold {
public:
    CRepeatHold() : CWorkerHold(SetBeforeRepeatForTests) {}
};

struct ReloadCase {
    const char* name;
    const std::string* wire; // the call that the request makes and a repeat would make again
    const char* method;
    std::vector<NPVariant> args;
    const char* answer;
};

void PrintTo(const ReloadCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kNewUrl = "https://files.example/new";
const std::string kNewPath = "/Volumes/new";

const ReloadCase kReloadCases[] = {
    {"Mount",
     &kMountWire,
     "MountDrive",
     {StringVariant(kNewUrl), StringVariant(kWork), StringVariant(kNewPath), StringVariant(kJane), StringVariant(kAuth),
      BoolVariant(false)},
     "int 0"},
    {"Link", &kActivate, "ConnectAndOpenApp", {StringVariant(kPlanUrl)}, "bool true"},
};

class ReloadTest : public PluginHostTest, public ::testing::WithParamInterface<ReloadCase> {};

// A request that outlives NP_Shutdown's wait belongs to the module's life that made it. Held
// between its unanswered call and its repeat while the module is initialised and shut down
// again, and initialised once more: the next NP_Shutdown does not wait for it, and once let go
// it repeats nothing, closes none of the new life's connections and opens nothing.
TEST_P(ReloadTest, ARequestAnswersOnlyToTheLifeThatMadeIt)
{
    const ReloadCase& c = GetParam();
    // The first call waits far longer than the unload; a repeat would be answered at once.
    Start(Scripted(R"({")" + *c.wire + R"(": [{"delayMs": 120000}, {}]})"));
    const CRepeatHold hold;
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    NPVariant result;
    ASSERT_TRUE(m_Host.Invoke(object, c.method, c.args, &result));
    EXPECT_EQ(c.answer, Describe(result));
    ASSERT_TRUE(opl::testing::WaitUntil(
        [&] {
            return CallsOf(*c.wire) == 1;
        },
        std::chrono::seconds(60)))
        << CallLogText();
    m_Host.Release(object);
    m_Host.Destroy(&instance);
    {
        // The shutdown's wait runs out while the call waits; its close ends the call unanswered.
        const opl::Timeout::CScaledForTests shortWait(1);
        EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
    }
    const std::size_t sentBeforeTheReturn = CallsOf(*c.wire);
    ASSERT_TRUE(hold.WaitHeld()) << "the call did not end unanswered";

    Begin();
    {
        CXlogCapture capture;
        const opl::Timeout::CScaledForTests shortWait(1);
        EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
        for (const std::string& line : capture.Lines()) {
            EXPECT_EQ(std::string::npos, line.find("requests still running")) << "it waited for the old worker";
        }
    }

    Begin();
    NPP_t next{};
    NPObject* page = NewObject(&next);
    ASSERT_NE(nullptr, page);
    EXPECT_TRUE(m_Host.GetProperty(page, "ClientVersion", &result));
    EXPECT_EQ("int 1400", Describe(result));
    const int connects = Connects(agentstandin::EEndpoint::Agent);
    hold.Release();
    WaitForWorkers();
    EXPECT_EQ(1u, sentBeforeTheReturn);
    EXPECT_EQ(1u, CallsOf(*c.wire)) << CallLogText();
    EXPECT_TRUE(m_Desktop.Lines().empty()) << m_Desktop.Lines().front();
    EXPECT_TRUE(m_Host.GetProperty(page, "ClientVersion", &result));
    EXPECT_EQ("int 1400", Describe(result));
    EXPECT_EQ(connects, Connects(agentstandin::EEndpoint::Agent)) << "the new life's connection was closed";
    m_Host.Release(page);
    m_Host.Destroy(&next);
    EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
}

INSTANTIATE_TEST_SUITE_P(Requests, ReloadTest, ::testing::ValuesIn(kReloadCases),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) {
                             return std::string(info.param.name);
                         });

struct ActCase {
    const char* name;
    std::string target; // of the page's OpenByShellExecute
    std::string line;   // what the act leaves on the desktop
};

void PrintTo(const ActCase& c, std::ostream* os)
{
    *os << c.name;
}

const ActCase kActCases[] = {
    {"Open", kPlan, "open\t" + kPlan},
    {"Alert", "ftp://files.example/plan.txt",
     "alert\tnote\tError opening sharemark\tOnly http and https links can be opened."},
};

class ActTest : public PluginHostTest, public ::testing::WithParamInterface<ActCase> {};

// The browser unloads the module while a worker has found its life running and is about to open
// or show its alert, and NP_Shutdown's wait for the worker runs out: the open or alert comes
// before NP_Shutdown returns, never after.
TEST_P(ActTest, NothingOpensOrShowsAfterTheUnload)
{
    const ActCase& c = GetParam();
    Start(kScenario);
    const CWorkerHold hold(SetInActForTests);
    Begin();
    NPP_t instance{};
    NPObject* object = NewObject(&instance);
    ASSERT_NE(nullptr, object);
    NPVariant result;
    ASSERT_TRUE(m_Host.Invoke(object, "OpenByShellExecute", {StringVariant(c.target)}, &result));
    EXPECT_EQ("bool true", Describe(result));
    ASSERT_TRUE(hold.WaitHeld());
    m_Host.Release(object);
    m_Host.Destroy(&instance);

    CXlogCapture capture;
    std::atomic<bool> returned{false};
    std::vector<std::string> atTheReturn;
    std::thread unload([&] {
        const opl::Timeout::CScaledForTests shortWait(1);
        EXPECT_EQ(NPERR_NO_ERROR, m_Host.Shutdown());
        atTheReturn = m_Desktop.Lines();
        returned = true;
    });
    // Let go once NP_Shutdown returned without the act, or waits for it.
    EXPECT_TRUE(opl::testing::WaitUntil(
        [&] {
            for (const std::string& line : capture.Lines()) {
                if (line.find("waits for an open or alert") != std::string::npos) {
                    return true;
                }
            }
            return returned.load();
        },
        std::chrono::seconds(60)));
    hold.Release();
    unload.join();
    WaitForWorkers();
    EXPECT_EQ(std::vector<std::string>{c.line}, atTheReturn) << "the act came after NP_Shutdown returned";
    EXPECT_EQ(atTheReturn, m_Desktop.Lines());
}

INSTANTIATE_TEST_SUITE_P(Acts, ActTest, ::testing::ValuesIn(kActCases),
                         [](const ::testing::TestParamInfo<ActCase>& info) {
                             return std::string(info.param.name);
                         });

// The stop waits for an act in progress only so long: an act that never ends (an open held by a
// file system that does not answer) does not hang NP_Shutdown. No act begins once the stop has
// marked the life, and the act still ends on its own.
TEST(ModuleLife, AStopWaitsForAnActThatHangsOnlySoLong)
{
    const auto life = std::make_shared<CModuleLife>();
    ASSERT_TRUE(life->BeginAct());
    EXPECT_FALSE(life->Stop(std::chrono::milliseconds(50)));
    EXPECT_TRUE(life->IsStopped());
    EXPECT_FALSE(life->BeginAct());
    life->EndAct();
    EXPECT_TRUE(life->Stop(std::chrono::milliseconds(0)));
}

// ---- the deliverable, loaded by path ----

TEST_F(PluginHostTest, TheLoadedModuleServesAPageEndToEnd)
{
    Start(kScenario);
    CTestHost host(m_Calls);
    std::string why;
    ASSERT_TRUE(host.Load(NPMAEM_LIBRARY_PATH, &why)) << why;
    host.SetScript(SHostScript());
    ASSERT_EQ(NPERR_NO_ERROR, host.Initialize());
    ASSERT_EQ(NPERR_NO_ERROR, host.LoadEntryPoints());
    NPP_t instance{};
    ASSERT_EQ(NPERR_NO_ERROR, host.New(&instance, {}));
    NPError error = NPERR_GENERIC_ERROR;
    NPObject* object = host.ScriptableObject(&instance, &error);
    ASSERT_NE(nullptr, object);
    NPVariant result;
    EXPECT_TRUE(host.GetProperty(object, "ClientVersion", &result));
    EXPECT_EQ("int 1400", Describe(result));
    EXPECT_TRUE(host.Invoke(object, "IsDriveBusy", {StringVariant(kTeam), StringVariant(kTeamPath)}, &result));
    EXPECT_EQ("bool true", Describe(result));
    host.Release(object);
    EXPECT_EQ(NPERR_NO_ERROR, host.Destroy(&instance));
    EXPECT_EQ(0, host.LiveObjects());
    EXPECT_EQ(NPERR_NO_ERROR, host.Shutdown());
    EXPECT_EQ(1u, CallsOf("getDriveVersion"));
}

// Runs the script program (or another build of it, host) on a script against the deliverable;
// its output. The prefix comes before the program in the shell's command (environment
// settings, a time limit).
std::string RunScriptProgram(const std::string& script, const std::string& text, const std::string& prefix = "",
                             const std::string& host = NPAPI_TESTHOST_PATH)
{
    std::ofstream(script) << text;
    const std::string command = prefix + host + " " + NPMAEM_LIBRARY_PATH + " " + script;
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe);
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    EXPECT_EQ(0, ::pclose(pipe)) << output;
    return output;
}

// The prefix of a script program's command that runs it in the stand-in desktop's session, where
// it opens for real but only the session's stand-ins run.
std::string InSession(const platform::testsupport::StandInDesktop& desktop)
{
    std::string prefix = "env OD_PLATFORM_RECORD=";
    for (const std::string& entry : desktop.Environment()) {
        prefix += " '" + entry + "'";
    }
    return prefix + " ";
}

// The page's link has no local file, so it opens in the browser.
TEST_F(PluginHostTest, TheScriptProgramRunsAPageAgainstTheModule)
{
    Start(kScenario);
    const platform::testsupport::StandInDesktop desktop;
    const std::string output =
        RunScriptProgram(m_Dir.Path("page.script"),
                         "# a page with one object\ninit\nnew URL=https://files.example/team/plan.txt\n"
                         "get ClientVersion\ninvoke IsDriveBusy s:team s:/Volumes/team\n"
                         "invoke MountDrive s:u s:w s:m s:j s:a i:1\ndestroy\nshutdown\n",
                         InSession(desktop));
    for (const char* line :
         {"init 0 0\n", "new 0 object\n", "get ClientVersion ok int 1400\n", "invoke IsDriveBusy ok bool true\n",
          "invoke MountDrive fail void\n", "destroy 0 live 0\n", "shutdown 0\n"}) {
        EXPECT_NE(std::string::npos, output.find(line)) << line << output;
    }
    EXPECT_EQ(1u, CallsOf("getDriveVersion"));
    EXPECT_EQ(desktop.WaitForRuns(), (std::vector<std::vector<std::string>>{{"x-www-browser", kPlan}}));
}

// A page's link whose local path (the link service's answer) holds a backslash opens, with the
// real opener in a session without a known desktop, in the viewer of its type as exactly
// itself, not as "secret", which a shell's echo would make of it; one through a link and ".."
// as the file the kernel names by it. An answer whose URL holds an escaped NUL opens nothing:
// the module falls back to the link itself, in the browser.
TEST_F(PluginHostTest, TheLinkServicesPathOpensAsItselfOrNotAtAll)
{
    const platform::testsupport::StandInDesktop desktop;
    std::ofstream(desktop.Files() + "/secret\\cx.txt") << "plain text\n";
    std::ofstream(desktop.Files() + "/secret") << "plain text\n";
    std::ofstream(desktop.Files() + "/ab") << "plain text\n";
    // lnk links to real/sub: "lnk/.." is real to the kernel, and q.txt beside lnk a decoy.
    std::filesystem::create_directories(desktop.Files() + "/real/sub");
    std::filesystem::create_directory_symlink("real/sub", desktop.Files() + "/lnk");
    std::ofstream(desktop.Files() + "/real/q.txt") << "plain text\n";
    std::ofstream(desktop.Files() + "/q.txt") << "plain text\n";
    const struct {
        std::string answer; // JSON text
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {desktop.Files() + "/secret\\\\cx.txt", {{"viewer", desktop.Files() + "/secret\\cx.txt"}}},
        {"file://" + desktop.Files() + "/a%00b", {{"x-www-browser", kPlan}}},
        {desktop.Files() + "/lnk/../q.txt",
         {{"viewer", std::filesystem::canonical(desktop.Files() + "/real").string() + "/q.txt"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Start(Scripted(R"({")" + kActivate + R"(": {"result": ")" + c.answer + R"("}})"));
        desktop.Clear();
        const std::string output = RunScriptProgram(
            m_Dir.Path("link.script"), "init\nnew\ninvoke ConnectAndOpenApp s:" + kPlan + "\ndestroy\nshutdown\n",
            InSession(desktop));
        EXPECT_NE(std::string::npos, output.find("invoke ConnectAndOpenApp ok bool true\n")) << output;
        EXPECT_EQ(c.runs, desktop.WaitForRuns());
        EXPECT_EQ(1u, CallsOf(kActivate));
        StopStandin();
    }
}

// The module binds its own names to itself, in a browser that exports namesakes of its `xlog`
// and `browser`, and in one with another copy of the module (a file elsewhere) loaded first
// into the global scope: the module logs through its own log, writes its own `browser`, runs
// its own mount, and its shutdown waits for that mount, which reads its answer.
TEST_F(PluginHostTest, TheModuleBindsItsOwnNamesToItself)
{
    const std::filesystem::path copy = m_Dir.Path("older/npMaEm.so");
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(NPMAEM_LIBRARY_PATH, copy);
    const struct {
        const char* host;
        std::string prefix;
        const char* kept; // what the host says at exit
    } cases[] = {
        {NPMAEM_NAMESAKE_HOST_PATH, "", "host browser kept\n"},
        {NPMAEM_COPY_FIRST_HOST_PATH, "NPMAEM_COPY=" + copy.string() + " ", "copy browser untouched\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Start(Scripted(R"({")" + kMountWire + R"(": {"delayMs": 500}})"));
        const std::string output = RunScriptProgram(
            m_Dir.Path("guest.script"),
            "init\nnew\nget ClientVersion\n"
            "invoke MountDrive s:https://files.example/new s:/w s:/Volumes/new s:jane s:a b:false\ndestroy\nshutdown\n",
            "exec 2>&1; " + c.prefix, c.host);
        for (const char* line : {"init 0 0\n", "get ClientVersion ok int 1400\n", "invoke MountDrive ok int 0\n",
                                 "shutdown 0\n", c.kept}) {
            EXPECT_NE(std::string::npos, output.find(line)) << line << output;
        }
        EXPECT_EQ(std::string::npos, output.find("host log")) << output;
        EXPECT_EQ(1u, CallsOf("isSuccess")) << CallLogText();
        StopStandin();
    }
}

// A word of a shell's command that the shell reads as exactly itself.
std::string ShellWord(const std::string& text)
{
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// A browser that ignores SIGCHLD leaves the kernel to reap the viewer, whose status is lost: the
// link's local file opens once, in its viewer, with no alert (the alerts of a session without a
// display are lines of standard error, joined to the output here), and the link is not opened
// again as the web page.
TEST_F(PluginHostTest, ABrowserThatIgnoresChildSignalsOpensTheLinkOnceWithoutAnAlert)
{
    const platform::testsupport::StandInDesktop desktop;
    const std::string file = desktop.Files() + "/notes.txt";
    std::ofstream(file) << "plain text\n";
    Start(Scripted(R"({")" + kActivate + R"(": {"result": ")" + file + R"("}})"));
    std::string prefix = "exec 2>&1; " + InSession(desktop);
    for (const std::string& word : platform::testsupport::WithChildSignalIgnored({})) {
        prefix += ShellWord(word) + " ";
    }
    const std::string output = RunScriptProgram(
        m_Dir.Path("link.script"), "init\nnew\ninvoke ConnectAndOpenApp s:" + kPlan + "\ndestroy\nshutdown\n", prefix);
    EXPECT_NE(std::string::npos, output.find("invoke ConnectAndOpenApp ok bool true\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("alert")) << output;
    EXPECT_EQ(desktop.WaitForRuns(), (std::vector<std::vector<std::string>>{{"viewer", file}}));
    EXPECT_EQ(1u, CallsOf(kActivate));
}

// The browser unloads the module while a mount waits for the agent far longer than the unload
// may take: the close ends that call, nothing is sent again, and no thread or descriptor of
// the module stays behind.
TEST_F(PluginHostTest, AnUnloadEndsTheMountInFlight)
{
    Start(Scripted(R"({")" + kMountWire + R"(": {"delayMs": 120000}})"));
    const std::string output = RunScriptProgram(
        m_Dir.Path("unload.script"),
        "init\nnew\nmark\ninvoke MountDrive s:https://files.example/new s:/w s:/Volumes/new s:jane s:a b:false\n"
        "destroy\ntimed shutdown\nsettle 30000\n");
    EXPECT_NE(std::string::npos, output.find("invoke MountDrive ok int 0\n")) << output;
    const std::size_t took = output.find("took ");
    ASSERT_NE(std::string::npos, took) << output;
    // Ten seconds for the running mount, then the close; the limit here only catches a hang.
    EXPECT_LT(std::stol(output.substr(took + 5)), 60000) << output;
    EXPECT_NE(std::string::npos, output.find("settle threads +0 fds +0\n")) << output;
    EXPECT_EQ(1u, CallsOf(kMountWire)) << CallLogText();
}

// A peer on the socket of one of the user's endpoints, in place of its server: it answers the
// handshake of every connection and then what its script answers (by the connection's number,
// from 1), so a fetch or a close can be left without an answer.
class CScriptedEndpoint {
public:
    using Script = std::function<void(int connection, transport_test::CScriptedPeer& peer, const oipc::SpMessage&)>;

    CScriptedEndpoint(const wchar_t* endpoint, Script script) : m_Script(std::move(script))
    {
        m_sPath = EndpointPath(endpoint);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, m_sPath.c_str(), sizeof where.sun_path - 1);
        ::unlink(m_sPath.c_str());
        m_nListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, ::bind(m_nListener, reinterpret_cast<sockaddr*>(&where), sizeof where)) << m_sPath;
        EXPECT_EQ(0, ::listen(m_nListener, 8));
        m_Accepting = std::thread([this] {
            Accept();
        });
    }
    ~CScriptedEndpoint()
    {
        m_bStop.store(true);
        ::shutdown(m_nListener, SHUT_RDWR);
        m_Accepting.join();
        ::close(m_nListener);
        ::unlink(m_sPath.c_str());
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Peers.clear();
    }
    CScriptedEndpoint(const CScriptedEndpoint&) = delete;
    CScriptedEndpoint& operator=(const CScriptedEndpoint&) = delete;

    int Connections()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return static_cast<int>(m_Peers.size());
    }

private:
    void Accept()
    {
        for (;;) {
            const int fd = ::accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_bStop.load() || errno != EINTR) {
                    return;
                }
                continue;
            }
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Peers.push_back(std::make_unique<transport_test::CScriptedPeer>(fd));
            const int connection = static_cast<int>(m_Peers.size());
            m_Peers.back()->Run([this, connection](transport_test::CScriptedPeer& peer, const oipc::SpMessage& m) {
                transport_test::AnswerHandshake(peer, m);
                m_Script(connection, peer, m);
            });
        }
    }

    Script m_Script;
    std::string m_sPath;
    int m_nListener = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_Accepting;
    std::mutex m_Lock;
    std::vector<std::unique_ptr<transport_test::CScriptedPeer>> m_Peers; // guarded by m_Lock
};

// The peer's answer to a root-object fetch: an exception reply.
void RefuseFetches(transport_test::CScriptedPeer& peer, const oipc::SpMessage& message)
{
    if (message->m_eMessageType == oipc::MsgGetObject) {
        oipc::CMsgException* refusal = nullptr;
        oipc::SpMessage held = transport_test::NewMessage(&refusal);
        refusal->m_nReplyToId = message->m_nRequestId;
        refusal->m_sClassName = "java.lang.IllegalStateException";
        refusal->m_sMessage = "not now";
        peer.Send(held);
    }
}

struct UnloadCase {
    const char* name;
    // The endpoint that the scripted peer serves in place of the stand-in; null: none.
    const wchar_t* peerEndpoint;
    CScriptedEndpoint::Script peerScript;
    std::string methods; // the stand-in's scripted methods
    const char* invoke;  // the script line that starts the worker
    int maxConnections;  // of the peer
};

void PrintTo(const UnloadCase& c, std::ostream* os)
{
    *os << c.name;
}

const UnloadCase kUnloadCases[] = {
    // The mount worker fetches the drive control under the agent holder's lock.
    {"AgentFetchUnanswered", L"odagent", [](int, transport_test::CScriptedPeer&, const oipc::SpMessage&) {}, "{}",
     "invoke MountDrive s:https://files.example/new s:/w s:/Volumes/new s:jane s:a b:false", 1},
    // The open worker fetches the link service under the connector's lock.
    {"ServiceFetchUnanswered", L"odservice", [](int, transport_test::CScriptedPeer&, const oipc::SpMessage&) {}, "{}",
     "invoke ConnectAndOpenApp s:https://files.example/team/plan.txt", 1},
    // A refused fetch reconnects, and the peer leaves that close unanswered, as it does while a
    // long call of another request runs; the next connection's fetch goes unanswered.
    {"RetryCloseUnanswered", L"odservice",
     [](int connection, transport_test::CScriptedPeer& peer, const oipc::SpMessage& message) {
         if (connection == 1) {
             RefuseFetches(peer, message);
         }
     },
     "{}", "invoke ConnectAndOpenApp s:https://files.example/team/plan.txt", 2},
    // The unload ends the activation that the open worker waits for.
    {"ActivationInFlight", nullptr, nullptr, R"({"ActivateSharemark_string_string_string": {"delayMs": 120000}})",
     "invoke ConnectAndOpenAppOrOpenNatively s:https://files.example/team/plan.txt", 0},
};

class UnloadTest : public PluginHostTest, public ::testing::WithParamInterface<UnloadCase> {};

// The browser unloads the module while a worker waits for a peer that does not answer: the
// unload keeps its bound, the worker repeats nothing, shows and opens nothing once the module
// stopped, and no thread or descriptor of the module stays behind.
TEST_P(UnloadTest, AnUnloadEndsWhatAWorkerWaitsFor)
{
    const UnloadCase& c = GetParam();
    agentstandin::CStandinOptions options;
    std::unique_ptr<CScriptedEndpoint> peer;
    if (c.peerEndpoint != nullptr) {
        // The stand-in serves the other endpoint only.
        (std::wstring(c.peerEndpoint) == L"odagent" ? options.agentAddress : options.serviceAddress) =
            agentstandin::Wide("localsocket://" + m_Dir.Path("unused"));
        peer = std::make_unique<CScriptedEndpoint>(c.peerEndpoint, c.peerScript);
    }
    StartWith(Scripted(c.methods), options);
    const std::string record = m_Dir.Path("desktop.record");
    // The limit only ends a hang, far beyond the unload's own bound.
    const std::string output =
        RunScriptProgram(m_Dir.Path("unload.script"),
                         "init\nnew\nmark\n" + std::string(c.invoke) + "\ndestroy\ntimed shutdown\nsettle 30000\n",
                         "OD_PLATFORM_RECORD=" + record + " timeout -s KILL 120 ");
    const std::size_t took = output.find("took ");
    ASSERT_NE(std::string::npos, took) << "NP_Shutdown did not return\n" << output;
    // Ten seconds for the running request, then the close; the limit here only catches a hang.
    EXPECT_LT(std::stol(output.substr(took + 5)), 60000) << output;
    EXPECT_NE(std::string::npos, output.find("settle threads +0 fds +0\n")) << output;
    std::ifstream recorded(record);
    std::stringstream desktop;
    desktop << recorded.rdbuf();
    EXPECT_EQ("", desktop.str()) << "nothing is opened or shown";
    if (peer) {
        EXPECT_LE(peer->Connections(), c.maxConnections);
    } else {
        EXPECT_EQ(1u, CallsOf(kActivate)) << CallLogText();
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, UnloadTest, ::testing::ValuesIn(kUnloadCases),
                         [](const ::testing::TestParamInfo<UnloadCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace npmaem::testing
