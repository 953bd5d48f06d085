/*
 * Loads and checks a JSON scenario: preset values, volumes, per-node field overlays and scripted
 * answers keyed by method wire name. Parse checks every key and converts every value once, and the
 * first problem throws a CScenarioError that names a dotted location such as
 * "methods.name[2].result". The target scenario is replaced only when the whole text passes.
 * AllMethods builds, once, the list of served methods from the generated wire tables, together
 * with the result kind a scripted result must have. At call time Take hands out the next scripted
 * answer for a wire name under the scenario's mutex.
 */
#include "tools/agent-standin/Scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "nativeHelpers/ipc_generated/odagent/odagent_w.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_w.h"
#include "tools/agent-standin/StructJson.h"

namespace agentstandin {

namespace {

using nlohmann::json;

// ReadFile enforces this limit; its message states the same 16 MiB.
const size_t kMaxScenarioBytes = 16 * 1024 * 1024;

// The message is location, colon and problem; for example "volumes[0].serverUrl: a URL is
// expected".
[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw CScenarioError(where + ": " + what);
}

// Returns its argument, so a check can be chained into CheckKeys.
const json& ObjectOf(const json& value, const std::string& where)
{
    if (!value.is_object()) {
        Fail(where, "an object is expected");
    }
    return value;
}

// Each key present must be in the known list, and the first unknown one fails. Keys in the list
// are not required to be present.
void CheckKeys(const json& object, const std::string& where, std::initializer_list<const char*> known)
{
    for (auto item = object.begin(); item != object.end(); ++item) {
        bool found = false;
        for (const char* key : known) {
            found = found || item.key() == key;
        }
        if (!found) {
            Fail(where, "unknown key \"" + item.key() + "\"");
        }
    }
}

// Accepts the same keys that mountVolumeExt reads. A null result is allowed and yields no mount
// result, and a null volume is allowed because ScriptedVolume turns null into no volume.
void CheckMountResult(const json& value, const std::string& where)
{
    if (value.is_null()) {
        return;
    }
    CheckKeys(ObjectOf(value, where), where, {"success", "errorMsg", "reused", "workDir", "volume"});
    if (value.contains("success")) {
        FlagFromJson(value["success"], where + ".success");
    }
    if (value.contains("reused")) {
        FlagFromJson(value["reused"], where + ".reused");
    }
    if (value.contains("errorMsg")) {
        TextFromJson(value["errorMsg"], where + ".errorMsg");
    }
    if (value.contains("workDir")) {
        TextFromJson(value["workDir"], where + ".workDir");
    }
    if (value.contains("volume") && !value["volume"].is_null()) {
        CScenario::VolumeFromJson(value["volume"], where + ".volume");
    }
}

// Converts once, so that every later conversion at call time succeeds.
void CheckResult(EResultKind kind, const json& value, const std::string& where)
{
    switch (kind) {
    case EResultKind::Void:
        // Fail never returns, so this case does not fall through to Flag.
        Fail(where, "the method answers nothing; script an exception, a delay or a drop instead");
    case EResultKind::Flag:
        FlagFromJson(value, where);
        break;
    case EResultKind::Int:
        IntFromJson(value, where);
        break;
    case EResultKind::Text:
        TextFromJson(value, where);
        break;
    case EResultKind::Volume:
        if (!value.is_null()) {
            CScenario::VolumeFromJson(value, where);
        }
        break;
    case EResultKind::MountResult:
        CheckMountResult(value, where);
        break;
    // Used for interface results other than volumes and mount results; the methods serving them
    // ignore any script.
    case EResultKind::NullObject:
        if (!value.is_null()) {
            Fail(where, "only null can be scripted for this interface");
        }
        break;
    case EResultKind::NodeInfo:
        NodeInfoFromJson(value, where);
        break;
    case EResultKind::InfoTip:
        InfoTipFromJson(value, where);
        break;
    case EResultKind::CommandContext:
        CommandContextFromJson(value, where);
        break;
    case EResultKind::Descriptor:
        DescriptorFromJson(value, where);
        break;
    case EResultKind::DescriptorArray:
        DescriptorArrayFromJson(value, where);
        break;
    }
}

// At most one of result, exception and drop may be given, while delayMs can go with any of them.
// With only delayMs, the answer keeps CAnswer's default action. For example,
// {"delayMs":50,"drop":true} passes, and {"result":1,"drop":true} fails.
CAnswer AnswerFromJson(const CMethodInfo& method, const json& value, const std::string& where)
{
    CheckKeys(ObjectOf(value, where), where, {"delayMs", "result", "exception", "drop"});
    CAnswer answer;
    int actions = 0;
    if (value.contains("delayMs")) {
        answer.delayMs = DelayFromJson(value["delayMs"], where + ".delayMs");
    }
    if (value.contains("result")) {
        ++actions;
        CheckResult(method.resultKind, value["result"], where + ".result");
        answer.action = CAnswer::Result;
        // The raw JSON is stored and converted again at each call; the check above proved that
        // conversion works.
        answer.result = value["result"];
    }
    if (value.contains("exception")) {
        ++actions;
        const std::string exceptionWhere = where + ".exception";
        const json& exception = ObjectOf(value["exception"], exceptionWhere);
        CheckKeys(exception, exceptionWhere, {"class", "message"});
        if (!exception.contains("class")) {
            Fail(exceptionWhere, "\"class\" is required");
        }
        answer.exceptionClass = TextFromJson(exception["class"], exceptionWhere + ".class");
        // An empty class name is refused, as is a missing one.
        if (answer.exceptionClass.empty()) {
            Fail(exceptionWhere + ".class", "a class name is expected");
        }
        if (exception.contains("message")) {
            answer.exceptionMessage = TextFromJson(exception["message"], exceptionWhere + ".message");
        }
        answer.action = CAnswer::Exception;
    }
    if (value.contains("drop")) {
        ++actions;
        // false is refused as well as any non-boolean value, so a drop is written only as true.
        if (!value["drop"].is_boolean() || !value["drop"].get<bool>()) {
            Fail(where + ".drop", "only true is expected");
        }
        answer.action = CAnswer::Drop;
    }
    if (actions > 1) {
        Fail(where, "\"result\", \"exception\" and \"drop\" exclude each other");
    }
    return answer;
}

// The interfaces whose objects the stand-in serves; the listener is only called back.
bool IsServed(const std::string& interfaceName)
{
    // Names are compared exactly with the interface names in the wire tables.
    for (const char* served : {"OlvaneDriveControl", "Volume", "MountResult", "UserSessionService", "SharemarkService",
                               "PluginService", "DriveOptionsProvider"}) {
        if (interfaceName == served) {
            return true;
        }
    }
    return false;
}

// What a scripted result of the method must look like.
EResultKind ResultKindOf(const oipc::CWireMethod& method)
{
    // Copied to std::string so the comparisons below are string comparisons.
    const std::string type = method.resultType;
    switch (method.result) {
    case oipc::EWireResult::Void:
        return EResultKind::Void;
    case oipc::EWireResult::Boolean:
        return EResultKind::Flag;
    case oipc::EWireResult::Int:
        return EResultKind::Int;
    case oipc::EWireResult::String:
        return EResultKind::Text;
    case oipc::EWireResult::Interface:
        // Only volumes and mount results are made from a scenario; other objects are null.
        return type == "Volume"        ? EResultKind::Volume
               : type == "MountResult" ? EResultKind::MountResult
                                       : EResultKind::NullObject;
    case oipc::EWireResult::Structure:
        if (type == "NodeInfo") {
            return EResultKind::NodeInfo;
        }
        if (type == "InfoTip") {
            return EResultKind::InfoTip;
        }
        if (type == "CommandContext") {
            return EResultKind::CommandContext;
        }
        if (type == "UIControlDescriptor") {
            return EResultKind::Descriptor;
        }
        // Any other structure type falls out of the switch to the logic_error below.
        break;
    case oipc::EWireResult::Array:
        if (type == "UIControlDescriptor") {
            return EResultKind::DescriptorArray;
        }
        break;
    }
    // This is thrown while AllMethods builds its static list. An unmapped result type in a served
    // interface therefore makes that build fail, and the language retries the initialization on
    // the next use.
    throw std::logic_error(std::string("no scenario form for the result of ") + method.wireName);
}

} // namespace

const std::vector<CMethodInfo>& AllMethods()
{
    // A function-local static, initialized once and thread-safely on first use; the odagent table
    // comes first, then the sharemark table.
    static const std::vector<CMethodInfo> s_methods = [] {
        std::vector<CMethodInfo> methods;
        const auto add = [&methods](const auto& table) {
            for (const oipc::CWireMethod& method : table) {
                if (IsServed(method.interfaceName)) {
                    // secretArgs is carried over from the wire table unchanged.
                    methods.push_back({method.wireName, method.interfaceName, ResultKindOf(method), method.secretArgs});
                }
            }
        };
        add(oipc::kMethodTable_odagent);
        add(oipc::kMethodTable_sharemark);
        return methods;
    }();
    return s_methods;
}

// Linear search with the first match winning. The pointer refers into the static vector, so it
// stays valid for the rest of the program.
const CMethodInfo* FindMethod(const std::string& wireName)
{
    for (const CMethodInfo& method : AllMethods()) {
        if (wireName == method.wireName) {
            return &method;
        }
    }
    return nullptr;
}

// The mutex cannot be moved, so the new object has its own unlocked mutex. The source is not
// locked during the move.
CScenario::CScenario(CScenario&& other) noexcept
    : m_Preset(std::move(other.m_Preset)), m_mapScripts(std::move(other.m_mapScripts))
{
}

CScenario& CScenario::operator=(CScenario&& other) noexcept
{
    if (this != &other) {
        // scoped_lock takes both mutexes with deadlock avoidance, so two moves in opposite
        // directions cannot block each other.
        std::scoped_lock lock(m_Lock, other.m_Lock);
        m_Preset = std::move(other.m_Preset);
        m_mapScripts = std::move(other.m_mapScripts);
    }
    return *this;
}

// serverUrl is required and must not be empty. Every other field keeps CVolumeSpec's default when
// absent.
CVolumeSpec CScenario::VolumeFromJson(const json& spec, const std::string& where)
{
    CheckKeys(ObjectOf(spec, where), where,
              {"name", "serverUrl", "username", "mountPath", "sharingLevel", "temporary", "mounted", "busy"});
    CVolumeSpec volume;
    if (!spec.contains("serverUrl")) {
        Fail(where, "\"serverUrl\" is required");
    }
    volume.serverUrl = TextFromJson(spec["serverUrl"], where + ".serverUrl");
    if (volume.serverUrl.empty()) {
        Fail(where + ".serverUrl", "a URL is expected");
    }
    if (spec.contains("name")) {
        volume.name = TextFromJson(spec["name"], where + ".name");
    }
    if (spec.contains("username")) {
        volume.username = TextFromJson(spec["username"], where + ".username");
    }
    if (spec.contains("mountPath")) {
        volume.mountPath = TextFromJson(spec["mountPath"], where + ".mountPath");
    }
    if (spec.contains("sharingLevel")) {
        volume.sharingLevel = TextFromJson(spec["sharingLevel"], where + ".sharingLevel");
    }
    if (spec.contains("temporary")) {
        volume.temporary = FlagFromJson(spec["temporary"], where + ".temporary");
    }
    if (spec.contains("mounted")) {
        volume.mounted = FlagFromJson(spec["mounted"], where + ".mounted");
    }
    if (spec.contains("busy")) {
        volume.busy = FlagFromJson(spec["busy"], where + ".busy");
    }
    return volume;
}

// An empty text gives a default scenario, with no root object needed, and still replaces
// *scenario.
opl::RetCodeFull CScenario::Parse(const std::string& text, CScenario* scenario)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CScenario::Parse", rc);
    try {
        // Everything is built in a local object, so on any error *scenario is left exactly as it
        // was.
        CScenario parsed;
        if (!text.empty()) {
            const json root = json::parse(text);
            const std::string where = "scenario";
            CheckKeys(ObjectOf(root, where), where,
                      {"driveVersion", "clientRunning", "mattachAvailable", "driveOptionsDisabled", "versioningAllowed",
                       "mountRoot", "volumes", "nodes", "methods"});
            CPreset& preset = parsed.m_Preset;
            if (root.contains("driveVersion")) {
                // Top-level keys use their bare name as the location, without the "scenario"
                // prefix.
                preset.driveVersion = IntFromJson(root["driveVersion"], "driveVersion");
            }
            if (root.contains("clientRunning")) {
                preset.clientRunning = FlagFromJson(root["clientRunning"], "clientRunning");
            }
            if (root.contains("mattachAvailable")) {
                preset.mattachAvailable = FlagFromJson(root["mattachAvailable"], "mattachAvailable");
            }
            if (root.contains("driveOptionsDisabled")) {
                preset.driveOptionsDisabled = FlagFromJson(root["driveOptionsDisabled"], "driveOptionsDisabled");
            }
            if (root.contains("versioningAllowed")) {
                preset.versioningAllowed = FlagFromJson(root["versioningAllowed"], "versioningAllowed");
            }
            if (root.contains("mountRoot")) {
                preset.mountRoot = TextFromJson(root["mountRoot"], "mountRoot");
                // Only a leading '/' is checked; the rest of the path is not.
                if (preset.mountRoot.empty() || preset.mountRoot.front() != '/') {
                    Fail("mountRoot", "an absolute path is expected");
                }
            }
            if (root.contains("volumes")) {
                const json& volumes = root["volumes"];
                if (!volumes.is_array()) {
                    Fail("volumes", "an array of volume objects is expected");
                }
                for (size_t at = 0; at < volumes.size(); ++at) {
                    // The index goes into the location, as in "volumes[3]".
                    preset.volumes.push_back(VolumeFromJson(volumes[at], "volumes[" + std::to_string(at) + "]"));
                }
            }
            if (root.contains("nodes")) {
                const json& nodes = ObjectOf(root["nodes"], "nodes");
                for (auto node = nodes.begin(); node != nodes.end(); ++node) {
                    const std::string nodeWhere = "nodes." + node.key();
                    // Checked on a scratch structure; applied over the derived one at call time.
                    opl::CSimpleSmartPtrT<pluginservice::NodeInfo> scratch(pluginservice::NodeInfo::CreateInstance());
                    ApplyNodeInfoFields(*scratch, node.value(), nodeWhere);
                    // The raw JSON is kept and applied again by NodeInfoOf on each lookup.
                    preset.nodes[node.key()] = node.value();
                }
            }
            if (root.contains("methods")) {
                const json& methods = ObjectOf(root["methods"], "methods");
                for (auto item = methods.begin(); item != methods.end(); ++item) {
                    const std::string methodWhere = "methods." + item.key();
                    // Every scripted method must be a served one, so a misspelled wire name fails
                    // the whole scenario.
                    const CMethodInfo* method = FindMethod(item.key());
                    if (method == nullptr) {
                        Fail(methodWhere, "no served method has this wire name");
                    }
                    CScript script;
                    // An array is consumed in order, one answer per call, and runs out. A single
                    // object answers every call. For example, [{"result":1},{"drop":true}] makes
                    // the first call return 1 and drops the second, and later calls find no
                    // script.
                    if (item.value().is_array()) {
                        for (size_t at = 0; at < item.value().size(); ++at) {
                            script.answers.push_back(AnswerFromJson(*method, item.value()[at],
                                                                    methodWhere + "[" + std::to_string(at) + "]"));
                        }
                    } else {
                        script.everyCall = true;
                        script.answers.push_back(AnswerFromJson(*method, item.value(), methodWhere));
                    }
                    parsed.m_mapScripts[item.key()] = std::move(script);
                }
            }
        }
        *scenario = std::move(parsed);
    } catch (const json::exception& error) {
        // This catches parse errors and also type errors that nlohmann raises during the checks.
        rc.Set(O_E_INVALID_DATA).AddInfo("Scenario is no valid JSON: %s", error.what());
    } catch (const CScenarioError& error) {
        rc.Set(O_E_INVALID_DATA).AddInfo("Scenario error at %s", error.what());
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// Reads the whole file in 64 KiB chunks. *text is set only on success and is untouched on any
// failure.
opl::RetCodeFull CScenario::ReadFile(const std::string& path, std::string* text)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CScenario::ReadFile", rc);
    // O_CLOEXEC keeps the descriptor from leaking into child processes.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor == -1) {
        // errno is saved before strerror and AddInfo can change it.
        const int error = errno;
        rc.Set(O_E_NOT_FOUND).AddInfo("Cannot open the scenario %s: %s", path.c_str(), std::strerror(error));
        return rc;
    }
    try {
        std::string content;
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(descriptor, buffer, sizeof(buffer));
            // A read interrupted by a signal is retried rather than reported.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                const int error = errno;
                rc.Set(O_E_FAILURE).AddInfo("Cannot read the scenario %s: %s", path.c_str(), std::strerror(error));
                break;
            }
            if (count == 0) {
                break;
            }
            // The check runs before appending, so a file of exactly 16 MiB passes and one more
            // byte fails with nothing of the excess kept.
            if (content.size() + static_cast<size_t>(count) > kMaxScenarioBytes) {
                rc.Set(O_E_INVALID_DATA).AddInfo("The scenario %s is larger than 16 MiB", path.c_str());
                break;
            }
            content.append(buffer, static_cast<size_t>(count));
        }
        if (rc.Succeeded()) {
            *text = std::move(content);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    ::close(descriptor);
    return rc;
}

// With no script for the name, or when an array of answers has run out, this returns a default
// CAnswer. An every-call script always returns its single answer without advancing. The index
// advances under the lock, so concurrent callers get distinct answers.
CAnswer CScenario::Take(const std::string& wireName)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto script = m_mapScripts.find(wireName);
    if (script == m_mapScripts.end()) {
        return CAnswer();
    }
    CScript& found = script->second;
    if (found.everyCall) {
        return found.answers.front();
    }
    if (found.next < found.answers.size()) {
        return found.answers[found.next++];
    }
    return CAnswer();
}

} // namespace agentstandin
