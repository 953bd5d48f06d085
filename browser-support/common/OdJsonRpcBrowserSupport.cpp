/*
 * Exposes the "BrowserSupport" servant. Invoke finds the method name in a fixed table and runs its
 * handler under one connect deadline. Each handler checks the shape of params with
 * CheckParameters, passes the typed elements to the FBrowserSupport implementation, and Answer
 * stores either the result or the -32098 error. Params checks write -32602 into context.error and
 * return O_E_INVALID_PARAMETER, so ProcessOneRequest keeps that error instead of its own fallback.
 * The servant holds one reference to the implementation and gives it up in DeleteMe.
 */
#include "browser-support/common/OdJsonRpcBrowserSupport.h"

#include <cstddef>
#include <initializer_list>

#include "opl/types/Str.h"
#include "platform/localsocket/LocalConnect.h"

namespace {

constexpr int kInvalidParams = -32602;
constexpr int kMethodNotFound = -32601;
constexpr int kServerError = -32098;

// One entry per expected element type; kStringOrNull is for an optional string that the page may
// send as null.
enum class EParam { kString, kNumber, kBoolean, kStringOrNull };

bool HasType(const jsonxx::Array& array, std::size_t index, EParam type)
{
    switch (type) {
    case EParam::kString:
        return array.has<jsonxx::String>(index);
    case EParam::kNumber:
        return array.has<jsonxx::Number>(index);
    case EParam::kBoolean:
        return array.has<jsonxx::Boolean>(index);
    case EParam::kStringOrNull:
        return array.has<jsonxx::String>(index) || array.has<jsonxx::Null>(index);
    }
    // Reached only for a value outside the four enumerators; such a type never matches.
    return false;
}

// The count check, then the type of each element from index 0 on; *array receives the
// elements on success.
opl::RetCodeFull CheckParameters(JsonRpcInvokeContext& context, const jsonxx::Value& params,
                                 std::initializer_list<EParam> types, jsonxx::Array* array)
{
    // The count is checked first, so the type loop only looks at indexes the array is known to
    // have.
    opl::RetCodeFull rc = CheckParametersSize(context, params, static_cast<int>(types.size()));
    if (rc.Failed()) {
        return rc;
    }
    // A method without parameters also takes null, which has no elements to copy.
    if (params.is<jsonxx::Array>()) {
        *array = params.get<jsonxx::Array>();
    }
    // Worked case: ConnectAndOpenApp with ["u", 5] passes the count of 2, and index 0 is a string,
    // but index 1 is neither string nor null, so it fails with "Invalid parameter type at index
    // 1.".
    int index = 0;
    for (EParam type : types) {
        if (!HasType(*array, static_cast<std::size_t>(index), type)) {
            return SetInvalidParameterTypeError(context, index);
        }
        ++index;
    }
    return rc;
}

void SetInvocationFailed(JsonRpcInvokeContext& context)
{
    // -32098 falls in the server range, so the message becomes "Server error: -Method invocation
    // failed."; the implementation's RetCode dump is added later by ProcessOneRequest.
    context.error->Set(kServerError, "Method invocation failed.", nullptr);
}

// The tail of every method: the result when the implementation succeeded, else the -32098
// error "Method invocation failed.".
template <class TResult>
void Answer(JsonRpcInvokeContext& context, const opl::RetCodeFull& rc, const TResult& result)
{
    if (rc.Succeeded()) {
        // Only the success path writes context.result, so ProcessOneRequest sees no result and an
        // error on failure.
        context.result->import(result);
    } else {
        SetInvocationFailed(context);
    }
}

} // namespace

opl::RetCodeFull CheckParametersSize(JsonRpcInvokeContext& context, const jsonxx::Value& params, int count)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CheckParametersSize", rc);
    // The size must match exactly; extra elements are rejected as well as missing ones.
    if (params.is<jsonxx::Array>() && params.get<jsonxx::Array>().size() == static_cast<std::size_t>(count)) {
        return rc;
    }
    // Null is accepted only for methods that take no parameters; an object or any other value is
    // always rejected.
    if (count == 0 && params.is<jsonxx::Null>()) {
        return rc;
    }
    // Worked case: count 2 with params {} gives the message "Invalid params: Invalid method
    // parameter(s).-Expecting 2 parameters.".
    opl::CStrA text;
    text.Format("Expecting %d parameters.", count);
    context.error->Set(kInvalidParams, text.Get(), nullptr);
    rc.Set(O_E_INVALID_PARAMETER);
    return rc;
}

opl::RetCodeFull SetInvalidParameterTypeError(JsonRpcInvokeContext& context, int index)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("SetInvalidParameterTypeError", rc);
    opl::CStrA text;
    text.Format("Invalid parameter type at index %d.", index);
    context.error->Set(kInvalidParams, text.Get(), nullptr);
    rc.Set(O_E_INVALID_PARAMETER);
    return rc;
}

CBrowserSupportServant::CBrowserSupportServant(FBrowserSupport* browserSupport) : m_spBrowserSupport(browserSupport)
{
}

long CBrowserSupportServant::AddRef()
{
    return InternalAddRef();
}

// The object deletes itself when the last reference is released; its destructor is private, so
// DeleteMe is the only way to destroy it.
long CBrowserSupportServant::Release()
{
    const long remaining = InternalRelease();
    if (remaining == 0) {
        DeleteMe();
    }
    return remaining;
}

void CBrowserSupportServant::DeleteMe()
{
    // The implementation reference is dropped before the servant is freed, which may free the
    // implementation too.
    m_spBrowserSupport.Release();
    delete this;
}

opl::RetCodeFull CBrowserSupportServant::Invoke(JsonRpcInvokeContext& context, const std::string& method,
                                                const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::Invoke", rc);
    typedef opl::RetCodeFull (CBrowserSupportServant::*Handler)(JsonRpcInvokeContext&, const std::string&,
                                                                const jsonxx::Value&);
    // The table is searched linearly for an exact, case-sensitive match. The name is the part of
    // the method after the servant's dot.
    static const struct {
        const char* name;
        Handler handler;
    } kMethods[] = {
        {"GetProperties", &CBrowserSupportServant::GetProperties},
        {"ConnectAndOpenApp", &CBrowserSupportServant::ConnectAndOpenApp},
        {"ConnectAndOpenAppCookie", &CBrowserSupportServant::ConnectAndOpenAppCookie},
        {"MountDrive", &CBrowserSupportServant::MountDrive},
        {"MountDriveExt", &CBrowserSupportServant::MountDriveExt},
        {"UnmountDrive", &CBrowserSupportServant::UnmountDrive},
        {"IsDriveBusy", &CBrowserSupportServant::IsDriveBusy},
    };
    for (const auto& entry : kMethods) {
        if (method == entry.name) {
            // One request: all its connects to the agent and the drive service, with the holder's
            // retries and the facade's repetitions, wait for room in a busy queue until one deadline.
            const platform::localsocket::CConnectDeadline connectDeadline;
            rc = (this->*entry.handler)(context, method, params);
            return rc;
        }
    }
    // An unknown method gets the same code and RetCode as an unknown servant in ProcessOneRequest.
    context.error->Set(kMethodNotFound, nullptr, nullptr);
    rc.Set(O_E_INVALID_NAME);
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::GetProperties(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                       const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::GetProperties", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params, {EParam::kNumber}, &array);
    if (rc.Failed()) {
        return rc;
    }
    jsonxx::Object properties;
    // The number is passed on unconverted; CBrowserSupport::SelectionOf reduces it to an int32.
    rc = m_spBrowserSupport->GetProperties(array.get<jsonxx::Number>(0), &properties);
    Answer(context, rc, properties);
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::ConnectAndOpenApp(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                           const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::ConnectAndOpenApp", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params, {EParam::kString, EParam::kStringOrNull}, &array);
    if (rc.Failed()) {
        return rc;
    }
    const std::string url = array.get<jsonxx::String>(0);
    std::string second;
    // A null second element turns into a null pointer; only a string is passed on.
    const bool hasSecond = array.has<jsonxx::String>(1);
    if (hasSecond) {
        second = array.get<jsonxx::String>(1);
    }
    rc = m_spBrowserSupport->ConnectAndOpenApp(url, hasSecond ? &second : nullptr);
    // O_S_FALSE: the attachment feature is not available and nothing was opened.
    Answer(context, rc, rc == O_S_OK);
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::ConnectAndOpenAppCookie(JsonRpcInvokeContext& context,
                                                                 const std::string& /*method*/,
                                                                 const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::ConnectAndOpenAppCookie", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params, {EParam::kString, EParam::kString, EParam::kString}, &array);
    if (rc.Failed()) {
        return rc;
    }
    rc = m_spBrowserSupport->ConnectAndOpenAppCookie(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1),
                                                     array.get<jsonxx::String>(2));
    // Success answers null because the operation returns no data.
    Answer(context, rc, jsonxx::Null());
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::MountDrive(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                    const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::MountDrive", rc);
    jsonxx::Array array;
    // Five strings, then the boolean passed as flag, in the order of FBrowserSupport::MountDrive.
    rc = CheckParameters(
        context, params,
        {EParam::kString, EParam::kString, EParam::kString, EParam::kString, EParam::kString, EParam::kBoolean},
        &array);
    if (rc.Failed()) {
        return rc;
    }
    jsonxx::Object connection;
    rc = m_spBrowserSupport->MountDrive(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1),
                                        array.get<jsonxx::String>(2), array.get<jsonxx::String>(3),
                                        array.get<jsonxx::String>(4), array.get<jsonxx::Boolean>(5), &connection);
    Answer(context, rc, connection);
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::MountDriveExt(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                       const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::MountDriveExt", rc);
    jsonxx::Array array;
    // Index 7 is the only number; it goes through unconverted, and FinderWindowOf reduces it.
    rc = CheckParameters(context, params,
                         {EParam::kString, EParam::kString, EParam::kString, EParam::kString, EParam::kString,
                          EParam::kString, EParam::kString, EParam::kNumber, EParam::kString, EParam::kString},
                         &array);
    if (rc.Failed()) {
        return rc;
    }
    jsonxx::Object connection;
    rc = m_spBrowserSupport->MountDriveExt(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1),
                                           array.get<jsonxx::String>(2), array.get<jsonxx::String>(3),
                                           array.get<jsonxx::String>(4), array.get<jsonxx::String>(5),
                                           array.get<jsonxx::String>(6), array.get<jsonxx::Number>(7),
                                           array.get<jsonxx::String>(8), array.get<jsonxx::String>(9), &connection);
    Answer(context, rc, connection);
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::UnmountDrive(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                      const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::UnmountDrive", rc);
    jsonxx::Array array;
    // The third element is the force flag of UnmountDrive.
    rc = CheckParameters(context, params, {EParam::kString, EParam::kString, EParam::kBoolean}, &array);
    if (rc.Failed()) {
        return rc;
    }
    rc = m_spBrowserSupport->UnmountDrive(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1),
                                          array.get<jsonxx::Boolean>(2));
    Answer(context, rc, jsonxx::Null());
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::IsDriveBusy(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                     const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::IsDriveBusy", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params, {EParam::kString, EParam::kString}, &array);
    if (rc.Failed()) {
        return rc;
    }
    rc = m_spBrowserSupport->IsDriveBusy(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1));
    // Only O_S_OK means busy.
    Answer(context, rc, rc == O_S_OK);
    return rc;
}
