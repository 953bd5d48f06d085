/*
 * Builds the record that each served method starts with. The arguments are masked and logged, and
 * the scenario's next answer is taken. Its delay, exception or drop is then carried out before the
 * method body decides on a result.
 */
#include "tools/agent-standin/ServedCall.h"

#include "ipc/Core/IpcException.h"

namespace agentstandin {

CCall::CCall(CAgentCore& core, const CCallContext& context, const char* wireName, nlohmann::json args)
    : m_sWireName(wireName)
{
    // Masking edits only this by-value copy of args. Calls of an unknown method are logged with
    // every argument as given.
    const CMethodInfo* method = FindMethod(wireName);
    if (method != nullptr) {
        for (size_t position = 0; position < args.size(); ++position) {
            if (method->IsSecret(position)) {
                args[position] = CCallLog::kSecret;
            }
        }
    }
    core.GetLog().Call(context.endpoint != nullptr ? context.endpoint->GetName() : "-",
                       method != nullptr ? method->interfaceName : "?", wireName, args);
    m_Answer = core.GetScenario().Take(wireName);
    if (m_Answer.delayMs > 0) {
        core.Delay(m_Answer.delayMs);
    }
    if (m_Answer.action == CAnswer::Exception) {
        throw oipc::CUnknownIpcException(m_Answer.exceptionClass.c_str(), m_Answer.exceptionMessage.c_str());
    }
    if (m_Answer.action == CAnswer::Drop && context.session.IsValid()) {
        core.DropConnection(context.session);
    }
}

std::string Arg(const opl::CStrW& text)
{
    return Utf8(text);
}

} // namespace agentstandin
