// Feeds any text to the JSON-RPC handler: whatever comes in, one well-formed JSON-RPC 2.0
// response must come out, and nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "browser-support/common/OdJsonRpc.h"

namespace {

// Reaches the handler's every answer path: results of any shape, failures with and without an
// error object, error data of any type, and exceptions.
class CFuzzServant final : public FJsonRpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CFuzzServant)

    opl::RetCodeFull Invoke(JsonRpcInvokeContext& context, const std::string& method,
                            const jsonxx::Value& params) override
    {
        opl::RetCodeFull rc;
        // Each name picks one answer path; any other name returns rc as made, with neither result
        // nor error written.
        opl::CErrorPolicyStackFuncNamesOnly frame(&CFuzzServant::Invoke, "CFuzzServant::Invoke", rc);
        if (method == "echo")
            *context.result = params;
        else if (method == "fail")
            rc.Set(O_E_FAILURE).AddInfo("%s", method.c_str());
        else if (method == "set") {
            // For "set", object params become the error's data and string params its message. A
            // number picks code -32602 over -32098, so params 5 give code -32602, an empty message
            // and no data.
            const jsonxx::Object data = params.is<jsonxx::Object>() ? params.get<jsonxx::Object>() : jsonxx::Object();
            const std::string text = params.is<jsonxx::String>() ? params.get<jsonxx::String>() : std::string();
            context.error->Set(params.is<jsonxx::Number>() ? -32602 : -32098, text.c_str(),
                               params.is<jsonxx::Object>() ? &data : nullptr);
            rc.Set(O_E_INVALID_PARAMETER);
        } else if (method == "data") {
            // Params of any JSON type, null and arrays too, are handed to the error's import under
            // the name "data".
            context.error->import("data", params);
            rc.Set(O_E_FAILURE);
        } else if (method == "throw")
            throw std::runtime_error("servant threw");
        return rc;
    }

private:
    ~CFuzzServant() = default;
};

// Prints the broken rule and aborts, so the fuzzer keeps the input that led to it.
[[noreturn]] void Broken(const char* what)
{
    __builtin_printf("malformed response: %s\n", what);
    std::abort();
}

void CheckResponse(const std::string& text, const opl::RetCodeFull& rc)
{
    // With no callback and exceptions off, a text that is not JSON gives a discarded value instead
    // of throwing.
    const nlohmann::json response = nlohmann::json::parse(text, nullptr, false);
    if (response.is_discarded() || !response.is_object())
        Broken("not a JSON object");
    // A response has exactly three members: id, jsonrpc set to "2.0" and a third that the next
    // check pins down.
    if (response.size() != 3 || !response.contains("id") || response.value("jsonrpc", "") != "2.0")
        Broken("members");
    const bool hasResult = response.contains("result");
    const bool hasError = response.contains("error");
    if (hasResult == hasError)
        Broken("not exactly one of result and error");
    if (hasResult && rc.Failed())
        Broken("result for a failed request");
    if (hasError) {
        const nlohmann::json& error = response["error"];
        if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer())
            Broken("error code");
        if (error.contains("message") && !error["message"].is_string())
            Broken("error message");
        // A failed request must carry data.nativeInfo in its error unless its code is one of the
        // three listed.
        if (rc.Failed() && error["code"] != -32700 && error["code"] != -32600 && error["code"] != -32603 &&
            (!error.contains("data") || !error["data"].is_object() || !error["data"].contains("nativeInfo")))
            Broken("failure without nativeInfo");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A new handler and servant for each input, so no state carries from one run to the next.
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(new CFuzzServant(), "F");
    const std::string request(reinterpret_cast<const char*>(data), size);
    std::string response;
    // The handler's own result goes to the check, which forbids a result member when it failed.
    const opl::RetCodeFull rc = handler.OnRequest(request, &response);
    CheckResponse(response, rc);
    return 0;
}
