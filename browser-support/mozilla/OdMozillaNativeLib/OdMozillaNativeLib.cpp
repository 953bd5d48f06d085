#include "browser-support/mozilla/OdMozillaNativeLib/OdMozillaNativeLib.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "browser-support/common/BridgeSetup.h"
#include "browser-support/common/OdJsonRpc.h"
#include "opl/system/log/Log.h"
#include "opl/system/log/LogMsg.h"

OPL_LOG_MODULE_NAME("OdMozillaNativeLib")
OPL_LOG_AUTOREGISTER

namespace {

// The library lives in the browser's process: it never prints to that standard output.
const CBridgeProcessSetup s_bridgeSetup;

char* CopyToBlock(std::string_view text)
{
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block != nullptr) {
        std::memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
    }
    return block;
}

} // namespace

extern "C" void OdmnlJsonRpcInvocation(const char* request, void** response)
{
    if (response == nullptr)
        return;
    *response = nullptr;
    try {
        std::string answer;
        AnswerBrowserSupportRequest(std::string(request != nullptr ? request : ""), &answer);
        *response = CopyToBlock(answer);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Built from a constant, so it needs nothing but the block itself.
        *response = CopyToBlock(kJsonRpcInternalErrorResponse);
    }
}

extern "C" void OdmnlReleaseResponse(void* response)
{
    std::free(response);
}
