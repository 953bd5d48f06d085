// The "BrowserSupport" servant over a scripted implementation: request text in, response text
// out, and the call that reached the implementation.

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser-support/common/OdJsonRpc.h"
#include "browser-support/common/OdJsonRpcBrowserSupport.h"

namespace {

// Records each call as text and answers with the code (and info line) the test chose; a
// successful answer of an object method fills the target with {"filled":true}.
class CScriptedBrowserSupport final : public FBrowserSupport, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // AddRef and Release come from this macro; the refcount test reads the counts they return.
    OPL_IMPLEMENT_REFCOUNT(CScriptedBrowserSupport)

    opl::RetCodeFull GetProperties(long double selection, jsonxx::Object* target) override
    {
        // The selection is printed with %Lg, so a test sees the number exactly as the servant
        // passed it, fractions and huge values included.
        return Answer("GetProperties(" + Number(selection) + ")", target);
    }
    opl::RetCodeFull ConnectAndOpenApp(const std::string& url, const std::string* second) override
    {
        // A null second parameter is recorded as <null>, which tells it apart from an empty
        // string.
        return Answer("ConnectAndOpenApp(" + url + "," + (second != nullptr ? *second : std::string("<null>")) + ")",
                      nullptr);
    }
    opl::RetCodeFull ConnectAndOpenAppCookie(const std::string& url, const std::string& user,
                                             const std::string& auth) override
    {
        return Answer("ConnectAndOpenAppCookie(" + url + "," + user + "," + auth + ")", nullptr);
    }
    opl::RetCodeFull MountDrive(const std::string& s1, const std::string& s2, const std::string& s3,
                                const std::string& s4, const std::string& s5, bool flag,
                                jsonxx::Object* target) override
    {
        return Answer("MountDrive(" + s1 + "," + s2 + "," + s3 + "," + s4 + "," + s5 + "," + (flag ? "true" : "false") +
                          ")",
                      target);
    }
    opl::RetCodeFull MountDriveExt(const std::string& s1, const std::string& s2, const std::string& s3,
                                   const std::string& s4, const std::string& s5, const std::string& s6,
                                   const std::string& s7, long double number, const std::string& s9,
                                   const std::string& s10, jsonxx::Object* target) override
    {
        return Answer("MountDriveExt(" + s1 + "," + s2 + "," + s3 + "," + s4 + "," + s5 + "," + s6 + "," + s7 + "," +
                          Number(number) + "," + s9 + "," + s10 + ")",
                      target);
    }
    opl::RetCodeFull UnmountDrive(const std::string& s1, const std::string& s2, bool force) override
    {
        return Answer("UnmountDrive(" + s1 + "," + s2 + "," + (force ? "true" : "false") + ")", nullptr);
    }
    opl::RetCodeFull IsDriveBusy(const std::string& s1, const std::string& s2) override
    {
        return Answer("IsDriveBusy(" + s1 + "," + s2 + ")", nullptr);
    }

    // This raw PI code is returned by every call. 0 succeeds, and the cases show that 1 and 2 are
    // not failures either.
    std::uint16_t code = 0;
    // Each call's text is kept in arrival order; a request is expected to add at most one.
    std::vector<std::string> calls;

private:
    // The destructor is private, so the object can only be destroyed through its last Release.
    ~CScriptedBrowserSupport() = default;

    // %Lg prints 1e300 as 1e+300 and -2.5 as -2.5, which the expected call texts rely on.
    static std::string Number(long double value)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%Lg", value);
        return text;
    }

    opl::RetCodeFull Answer(const std::string& call, jsonxx::Object* target)
    {
        // The call is recorded before the answer is chosen, so failing calls are recorded too.
        calls.push_back(call);
        opl::RetCodeFull rc{RetCodePi(code)};
        // Only a failing code gets the info line "scripted failure", which the expected dumps
        // place before the servant's Where lines.
        if (rc.Failed()) {
            rc.AddInfo("scripted failure");
        } else if (target != nullptr) {
            // The target is filled only when the code is not a failure. An answer of 1 therefore
            // still yields {"filled":true}.
            target->import("filled", true);
        }
        return rc;
    }
};

// These are the message prefixes as the servant writes them; the specific reason follows after a
// hyphen.
const std::string kParams = "Invalid params: Invalid method parameter(s).";
const std::string kNotFound = "Method not found: The method does not exist.";
const std::string kServer = "Server error: ";

std::string Request(const std::string& method, const std::string& params)
{
    // This matches the end-to-end helper except for the id of 7.
    return R"({"id":7,"jsonrpc":"2.0","method":"BrowserSupport.)" + method + R"(","params":)" + params + "}";
}

std::string Result(const std::string& result)
{
    return R"({"id":7,"jsonrpc":"2.0","result":)" + result + "}";
}

// The dump of a failed result as it stands inside the JSON string, with its info lines.
std::string Dump(const std::string& codeLine, const std::vector<std::string>& lines)
{
    // The dump is built with a literal backslash and n, because it is compared while inside the
    // JSON string. Every expected dump carries this same SYS line. Each info line is indented by
    // two spaces, and the block closes with a brace.
    std::string dump = "PI: " + codeLine + "\\nSYS: 14 - Bad address\\n{\\n";
    for (const std::string& line : lines) {
        dump += "  " + line + "\\n";
    }
    return dump + "}\\n";
}

std::string Error(int code, const std::string& message, const std::string& dump)
{
    // Members appear as error, id, jsonrpc, and inside error as code, data, message, so the
    // handler's output must match byte for byte.
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"data":{"nativeInfo":")" + dump + R"("},"message":")" +
           message + R"("},"id":7,"jsonrpc":"2.0"})";
}

// This is the code line of every count and type failure.
const std::string kInvalidParameter = "0x1004 - O_E_INVALID_PARAMETER: Invalid parameter.";

std::string CountError(const std::string& method, int count)
{
    // The Where lines show CheckParametersSize called from the method's handler inside Invoke.
    return Error(-32602, kParams + "-Expecting " + std::to_string(count) + " parameters.",
                 Dump(kInvalidParameter, {"Where: CheckParametersSize", "Where: CBrowserSupportServant::" + method,
                                          "Where: CBrowserSupportServant::Invoke"}));
}

std::string TypeError(const std::string& method, int index)
{
    // index is the zero-based position of the first parameter with the wrong type.
    return Error(
        -32602, kParams + "-Invalid parameter type at index " + std::to_string(index) + ".",
        Dump(kInvalidParameter, {"Where: SetInvalidParameterTypeError", "Where: CBrowserSupportServant::" + method,
                                 "Where: CBrowserSupportServant::Invoke"}));
}

std::string InvocationFailed(const std::string& method, const std::string& codeLine)
{
    // Any failing return from the implementation becomes -32098, and its "scripted failure" line
    // comes first in the info.
    return Error(-32098, kServer + "-Method invocation failed.",
                 Dump(codeLine, {"scripted failure", "Where: CBrowserSupportServant::" + method,
                                 "Where: CBrowserSupportServant::Invoke"}));
}

std::string NotFound()
{
    // Only Invoke appears in the info, since no method handler was reached.
    return Error(-32601, kNotFound,
                 Dump("0x1011 - O_E_INVALID_NAME: Object name is invalid", {"Where: CBrowserSupportServant::Invoke"}));
}

struct ServantCase {
    const char* name;
    std::string request;
    std::uint16_t answer; // what the implementation returns
    std::string response;
    // The expected return code of OnRequest: the implementation's answer when it was called,
    // 0x1004 for parameter failures and 0x1011 for unknown names.
    std::uint16_t code;
    std::optional<std::string> call; // the call that reached the implementation; none: not called
};

// Makes gtest print a case by its name only.
void PrintTo(const ServantCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServantCases : public ::testing::TestWithParam<ServantCase> {};

TEST_P(ServantCases, RequestTextGivesResponseText)
{
    const ServantCase& c = GetParam();
    auto* implementation = new CScriptedBrowserSupport();
    // The test holds its own reference, so implementation stays valid while its calls are read.
    opl::CSimpleSmartPtrT<CScriptedBrowserSupport> keep(implementation);
    implementation->code = c.answer;
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(new CBrowserSupportServant(implementation), "BrowserSupport");

    std::string response;
    // When the implementation was called, OnRequest returns its answer. Codes 1 and 2 therefore
    // come back here even though the response text shows success.
    const opl::RetCodeFull rc = handler.OnRequest(c.request, &response);

    EXPECT_EQ(response, c.response);
    EXPECT_EQ(rc.Num().Value(), c.code);
    if (c.call) {
        ASSERT_EQ(implementation->calls.size(), 1u);
        EXPECT_EQ(implementation->calls[0], *c.call);
    } else {
        // The message is built only when the check fails, and in that case calls is not empty.
        EXPECT_TRUE(implementation->calls.empty()) << implementation->calls[0];
    }
}

// These are the fixed string prefixes of the MountDrive and MountDriveExt parameters.
const std::string kFive = R"("a","b","c","d","e")";
const std::string kSeven = R"("a","b","c","d","e","f","g")";

// Answers map to text as follows: 0 gives true, and 1 gives false for ConnectAndOpenApp and
// IsDriveBusy, as does 2 for IsDriveBusy. ConnectAndOpenAppCookie answers null for 0 and 1, and
// object methods return the filled target. Numbers such as 1.9 and 1e300 reach the implementation
// unchanged. Booleans must be JSON booleans, null is accepted only as ConnectAndOpenApp's second
// parameter, and the first wrong index is the one reported. Method names match exactly, so a
// different case, an empty name or an extra dotted part is not found.
INSTANTIATE_TEST_SUITE_P(
    Methods, ServantCases,
    ::testing::Values(
        // GetProperties
        ServantCase{"GetProperties", Request("GetProperties", "[0]"), 0, Result(R"({"filled":true})"), 0,
                    "GetProperties(0)"},
        ServantCase{"GetPropertiesFalseIsStillSuccess", Request("GetProperties", "[6]"), 1,
                    Result(R"({"filled":true})"), 1, "GetProperties(6)"},
        ServantCase{"GetPropertiesFractionPassesUnchanged", Request("GetProperties", "[1.9]"), 0,
                    Result(R"({"filled":true})"), 0, "GetProperties(1.9)"},
        ServantCase{"GetPropertiesHugeNumberPassesUnchanged", Request("GetProperties", "[1e300]"), 0,
                    Result(R"({"filled":true})"), 0, "GetProperties(1e+300)"},
        ServantCase{
            "GetPropertiesEmptyParams", Request("GetProperties", "[]"), 0, CountError("GetProperties", 1), 0x1004, {}},
        ServantCase{"GetPropertiesOneTooMany",
                    Request("GetProperties", "[1,2]"),
                    0,
                    CountError("GetProperties", 1),
                    0x1004,
                    {}},
        ServantCase{
            "GetPropertiesString", Request("GetProperties", R"(["1"])"), 0, TypeError("GetProperties", 0), 0x1004, {}},
        ServantCase{
            "GetPropertiesBoolean", Request("GetProperties", "[true]"), 0, TypeError("GetProperties", 0), 0x1004, {}},
        ServantCase{"GetPropertiesFails", Request("GetProperties", "[0]"), 0x1001,
                    InvocationFailed("GetProperties", "0x1001 - O_E_FAILURE: General unspecified error."), 0x1001,
                    "GetProperties(0)"},
        // ConnectAndOpenApp
        ServantCase{"ConnectAndOpenAppWithNull", Request("ConnectAndOpenApp", R"(["u",null])"), 0, Result("true"), 0,
                    "ConnectAndOpenApp(u,<null>)"},
        ServantCase{"ConnectAndOpenAppWithString", Request("ConnectAndOpenApp", R"(["u","s"])"), 0, Result("true"), 0,
                    "ConnectAndOpenApp(u,s)"},
        ServantCase{"ConnectAndOpenAppUnavailableIsFalse", Request("ConnectAndOpenApp", R"(["u",null])"), 1,
                    Result("false"), 1, "ConnectAndOpenApp(u,<null>)"},
        ServantCase{"ConnectAndOpenAppUrlAlone",
                    Request("ConnectAndOpenApp", R"(["u"])"),
                    0,
                    CountError("ConnectAndOpenApp", 2),
                    0x1004,
                    {}},
        ServantCase{"ConnectAndOpenAppNumberSecond",
                    Request("ConnectAndOpenApp", R"(["u",5])"),
                    0,
                    TypeError("ConnectAndOpenApp", 1),
                    0x1004,
                    {}},
        ServantCase{"ConnectAndOpenAppNullUrl",
                    Request("ConnectAndOpenApp", R"([null,"s"])"),
                    0,
                    TypeError("ConnectAndOpenApp", 0),
                    0x1004,
                    {}},
        ServantCase{
            "ConnectAndOpenAppCancelled", Request("ConnectAndOpenApp", R"(["u",null])"), 0x1014,
            InvocationFailed("ConnectAndOpenApp", "0x1014 - O_E_CANCELLED: The operation was cancelled by the user"),
            0x1014, "ConnectAndOpenApp(u,<null>)"},
        // ConnectAndOpenAppCookie
        ServantCase{"ConnectAndOpenAppCookie", Request("ConnectAndOpenAppCookie", R"(["u","n","a"])"), 0,
                    Result("null"), 0, "ConnectAndOpenAppCookie(u,n,a)"},
        ServantCase{"ConnectAndOpenAppCookieFalseIsNull", Request("ConnectAndOpenAppCookie", R"(["u","n","a"])"), 1,
                    Result("null"), 1, "ConnectAndOpenAppCookie(u,n,a)"},
        ServantCase{"ConnectAndOpenAppCookieNullAuth",
                    Request("ConnectAndOpenAppCookie", R"(["u","n",null])"),
                    0,
                    TypeError("ConnectAndOpenAppCookie", 2),
                    0x1004,
                    {}},
        ServantCase{"ConnectAndOpenAppCookieFails", Request("ConnectAndOpenAppCookie", R"(["u","n","a"])"), 0x1001,
                    InvocationFailed("ConnectAndOpenAppCookie", "0x1001 - O_E_FAILURE: General unspecified error."),
                    0x1001, "ConnectAndOpenAppCookie(u,n,a)"},
        // MountDrive
        ServantCase{"MountDrive", Request("MountDrive", "[" + kFive + ",true]"), 0, Result(R"({"filled":true})"), 0,
                    "MountDrive(a,b,c,d,e,true)"},
        ServantCase{"MountDriveFalseFlag", Request("MountDrive", "[" + kFive + ",false]"), 0,
                    Result(R"({"filled":true})"), 0, "MountDrive(a,b,c,d,e,false)"},
        ServantCase{"MountDriveNumberFlag",
                    Request("MountDrive", "[" + kFive + ",1]"),
                    0,
                    TypeError("MountDrive", 5),
                    0x1004,
                    {}},
        ServantCase{"MountDriveStringFlag",
                    Request("MountDrive", "[" + kFive + R"(,"true"])"),
                    0,
                    TypeError("MountDrive", 5),
                    0x1004,
                    {}},
        ServantCase{"MountDriveFiveParams",
                    Request("MountDrive", "[" + kFive + "]"),
                    0,
                    CountError("MountDrive", 6),
                    0x1004,
                    {}},
        ServantCase{"MountDriveFails", Request("MountDrive", "[" + kFive + ",true]"), 0x1001,
                    InvocationFailed("MountDrive", "0x1001 - O_E_FAILURE: General unspecified error."), 0x1001,
                    "MountDrive(a,b,c,d,e,true)"},
        // MountDriveExt
        ServantCase{"MountDriveExt", Request("MountDriveExt", "[" + kSeven + R"(,2,"i","j"])"), 0,
                    Result(R"({"filled":true})"), 0, "MountDriveExt(a,b,c,d,e,f,g,2,i,j)"},
        ServantCase{"MountDriveExtNegativeFraction", Request("MountDriveExt", "[" + kSeven + R"(,-2.5,"i","j"])"), 0,
                    Result(R"({"filled":true})"), 0, "MountDriveExt(a,b,c,d,e,f,g,-2.5,i,j)"},
        ServantCase{"MountDriveExtFirstWrongTypeCounts",
                    Request("MountDriveExt", R"(["a","b","c",4,"e","f","g","h","i","j"])"),
                    0,
                    TypeError("MountDriveExt", 3),
                    0x1004,
                    {}},
        ServantCase{"MountDriveExtStringNumber",
                    Request("MountDriveExt", "[" + kSeven + R"(,"2","i","j"])"),
                    0,
                    TypeError("MountDriveExt", 7),
                    0x1004,
                    {}},
        ServantCase{"MountDriveExtElevenParams",
                    Request("MountDriveExt", "[" + kSeven + R"(,2,"i","j","k"])"),
                    0,
                    CountError("MountDriveExt", 10),
                    0x1004,
                    {}},
        // UnmountDrive
        ServantCase{"UnmountDrive", Request("UnmountDrive", R"(["n","p",true])"), 0, Result("null"), 0,
                    "UnmountDrive(n,p,true)"},
        ServantCase{"UnmountDriveNullForce",
                    Request("UnmountDrive", R"(["n","p",null])"),
                    0,
                    TypeError("UnmountDrive", 2),
                    0x1004,
                    {}},
        ServantCase{"UnmountDriveFails", Request("UnmountDrive", R"(["n","p",false])"), 0x1001,
                    InvocationFailed("UnmountDrive", "0x1001 - O_E_FAILURE: General unspecified error."), 0x1001,
                    "UnmountDrive(n,p,false)"},
        // IsDriveBusy
        ServantCase{"IsDriveBusyBusy", Request("IsDriveBusy", R"(["n","p"])"), 0, Result("true"), 0,
                    "IsDriveBusy(n,p)"},
        ServantCase{"IsDriveBusyIdle", Request("IsDriveBusy", R"(["n","p"])"), 1, Result("false"), 1,
                    "IsDriveBusy(n,p)"},
        ServantCase{"IsDriveBusyEof", Request("IsDriveBusy", R"(["n","p"])"), 2, Result("false"), 2,
                    "IsDriveBusy(n,p)"},
        ServantCase{"IsDriveBusyFails", Request("IsDriveBusy", R"(["n","p"])"), 0x1001,
                    InvocationFailed("IsDriveBusy", "0x1001 - O_E_FAILURE: General unspecified error."), 0x1001,
                    "IsDriveBusy(n,p)"},
        ServantCase{
            "IsDriveBusyNumber", Request("IsDriveBusy", R"(["n",1])"), 0, TypeError("IsDriveBusy", 1), 0x1004, {}},
        // Names that are no method of the servant.
        ServantCase{"OtherCase", Request("getProperties", "[0]"), 0, NotFound(), 0x1011, {}},
        ServantCase{"EmptyName", Request("", "[0]"), 0, NotFound(), 0x1011, {}},
        ServantCase{"FurtherDot", Request("GetProperties.x", "[0]"), 0, NotFound(), 0x1011, {}}),
    [](const ::testing::TestParamInfo<ServantCase>& info) {
        // The case name becomes the test's suffix.
        return std::string(info.param.name);
    });

// Params that are no array fail the count check of every method, none of which takes 0.
TEST(BrowserSupportServant, ParamsThatAreNoArrayFailTheCountOfEveryMethod)
{
    // These are the parameter counts each method expects, as they appear in the count error.
    const std::pair<const char*, int> methods[] = {
        {"GetProperties", 1}, {"ConnectAndOpenApp", 2}, {"ConnectAndOpenAppCookie", 3},
        {"MountDrive", 6},    {"MountDriveExt", 10},    {"UnmountDrive", 3},
        {"IsDriveBusy", 2}};
    for (const auto& [method, count] : methods) {
        // Null, an object, a string, a number and a boolean each fail with the same error as an
        // array of the wrong length, and the implementation is never called.
        for (const char* params : {"null", "{}", R"("x")", "5", "true"}) {
            auto* implementation = new CScriptedBrowserSupport();
            opl::CSimpleSmartPtrT<CScriptedBrowserSupport> keep(implementation);
            CJsonRpcMessageHandler handler;
            handler.RegisterServant(new CBrowserSupportServant(implementation), "BrowserSupport");
            std::string response;
            const opl::RetCodeFull rc = handler.OnRequest(Request(method, params), &response);
            EXPECT_EQ(response, CountError(method, count)) << method << " " << params;
            EXPECT_EQ(rc.Num().Value(), 0x1004);
            EXPECT_TRUE(implementation->calls.empty());
        }
    }
}

// The count check on its own: null counts as no parameters.
TEST(BrowserSupportServant, NullParamsPassACountOfZero)
{
    JsonRpcError error;
    jsonxx::Value result;
    // The context points at the local result and error; a failing check writes into the error.
    JsonRpcInvokeContext context{&result, &error};
    EXPECT_EQ(CheckParametersSize(context, jsonxx::Value(jsonxx::Null()), 0).Num().Value(), 0);
    EXPECT_EQ(CheckParametersSize(context, jsonxx::Value(jsonxx::Array()), 0).Num().Value(), 0);
    // Checks that pass leave the error unset.
    EXPECT_FALSE(error.IsSet());
    EXPECT_EQ(CheckParametersSize(context, jsonxx::Value(jsonxx::Null()), 1).Num().Value(), 0x1004);
    // A failing check writes only the code and message into the error.
    EXPECT_EQ(error.json(), R"({"code":-32602,"message":")" + kParams + R"(-Expecting 1 parameters."})");
}

// The servant holds the implementation until its own last reference goes.
TEST(BrowserSupportServant, ReleasesTheImplementationWithItsLastReference)
{
    auto* implementation = new CScriptedBrowserSupport();
    // The test's AddRef takes the implementation to 1. Constructing the servant adds a second
    // reference, so the next AddRef returns 3. The servant starts at 0, so its first AddRef
    // returns 1.
    implementation->AddRef();
    auto* servant = new CBrowserSupportServant(implementation);
    EXPECT_EQ(servant->AddRef(), 1);
    EXPECT_EQ(implementation->AddRef(), 3);
    EXPECT_EQ(implementation->Release(), 2);
    // Releasing the servant to 0 destroys it and drops its reference to the implementation. That
    // leaves only the test's reference, which the final Release takes to 0.
    EXPECT_EQ(servant->Release(), 0);
    EXPECT_EQ(implementation->Release(), 0);
}

} // namespace
