#pragma once
// The "BrowserSupport" JSON-RPC API: the servant that checks each method's params and the
// implementation behind it, which converts the page's texts and asks the agent facade.

#include <string>

#include "browser-support/common/OdJson.h"
#include "browser-support/common/OdJsonRpc.h"
#include "nativeHelpers/RvcApiIpc/RvcApiIpc.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

// The seven operations of the API, in its order. Strings are UTF-8, numbers the JSON model's
// number type unconverted; a target object is filled by the operation.
class FBrowserSupport : public opl::FObject {
public:
    virtual opl::RetCodeFull GetProperties(long double selection, jsonxx::Object* target) = 0;
    // second is never read.
    virtual opl::RetCodeFull ConnectAndOpenApp(const std::string& url, const std::string* second) = 0;
    virtual opl::RetCodeFull ConnectAndOpenAppCookie(const std::string& url, const std::string& user,
                                                     const std::string& auth) = 0;
    virtual opl::RetCodeFull MountDrive(const std::string& s1, const std::string& s2, const std::string& s3,
                                        const std::string& s4, const std::string& s5, bool flag,
                                        jsonxx::Object* target) = 0;
    virtual opl::RetCodeFull MountDriveExt(const std::string& s1, const std::string& s2, const std::string& s3,
                                           const std::string& s4, const std::string& s5, const std::string& s6,
                                           const std::string& s7, long double number, const std::string& s9,
                                           const std::string& s10, jsonxx::Object* target) = 0;
    virtual opl::RetCodeFull UnmountDrive(const std::string& s1, const std::string& s2, bool force) = 0;
    // O_S_OK: busy; O_S_FALSE: not busy.
    virtual opl::RetCodeFull IsDriveBusy(const std::string& s1, const std::string& s2) = 0;

protected:
    ~FBrowserSupport() = default;
};

// Sets the members of the client properties object.
class CBrowserSupportPropertiesBuilder {
public:
    // target is not owned and must outlive the builder.
    explicit CBrowserSupportPropertiesBuilder(jsonxx::Object* target) : m_pTarget(target) {}

    void SetClientRunning(bool running);
    void SetMattachAvailable(bool available);
    void SetServiceReady(bool ready);
    void SetClientVersion(long double version);

private:
    jsonxx::Object* m_pTarget;
};

// Sets the members of the connection properties object of a mount.
class CConnectionPropsBuilder {
public:
    // target is not owned and must outlive the builder.
    explicit CConnectionPropsBuilder(jsonxx::Object* target) : m_pTarget(target) {}

    void SetConnName(const std::string& text);
    void SetRootUrl(const std::string& text);
    void SetUserName(const std::string& text);
    void SetMountPath(const std::string& text);
    void SetSharingLevel(const std::string& text);
    void SetTemporary(bool temporary);
    void SetReusedConnected(bool reused);

private:
    jsonxx::Object* m_pTarget;
};

// Fills target with the volume of a mount result; no member is set unless all five texts of the
// volume were had. Nothing thrown leaves it.
opl::RetCodeFull MountResultToConnectionProps(opl::CSimpleSmartPtrT<CRvcApiIpc::MountResult>& mountResult,
                                              jsonxx::Object* target);

// The implementation over the agent facade; used by one thread at a time, only its count is
// atomic.
class CBrowserSupport final : public FBrowserSupport, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // The facade is made with the object and connects on first use.
    CBrowserSupport() = default;
    CBrowserSupport(const CBrowserSupport&) = delete;
    CBrowserSupport& operator=(const CBrowserSupport&) = delete;

    long AddRef() override;
    long Release() override;
    void DeleteMe();

    opl::RetCodeFull GetProperties(long double selection, jsonxx::Object* target) override;
    opl::RetCodeFull ConnectAndOpenApp(const std::string& url, const std::string* second) override;
    opl::RetCodeFull ConnectAndOpenAppCookie(const std::string& url, const std::string& user,
                                             const std::string& auth) override;
    opl::RetCodeFull MountDrive(const std::string& s1, const std::string& s2, const std::string& s3,
                                const std::string& s4, const std::string& s5, bool flag,
                                jsonxx::Object* target) override;
    opl::RetCodeFull MountDriveExt(const std::string& s1, const std::string& s2, const std::string& s3,
                                   const std::string& s4, const std::string& s5, const std::string& s6,
                                   const std::string& s7, long double number, const std::string& s9,
                                   const std::string& s10, jsonxx::Object* target) override;
    opl::RetCodeFull UnmountDrive(const std::string& s1, const std::string& s2, bool force) override;
    opl::RetCodeFull IsDriveBusy(const std::string& s1, const std::string& s2) override;

    // The selection of GetProperties as an int32: truncated toward zero, and -2147483648 for a
    // value outside the int32 range or not a number.
    static int SelectionOf(long double selection);
    // The MountDriveExt number: truncated toward zero to int64 and taken as unsigned; 0 for a
    // value outside the int64 range or not a number.
    static unsigned long FinderWindowOf(long double number);

private:
    ~CBrowserSupport() = default;

    CRvcApiIpc m_RvcApi;
};

// The "BrowserSupport" servant. A call leaves no trace in it; only its count is atomic.
class CBrowserSupportServant final : public FJsonRpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // Takes one reference to the implementation.
    explicit CBrowserSupportServant(FBrowserSupport* browserSupport);
    CBrowserSupportServant(const CBrowserSupportServant&) = delete;
    CBrowserSupportServant& operator=(const CBrowserSupportServant&) = delete;

    long AddRef() override;
    long Release() override;
    void DeleteMe();

    opl::RetCodeFull Invoke(JsonRpcInvokeContext& context, const std::string& method,
                            const jsonxx::Value& params) override;

    opl::RetCodeFull GetProperties(JsonRpcInvokeContext& context, const std::string& method,
                                   const jsonxx::Value& params);
    opl::RetCodeFull ConnectAndOpenApp(JsonRpcInvokeContext& context, const std::string& method,
                                       const jsonxx::Value& params);
    opl::RetCodeFull ConnectAndOpenAppCookie(JsonRpcInvokeContext& context, const std::string& method,
                                             const jsonxx::Value& params);
    opl::RetCodeFull MountDrive(JsonRpcInvokeContext& context, const std::string& method, const jsonxx::Value& params);
    opl::RetCodeFull MountDriveExt(JsonRpcInvokeContext& context, const std::string& method,
                                   const jsonxx::Value& params);
    opl::RetCodeFull UnmountDrive(JsonRpcInvokeContext& context, const std::string& method,
                                  const jsonxx::Value& params);
    opl::RetCodeFull IsDriveBusy(JsonRpcInvokeContext& context, const std::string& method, const jsonxx::Value& params);

private:
    ~CBrowserSupportServant() = default;

    opl::CSimpleSmartPtrT<FBrowserSupport> m_spBrowserSupport;
};

// Success when params is an array of exactly count elements (or null for a count of 0); else
// the -32602 error "Expecting <count> parameters." and O_E_INVALID_PARAMETER.
opl::RetCodeFull CheckParametersSize(JsonRpcInvokeContext& context, const jsonxx::Value& params, int count);

// The -32602 error "Invalid parameter type at index <index>." and O_E_INVALID_PARAMETER.
opl::RetCodeFull SetInvalidParameterTypeError(JsonRpcInvokeContext& context, int index);
