#pragma once

// Chromium native-messaging frame loop: each frame is a 4-byte length in host byte order and
// that many bytes of UTF-8 JSON, the same in both directions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "browser-support/common/OdJsonRpc.h"
#include "opl/errinfo/RetCode.h"

class CChromeNativeMessagingProtocol {
public:
    // Largest request text accepted; a longer or negative length ends the loop unread.
    static constexpr std::int32_t kMaxRequestLength = 16 * 1024 * 1024;
    // Largest response text written; the browser drops longer answers.
    static constexpr std::size_t kMaxResponseLength = 1024 * 1024;

    // None of the three is owned; they must outlive the loop.
    CChromeNativeMessagingProtocol(FILE* input, FILE* output, FJsonRpcMessageHandler* handler);

    // Answers frames until the input ends or breaks off, or a response cannot be written.
    opl::RetCodeFull Loop();

    // Reads exactly count bytes, again after a signal: O_S_EOF when the input ends before the
    // first of them, O_E_INVALID_DATA when it ends after some.
    static opl::RetCodeFull ReadData(FILE* file, void* buffer, int count);

    // Writes count bytes to the stream's descriptor, again after a signal; anything short of all
    // of them is O_E_UNEXPECTED_CLOSE, as is a stream without a descriptor.
    static opl::RetCodeFull WriteData(FILE* file, const void* data, int count);

private:
    // The text of the next frame into *request: O_S_OK, or the end of the loop, of which the
    // handler has been told.
    opl::RetCodeFull ReadRequest(std::string* request);
    // The handler's response to request, held in *response or a constant; the internal error
    // response when the handler throws or the response is too long.
    std::string_view Answer(const std::string& request, std::string* response);
    // One response frame.
    opl::RetCodeFull WriteResponse(std::string_view answer);

    FILE* const m_input;
    FILE* const m_output;
    FJsonRpcMessageHandler* const m_handler;
};
