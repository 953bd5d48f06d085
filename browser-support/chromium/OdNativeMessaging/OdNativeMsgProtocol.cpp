#include "browser-support/chromium/OdNativeMessaging/OdNativeMsgProtocol.h"

#include <cxxabi.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Request texts are read in steps of this size, so memory follows the bytes that arrived.
constexpr std::int32_t kReadChunk = 64 * 1024;

// After a frame above this size its buffers go, and the heap gives the pages it kept back to
// the system: a host runs as long as its browser, and would otherwise stay at its peak.
constexpr std::int32_t kReleaseAbove = 1024 * 1024;

void ReleaseLargeBuffers(std::string* request, std::string* response)
{
    std::string().swap(*request);
    std::string().swap(*response);
    request->reserve(255);
    ::malloc_trim(0);
}

// The response that make fills in, or the internal error when make throws (a cancellation of
// the thread passes).
template <class FMake>
std::string_view ResponseOrInternalError(FMake&& make, const std::string& response)
{
    try {
        make();
        return response;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return kJsonRpcInternalErrorResponse;
    }
}

} // namespace

CChromeNativeMessagingProtocol::CChromeNativeMessagingProtocol(FILE* input, FILE* output,
                                                               FJsonRpcMessageHandler* handler)
    : m_input(input), m_output(output), m_handler(handler)
{
}

opl::RetCodeFull CChromeNativeMessagingProtocol::ReadData(FILE* file, void* buffer, int count)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&CChromeNativeMessagingProtocol::ReadData,
                                              "CChromeNativeMessagingProtocol::ReadData", rc);
    if (count <= 0)
        return rc;
    // A signal that interrupts the read transfers nothing and sets the error mark, which
    // stdio never reads past: the read goes on after it (a host's handler may lack SA_RESTART).
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(count)) {
        got += std::fread(static_cast<char*>(buffer) + got, 1, static_cast<std::size_t>(count) - got, file);
        if (!std::ferror(file) || errno != EINTR)
            break;
        std::clearerr(file);
    }
    if (got < static_cast<std::size_t>(count))
        rc.Set(got == 0 ? O_S_EOF : O_E_INVALID_DATA);
    return rc;
}

opl::RetCodeFull CChromeNativeMessagingProtocol::WriteData(FILE* file, const void* data, int count)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&CChromeNativeMessagingProtocol::WriteData,
                                              "CChromeNativeMessagingProtocol::WriteData", rc);
    if (count <= 0)
        return rc;
    // Through the descriptor: stdio drops what it buffered when a signal interrupts its write,
    // and a frame must leave whole.
    const int fd = std::fflush(file) == 0 ? ::fileno(file) : -1;
    const char* at = static_cast<const char*>(data);
    std::size_t left = static_cast<std::size_t>(count);
    while (left != 0) {
        const ssize_t put = fd >= 0 ? ::write(fd, at, left) : -1;
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            rc.Set(O_E_UNEXPECTED_CLOSE);
            break;
        }
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    return rc;
}

opl::RetCodeFull CChromeNativeMessagingProtocol::ReadRequest(std::string* request)
{
    // No frame of its own: the loop's frame names the place, as it did for the inlined steps.
    opl::RetCodeFull rc;
    unsigned char lengthBytes[4];
    rc = ReadData(m_input, lengthBytes, sizeof lengthBytes);
    if (rc != O_S_OK) {
        m_handler->OnTerminate(rc);
        return rc;
    }
    std::int32_t length = 0;
    std::memcpy(&length, lengthBytes, sizeof length);
    if (length < 0 || length > kMaxRequestLength) {
        rc.Set(O_E_INVALID_DATA);
        m_handler->OnTerminate(opl::RetCodeFull(O_E_INVALID_DATA));
        return rc;
    }

    request->clear();
    std::int32_t filled = 0;
    while (filled < length) {
        const std::int32_t chunk = std::min(kReadChunk, length - filled);
        request->resize(static_cast<std::size_t>(filled + chunk));
        rc = ReadData(m_input, request->data() + filled, chunk);
        if (rc != O_S_OK) {
            // Input that ends between two steps has still broken off inside the text.
            if (rc == O_S_EOF && filled > 0)
                rc.Set(O_E_INVALID_DATA);
            m_handler->OnTerminate(opl::RetCodeFull(O_E_INVALID_DATA));
            return rc;
        }
        filled += chunk;
    }
    return rc;
}

std::string_view CChromeNativeMessagingProtocol::Answer(const std::string& request, std::string* response)
{
    // A failed request still has its response text; only a throw leaves none.
    std::string_view answer = ResponseOrInternalError(
        [&] {
            m_handler->OnRequest(request, response);
        },
        *response);
    if (answer.size() > kMaxResponseLength) {
        answer = ResponseOrInternalError(
            [&] {
                m_handler->ReplaceTooLongResponse(response);
            },
            *response);
        if (answer.size() > kMaxResponseLength)
            answer = kJsonRpcInternalErrorResponse;
    }
    return answer;
}

opl::RetCodeFull CChromeNativeMessagingProtocol::WriteResponse(std::string_view answer)
{
    opl::RetCodeFull rc;
    const std::uint32_t answerLength = static_cast<std::uint32_t>(answer.size());
    rc = WriteData(m_output, &answerLength, sizeof answerLength);
    if (rc.Succeeded())
        rc = WriteData(m_output, answer.data(), static_cast<int>(answer.size()));
    return rc;
}

opl::RetCodeFull CChromeNativeMessagingProtocol::Loop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(&CChromeNativeMessagingProtocol::Loop,
                                              "CChromeNativeMessagingProtocol::Loop", rc);
    try {
        std::string request;
        request.reserve(255);
        std::string response;
        while (rc.Succeeded()) {
            rc = ReadRequest(&request);
            if (rc != O_S_OK)
                break;
            rc = WriteResponse(Answer(request, &response));
            if (request.size() > static_cast<std::size_t>(kReleaseAbove) ||
                response.size() > static_cast<std::size_t>(kReleaseAbove))
                ReleaseLargeBuffers(&request, &response);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}
