#pragma once
// JSON forms of the values that the agent's methods answer, as scenario files write them, and
// of the structures that arrive as arguments, as the call log writes them. Structure fields
// carry the generated field names ("Path", "LockOwner", "Command", ...); null stands for a
// null structure or array.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/Serialize/Array.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace agentstandin {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

typedef opl::CSimpleSmartPtrT<pluginservice::UIControlDescriptor> SpDescriptor;
typedef opl::CSimpleSmartPtrT<oipc::CArrayT<SpDescriptor>> SpDescriptorArray;

// A scenario value that does not fit; the text names the place ("methods.getDriveVersion.result")
// and what was expected.
class CScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each throws CScenarioError, naming where, for a value of the wrong type or range.
// A flag is true, false or a byte 0..255 (passed on unchanged).
unsigned char FlagFromJson(const nlohmann::json& value, const std::string& where);
int IntFromJson(const nlohmann::json& value, const std::string& where);
long long DelayFromJson(const nlohmann::json& value, const std::string& where);
std::string TextFromJson(const nlohmann::json& value, const std::string& where);

opl::CSimpleSmartPtrT<pluginservice::NodeInfo> NodeInfoFromJson(const nlohmann::json& value, const std::string& where);
// Sets the fields that object names and leaves the others.
void ApplyNodeInfoFields(pluginservice::NodeInfo& info, const nlohmann::json& object, const std::string& where);
opl::CSimpleSmartPtrT<pluginservice::InfoTip> InfoTipFromJson(const nlohmann::json& value, const std::string& where);
opl::CSimpleSmartPtrT<pluginservice::CommandContext> CommandContextFromJson(const nlohmann::json& value,
                                                                            const std::string& where);
SpDescriptor DescriptorFromJson(const nlohmann::json& value, const std::string& where);
SpDescriptorArray DescriptorArrayFromJson(const nlohmann::json& value, const std::string& where);

// For the call log. Both throw the failed opl::RetCodeFull of a string conversion.
nlohmann::json CommandContextToJson(const pluginservice::CommandContext* context);
nlohmann::json StringsToJson(const oipc::CArrayT<opl::CStrW>* strings);

} // namespace agentstandin
