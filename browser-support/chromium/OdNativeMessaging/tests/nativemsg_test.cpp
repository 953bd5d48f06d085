/*
 * Runs the native messaging loop, which reads length-prefixed requests from one stdio stream,
 * hands each to a FJsonRpcMessageHandler and writes each answer back with its own length prefix.
 * Most tests drive CChromeNativeMessagingProtocol::Loop over two pipes through the
 * NativeMessagingLoop fixture, using either a recording handler or the real CJsonRpcMessageHandler
 * with a servant, and then split the output back into frames to compare. Other tests call ReadData
 * and WriteData directly on memory streams, /dev/null, /dev/full or nonblocking pipes. Two tests
 * run under a storm of signals to check that interrupted reads and writes still move every byte.
 * SIGPIPE is ignored wherever a reader may be gone, so a broken pipe becomes a write error instead
 * of ending the process.
 */
#include "browser-support/chromium/OdNativeMessaging/OdNativeMsgProtocol.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "browser-support/chromium/OdNativeMessaging/tests/allocation_probe.h"
#include "opl/types/RefCnt.h"
#include "platform/testing/SignalStorm.h"

namespace {

// Builds one frame: the text's size as a 32-bit length in the machine's own byte order, followed
// by the text; for "ok" that is the four bytes of the value 2, then "ok".
std::string Frame(const std::string& text)
{
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    return frame + text;
}

// Gives only the four length bytes, with no text after them. Taking a signed value lets the cases
// put the bytes of -1 or INT32_MIN into a header.
std::string Header(std::int32_t length)
{
    return std::string(reinterpret_cast<const char*>(&length), sizeof length);
}

// Splits an output stream into its frames; fails the test on a frame that is cut short.
std::vector<std::string> Frames(const std::string& output)
{
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (at < output.size()) {
        std::uint32_t length = 0;
        // Each check reports a frame cut short as a test failure and then stops, so the frames
        // that were complete before the cut are still returned.
        EXPECT_GE(output.size() - at, sizeof length) << "cut inside a length";
        if (output.size() - at < sizeof length)
            break;
        // Uses memcpy rather than a cast, because at is in general not aligned to four bytes.
        std::memcpy(&length, output.data() + at, sizeof length);
        at += sizeof length;
        // Compares by subtraction, which cannot wrap, because at never passes output.size() at
        // this point.
        EXPECT_GE(output.size() - at, length) << "cut inside a text";
        if (output.size() - at < length)
            break;
        frames.push_back(output.substr(at, length));
        at += length;
    }
    return frames;
}

// Gives the full text of a return code, which holds the "Where: ..." line that the tests search
// for.
std::wstring DumpOf(const opl::RetCodeFull& rc)
{
    return rc.Dump();
}

class CRecordingHandler : public FJsonRpcMessageHandler {
public:
    // Records the request before calling answer, so a request whose answer throws is still
    // counted.
    opl::RetCodeFull OnRequest(const std::string& request, std::string* response) override
    {
        requests.push_back(request);
        *response = answer(request);
        return opl::RetCodeFull(O_E_FAILURE); // a failed request is answered all the same
    }

    // Keeps every call, so the tests can check that OnTerminate runs exactly once at the end of
    // input and not at all when the output side fails.
    void OnTerminate(const opl::RetCodeFull& reason) override { terminations.push_back(reason); }

    // The default answer prefixes "re:", so "first" becomes "re:first" and the empty request
    // becomes "re:". Tests replace it to throw or to return large responses.
    std::function<std::string(const std::string&)> answer = [](const std::string& request) {
        return "re:" + request;
    };
    std::vector<std::string> requests;
    std::vector<opl::RetCodeFull> terminations;
};

// Holds what one Run gives back: the loop's return code and every byte the loop wrote to its
// output pipe.
struct LoopRun {
    opl::RetCodeFull rc;
    std::string output;
};

class NativeMessagingLoop : public ::testing::Test {
protected:
    // Without this, a write to a pipe whose reader has closed would kill the test process with
    // SIGPIPE instead of returning an error to the loop.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    // Feeds input to the loop through one pipe and collects its output from another.
    static LoopRun Run(const std::string& input, FJsonRpcMessageHandler& handler, bool outputClosed = false)
    {
        int in[2];
        int out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        // Input goes in from its own thread, because a frame can be larger than a pipe holds, and
        // writing it all before Loop starts reading would block forever.
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < input.size()) {
                const ssize_t n = write(in[1], input.data() + done, input.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            // Closing the write end is what gives the loop its end of input once every byte has
            // been read.
            close(in[1]);
        });
        LoopRun run;
        // With outputClosed, the read end is closed before the loop starts, so the loop's first
        // write finds no reader and fails with EPIPE.
        if (outputClosed)
            close(out[0]);
        // Output is drained in parallel for the same reason as input: an answer larger than the
        // pipe would otherwise block the loop in its write.
        std::thread reader([&] {
            if (outputClosed)
                return;
            char buffer[65536];
            ssize_t n;
            while ((n = read(out[0], buffer, sizeof buffer)) > 0)
                run.output.append(buffer, static_cast<std::size_t>(n));
            close(out[0]);
        });

        // Wraps the pipe ends as stdio streams, since the protocol works on FILE pointers; the
        // fclose calls after Loop close in[0] and out[1] as well.
        FILE* inputStream = fdopen(in[0], "rb");
        FILE* outputStream = fdopen(out[1], "wb");
        CChromeNativeMessagingProtocol loop(inputStream, outputStream, &handler);
        run.rc = loop.Loop();
        // Closing the output stream flushes it and gives the reader thread its end of file, and
        // closing the input makes a still-blocked writer's next write fail. Both threads are
        // joined only after both closes, or either could wait forever.
        std::fclose(inputStream);
        std::fclose(outputStream);
        writer.join();
        reader.join();
        return run;
    }
};

// Three frames in one write, the middle one empty, must come back as three answers in order. End
// of input must end the loop with O_S_EOF and a single OnTerminate that carries the same code.
TEST_F(NativeMessagingLoop, SeveralFramesInOneWriteAreAnsweredInOrder)
{
    CRecordingHandler handler;
    const LoopRun run = Run(Frame("first") + Frame("") + Frame("third"), handler);
    EXPECT_EQ(handler.requests, (std::vector<std::string>{"first", "", "third"}));
    EXPECT_EQ(Frames(run.output), (std::vector<std::string>{"re:first", "re:", "re:third"}));
    EXPECT_EQ(run.rc, O_S_EOF);
    ASSERT_EQ(handler.terminations.size(), 1u);
    EXPECT_EQ(handler.terminations[0], O_S_EOF);
}

// One case of input that breaks off or announces a bad length after a good frame. loopResult is
// what Loop returns and terminateReason is what OnTerminate gets; the two differ in
// EndsBeforeTheText.
struct BrokenInput {
    const char* name;
    std::string input;
    std::uint16_t loopResult;
    std::uint16_t terminateReason;
    std::size_t answered; // frames answered before the input broke off
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const BrokenInput& c, std::ostream* os)
{
    *os << c.name;
}

class NativeMessagingBrokenInput : public NativeMessagingLoop, public ::testing::WithParamInterface<BrokenInput> {};

TEST_P(NativeMessagingBrokenInput, EndsTheLoopWithoutAnAnswer)
{
    const BrokenInput& c = GetParam();
    CRecordingHandler handler;
    // Resetting the probe right before the run means only the allocations made while this input is
    // handled count toward the limit.
    ResetLargestAllocation();
    // Every case starts with the good frame "ok", so answered is 1 when nothing after it gets an
    // answer.
    const LoopRun run = Run(Frame("ok") + c.input, handler);
    // Staying under 512 KiB shows that no buffer was sized from the announced length alone; a
    // header of INT32_MAX would otherwise ask for about 2 GiB.
    EXPECT_LT(LargestAllocation(), 512u * 1024u) << "an allocation followed the announced length";

    EXPECT_EQ(run.rc.Num().Value(), c.loopResult);
    EXPECT_EQ(Frames(run.output).size(), c.answered);
    EXPECT_EQ(handler.requests.size(), c.answered);
    ASSERT_EQ(handler.terminations.size(), 1u);
    EXPECT_EQ(handler.terminations[0].Num().Value(), c.terminateReason);
    // Only failing loop results are checked for a Where line that names Loop.
    if (run.rc.Failed()) {
        EXPECT_NE(DumpOf(run.rc).find(L"Where: CChromeNativeMessagingProtocol::Loop"), std::wstring::npos);
    }
}

// EndsInsideTheLength gives two of the four length bytes. EndsBetweenReadSteps announces 3 * 65536
// = 196608 bytes and sends only 65536, so the text breaks off after one full step.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NativeMessagingBrokenInput,
    ::testing::Values(
        BrokenInput{"EndsBeforeAFrame", "", 0x0002, 0x0002, 1},
        BrokenInput{"EndsInsideTheLength", std::string("\x05\x00", 2), 0x1025, 0x1025, 1},
        BrokenInput{"EndsBeforeTheText", Header(10), 0x0002, 0x1025, 1},
        BrokenInput{"EndsInsideTheText", Header(10) + "abcd", 0x1025, 0x1025, 1},
        BrokenInput{"EndsBetweenReadSteps", Header(3 * 65536) + std::string(65536, 'x'), 0x1025, 0x1025, 1},
        BrokenInput{"NegativeLength", Header(-1) + "abc", 0x1025, 0x1025, 1},
        BrokenInput{"LowestLength", Header(INT32_MIN), 0x1025, 0x1025, 1},
        BrokenInput{"LengthAboveTheCap", Header(CChromeNativeMessagingProtocol::kMaxRequestLength + 1) + "abc", 0x1025,
                    0x1025, 1},
        BrokenInput{"HugeLength", Header(INT32_MAX) + "abc", 0x1025, 0x1025, 1},
        BrokenInput{"LargestLengthCutShort", Header(CChromeNativeMessagingProtocol::kMaxRequestLength) + "abc", 0x1025,
                    0x1025, 1}),
    [](const ::testing::TestParamInfo<BrokenInput>& info) {
        // The name field becomes the test's suffix, for example .../HugeLength, so each name must
        // be a valid identifier.
        return std::string(info.param.name);
    });

// Sends three of the four length bytes. The reason given to OnTerminate must name ReadData, where
// the short read happened, not just Loop.
TEST_F(NativeMessagingLoop, LengthCutShortReportsTheReadFailure)
{
    CRecordingHandler handler;
    Run(std::string("\x05\x00\x00", 3), handler);
    ASSERT_EQ(handler.terminations.size(), 1u);
    EXPECT_NE(DumpOf(handler.terminations[0]).find(L"Where: CChromeNativeMessagingProtocol::ReadData"),
              std::wstring::npos);
}

// A frame exactly kMaxRequestLength long is accepted whole. Its last byte is set to 'z', so a text
// that was cut, shifted or padded by one byte would not compare equal.
TEST_F(NativeMessagingLoop, FrameOfTheLargestLengthIsRead)
{
    CRecordingHandler handler;
    // Answering with the size keeps the output small while still checking the length the handler
    // saw.
    handler.answer = [](const std::string& request) {
        return std::to_string(request.size());
    };
    std::string text(static_cast<std::size_t>(CChromeNativeMessagingProtocol::kMaxRequestLength), 'a');
    text.back() = 'z';
    const LoopRun run = Run(Frame(text), handler);
    ASSERT_EQ(handler.requests.size(), 1u);
    EXPECT_EQ(handler.requests[0], text);
    EXPECT_EQ(Frames(run.output), (std::vector<std::string>{std::to_string(text.size())}));
}

// Bytes of the response that span the values that a signed char gets wrong.
std::string ResponseOfLength(std::size_t length)
{
    // The response of length n is the pattern repeated and cut to n bytes; the test calls this
    // function again to get the expected bytes.
    static const char pattern[] = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80{\"\x7f\xff";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += pattern[i % (sizeof pattern - 1)];
    return text;
}

class NativeMessagingResponseLength : public NativeMessagingLoop, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(NativeMessagingResponseLength, IsWrittenWholeAfterItsLength)
{
    const std::size_t length = GetParam();
    CRecordingHandler handler;
    handler.answer = [length](const std::string&) {
        return ResponseOfLength(length);
    };
    const LoopRun run = Run(Frame("q"), handler);
    // Requires exactly four length bytes and then the response, so nothing is dropped or added.
    ASSERT_EQ(run.output.size(), 4 + length);
    std::uint32_t written = 0;
    // The prefix read back as an unsigned 32-bit value must equal length; lengths such as 128 or
    // 255 would come out wrong if a byte were widened as signed.
    std::memcpy(&written, run.output.data(), sizeof written);
    EXPECT_EQ(written, length);
    EXPECT_TRUE(run.output.compare(4, std::string::npos, ResponseOfLength(length)) == 0);
}

// The lengths sit on both sides of the one-byte and two-byte boundaries (127/128, 255/256,
// 32767/32768, 65535/65536), plus zero and kMaxResponseLength itself.
INSTANTIATE_TEST_SUITE_P(Lengths, NativeMessagingResponseLength,
                         ::testing::Values(0u, 1u, 127u, 128u, 129u, 200u, 254u, 255u, 256u, 32767u, 32768u, 65535u,
                                           65536u, CChromeNativeMessagingProtocol::kMaxResponseLength));

// A response one byte above kMaxResponseLength is replaced by kJsonRpcInternalErrorResponse, and
// the next frame is still answered, so the cap does not end the loop.
TEST_F(NativeMessagingLoop, ResponseAboveTheCapIsReplacedByAnInternalError)
{
    CRecordingHandler handler;
    handler.answer = [](const std::string& request) {
        return request == "big" ? std::string(CChromeNativeMessagingProtocol::kMaxResponseLength + 1, 'x') : request;
    };
    const LoopRun run = Run(Frame("big") + Frame("next"), handler);
    EXPECT_EQ(Frames(run.output), (std::vector<std::string>{std::string(kJsonRpcInternalErrorResponse), "next"}));
}

// A servant whose result alone is above the cap.
class CHugeResultServant final : public FJsonRpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CHugeResultServant)
    opl::RetCodeFull Invoke(JsonRpcInvokeContext& context, const std::string&, const jsonxx::Value&) override
    {
        // The result alone is exactly kMaxResponseLength characters; once it is quoted and joined
        // with the id and version, the response is longer than the cap.
        context.result->import(std::string(CChromeNativeMessagingProtocol::kMaxResponseLength, 'x'));
        return opl::RetCodeFull();
    }

private:
    // The private destructor keeps the servant off the stack and away from a direct delete; it is
    // created with new and handed to RegisterServant.
    ~CHugeResultServant() = default;
};

TEST_F(NativeMessagingLoop, ResponseAboveTheCapKeepsTheIdOfItsRequest)
{
    CJsonRpcMessageHandler handler;
    // Both requests call Huge.get, which the handler sends to the servant registered as Huge.
    handler.RegisterServant(new CHugeResultServant(), "Huge");
    const LoopRun run = Run(Frame(R"({"jsonrpc":"2.0","id":"req-42","method":"Huge.get","params":[]})") +
                                Frame(R"({"jsonrpc":"2.0","id":7,"method":"Huge.get","params":[]})"),
                            handler);
    // With the real handler, the over-cap answer is an internal error (code -32603) that still
    // carries the request's id: a string in the first case and a number in the second.
    const std::string internal =
        R"({"error":{"code":-32603,"message":"Internal error: Internal JSON-RPC context.error."},)";
    EXPECT_EQ(Frames(run.output), (std::vector<std::string>{internal + R"("id":"req-42","jsonrpc":"2.0"})",
                                                            internal + R"("id":7,"jsonrpc":"2.0"})"}));
}

// A std::bad_alloc and a thrown int are each caught and answered with
// kJsonRpcInternalErrorResponse. The loop then answers "fine" and still reaches end of input.
TEST_F(NativeMessagingLoop, HandlerThatThrowsGetsAnInternalErrorAndTheLoopGoesOn)
{
    CRecordingHandler handler;
    handler.answer = [](const std::string& request) -> std::string {
        if (request == "bad_alloc")
            throw std::bad_alloc();
        if (request == "other")
            throw 1;
        return request;
    };
    const LoopRun run = Run(Frame("bad_alloc") + Frame("other") + Frame("fine"), handler);
    EXPECT_EQ(Frames(run.output), (std::vector<std::string>{std::string(kJsonRpcInternalErrorResponse),
                                                            std::string(kJsonRpcInternalErrorResponse), "fine"}));
    EXPECT_EQ(run.rc, O_S_EOF);
}

// With no reader on the output, the first answer cannot be written. The loop stops with
// O_E_UNEXPECTED_CLOSE after handling only "one" and never calls OnTerminate.
TEST_F(NativeMessagingLoop, VanishedReaderEndsTheLoopWithoutTerminate)
{
    CRecordingHandler handler;
    const LoopRun run = Run(Frame("one") + Frame("two"), handler, /*outputClosed=*/true);
    EXPECT_EQ(run.rc, O_E_UNEXPECTED_CLOSE);
    EXPECT_EQ(handler.requests, (std::vector<std::string>{"one"}));
    EXPECT_TRUE(handler.terminations.empty());
}

TEST_F(NativeMessagingLoop, FullOutputEndsTheLoop)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Writes to /dev/full fail with ENOSPC, which must end the loop the same way as a reader that
    // has gone.
    FILE* output = std::fopen("/dev/full", "wb");
    ASSERT_NE(output, nullptr);
    const std::string input = Frame("one") + Frame("two");
    // fmemopen gives an input stream over the string's bytes with no pipe or thread; input must
    // outlive the stream, which is closed below.
    FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
    ASSERT_NE(in, nullptr);
    CRecordingHandler handler;
    CChromeNativeMessagingProtocol loop(in, output, &handler);
    const opl::RetCodeFull rc = loop.Loop();
    EXPECT_EQ(rc, O_E_UNEXPECTED_CLOSE);
    EXPECT_EQ(handler.requests.size(), 1u);
    EXPECT_TRUE(handler.terminations.empty());
    std::fclose(in);
    std::fclose(output);
}

// Servant that echoes its params, for runs through the real handler.
class CEchoServant final : public FJsonRpcServant, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CEchoServant)

    opl::RetCodeFull Invoke(JsonRpcInvokeContext& context, const std::string& /*method*/,
                            const jsonxx::Value& params) override
    {
        *context.result = params;
        return opl::RetCodeFull();
    }

private:
    ~CEchoServant() = default;
};

TEST_F(NativeMessagingLoop, ThroughTheJsonRpcHandler)
{
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(new CEchoServant(), "Echo");
    const std::string request =
        "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"Echo.x\",\"params\":[\"\xc3\xbc\\u20ac\",\"\\ud83d\\ude00\"]}";
    // An empty frame is a parse error and a JSON array is an invalid request. Both are still
    // answered with id null, and the loop goes on to end of input.
    const LoopRun run = Run(Frame("") + Frame(request) + Frame("[]"), handler);
    const std::vector<std::string> frames = Frames(run.output);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "{\"error\":{\"code\":-32700,\"message\":\"Parse error: Invalid JSON was received by the "
                         "server. An error occurred on the server while parsing the JSON text.\"},\"id\":null,"
                         "\"jsonrpc\":\"2.0\"}");
    EXPECT_EQ(frames[1], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":[\"\xc3\xbc\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]}");
    EXPECT_EQ(frames[2], "{\"error\":{\"code\":-32600,\"message\":\"Invalid Request: The JSON sent is not a valid "
                         "Request object.-Array of requests is currently not supported.\"},\"id\":null,"
                         "\"jsonrpc\":\"2.0\"}");
    EXPECT_EQ(run.rc, O_S_EOF);
}

// count is what ReadData is asked for, code is the expected result, and read is the bytes that
// must be in the buffer afterwards, even when the read fails.
struct ReadCase {
    const char* name;
    std::string input;
    int count;
    std::uint16_t code;
    std::string read;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class NativeMessagingReadData : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NativeMessagingReadData, ReadsExactlyCountBytes)
{
    const ReadCase& c = GetParam();
    std::string input = c.input;
    // An empty input reads from /dev/null, which is at its end from the first read.
    FILE* file = input.empty() ? std::fopen("/dev/null", "rb") : fmemopen(input.data(), input.size(), "rb");
    ASSERT_NE(file, nullptr);
    // The buffer is zeroed, and only the first read.size() bytes are compared, so EndAfterSome
    // checks the two bytes that arrived before the end.
    char buffer[16] = {};
    const opl::RetCodeFull rc = CChromeNativeMessagingProtocol::ReadData(file, buffer, c.count);
    std::fclose(file);
    EXPECT_EQ(rc.Num().Value(), c.code);
    EXPECT_EQ(std::string(buffer, c.read.size()), c.read);
    if (rc.Failed()) {
        EXPECT_NE(DumpOf(rc).find(L"Where: CChromeNativeMessagingProtocol::ReadData"), std::wstring::npos);
    }
}

// A count of zero or below reads nothing and succeeds. An end before any byte and an end after
// some bytes give different codes, so a clean end can be told from a cut one.
INSTANTIATE_TEST_SUITE_P(Reads, NativeMessagingReadData,
                         ::testing::Values(ReadCase{"Whole", "abcdef", 4, 0, "abcd"},
                                           ReadCase{"NothingAsked", "abc", 0, 0, ""},
                                           ReadCase{"NegativeCount", "abc", -3, 0, ""},
                                           ReadCase{"EndAtOnce", "", 4, 0x0002, ""},
                                           ReadCase{"EndAfterSome", "ab", 4, 0x1025, "ab"}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(NativeMessagingWriteData, ShortWriteIsUnexpectedClose)
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // What was written is there at once, never held back.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    FILE* file = fdopen(ends[1], "wb");
    ASSERT_NE(file, nullptr);
    // The bytes 0x80 and 0xff are written whole, and a zero-length write succeeds.
    EXPECT_EQ(CChromeNativeMessagingProtocol::WriteData(file, "\x80\xff", 2), O_S_OK);
    EXPECT_EQ(CChromeNativeMessagingProtocol::WriteData(file, "", 0), O_S_OK);
    char buffer[4] = {};
    // Exactly two bytes in the pipe shows that nothing was held in the stream's buffer and that
    // the empty write added nothing.
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), 2);
    // With the read end closed, the next write gets EPIPE, because SIGPIPE is ignored. WriteData
    // must then return O_E_UNEXPECTED_CLOSE and name itself as the place.
    close(ends[0]);
    const opl::RetCodeFull rc = CChromeNativeMessagingProtocol::WriteData(file, "abcdef", 6);
    EXPECT_EQ(rc, O_E_UNEXPECTED_CLOSE);
    EXPECT_NE(DumpOf(rc).find(L"Where: CChromeNativeMessagingProtocol::WriteData"), std::wstring::npos);
    std::fclose(file);
    EXPECT_EQ(buffer[0], '\x80');
    EXPECT_EQ(buffer[1], '\xff');
    // A stream without a descriptor has nowhere to write to.
    char memory[16];
    FILE* unbacked = fmemopen(memory, sizeof memory, "wb");
    ASSERT_NE(unbacked, nullptr);
    EXPECT_EQ(CChromeNativeMessagingProtocol::WriteData(unbacked, "ab", 2), O_E_UNEXPECTED_CLOSE);
    std::fclose(unbacked);
}

// Every byte of data to fd, again after a signal.
bool WriteWhole(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        // EINTR means no byte was written, so the same write is tried again. Zero or any other
        // error ends the loop with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything up to the end of fd, again after a signal.
std::string ReadWhole(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the stream; any other error also returns what was read so far.
        if (n <= 0)
            return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

// Under a storm of signals whose handlers lack SA_RESTART, a write that waits for a slow reader
// again and again leaves whole.
TEST(NativeMessagingUnderSignals, AWriteLargerThanThePipeLeavesWhole)
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // One MiB forces WriteData to wait for the reader many times, and a signal can cut each of
    // those waits short.
    const std::string data(1024 * 1024, 'y');
    opl::RetCodeFull rc;
    std::string read;
    {
        // The storm lives only in this scope, and the writer is joined inside it, so the whole
        // write happens while signals come and the checks run without them.
        const platform::testsupport::CSignalStorm storm;
        std::thread writer([&] {
            // The fclose in the writer thread closes ends[1], which gives ReadWhole its end of
            // file.
            FILE* file = fdopen(ends[1], "wb");
            rc = CChromeNativeMessagingProtocol::WriteData(file, data.data(), static_cast<int>(data.size()));
            std::fclose(file);
        });
        // Only lets the write wait at the full pipe while signals come.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read = ReadWhole(ends[0]);
        close(ends[0]);
        writer.join();
    }
    EXPECT_EQ(rc, O_S_OK);
    // Comparing with == inside EXPECT_TRUE makes a failure print only the size, not a MiB of
    // bytes.
    EXPECT_TRUE(read == data) << read.size() << " bytes read";
}

// Under a storm of signals whose handlers lack SA_RESTART, a frame that arrives in two halves is
// read whole, and an answer larger than the pipe leaves whole while the loop waits to write it.
TEST(NativeMessagingUnderSignals, AFrameInTwoHalvesIsReadAndAnsweredWhole)
{
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // 300000 bytes makes the answer big enough that the loop's write waits on the full output
    // pipe.
    const std::string text(300000, 'x');
    const std::string frame = Frame(text);
    CRecordingHandler handler;
    opl::RetCodeFull rc;
    std::string output;
    {
        const platform::testsupport::CSignalStorm storm;
        std::thread loop([&] {
            FILE* input = fdopen(in[0], "rb");
            FILE* answers = fdopen(out[1], "wb");
            CChromeNativeMessagingProtocol protocol(input, answers, &handler);
            rc = protocol.Loop();
            std::fclose(input);
            std::fclose(answers);
        });
        // The pauses only let the loop wait in its read and in its write while signals come.
        EXPECT_TRUE(WriteWhole(in[1], frame.substr(0, frame.size() / 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Splitting the frame in half puts a wait in the middle of the text, where an interrupted
        // read must resume instead of failing.
        EXPECT_TRUE(WriteWhole(in[1], frame.substr(frame.size() / 2)));
        // Closing the input after the frame makes the loop end with O_S_EOF once it has answered.
        close(in[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        output = ReadWhole(out[0]);
        close(out[0]);
        loop.join();
        // Checks that the storm really sent signals; without any, the test would pass without
        // testing interruption.
        EXPECT_GT(storm.Sent(), 0u);
    }
    // Sizes only: a failure would print every byte.
    EXPECT_TRUE(handler.requests == std::vector<std::string>{text}) << handler.requests.size() << " requests";
    EXPECT_TRUE(Frames(output) == std::vector<std::string>{"re:" + text}) << output.size() << " bytes of output";
    EXPECT_EQ(rc, O_S_EOF);
}

} // namespace
