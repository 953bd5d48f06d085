/*
 * Turns one JSON-RPC request text into one response text. OnRequest parses and classifies the
 * text. ProcessOneRequest checks a single request object, splits its method at the first dot into
 * a servant name and a method name, and calls that servant's Invoke with a context that points at
 * its result and error. JsonRpcError builds the error object from a code, the code's standard
 * text, an optional suffix and the native RetCode dump. m_lastId carries the id of the request
 * answered last, so ReplaceTooLongResponse can name it.
 */
#include "browser-support/common/OdJsonRpc.h"

#include <cxxabi.h>

#include "opl/encode/StrConv.h"

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kUnspecifiedServantFailure = -32097;
constexpr int kInternalError = -32603;

const char kJsonRpcVersion[] = "2.0";

} // namespace

const char* JsonRpcError::GetStdDescription(int code)
{
    switch (code) {
    case -32700:
        return "Parse error: Invalid JSON was received by the server. An error occurred on the server while "
               "parsing the JSON text.";
    case -32600:
        return "Invalid Request: The JSON sent is not a valid Request object.";
    case -32601:
        return "Method not found: The method does not exist.";
    case -32602:
        return "Invalid params: Invalid method parameter(s).";
    case -32603:
        return "Internal error: Internal JSON-RPC context.error.";
    default:
        // Codes without their own text inside the reserved server range share this prefix; for
        // example, -32097 and -32098 both get "Server error: ".
        if (code >= -32099 && code <= -32000)
            return "Server error: ";
        return nullptr;
    }
}

void JsonRpcError::Set(int code, const char* text, const jsonxx::Object* data)
{
    import("code", code);

    // Worked case: Set(-32097, "Internal context.error.", nullptr) gives the message "Server
    // error: -Internal context.error.". With no standard text and no text, the message stays empty
    // and "message" is not touched.
    std::string message;
    if (const char* standard = GetStdDescription(code))
        message = standard;
    if (text != nullptr) {
        message += '-';
        message += text;
    }
    if (!message.empty())
        import("message", std::move(message));

    if (data != nullptr)
        import("data", *data);
}

void JsonRpcError::SetNativeError(opl::RetCodeFull& rc)
{
    opl::CStrW dump(rc.Dump());
    opl::CStrA utf8;
    // If the conversion fails, the error keeps whatever "code", "message" and "data" it already
    // had.
    if (opl::CStrConv::UtfWToUtf8(dump, utf8).Failed())
        return;
    jsonxx::String nativeInfo(utf8.Get(), utf8.Length());

    jsonxx::Object data;
    // Members a servant already put under "data" are kept; "nativeInfo" is added beside them.
    if (has<jsonxx::Object>("data"))
        data = get<jsonxx::Object>("data");
    data.import("nativeInfo", std::move(nativeInfo));
    import("data", data);
}

bool JsonRpcError::IsSet() const
{
    return has<jsonxx::Number>("code");
}

jsonxx::Object JsonRpcError::Get() const
{
    return *this;
}

void CJsonRpcMessageHandler::RegisterServant(FJsonRpcServant* servant, const std::string& name)
{
    if (servant == nullptr)
        return;
    // The holder takes the reference; when the name is taken it gives it back on leaving.
    opl::CSimpleSmartPtrT<FJsonRpcServant> holder(servant);
    m_servants.emplace(name, holder);
}

opl::RetCodeFull CJsonRpcMessageHandler::OnRequest(const std::string& request, std::string* response)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&CJsonRpcMessageHandler::OnRequest, "CJsonRpcMessageHandler::OnRequest",
                                              rc);
    try {
        // Reset first, so a response that is too long for a request that never reached
        // ProcessOneRequest is not labelled with the id of an earlier request.
        m_lastId = jsonxx::Null{};
        JsonRpcError error;
        jsonxx::Object responseObject;
        jsonxx::Value parsed;
        if (!parsed.parse(request)) {
            error.Set(kParseError, nullptr, nullptr);
            rc.Set(O_E_INVALID_DATA);
        } else if (parsed.is<jsonxx::Array>()) {
            error.Set(kInvalidRequest, "Array of requests is currently not supported.", nullptr);
        } else if (!parsed.is<jsonxx::Object>()) {
            error.Set(kInvalidRequest, nullptr, nullptr);
            rc.Set(O_E_INVALID_DATA);
        } else {
            rc = ProcessOneRequest(parsed.get<jsonxx::Object>(), &responseObject, error);
        }

        // Only the non-object cases build the envelope here, always with a null id because no id
        // could be read; for an object, ProcessOneRequest already filled responseObject.
        if (!parsed.is<jsonxx::Object>()) {
            responseObject.import("error", error.Get());
            responseObject.import("id", jsonxx::Null{});
            responseObject.import("jsonrpc", kJsonRpcVersion);
        }
        *response = responseObject.json();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        *response = kJsonRpcInternalErrorResponse;
        // Rethrowing inside a nested try lets OPL_CATCH_TO_RETCODE turn known exception types into
        // rc; anything else becomes O_E_FAILURE.
        try {
            throw;
        }
        OPL_CATCH_TO_RETCODE(rc)
        catch (...)
        {
            rc.Set(O_E_FAILURE);
        }
    }
    return rc;
}

void CJsonRpcMessageHandler::OnTerminate(const opl::RetCodeFull& /*reason*/)
{
}

void CJsonRpcMessageHandler::ReplaceTooLongResponse(std::string* response)
{
    JsonRpcError error;
    error.Set(kInternalError, nullptr, nullptr);
    jsonxx::Object replacement;
    replacement.import("error", error.Get());
    replacement.import("id", m_lastId);
    replacement.import("jsonrpc", kJsonRpcVersion);
    *response = replacement.json();
}

opl::RetCodeFull CJsonRpcMessageHandler::ProcessOneRequest(const jsonxx::Object& request, jsonxx::Object* response,
                                                           JsonRpcError& error)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&CJsonRpcMessageHandler::ProcessOneRequest,
                                              "CJsonRpcMessageHandler::ProcessOneRequest", rc);

    // Each has<> is checked before its get<>. "id" and "params" may be any JSON value, including
    // null.
    const bool wellFormed = request.has<jsonxx::String>("jsonrpc") && request.has<jsonxx::Value>("id") &&
                            request.get<jsonxx::String>("jsonrpc") == kJsonRpcVersion &&
                            request.has<jsonxx::String>("method") && request.has<jsonxx::Value>("params");

    jsonxx::Value id = jsonxx::Null{};
    jsonxx::Value result;
    if (!wellFormed) {
        error.Set(kInvalidRequest, nullptr, nullptr);
        rc.Set(O_E_INVALID_DATA);
    } else {
        const std::string method = request.get<jsonxx::String>("method");
        const jsonxx::Value params = request.get<jsonxx::Value>("params");
        id = request.get<jsonxx::Value>("id");

        // The split happens at the first dot: "BrowserSupport.MountDrive" goes to servant
        // "BrowserSupport" with method "MountDrive", and "a.b.c" goes to servant "a" with method
        // "b.c". A name with no dot is answered -32601.
        const std::string::size_type dot = method.find('.');
        auto servant = dot == std::string::npos ? m_servants.end() : m_servants.find(method.substr(0, dot));
        if (servant == m_servants.end()) {
            error.Set(kMethodNotFound, nullptr, nullptr);
            rc.Set(O_E_INVALID_NAME);
        } else {
            JsonRpcInvokeContext context{&result, &error};
            rc = servant->second->Invoke(context, method.substr(dot + 1), params);
        }
    }

    if (rc.Succeeded()) {
        // A servant that succeeded without writing a result is answered with a null result, so the
        // response always carries "result".
        if (result.type() == jsonxx::Value::Type::kUnset)
            result = jsonxx::Null{};
        response->import("result", result);
    } else {
        // A servant that failed without describing the failure gets -32097. Every failure,
        // including a malformed request, then has the RetCode dump attached under data.nativeInfo.
        if (!error.IsSet())
            error.Set(kUnspecifiedServantFailure, "Internal context.error.", nullptr);
        error.SetNativeError(rc);
        response->import("error", error.Get());
    }
    response->import("id", id);
    response->import("jsonrpc", kJsonRpcVersion);
    // Recorded for ReplaceTooLongResponse; this is null when the request was malformed.
    m_lastId = id;
    return rc;
}
