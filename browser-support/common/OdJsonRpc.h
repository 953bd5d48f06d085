#pragma once

// JSON-RPC 2.0 server core of the browser bridges: one request text in, one response text out,
// dispatched by "servant.method" to the servants registered by name.

#include <map>
#include <string>
#include <string_view>

#include "browser-support/common/OdJson.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

// The answer a driver sends when handling a request threw: written from this constant, so that
// it needs no allocation in the situation (memory exhaustion) that usually causes it.
inline constexpr std::string_view kJsonRpcInternalErrorResponse =
    R"({"error":{"code":-32603,"message":"Internal error: Internal JSON-RPC context.error."},"id":null,"jsonrpc":"2.0"})";

// A JSON-RPC 2.0 error object: "code" (number), "message" (string) and "data" (object).
class JsonRpcError : public jsonxx::Object {
public:
    // The standard text of a code, or null when it has none.
    static const char* GetStdDescription(int code);

    // "code" = code; "message" = the standard text, then "-" and text when text is given (an
    // empty message leaves "message" as it was); "data" = a copy of *data when data is given.
    void Set(int code, const char* text, const jsonxx::Object* data);

    // Puts the UTF-8 dump of rc under "data"."nativeInfo" (rc is promoted to carry its lines).
    void SetNativeError(opl::RetCodeFull& rc);

    // True when "code" is present and a number.
    bool IsSet() const;

    jsonxx::Object Get() const;
};

// Per-call record of one Invoke; both objects belong to the handler for one request.
struct JsonRpcInvokeContext {
    jsonxx::Value* result; // unset when Invoke starts; the servant puts its result here
    JsonRpcError* error;   // empty when Invoke starts; the servant describes a failure here
};

class FJsonRpcServant : public opl::FObject {
public:
    virtual opl::RetCodeFull Invoke(JsonRpcInvokeContext& context, const std::string& method,
                                    const jsonxx::Value& params) = 0;

protected:
    // Servants free themselves in Release.
    ~FJsonRpcServant() = default;
};

class FJsonRpcMessageHandler {
public:
    virtual opl::RetCodeFull OnRequest(const std::string& request, std::string* response) = 0;
    virtual void OnTerminate(const opl::RetCodeFull& reason) = 0;
    // Replaces the response of the request answered last, which is too long to be sent, with
    // the internal error; a handler that knows that request's id puts it in. May throw.
    virtual void ReplaceTooLongResponse(std::string* response) { *response = kJsonRpcInternalErrorResponse; }

protected:
    ~FJsonRpcMessageHandler() = default;
};

// Used by one thread at a time; holds no state between requests besides the servant table.
class CJsonRpcMessageHandler : public FJsonRpcMessageHandler {
public:
    CJsonRpcMessageHandler() = default;
    CJsonRpcMessageHandler(const CJsonRpcMessageHandler&) = delete;
    CJsonRpcMessageHandler& operator=(const CJsonRpcMessageHandler&) = delete;
    ~CJsonRpcMessageHandler() = default;

    // Takes one reference to the servant. A name registered before keeps its servant; the new
    // one goes back to the count it had (and is freed when that was 0).
    void RegisterServant(FJsonRpcServant* servant, const std::string& name);

    // Always replaces *response with the response text, whatever the request text holds;
    // an exception raised while handling becomes kJsonRpcInternalErrorResponse.
    opl::RetCodeFull OnRequest(const std::string& request, std::string* response) override;

    void OnTerminate(const opl::RetCodeFull& reason) override;
    // The internal error with the id of the request answered last, so the page can tell which
    // of its requests failed.
    void ReplaceTooLongResponse(std::string* response) override;

    // Checks one request object, calls its servant and fills *response in every case.
    opl::RetCodeFull ProcessOneRequest(const jsonxx::Object& request, jsonxx::Object* response, JsonRpcError& error);

private:
    std::map<std::string, opl::CSimpleSmartPtrT<FJsonRpcServant>> m_servants;
    jsonxx::Value m_lastId = jsonxx::Null{}; // the id of the request answered last; null when it had none
};
