/*
 * Turns BrowserSupport calls, whose inputs are UTF-8 strings and JSON numbers, into calls on
 * m_RvcApi, and turns the agent's answers into JSON objects. Each method converts its texts to
 * wide strings with ToWideAll, which stops at the first refusal. It then makes one or more agent
 * calls and returns the last result code; exceptions end up in the returned code through
 * OPL_CATCH_TO_RETCODE. Mount results pass through MountResultToConnectionProps, which fills a
 * CConnectionPropsBuilder only when every volume text was read and converted. The builders write
 * named members into the target object, and CBrowserSupport deletes itself when its reference
 * count drops to zero.
 */
#include "browser-support/common/OdJsonRpcBrowserSupport.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include "ipc/Core/IpcException.h"
#include "opl/encode/StrConv.h"
#include "opl/types/Str.h"

namespace {

namespace api = com::olvane::client::drive::agent::services::api;

// The page's UTF-8 text as a wide string. A text that holds a NUL is refused, not cut: no name,
// path or address that the agent takes holds one.
opl::RetCodeFull ToWide(const std::string& text, opl::CStrW& wide)
{
    // The text is converted only when it holds no NUL; otherwise wide is not touched.
    opl::RetCodeFull rc;
    if (text.find('\0') != std::string::npos) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("a text holds a NUL character");
        return rc;
    }
    return opl::CStrConv::Utf8ToUtfW(text.data(), text.size(), wide);
}

// Converts the texts in order; the first failure ends the conversion.
opl::RetCodeFull ToWideAll(std::initializer_list<std::pair<const std::string*, opl::CStrW*>> texts)
{
    // The outputs after a failing text keep whatever they held before, so callers test rc before
    // using any of them.
    opl::RetCodeFull rc;
    for (const auto& [text, wide] : texts) {
        rc = ToWide(*text, *wide);
        if (rc.Failed()) {
            break;
        }
    }
    return rc;
}

// A text of the agent as UTF-8, every character of it (the JSON writer escapes a NUL).
std::string TextOf(const opl::CStrA& utf8)
{
    // A null buffer gives an empty string instead of being read.
    return utf8.Get() != nullptr ? std::string(utf8.Get(), utf8.Length()) : std::string();
}

} // namespace

// ---- builders ----

void CBrowserSupportPropertiesBuilder::SetClientRunning(bool running)
{
    // import on a key that is already set replaces its value, so calling a setter twice keeps the
    // last value.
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

// Fills target with the volume's five texts and two flags. It fails with O_E_INVALID_PARAMETER for
// a null target, and with O_E_NULL_POINTER when the result or its volume is missing. A failed
// check or conversion leaves target untouched.
opl::RetCodeFull MountResultToConnectionProps(opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult>& mountResult,
                                              jsonxx::Object* target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("MountResultToConnectionProps", rc);
    try {
        opl::CSimpleSmartPtrT<api::Volume> volume;
        // An invalid mountResult leaves volume invalid, and the check below reports that.
        if (mountResult.IsValid()) {
            volume = mountResult->getVolume();
        }
        // Setting rc here turns every take call below into a no-op.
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
            // isTemporary and wasReusedConnected are asked only here, after all the texts
            // succeeded. Any nonzero answer counts as true.
            builder.SetTemporary(volume->isTemporary() != 0);
            builder.SetReusedConnected(mountResult->wasReusedConnected() != 0);
        }
    } catch (const oipc::CIpcException& exception) {
        // An IPC exception from any of the agent calls above becomes O_E_FAILURE, carrying the
        // exception's name and info.
        rc.Set(O_E_FAILURE)
            .AddInfo("ipc exception from mount drive api %s, %s", exception.GetName(), exception.GetInfo());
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
    // At zero the object deletes itself through DeleteMe, so the caller must not touch it after a
    // Release that returned zero.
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

// Truncates toward zero: 5.9 gives 5 and -0.5 gives 0. Anything outside the int range, including
// NaN and the infinities, gives INT32_MIN. Bits 1, 2 and 4 of INT32_MIN are all clear, so
// GetProperties then reports only clientRunning.
int CBrowserSupport::SelectionOf(long double selection)
{
    // Both bounds are exact in long double; NaN fails both tests.
    if (!(selection > -2147483649.0L && selection < 2147483648.0L)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<int>(selection);
}

// Truncates to a signed 64-bit value and then converts to unsigned long, so -1 becomes the largest
// unsigned long. NaN, the infinities and values outside the int64 range give 0.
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

// clientRunning is written first, and when that check fails the method stops there. The other
// members follow the selection bits: 0 selects all of them, 1 selects mattachAvailable, 2
// serviceReady and 4 clientVersion, so 5 asks for mattachAvailable and clientVersion. A failing
// step ends the chain. A check that answers with a success code other than O_S_OK still records
// false and lets the next check run.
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
            // The version member is set only when the agent call succeeded. Because the value is a
            // whole number, it is written as a JSON integer.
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

// The second argument is ignored. The agent gets empty user and auth texts, and the local path it
// reports is dropped.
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
        // If ToWide refuses any of the three texts, the call fails before the agent is asked.
        rc = ToWideAll({{&url, &wideUrl}, {&user, &wideUser}, {&auth, &wideAuth}});
        if (rc.Succeeded()) {
            opl::CStrW localPath;
            rc = m_RvcApi.ConnectAndOpenApp(wideUrl, wideUser, wideAuth, &localPath, 0);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// flag is passed to the agent as 1 or 0. With a null target the drive is still mounted, but no
// properties are built. A mount that succeeded but whose result cannot be converted still answers
// with a failure code.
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
            // number is the only numeric input and is narrowed by FinderWindowOf, so NaN or an
            // out-of-range value reaches the agent as 0.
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
            // The agent's code is the whole answer: there is no output object, so whether the
            // drive is busy is told only by the returned code.
            rc = m_RvcApi.IsDriveBusy(w1, w2, 0);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}
