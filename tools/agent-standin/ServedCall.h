#pragma once
// The call that a served object of the stand-in is answering: logged, then delayed, failed or
// dropped as the scenario scripts it.

#include <string>

#include <nlohmann/json.hpp>

#include "opl/types/Str.h"
#include "tools/agent-standin/AgentCore.h"
#include "tools/agent-standin/Scenario.h"
#include "tools/agent-standin/StandinText.h"
#include "tools/agent-standin/StructJson.h"

namespace agentstandin {

// One call that reached the stand-in: logged on arrival (its secret arguments as placeholders),
// then delayed, failed or dropped as the scenario scripts it. A scripted result is left to the
// method, which knows its type.
class CCall {
public:
    CCall(CAgentCore& core, const CCallContext& context, const char* wireName, nlohmann::json args);

    bool Dropped() const { return m_Answer.action == CAnswer::Drop; }
    bool Scripted() const { return m_Answer.action == CAnswer::Result; }
    const nlohmann::json& Result() const { return m_Answer.result; }
    // The place a scripted result is named by in a conversion error.
    std::string Where() const { return "methods." + m_sWireName + ".result"; }

    unsigned char Flag() const { return FlagFromJson(Result(), Where()); }
    int Int() const { return IntFromJson(Result(), Where()); }
    opl::CStrW Text() const { return Wide(TextFromJson(Result(), Where())); }

private:
    std::string m_sWireName;
    CAnswer m_Answer;
};

// A text argument as the call log writes it.
std::string Arg(const opl::CStrW& text);

} // namespace agentstandin
