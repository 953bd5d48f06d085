#include "browser-support/common/OdJsonRpcBrowserSupport.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <limits>

#include "ipc/Core/IpcException.h"
#include "opl/encode/StrConv.h"
#include "opl/types/Str.h"

namespace {

namespace api = com::olvane::client::drive::agent::services::api;

constexpr int kInvalidParams = -32602;
constexpr int kMethodNotFound = -32601;
constexpr int kServerError = -32098;

// ---- the implementation's helpers ----

// The page's UTF-8 text up to its first NUL, as a wide string.
opl::RetCodeFull ToWide(const std::string& text, opl::CStrW& wide)
{
    const opl::CStrA narrow(text.c_str());
    return opl::CStrConv::Utf8ToUtfW(narrow, wide);
}

// Converts the texts in order; the first failure ends the conversion.
opl::RetCodeFull ToWideAll(std::initializer_list<std::pair<const std::string*, opl::CStrW*>> texts)
{
    opl::RetCodeFull rc;
    for (const auto& [text, wide] : texts) {
        rc = ToWide(*text, *wide);
        if (rc.Failed()) {
            break;
        }
    }
    return rc;
}

// A wide text of the agent as UTF-8, up to its first NUL.
std::string TextOf(const opl::CStrA& utf8)
{
    return utf8.Get() != nullptr ? std::string(utf8.Get()) : std::string();
}

// ---- the servant's helpers ----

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
    return false;
}

// The count check, then the type of each element from index 0 on; *array receives the
// elements on success.
opl::RetCodeFull CheckParameters(JsonRpcInvokeContext& context, const jsonxx::Value& params,
                                 std::initializer_list<EParam> types, jsonxx::Array* array)
{
    opl::RetCodeFull rc = CheckParametersSize(context, params, static_cast<int>(types.size()));
    if (rc.Failed()) {
        return rc;
    }
    *array = params.get<jsonxx::Array>();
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
    context.error->Set(kServerError, "Method invocation failed.", nullptr);
}

} // namespace

// ---- builders ----

void CBrowserSupportPropertiesBuilder::SetClientRunning(bool running)
{
    m_pTarget->import("clientRunning", jsonxx::Value(running));
}

void CBrowserSupportPropertiesBuilder::SetMattachAvailable(bool available)
{
    m_pTarget->import("mattachAvailable", jsonxx::Value(available));
}

void CBrowserSupportPropertiesBuilder::SetServiceReady(bool ready)
{
    m_pTarget->import("serviceReady", jsonxx::Value(ready));
}

void CBrowserSupportPropertiesBuilder::SetClientVersion(long double version)
{
    m_pTarget->import("clientVersion", jsonxx::Value(version));
}

void CConnectionPropsBuilder::SetConnName(const std::string& text)
{
    m_pTarget->import("connName", jsonxx::Value(text));
}

void CConnectionPropsBuilder::SetRootUrl(const std::string& text)
{
    m_pTarget->import("rootUrl", jsonxx::Value(text));
}

void CConnectionPropsBuilder::SetUserName(const std::string& text)
{
    m_pTarget->import("userName", jsonxx::Value(text));
}

void CConnectionPropsBuilder::SetMountPath(const std::string& text)
{
    m_pTarget->import("mountPath", jsonxx::Value(text));
}

void CConnectionPropsBuilder::SetSharingLevel(const std::string& text)
{
    m_pTarget->import("sharingLevel", jsonxx::Value(text));
}

void CConnectionPropsBuilder::SetTemporary(bool temporary)
{
    m_pTarget->import("temporary", jsonxx::Value(temporary));
}

void CConnectionPropsBuilder::SetReusedConnected(bool reused)
{
    m_pTarget->import("reusedConnected", jsonxx::Value(reused));
}

opl::RetCodeFull MountResultToConnectionProps(opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult>& mountResult,
                                              jsonxx::Object* target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("MountResultToConnectionProps", rc);
    try {
        opl::CSimpleSmartPtrT<api::Volume> volume;
        if (mountResult.IsValid()) {
            volume = mountResult->getVolume();
        }
        if (target == nullptr) {
            rc.Set(O_E_INVALID_PARAMETER);
        } else if (!volume.IsValid()) {
            rc.Set(O_E_NULL_POINTER);
        }
        // Each text is asked for only while every earlier one was had.
        const auto take = [&](opl::CStrW (api::Volume::*getter)(), opl::CStrA& text) {
            if (rc.Succeeded()) {
                const opl::CStrW wide = (volume->*getter)();
                rc = opl::CStrConv::UtfWToUtf8(wide, text);
            }
        };
        opl::CStrA name, serverUrl, userName, mountPath, sharingLevel;
        take(&api::Volume::getName, name);
        take(&api::Volume::getServerUrl, serverUrl);
        take(&api::Volume::getUsername, userName);
        take(&api::Volume::getMountPath, mountPath);
        take(&api::Volume::getSharingLevel, sharingLevel);
        if (rc.Succeeded()) {
            CConnectionPropsBuilder builder(target);
            builder.SetConnName(TextOf(name));
            builder.SetRootUrl(TextOf(serverUrl));
            builder.SetUserName(TextOf(userName));
            builder.SetMountPath(TextOf(mountPath));
            builder.SetSharingLevel(TextOf(sharingLevel));
            builder.SetTemporary(volume->isTemporary() != 0);
            builder.SetReusedConnected(mountResult->wasReusedConnected() != 0);
        }
    } catch (const oipc::CIpcException& exception) {
        rc.Set(O_E_FAILURE).AddInfo("ipc exception from mount drive api %s, %s", exception.GetName(),
                                    exception.GetInfo());
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// ---- the implementation ----

long CBrowserSupport::AddRef()
{
    return InternalAddRef();
}

long CBrowserSupport::Release()
{
    const long remaining = InternalRelease();
    if (remaining == 0) {
        DeleteMe();
    }
    return remaining;
}

void CBrowserSupport::DeleteMe()
{
    delete this;
}

int CBrowserSupport::SelectionOf(long double selection)
{
    // Both bounds are exact in long double; NaN fails both tests.
    if (!(selection > -2147483649.0L && selection < 2147483648.0L)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<int>(selection);
}

unsigned long CBrowserSupport::FinderWindowOf(long double number)
{
    // -2^63 - 1 and 2^63 are exact in the 64-bit significand of long double.
    constexpr long double kBelowInt64 = -9223372036854775809.0L;
    constexpr long double kAboveInt64 = 9223372036854775808.0L;
    static_assert(std::numeric_limits<long double>::digits >= 64, "the bounds need a 64-bit significand");
    if (!(number > kBelowInt64 && number < kAboveInt64)) {
        return 0;
    }
    return static_cast<unsigned long>(static_cast<std::int64_t>(number));
}

opl::RetCodeFull CBrowserSupport::GetProperties(long double selection, jsonxx::Object* target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::GetProperties", rc);
    try {
        const int selected = SelectionOf(selection);
        const bool all = selected == 0;
        CBrowserSupportPropertiesBuilder builder(target);
        rc = m_RvcApi.IsClientRunning(0);
        builder.SetClientRunning(rc == O_S_OK);
        if (rc.Failed()) {
            rc.Resume();
            return rc;
        }
        if ((all || (selected & 1) != 0) && rc.Succeeded()) {
            rc = m_RvcApi.IsMattachAvailable(0);
            builder.SetMattachAvailable(rc == O_S_OK);
        }
        if ((all || (selected & 2) != 0) && rc.Succeeded()) {
            rc = m_RvcApi.IsServiceReady();
            builder.SetServiceReady(rc == O_S_OK);
        }
        if ((all || (selected & 4) != 0) && rc.Succeeded()) {
            unsigned long version = 0;
            rc = m_RvcApi.GetClientVersion(&version, 0);
            if (rc.Succeeded()) {
                builder.SetClientVersion(static_cast<long double>(version));
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CBrowserSupport::ConnectAndOpenApp(const std::string& url, const std::string* /*second*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::ConnectAndOpenApp", rc);
    try {
        opl::CStrW wideUrl;
        rc = ToWide(url, wideUrl);
        if (rc.Succeeded()) {
            const opl::CStrW empty;
            opl::CStrW localPath;
            rc = m_RvcApi.ConnectAndOpenApp(wideUrl, empty, empty, &localPath, 0);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CBrowserSupport::ConnectAndOpenAppCookie(const std::string& url, const std::string& user,
                                                          const std::string& auth)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::ConnectAndOpenAppCookie", rc);
    try {
        opl::CStrW wideUrl;
        opl::CStrW wideUser;
        opl::CStrW wideAuth;
        rc = ToWideAll({{&url, &wideUrl}, {&user, &wideUser}, {&auth, &wideAuth}});
        if (rc.Succeeded()) {
            opl::CStrW localPath;
            rc = m_RvcApi.ConnectAndOpenApp(wideUrl, wideUser, wideAuth, &localPath, 0);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CBrowserSupport::MountDrive(const std::string& s1, const std::string& s2, const std::string& s3,
                                             const std::string& s4, const std::string& s5, bool flag,
                                             jsonxx::Object* target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::MountDrive", rc);
    try {
        opl::CStrW w1, w2, w3, w4, w5;
        rc = ToWideAll({{&s1, &w1}, {&s2, &w2}, {&s3, &w3}, {&s4, &w4}, {&s5, &w5}});
        if (rc.Succeeded()) {
            opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> mountResult;
            rc = m_RvcApi.MountDrive(w1, w2, w3, w4, w5, flag ? 1 : 0, &mountResult);
            if (rc.Succeeded() && target != nullptr) {
                rc = MountResultToConnectionProps(mountResult, target);
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CBrowserSupport::MountDriveExt(const std::string& s1, const std::string& s2, const std::string& s3,
                                                const std::string& s4, const std::string& s5, const std::string& s6,
                                                const std::string& s7, long double number, const std::string& s9,
                                                const std::string& s10, jsonxx::Object* target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::MountDriveExt", rc);
    try {
        opl::CStrW w1, w2, w3, w4, w5, w6, w7, w9, w10;
        rc = ToWideAll({{&s1, &w1},
                        {&s2, &w2},
                        {&s3, &w3},
                        {&s4, &w4},
                        {&s5, &w5},
                        {&s6, &w6},
                        {&s7, &w7},
                        {&s9, &w9},
                        {&s10, &w10}});
        if (rc.Succeeded()) {
            opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult> mountResult;
            rc = m_RvcApi.MountDriveExt(w1, w2, w3, w4, w5, w6, w7, FinderWindowOf(number), w9, w10, &mountResult, 0);
            if (rc.Succeeded() && target != nullptr) {
                rc = MountResultToConnectionProps(mountResult, target);
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CBrowserSupport::UnmountDrive(const std::string& s1, const std::string& s2, bool force)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::UnmountDrive", rc);
    try {
        opl::CStrW w1, w2;
        rc = ToWideAll({{&s1, &w1}, {&s2, &w2}});
        if (rc.Succeeded()) {
            rc = m_RvcApi.UnmountDrive(w1, w2, force, 0);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CBrowserSupport::IsDriveBusy(const std::string& s1, const std::string& s2)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupport::IsDriveBusy", rc);
    try {
        opl::CStrW w1, w2;
        rc = ToWideAll({{&s1, &w1}, {&s2, &w2}});
        if (rc.Succeeded()) {
            rc = m_RvcApi.IsDriveBusy(w1, w2, 0);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// ---- the servant ----

opl::RetCodeFull CheckParametersSize(JsonRpcInvokeContext& context, const jsonxx::Value& params, int count)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CheckParametersSize", rc);
    if (params.is<jsonxx::Array>() && params.get<jsonxx::Array>().size() == static_cast<std::size_t>(count)) {
        return rc;
    }
    if (count == 0 && params.is<jsonxx::Null>()) {
        return rc;
    }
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
            rc = (this->*entry.handler)(context, method, params);
            return rc;
        }
    }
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
    rc = m_spBrowserSupport->GetProperties(array.get<jsonxx::Number>(0), &properties);
    if (rc.Succeeded()) {
        context.result->import(properties);
    } else {
        SetInvocationFailed(context);
    }
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::ConnectAndOpenApp(JsonRpcInvokeContext& context,
                                                           const std::string& /*method*/, const jsonxx::Value& params)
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
    const bool hasSecond = array.has<jsonxx::String>(1);
    if (hasSecond) {
        second = array.get<jsonxx::String>(1);
    }
    rc = m_spBrowserSupport->ConnectAndOpenApp(url, hasSecond ? &second : nullptr);
    if (rc.Succeeded()) {
        // O_S_FALSE: the attachment feature is not available and nothing was opened.
        context.result->import(rc == O_S_OK);
    } else {
        SetInvocationFailed(context);
    }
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
    if (rc.Succeeded()) {
        context.result->import(jsonxx::Null());
    } else {
        SetInvocationFailed(context);
    }
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::MountDrive(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                    const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::MountDrive", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params,
                         {EParam::kString, EParam::kString, EParam::kString, EParam::kString, EParam::kString,
                          EParam::kBoolean},
                         &array);
    if (rc.Failed()) {
        return rc;
    }
    jsonxx::Object connection;
    rc = m_spBrowserSupport->MountDrive(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1),
                                        array.get<jsonxx::String>(2), array.get<jsonxx::String>(3),
                                        array.get<jsonxx::String>(4), array.get<jsonxx::Boolean>(5), &connection);
    if (rc.Succeeded()) {
        context.result->import(connection);
    } else {
        SetInvocationFailed(context);
    }
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::MountDriveExt(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                       const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::MountDriveExt", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params,
                         {EParam::kString, EParam::kString, EParam::kString, EParam::kString, EParam::kString,
                          EParam::kString, EParam::kString, EParam::kNumber, EParam::kString, EParam::kString},
                         &array);
    if (rc.Failed()) {
        return rc;
    }
    jsonxx::Object connection;
    rc = m_spBrowserSupport->MountDriveExt(
        array.get<jsonxx::String>(0), array.get<jsonxx::String>(1), array.get<jsonxx::String>(2),
        array.get<jsonxx::String>(3), array.get<jsonxx::String>(4), array.get<jsonxx::String>(5),
        array.get<jsonxx::String>(6), array.get<jsonxx::Number>(7), array.get<jsonxx::String>(8),
        array.get<jsonxx::String>(9), &connection);
    if (rc.Succeeded()) {
        context.result->import(connection);
    } else {
        SetInvocationFailed(context);
    }
    return rc;
}

opl::RetCodeFull CBrowserSupportServant::UnmountDrive(JsonRpcInvokeContext& context, const std::string& /*method*/,
                                                      const jsonxx::Value& params)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBrowserSupportServant::UnmountDrive", rc);
    jsonxx::Array array;
    rc = CheckParameters(context, params, {EParam::kString, EParam::kString, EParam::kBoolean}, &array);
    if (rc.Failed()) {
        return rc;
    }
    rc = m_spBrowserSupport->UnmountDrive(array.get<jsonxx::String>(0), array.get<jsonxx::String>(1),
                                          array.get<jsonxx::Boolean>(2));
    if (rc.Succeeded()) {
        context.result->import(jsonxx::Null());
    } else {
        SetInvocationFailed(context);
    }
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
    if (rc.Succeeded()) {
        // Only O_S_OK means busy.
        context.result->import(rc == O_S_OK);
    } else {
        SetInvocationFailed(context);
    }
    return rc;
}
