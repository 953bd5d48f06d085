#include "browser-support/mozilla/OdMozillaNativeLib/OdMozillaNativeLib.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "browser-support/common/OdJsonRpc.h"
#include "browser-support/common/OdJsonRpcBrowserSupport.h"
#include "ipc/Core/IpcLog.h"
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/system/log/Log.h"
#include "opl/system/log/LogMsg.h"
#include "opl/system/log/LogTargets.h"

OPL_LOG_MODULE_NAME("OdMozillaNativeLib")
OPL_LOG_AUTOREGISTER

namespace {

struct CLibraryStaticInit {
    CLibraryStaticInit()
    {
        // The library lives in the browser's process: it never prints to that standard output.
        opl::system::log::CLogTargetDebug::Forbid();
        oipc::CLogInternalProvider::Register();
        oipc::CProxyServantRegistration_IpcInternal::Register();
        oipc::CProxyServantRegistration_sharemark::Register();
        oipc::CProxyServantRegistration_odagent::Register();
    }
};

const CLibraryStaticInit s_libraryStaticInit;

// The chain lives only inside this function: when it returns, the servant, the implementation
// and the agent connections are gone, their IPC threads with them.
void HandleRequest(const std::string& request, std::string* response)
{
    CJsonRpcMessageHandler handler;
    handler.RegisterServant(new CBrowserSupportServant(new CBrowserSupport()), "BrowserSupport");
    handler.OnRequest(request, response);
}

char* CopyToBlock(std::string_view text)
{
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block != nullptr)
    {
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
    try
    {
        std::string answer;
        HandleRequest(std::string(request != nullptr ? request : ""), &answer);
        *response = CopyToBlock(answer);
    }
    catch (const abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        // Built from a constant, so it needs nothing but the block itself.
        *response = CopyToBlock(kJsonRpcInternalErrorResponse);
    }
}

extern "C" void OdmnlReleaseResponse(void* response)
{
    std::free(response);
}
