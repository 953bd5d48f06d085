/*
 * Tests the JSON-RPC message handler and its error object, with a scripted servant registered
 * under "Test". Each parameterized case passes one request text to OnRequest and checks three
 * things: the exact response text, the number of the returned code, and which method name (if any)
 * reached the servant. The single tests cover how params are passed on, which frame lines reach
 * the returned code and which reach the response, whether state carries over between requests,
 * refused registrations and servant lifetime. Further tests cover the standard error descriptions
 * and JsonRpcError's Set and SetNativeError.
 */
#include "browser-support/common/OdJsonRpc.h"

#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Servant whose behaviour is chosen by the method name; records every call it gets.
class CScriptedServant final : public FJsonRpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // One recorded invocation: the method name as the servant received it, and the params
    // serialized again through json().
    struct Call {
        std::string method;
        std::string params;
    };

    // The optional flag is set by the destructor, so a test can see when the last reference went
    // away.
    explicit CScriptedServant(bool* destroyed = nullptr) : m_destroyed(destroyed) {}

    OPL_IMPLEMENT_REFCOUNT(CScriptedServant)

    opl::RetCodeFull Invoke(JsonRpcInvokeContext& context, const std::string& method,
                            const jsonxx::Value& params) override
    {
        // rc is what the handler receives; the stack frame is bound to it, so a failure's dump
        // carries the "Where: CScriptedServant::Invoke" line that kDumpServantFailure expects.
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame(&CScriptedServant::Invoke, "CScriptedServant::Invoke", rc);
        // The call is recorded before dispatch, so methods that throw or fail still appear in
        // calls, as the throw cases expect.
        calls.push_back({method, params.json()});

        // method is already stripped of the "Test." prefix, so "Test.echo" arrives here as "echo".
        if (method == "echo")
            *context.result = params;
        else if (method == "none") {
        } else if (method == "false")
            context.result->import(false);
        else if (method == "emptyString")
            context.result->import(std::string());
        else if (method == "emptyArray")
            context.result->import(jsonxx::Array());
        else if (method == "emptyObject")
            context.result->import(jsonxx::Object());
        else if (method == "fail")
            rc.Set(O_E_FAILURE);
        else if (method == "failWithLine")
            rc.Set(O_E_NOT_FOUND).AddInfo("volume %d missing", 3);
        else if (method == "failSet") {
            // The error is filled and rc then fails. The response shows the standard text for
            // -32602 joined to this text by "-".
            context.error->Set(-32602, "Expecting 10 parameters.", nullptr);
            rc.Set(O_E_INVALID_PARAMETER);
        } else if (method == "failObjectData") {
            // Data given as an object keeps its own members, but its "nativeInfo" member is
            // overwritten with the dump, as FailureKeepsObjectData expects.
            jsonxx::Object data;
            data.import("extra", "kept");
            data.import("nativeInfo", "replaced");
            context.error->Set(-32098, "Method invocation failed.", &data);
            rc.Set(O_E_FAILURE);
        } else if (method == "failStringData") {
            // Data replaced with a plain string is discarded by the handler, which writes an
            // object holding only nativeInfo.
            context.error->Set(-32098, "Method invocation failed.", nullptr);
            context.error->import("data", "text");
            rc.Set(O_E_FAILURE);
        } else if (method == "failNoMessage") {
            // With no text and no standard text for -1, the response error has no message member
            // at all.
            context.error->Set(-1, nullptr, nullptr);
            rc.Set(O_E_FAILURE);
        } else if (method == "succeedWithError") {
            // rc stays a success, so the handler sends the result and drops this error.
            context.error->Set(-32000, "ignored", nullptr);
            context.result->import(1);
        } else if (method == "throwStd")
            throw std::runtime_error("servant broke");
        else if (method == "throwBadAlloc")
            throw std::bad_alloc();
        else if (method == "throwRetCode")
            opl::RetCodeFull(O_E_CANCELLED).ThrowIfFailed();
        else if (method == "throwInt")
            throw 5;
        else
            context.result->import(method);
        // Only the code decides success. Results and errors written through the context are used
        // according to it.
        return rc;
    }

    // Public, so the tests can read the calls after OnRequest returns.
    std::vector<Call> calls;

private:
    // The destructor is private, so the object ends only through the reference count. Tests keep a
    // smart pointer, and the handler holds its own reference.
    ~CScriptedServant()
    {
        if (m_destroyed != nullptr)
            *m_destroyed = true;
    }

    bool* m_destroyed;
};

// The standard descriptions, also checked directly through GetStdDescription further down.
const std::string kParse = "Parse error: Invalid JSON was received by the server. An error occurred on the server "
                           "while parsing the JSON text.";
const std::string kInvalid = "Invalid Request: The JSON sent is not a valid Request object.";
const std::string kNotFound = "Method not found: The method does not exist.";
const std::string kParams = "Invalid params: Invalid method parameter(s).";

// The dumps as they appear inside a JSON string.
const std::string kDumpInvalidData = R"(PI: 0x1025 - O_E_INVALID_DATA: Invalid data\nSYS: 14 - Bad address\n{\n}\n)";
// Each dump ends in a block holding only the braces: the handler's own validation failures add no
// frame lines.
const std::string kDumpInvalidName =
    R"(PI: 0x1011 - O_E_INVALID_NAME: Object name is invalid\nSYS: 14 - Bad address\n{\n}\n)";
// Only the servant's frame appears, even though the returned code also carries the handler's
// frames (see FailedResultCarriesFrameLinesOutsideNativeInfo).
const std::string kDumpServantFailure =
    R"(PI: 0x1001 - O_E_FAILURE: General unspecified error.\nSYS: 14 - Bad address\n{\n  Where: CScriptedServant::Invoke\n}\n)";

// Members are written in sorted key order, matching the handler's serializer; ParamsObject shows
// {"b":..,"a":..} coming back with the keys sorted. An empty data or message is left out. For
// example, ErrorResponse(-1, "", X, "1") gives
// {"error":{"code":-1,"data":X},"id":1,"jsonrpc":"2.0"}.
std::string ErrorResponse(int code, const std::string& message, const std::string& data = "",
                          const std::string& id = "null")
{
    std::string error = "{\"code\":" + std::to_string(code);
    if (!data.empty())
        error += ",\"data\":" + data;
    if (!message.empty())
        error += ",\"message\":\"" + message + "\"";
    error += "}";
    return "{\"error\":" + error + ",\"id\":" + id + ",\"jsonrpc\":\"2.0\"}";
}

// data holds the dump as a JSON string; the dump constants are already escaped for this.
std::string NativeInfo(const std::string& dump)
{
    return "{\"nativeInfo\":\"" + dump + "\"}";
}

// id defaults to 1, the same default Request uses, so a default request matches a default result.
std::string Result(const std::string& result, const std::string& id = "1")
{
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":" + result + "}";
}

// params defaults to an empty array, because the handler refuses a request with no params member
// (see NoParams).
std::string Request(const std::string& method, const std::string& params = "[]", const std::string& id = "1")
{
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params + "}";
}

// Nested(3) gives "[[[]]]". Inside Request the outer object adds one more level. The cases show
// that kMaxParseDepth arrays are refused as a parse error, while one fewer is echoed.
std::string Nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// One row of the table. It holds a name used as the test name, the request text, and the exact
// expected response.
struct RpcCase {
    const char* name;
    std::string request;
    std::string response;
    // The numeric value of the code OnRequest returns, with 0 for success. EmptyArray and
    // ArrayOfRequests expect 0 even though they get an error response.
    std::uint16_t code;
    // An empty value means the servant must not have been called at all.
    std::optional<std::string> method; // the method name the servant got; none: not called
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const RpcCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonRpcCases : public ::testing::TestWithParam<RpcCase> {};

TEST_P(JsonRpcCases, RequestTextGivesResponseText)
{
    const RpcCase& c = GetParam();
    // keep holds the test's reference, so the servant, and its calls, outlive the handler to the
    // end of the test.
    auto* servant = new CScriptedServant();
    opl::CSimpleSmartPtrT<CScriptedServant> keep(servant);
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(servant, "Test");

    // Pre-filled, to show that OnRequest replaces the response text instead of appending to it.
    std::string response = "left over from before";
    opl::RetCodeFull rc = handler.OnRequest(c.request, &response);

    EXPECT_EQ(response, c.response);
    EXPECT_EQ(rc.Num().Value(), c.code);
    // A named method must have come in exactly once; the size check is an assertion so that
    // calls[0] is only read when it exists.
    if (c.method) {
        ASSERT_EQ(servant->calls.size(), 1u);
        EXPECT_EQ(servant->calls[0].method, *c.method);
    } else {
        EXPECT_TRUE(servant->calls.empty());
    }
}

const std::string kMountParams =
    "[\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\",\"\\u00fc\\ud83d\\ude00\",{\"\xc3\xa9\":\"x\"}]";

// Rows are grouped by stage: text that is not a request object, the member checks in order,
// servant lookup, passing params and ids through unchanged, the servant's answers, and exceptions
// caught.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonRpcCases,
    ::testing::Values(
        // Texts that are no request object.
        RpcCase{"EmptyText", "", ErrorResponse(-32700, kParse), 0x1025, {}},
        RpcCase{"Blanks", " \t\n", ErrorResponse(-32700, kParse), 0x1025, {}},
        RpcCase{"BrokenJson", R"({"jsonrpc":"2.0",)", ErrorResponse(-32700, kParse), 0x1025, {}},
        RpcCase{"InvalidUtf8",
                "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"Test.echo\",\"params\":[\"\xc0\x80\"]}",
                ErrorResponse(-32700, kParse),
                0x1025,
                {}},
        RpcCase{"NestedTooDeep",
                Request("Test.echo", Nested(jsonxx::kMaxParseDepth)),
                ErrorResponse(-32700, kParse),
                0x1025,
                {}},
        RpcCase{"Number", "5", ErrorResponse(-32600, kInvalid), 0x1025, {}},
        RpcCase{"String", "\"Test.echo\"", ErrorResponse(-32600, kInvalid), 0x1025, {}},
        RpcCase{"Null", "null", ErrorResponse(-32600, kInvalid), 0x1025, {}},
        RpcCase{"Boolean", "true", ErrorResponse(-32600, kInvalid), 0x1025, {}},
        RpcCase{"EmptyArray",
                "[]",
                ErrorResponse(-32600, kInvalid + "-Array of requests is currently not supported."),
                0,
                {}},
        RpcCase{"ArrayOfRequests",
                "[" + Request("Test.echo") + "]",
                ErrorResponse(-32600, kInvalid + "-Array of requests is currently not supported."),
                0,
                {}},

        // The checks, in their order.
        RpcCase{"NoJsonrpc",
                R"({"id":1,"method":"Test.echo","params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"JsonrpcAsNumber",
                R"({"id":1,"jsonrpc":2.0,"method":"Test.echo","params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"NoId",
                R"({"jsonrpc":"2.0","method":"Test.echo","params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"JsonrpcOne",
                R"({"id":1,"jsonrpc":"1.0","method":"Test.echo","params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"JsonrpcWithBlank",
                R"({"id":1,"jsonrpc":"2.0 ","method":"Test.echo","params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"NoMethod",
                R"({"id":1,"jsonrpc":"2.0","params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"MethodAsNumber",
                R"({"id":1,"jsonrpc":"2.0","method":5,"params":[]})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"NoParams",
                R"({"id":1,"jsonrpc":"2.0","method":"Test.echo"})",
                ErrorResponse(-32600, kInvalid, NativeInfo(kDumpInvalidData)),
                0x1025,
                {}},
        RpcCase{"OtherMembersIgnored", R"({"extra":{},"id":1,"jsonrpc":"2.0","method":"Test.echo","params":7})",
                Result("7"), 0, "echo"},

        // Finding the servant.
        RpcCase{"MethodWithoutDot",
                Request("Test", "[]", "\"a\""),
                ErrorResponse(-32601, kNotFound, NativeInfo(kDumpInvalidName), "\"a\""),
                0x1011,
                {}},
        RpcCase{"UnknownServant",
                Request("Other.echo", "[]", "8"),
                ErrorResponse(-32601, kNotFound, NativeInfo(kDumpInvalidName), "8"),
                0x1011,
                {}},
        RpcCase{"ServantNameIsCaseSensitive",
                Request("test.echo"),
                ErrorResponse(-32601, kNotFound, NativeInfo(kDumpInvalidName), "1"),
                0x1011,
                {}},
        RpcCase{"EmptyMethod",
                Request(""),
                ErrorResponse(-32601, kNotFound, NativeInfo(kDumpInvalidName), "1"),
                0x1011,
                {}},
        RpcCase{"EmptyServantName",
                Request(".echo"),
                ErrorResponse(-32601, kNotFound, NativeInfo(kDumpInvalidName), "1"),
                0x1011,
                {}},
        RpcCase{"EmptyMethodName", Request("Test."), Result("\"\""), 0, ""},
        RpcCase{"FurtherDotsStayInTheMethod", Request("Test.a.b."), Result("\"a.b.\""), 0, "a.b."},

        // Params reach the servant unchanged; ids come back unchanged.
        RpcCase{"ParamsNull", Request("Test.echo", "null"), Result("null"), 0, "echo"},
        RpcCase{"ParamsNumber", Request("Test.echo", "-2.5"), Result("-2.5"), 0, "echo"},
        RpcCase{"ParamsObject", Request("Test.echo", R"({"b":[1],"a":true})"), Result(R"({"a":true,"b":[1]})"), 0,
                "echo"},
        RpcCase{"ParamsNonAscii", Request("Test.echo", kMountParams),
                Result("[\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\",\"\xc3\xbc\xf0\x9f\x98\x80\",{\"\xc3\xa9\":\"x\"}]"),
                0, "echo"},
        RpcCase{"ParamsDeepestAllowed", Request("Test.echo", Nested(jsonxx::kMaxParseDepth - 1)),
                Result(Nested(jsonxx::kMaxParseDepth - 1)), 0, "echo"},
        RpcCase{"IdString", Request("Test.none", "[]", "\"\xc3\xbc-1\""), Result("null", "\"\xc3\xbc-1\""), 0, "none"},
        RpcCase{"IdNegativeFraction", Request("Test.none", "[]", "-1.5"), Result("null", "-1.5"), 0, "none"},
        RpcCase{"IdLargeInteger", Request("Test.none", "[]", "18446744073709551615"),
                Result("null", "18446744073709551615"), 0, "none"},
        RpcCase{"IdObject", Request("Test.none", "[]", R"({"k":[1,{}]})"), Result("null", R"({"k":[1,{}]})"), 0,
                "none"},
        RpcCase{"IdArray", Request("Test.none", "[]", "[]"), Result("null", "[]"), 0, "none"},
        RpcCase{"IdNull", Request("Test.none", "[]", "null"), Result("null", "null"), 0, "none"},
        RpcCase{"IdBoolean", Request("Test.none", "[]", "false"), Result("null", "false"), 0, "none"},

        // What the servant answers.
        RpcCase{"ResultFalse", Request("Test.false", "[]", "7"), Result("false", "7"), 0, "false"},
        RpcCase{"ResultEmptyString", Request("Test.emptyString"), Result("\"\""), 0, "emptyString"},
        RpcCase{"ResultEmptyArray", Request("Test.emptyArray"), Result("[]"), 0, "emptyArray"},
        RpcCase{"ResultEmptyObject", Request("Test.emptyObject"), Result("{}"), 0, "emptyObject"},
        RpcCase{"ErrorDroppedOnSuccess", Request("Test.succeedWithError"), Result("1"), 0, "succeedWithError"},
        RpcCase{"FailureWithoutError", Request("Test.fail", "[]", "3"),
                ErrorResponse(-32097, "Server error: -Internal context.error.", NativeInfo(kDumpServantFailure), "3"),
                0x1001, "fail"},
        RpcCase{"FailureLinesReachNativeInfo", Request("Test.failWithLine"),
                ErrorResponse(-32097, "Server error: -Internal context.error.",
                              NativeInfo(R"(PI: 0x100C - O_E_NOT_FOUND: Object not found\nSYS: 14 - Bad address\n{\n)"
                                         R"(  volume 3 missing\n  Where: CScriptedServant::Invoke\n}\n)"),
                              "1"),
                0x100C, "failWithLine"},
        RpcCase{"FailureAfterSet", Request("Test.failSet"),
                ErrorResponse(-32602, kParams + "-Expecting 10 parameters.",
                              NativeInfo(R"(PI: 0x1004 - O_E_INVALID_PARAMETER: Invalid parameter.\n)"
                                         R"(SYS: 14 - Bad address\n{\n  Where: CScriptedServant::Invoke\n}\n)"),
                              "1"),
                0x1004, "failSet"},
        RpcCase{"FailureKeepsObjectData", Request("Test.failObjectData"),
                ErrorResponse(-32098, "Server error: -Method invocation failed.",
                              "{\"extra\":\"kept\",\"nativeInfo\":\"" + kDumpServantFailure + "\"}", "1"),
                0x1001, "failObjectData"},
        RpcCase{"FailureReplacesStringData", Request("Test.failStringData"),
                ErrorResponse(-32098, "Server error: -Method invocation failed.", NativeInfo(kDumpServantFailure), "1"),
                0x1001, "failStringData"},
        RpcCase{"FailureWithoutMessage", Request("Test.failNoMessage"),
                ErrorResponse(-1, "", NativeInfo(kDumpServantFailure), "1"), 0x1001, "failNoMessage"},

        // Nothing thrown below the handler leaves it.
        RpcCase{"ServantThrowsStd", Request("Test.throwStd"), std::string(kJsonRpcInternalErrorResponse), 0x1001,
                "throwStd"},
        RpcCase{"ServantThrowsBadAlloc", Request("Test.throwBadAlloc"), std::string(kJsonRpcInternalErrorResponse),
                0x1002, "throwBadAlloc"},
        RpcCase{"ServantThrowsResult", Request("Test.throwRetCode"), std::string(kJsonRpcInternalErrorResponse), 0x1014,
                "throwRetCode"},
        RpcCase{"ServantThrowsOther", Request("Test.throwInt"), std::string(kJsonRpcInternalErrorResponse), 0x1001,
                "throwInt"}),
    [](const ::testing::TestParamInfo<RpcCase>& info) {
        // gtest requires these to be unique valid identifiers, so each row's name must be one.
        return std::string(info.param.name);
    });

TEST(JsonRpcHandler, ParamsArriveUnchanged)
{
    auto* servant = new CScriptedServant();
    opl::CSimpleSmartPtrT<CScriptedServant> keep(servant);
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(servant, "Test");
    std::string response;
    // The method is unknown to the servant, which answers with its name; only the recorded params
    // matter here.
    handler.OnRequest(Request("Test.other", R"({"z":1,"a":[null,"\u00fc"]})"), &response);
    ASSERT_EQ(servant->calls.size(), 1u);
    EXPECT_EQ(servant->calls[0].params, "{\"a\":[null,\"\xc3\xbc\"],\"z\":1}");
}

// The returned code collects the handler's frames on top of the servant's, but the response's
// nativeInfo is taken with only the servant's frame, so no handler name leaks into the text.
TEST(JsonRpcHandler, FailedResultCarriesFrameLinesOutsideNativeInfo)
{
    auto* servant = new CScriptedServant();
    opl::CSimpleSmartPtrT<CScriptedServant> keep(servant);
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(servant, "Test");
    std::string response;
    opl::RetCodeFull rc = handler.OnRequest(Request("Test.fail"), &response);
    // Dump is wide. The streamed copy narrows it character by character, only for the failure
    // message.
    const std::wstring dump = rc.Dump();
    EXPECT_NE(dump.find(L"  Where: CScriptedServant::Invoke\n  Where: CJsonRpcMessageHandler::ProcessOneRequest\n"
                        L"  Where: CJsonRpcMessageHandler::OnRequest\n"),
              std::wstring::npos)
        << std::string(dump.begin(), dump.end());
    EXPECT_EQ(response.find("CJsonRpcMessageHandler"), std::string::npos);
}

// failSet leaves code -32602 and its text in the context. The two later requests show that neither
// a later success nor a later plain failure inherits them.
TEST(JsonRpcHandler, EachRequestStartsFresh)
{
    auto* servant = new CScriptedServant();
    opl::CSimpleSmartPtrT<CScriptedServant> keep(servant);
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(servant, "Test");
    std::string response;
    handler.OnRequest(Request("Test.failSet"), &response);
    handler.OnRequest(Request("Test.none"), &response);
    EXPECT_EQ(response, Result("null"));
    handler.OnRequest(Request("Test.fail"), &response);
    EXPECT_EQ(response,
              ErrorResponse(-32097, "Server error: -Internal context.error.", NativeInfo(kDumpServantFailure), "1"));
}

// The second registration under an existing name is refused, and requests keep going to the first
// servant.
TEST(JsonRpcHandler, FirstRegistrationUnderANameStays)
{
    auto* first = new CScriptedServant();
    auto* second = new CScriptedServant();
    opl::CSimpleSmartPtrT<CScriptedServant> keepFirst(first);
    opl::CSimpleSmartPtrT<CScriptedServant> keepSecond(second);
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(first, "Test");
    handler.RegisterServant(second, "Test");
    // AddRef returns the new count. 2 means keepSecond plus this call, so the handler kept no
    // reference to the refused servant. Release undoes the probe.
    EXPECT_EQ(second->AddRef(), 2); // back to the one reference of keepSecond
    second->Release();
    std::string response;
    handler.OnRequest(Request("Test.none"), &response);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_TRUE(second->calls.empty());
}

// The refused servant has no other owner, so refusing it drops its only reference and it is
// destroyed inside RegisterServant.
TEST(JsonRpcHandler, RefusedServantWithoutOwnerIsFreed)
{
    bool destroyed = false;
    auto* first = new CScriptedServant();
    opl::CSimpleSmartPtrT<CScriptedServant> keepFirst(first);
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(first, "Test");
    // No smart pointer here: the handler's handling alone decides this servant's lifetime.
    handler.RegisterServant(new CScriptedServant(&destroyed), "Test");
    EXPECT_TRUE(destroyed);
}

// The handler keeps its reference through OnTerminate and drops it only when it is destroyed at
// the end of the inner scope.
TEST(JsonRpcHandler, HandlerHoldsItsServantsUntilDestroyed)
{
    bool destroyed = false;
    {
        CJsonRpcMessageHandler handler;
        handler.RegisterServant(new CScriptedServant(&destroyed), "Test");
        // A null servant can be registered, but requests to its name are answered as method not
        // found.
        handler.RegisterServant(nullptr, "Null");
        EXPECT_FALSE(destroyed);
        std::string response;
        handler.OnRequest(Request("Test.none"), &response);
        EXPECT_EQ(response, Result("null"));
        handler.OnRequest(Request("Null.none"), &response);
        EXPECT_EQ(response, ErrorResponse(-32601, kNotFound, NativeInfo(kDumpInvalidName), "1"));
        handler.OnTerminate(opl::RetCodeFull(O_S_EOF));
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

// A code and the text expected from GetStdDescription for it, or null when none is expected.
struct StdText {
    int code;
    const char* text;
};

class JsonRpcStdDescription : public ::testing::TestWithParam<StdText> {};

TEST_P(JsonRpcStdDescription, GivesTheStandardText)
{
    // The result is compared by content, because the handler's table and these constants are
    // different buffers.
    const char* text = JsonRpcError::GetStdDescription(GetParam().code);
    if (GetParam().text == nullptr) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, GetParam().text);
    }
}

// -32099 through -32000 all give "Server error: ". The codes just outside that range, zero and the
// positive counterpart get null.
INSTANTIATE_TEST_SUITE_P(Codes, JsonRpcStdDescription,
                         ::testing::Values(StdText{-32700, kParse.c_str()}, StdText{-32600, kInvalid.c_str()},
                                           StdText{-32601, kNotFound.c_str()}, StdText{-32602, kParams.c_str()},
                                           StdText{-32603, "Internal error: Internal JSON-RPC context.error."},
                                           StdText{-32099, "Server error: "}, StdText{-32098, "Server error: "},
                                           StdText{-32000, "Server error: "}, StdText{-32100, nullptr},
                                           StdText{-31999, nullptr}, StdText{0, nullptr}, StdText{32700, nullptr}));

// A fresh error is not set. A null text takes the code's standard text.
TEST(JsonRpcError, SetBuildsCodeMessageAndData)
{
    JsonRpcError error;
    EXPECT_FALSE(error.IsSet());
    error.Set(-32600, nullptr, nullptr);
    EXPECT_TRUE(error.IsSet());
    EXPECT_EQ(error.Get().json(), "{\"code\":-32600,\"message\":\"" + kInvalid + "\"}");

    jsonxx::Object data;
    data.import("k", 1);
    // Passing data replaces the data member, while a null text leaves the message alone.
    error.Set(5, nullptr, &data); // no standard text, no text: the earlier message stays
    EXPECT_EQ(error.Get().json(), "{\"code\":5,\"data\":{\"k\":1},\"message\":\"" + kInvalid + "\"}");

    // The message is the standard text (empty here, since 7 has none) plus "-" plus the given
    // text, giving "-own". Data passed as null leaves the earlier data in place.
    error.Set(7, "own", nullptr);
    EXPECT_EQ(error.Get().json(), R"({"code":7,"data":{"k":1},"message":"-own"})");
}

// IsSet needs a numeric code; a string that looks like a code does not count.
TEST(JsonRpcError, CodeOfAnotherTypeIsNotSet)
{
    JsonRpcError error;
    error.import("code", "-32600");
    EXPECT_FALSE(error.IsSet());
}

// On an error with no code, only a data member with the dump is added. The call also leaves rc
// holding an info object.
TEST(JsonRpcError, SetNativeErrorAddsTheDump)
{
    JsonRpcError error;
    opl::RetCodeFull rc(O_E_INVALID_DATA);
    error.SetNativeError(rc);
    EXPECT_TRUE(rc.HasInfoObject());
    EXPECT_EQ(error.Get().json(), R"({"data":{"nativeInfo":")" + kDumpInvalidData + "\"}}");
}

// Wide info lines reach nativeInfo as UTF-8, indented by two blanks and followed by an escaped
// newline.
TEST(JsonRpcError, SetNativeErrorWritesInfoLinesAsUtf8)
{
    JsonRpcError error;
    opl::RetCodeFull rc(O_E_FAILURE);
    rc.AddInfoW(L"%ls", L"caf\u00e9 \U0001F600");
    error.SetNativeError(rc);
    EXPECT_NE(error.Get().json().find("  caf\xc3\xa9 \xf0\x9f\x98\x80\\n"), std::string::npos) << error.Get().json();
}

// The dump holds an unpaired surrogate, which cannot be converted. The error must then stay byte
// for byte as it was.
TEST(JsonRpcError, SetNativeErrorLeavesTheErrorWhenTheDumpCannotBeConverted)
{
    JsonRpcError error;
    error.Set(-32098, "x", nullptr);
    const std::string before = error.Get().json();
    opl::RetCodeFull rc(O_E_FAILURE);
    // Built as arrays, so the format and the lone code unit pass through without literal checks.
    const wchar_t surrogate[] = {L'%', L'l', L's', 0};
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    rc.AddInfoW(surrogate, bad);
    error.SetNativeError(rc);
    EXPECT_EQ(error.Get().json(), before);
}

// The constant response used when something is thrown must equal what Set(-32603) produces,
// serialized with a null id.
TEST(JsonRpcError, InternalErrorResponseMatchesTheBuiltShape)
{
    JsonRpcError error;
    error.Set(-32603, nullptr, nullptr);
    jsonxx::Object response;
    response.import("error", error.Get());
    response.import("id", jsonxx::Null{});
    response.import("jsonrpc", "2.0");
    EXPECT_EQ(response.json(), kJsonRpcInternalErrorResponse);
}

} // namespace
