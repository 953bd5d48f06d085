// The IPC exceptions and the servant's two builders of Exception replies.

#include <gtest/gtest.h>

#include <string>

#include "ipc/Core/IpcException.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Messages/Messages.h"
#include "opl/encode/StrConv.h"

namespace {

// A plain exception's name and instance class are the same text. The unknown exception keeps the
// peer's class name as its name and what() text, and carries its own class as the instance class.
// GetInfo returns the second constructor argument in both cases.
TEST(IpcExceptionTest, NamesAndTexts)
{
    const oipc::CIpcException plain("broken pipe");
    const oipc::CUnknownIpcException unknown("java.lang.IllegalStateException", "volume busy");
    struct Case {
        const char* what;
        // A reference, not a copy: the cases array must not outlive plain and unknown, which are
        // declared just above in the same scope.
        const oipc::CIpcException& exception;
        const char* name;
        const char* instanceClass;
        const char* info;
    };
    const Case cases[] = {
        {"plain", plain, "com.olvane.client.ipc.IPCException", "com.olvane.client.ipc.IPCException", "broken pipe"},
        {"unknown", unknown, "java.lang.IllegalStateException", "com.olvane.client.ipc.UnknownIPCException",
         "volume busy"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.exception.what(), c.name) << c.what;
        EXPECT_STREQ(c.exception.GetName(), c.name) << c.what;
        EXPECT_STREQ(c.exception.GetInstanceClassName(), c.instanceClass) << c.what;
        EXPECT_STREQ(c.exception.GetInfo(), c.info) << c.what;
    }
    EXPECT_STREQ(oipc::CIpcException::GetClassName(), "com.olvane.client.ipc.IPCException");
    EXPECT_STREQ(oipc::CUnknownIpcException::GetClassName(), "com.olvane.client.ipc.UnknownIPCException");

    // Caught through std::exception, what() still gives the peer's class name and not the info
    // text.
    try {
        throw oipc::CUnknownIpcException("peer.Failure", "text");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "peer.Failure");
    }
}

// static_cast does not check the type, so callers first assert that the message type is
// MsgException.
const oipc::CMsgException& AsException(const oipc::SpMessage& message)
{
    return *static_cast<const oipc::CMsgException*>(static_cast<oipc::FMessage*>(message));
}

TEST(ExceptionReplyTest, BuiltFromClassAndMessage)
{
    // The reply already holds a message of another type. The type check below shows that the
    // builder replaced it rather than keeping it.
    auto* previous = new oipc::CMsgReturnValue();
    oipc::SpMessage reply(previous);
    // The text holds non-ASCII UTF-8 bytes, and the test expects them back in the reply unchanged.
    ASSERT_EQ(oipc::CIpcServant::CreateAndBuildExceptionMessage("com.x.Failure", "caf\xC3\xA9", &reply), O_S_OK);
    ASSERT_EQ(reply->m_eMessageType, oipc::MsgException);
    EXPECT_EQ(reply->m_nReplyToId, 0);
    EXPECT_TRUE(AsException(reply).m_sClassName == "com.x.Failure");
    EXPECT_TRUE(AsException(reply).m_sMessage == "caf\xC3\xA9");
}

TEST(ExceptionReplyTest, BuiltFromAFailedResult)
{
    struct Case {
        const char* what;
        opl::RetCodeFull rc;
    };
    // One case carries an added info line. The reply's message must still equal the whole dump of
    // the result, converted from wide text to UTF-8.
    opl::RetCodeFull withLines(O_E_NOT_FOUND);
    withLines.AddInfo("Servant with name \"%s\" not registered.", "x");
    const Case cases[] = {{"plain failure", opl::RetCodeFull(O_E_FAILURE)}, {"with info lines", withLines}};
    for (const Case& c : cases) {
        oipc::SpMessage reply;
        ASSERT_EQ(oipc::CIpcServant::CreateAndBuildExceptionMessageByRc(c.rc, &reply), O_S_OK) << c.what;
        ASSERT_EQ(reply->m_eMessageType, oipc::MsgException) << c.what;
        EXPECT_EQ(reply->m_nReplyToId, 0) << c.what;
        EXPECT_TRUE(AsException(reply).m_sClassName == "opl::RetCode") << c.what;
        opl::CStrA expected;
        ASSERT_TRUE(opl::CStrConv::UtfWToUtf8(opl::CStrW(c.rc.Dump()), expected).Succeeded());
        EXPECT_TRUE(AsException(reply).m_sMessage == expected) << c.what;
        // Both dumps, with or without info lines, include the "PI: 0x" line of the code.
        EXPECT_NE(std::string(AsException(reply).m_sMessage.Get()).find("PI: 0x"), std::string::npos) << c.what;
    }
}

} // namespace
