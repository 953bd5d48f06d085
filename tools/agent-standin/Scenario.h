#pragma once
// The scenario of a stand-in run: the state it starts with and the answers scripted per wire
// method name. Read from a JSON text (see README.md beside this file):
//
//     {"driveVersion": 1400, "volumes": [{"serverUrl": "https://files.example/team", ...}],
//      "methods": {"isVolumeBusy_string_string": {"result": true},
//                  "getDriveVersion": [{"drop": true}, {"delayMs": 50}]}}

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "opl/errinfo/RetCode.h"

namespace agentstandin {

// What a method answers, which decides what a scripted "result" must look like.
enum class EResultKind {
    Void,
    Flag,
    Int,
    Text,
    Volume,      // null or a volume object
    MountResult, // a mount-result object
    NullObject,  // an interface the stand-in does not serve: null only
    NodeInfo,
    InfoTip,
    CommandContext,
    Descriptor,
    DescriptorArray
};

struct CMethodInfo {
    const char* wireName;
    const char* interfaceName; // the interface's short name, as the call log writes it
    EResultKind resultKind;
    unsigned long long secretArgs = 0; // bit n: argument n is written to the call log as "***"

    bool IsSecret(size_t position) const { return position < 64 && ((secretArgs >> position) & 1U) != 0; }
};

// The methods the stand-in serves, by wire name (unique across its interfaces); null for others.
// They come from the method tables of the generated packages.
const CMethodInfo* FindMethod(const std::string& wireName);
const std::vector<CMethodInfo>& AllMethods();

// One scripted answer. The delay comes first, then the action.
struct CAnswer {
    enum EAction { Default, Result, Exception, Drop };

    long long delayMs = 0;
    EAction action = Default;
    nlohmann::json result;        // Result: checked against the method's result kind
    std::string exceptionClass;   // Exception: the Java class name the caller sees
    std::string exceptionMessage; // Exception
};

// A volume the stand-in knows from the start, or that a scripted answer names.
struct CVolumeSpec {
    std::string name;      // default: the last segment of the server URL
    std::string serverUrl; // required
    std::string username;
    std::string mountPath; // default: mountRoot, "/" and the name
    std::string sharingLevel = "Medium";
    unsigned char temporary = 0;
    unsigned char mounted = 1;
    unsigned char busy = 0;
};

struct CPreset {
    int driveVersion = 1;
    unsigned char clientRunning = 1;
    unsigned char mattachAvailable = 1;
    unsigned char driveOptionsDisabled = 0;
    unsigned char versioningAllowed = 1;
    std::string mountRoot = "/Volumes";
    std::vector<CVolumeSpec> volumes;
    // Node information fields by local path, over what the stand-in derives for the path.
    std::map<std::string, nlohmann::json> nodes;
};

// Threads: any. m_Lock guards m_mapScripts' positions; the rest is fixed after Parse.
class CScenario {
public:
    // An empty text is the empty scenario. A text that is no valid scenario: O_E_INVALID_DATA
    // with an info line that names the place and what was expected; *scenario is untouched.
    static opl::RetCodeFull Parse(const std::string& text, CScenario* scenario);
    // Reads at most 16 MiB from path into *text.
    static opl::RetCodeFull ReadFile(const std::string& path, std::string* text);

    CScenario() = default;
    CScenario(CScenario&& other) noexcept;
    CScenario& operator=(CScenario&& other) noexcept;

    const CPreset& GetPreset() const { return m_Preset; }
    // The next answer for a call of wireName: one scripted for every call, else the next of a
    // scripted list, else the default answer.
    CAnswer Take(const std::string& wireName);

    // Throws CScenarioError when spec is no volume object.
    static CVolumeSpec VolumeFromJson(const nlohmann::json& spec, const std::string& where);

private:
    struct CScript {
        bool everyCall = false;
        std::vector<CAnswer> answers;
        size_t next = 0;
    };

    CPreset m_Preset;
    std::mutex m_Lock;
    std::map<std::string, CScript> m_mapScripts; // positions guarded by m_Lock
};

} // namespace agentstandin
