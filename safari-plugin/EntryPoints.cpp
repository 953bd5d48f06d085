#include "safari-plugin/EntryPoints.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "opl/system/ipc/Timeout.h"
#include "safari-plugin/LinkOpening.h"
#include "safari-plugin/PluginIpcService.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginObject.h"
#include "safari-plugin/PluginSingleton.h"
#include "safari-plugin/PluginThreads.h"
#include "safari-plugin/ServiceIpcConnector.h"

namespace {

const char kMimeType[] = "application/x-Markattach-plugin";
// How long NP_Shutdown waits for running mount, unmount and open requests.
constexpr unsigned kShutdownWaitMs = 10000;

// The browser supports a capability when it answers the query and the answer is true.
bool BrowserSupports(NPP instance, NPNVariable variable)
{
    NPBool supported = 0;
    return browser->getvalue(instance, variable, &supported) == NPERR_NO_ERROR && supported != 0;
}

void* IntValue(intptr_t value)
{
    return reinterpret_cast<void*>(value);
}

// What is left until deadline, in whole milliseconds; 0 once it passed.
int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The instance's object goes: the browser's count drops and the instance holds none.
void ReleaseInstanceObject(NPP instance)
{
    if (instance->pdata != nullptr) {
        browser->releaseobject(static_cast<NPObject*>(instance->pdata));
        instance->pdata = nullptr;
    }
}

} // namespace

extern "C" NPError NP_Initialize(NPNetscapeFuncs* browserFuncs)
{
    npmaem::OpenPluginLog();
    xlog(7, "NP_Initialize");
    browser = browserFuncs;
    npmaem::StartModule();
    return NPERR_NO_ERROR;
}

extern "C" NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs)
{
    xlog(7, "NP_GetEntryPoints");
    if (pluginFuncs == nullptr || pluginFuncs->size < kNPPluginFuncsSizeThroughSetValue) {
        return NPERR_INVALID_FUNCTABLE_ERROR;
    }
    pluginFuncs->version = NP_VERSION_MINOR;
    pluginFuncs->newp = NPP_New;
    pluginFuncs->destroy = NPP_Destroy;
    pluginFuncs->setwindow = NPP_SetWindow;
    pluginFuncs->newstream = NPP_NewStream;
    pluginFuncs->destroystream = NPP_DestroyStream;
    pluginFuncs->asfile = NPP_StreamAsFile;
    pluginFuncs->writeready = NPP_WriteReady;
    pluginFuncs->write = NPP_Write;
    pluginFuncs->print = NPP_Print;
    pluginFuncs->event = NPP_HandleEvent;
    pluginFuncs->urlnotify = NPP_URLNotify;
    pluginFuncs->getvalue = NPP_GetValue;
    pluginFuncs->setvalue = NPP_SetValue;
    return NPERR_NO_ERROR;
}

extern "C" NPError NP_Shutdown()
{
    xlog(7, "NP_Shutdown");
    // The browser unloads the module or ends: running requests get a bounded time to end, and
    // the connections are closed before the process may tear down what their threads use. A
    // request that waits for room in a full queue ends at once, as at its deadline. Only this
    // life's requests are waited for: one of an earlier life outlived its own wait.
    npmaem::BeginModuleStop();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(opl::Timeout::Fixed(kShutdownWaitMs));
    if (!npmaem::WaitForIdleWorkers(MsLeft(deadline))) {
        xlog(4, "NP_Shutdown: requests still running");
    }
    // From here on nothing of this life connects again, also after a later NP_Initialize, so a
    // request that is still running repeats nothing after the closes; nor does it open or show
    // anything, as the stop waits (bounded) for an open or alert already under way. A worker may wait for
    // a fetch or close while it holds a holder's lock: the live sessions are stopped first
    // without those locks, which ends that wait. A close waits for the calls in flight; limited
    // to what is left of the bound, it ends them.
    npmaem::StopModule();
    TSingleton<CPluginIpcService>::Instance().StopSessions();
    TSingleton<ServiceIpcConnector>::Instance().StopSession();
    TSingleton<CPluginIpcService>::Instance().Disconnect(MsLeft(deadline)).Resume();
    TSingleton<ServiceIpcConnector>::Instance().Disconnect(MsLeft(deadline)).Resume();
    npmaem::ClosePluginLog();
    return NPERR_NO_ERROR;
}

extern "C" const char* NP_GetMIMEDescription()
{
    return kMimeType;
}

extern "C" const char* NPP_GetMIMEDescription()
{
    return kMimeType;
}

extern "C" const char* NPPFindAttribute(int argc, char* argn[], char* argv[], const char* name)
{
    if (argn == nullptr || argv == nullptr || name == nullptr) {
        return nullptr;
    }
    for (int index = 0; index < argc; ++index) {
        if (argn[index] != nullptr && ::strcasecmp(argn[index], name) == 0) {
            return argv[index];
        }
    }
    return nullptr;
}

extern "C" NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*)
{
    xlog(7, "NPP_New");
    if (instance == nullptr || browser == nullptr) {
        return NPERR_INVALID_INSTANCE_ERROR;
    }
    instance->pdata = nullptr;
    if (browser->version >= 14) {
        instance->pdata = browser->createobject(instance, getPluginClass());
    }
    if (!BrowserSupports(instance, NPNVsupportsCoreGraphicsBool)) {
        ReleaseInstanceObject(instance);
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    }
    browser->setvalue(instance, NPPVpluginDrawingModel, IntValue(NPDrawingModelCoreGraphics));
    if (!BrowserSupports(instance, NPNVsupportsCocoaBool)) {
        ReleaseInstanceObject(instance);
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    }
    browser->setvalue(instance, NPPVpluginEventModel, IntValue(NPEventModelCocoa));

    const char* url = NPPFindAttribute(argc, argn, argv, "URL");
    const char* function = NPPFindAttribute(argc, argn, argv, "FUNCTION");
    if (url == nullptr) {
        return NPERR_NO_ERROR;
    }
    if (function == nullptr) {
        return ConnectAndOpenAppOrOpenNatively(url, nullptr, nullptr) ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    if (::strcasecmp(function, "ConnectOpenSingleSign") == 0) {
        const char* user = NPPFindAttribute(argc, argn, argv, "USER");
        const char* auth = NPPFindAttribute(argc, argn, argv, "AUTH");
        if (user == nullptr || auth == nullptr) {
            return NPERR_GENERIC_ERROR;
        }
        return ConnectAndOpenAppOrOpenNatively(url, user, auth) ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    }
    return NPERR_NO_ERROR;
}

extern "C" NPError NPP_Destroy(NPP instance, NPSavedData**)
{
    xlog(7, "NPP_Destroy");
    if (instance != nullptr) {
        ReleaseInstanceObject(instance);
    }
    return NPERR_NO_ERROR;
}

extern "C" NPError NPP_SetWindow(NPP, NPWindow*)
{
    return NPERR_NO_ERROR;
}

extern "C" NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t* stype)
{
    if (stype != nullptr) {
        *stype = NP_ASFILEONLY;
    }
    return NPERR_NO_ERROR;
}

extern "C" NPError NPP_DestroyStream(NPP, NPStream*, NPReason)
{
    return NPERR_NO_ERROR;
}

extern "C" void NPP_StreamAsFile(NPP, NPStream*, const char*)
{}

extern "C" int32_t NPP_WriteReady(NPP, NPStream*)
{
    return 0;
}

extern "C" int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t, void*)
{
    return 0;
}

extern "C" void NPP_Print(NPP, NPPrint*)
{}

extern "C" int16_t NPP_HandleEvent(NPP, void*)
{
    return 0;
}

extern "C" void NPP_URLNotify(NPP, const char*, NPReason, void*)
{}

bool shouldRetainReturnedNPObjects(NPP instance)
{
    const char* userAgent = browser->uagent(instance);
    if (userAgent == nullptr) {
        return true;
    }
    const char kMarker[] = " AppleWebKit/";
    const char* found = std::strstr(userAgent, kMarker);
    if (found == nullptr) {
        return true;
    }
    // Leading digits only; none reads as 0. Saturates rather than overflows.
    long build = 0;
    for (const char* digit = found + sizeof kMarker - 1; *digit >= '0' && *digit <= '9'; ++digit) {
        build = build < 100000 ? build * 10 + (*digit - '0') : build;
    }
    return build == 0 || build >= 420;
}

extern "C" NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value)
{
    if (variable != NPPVpluginScriptableNPObject || instance == nullptr || value == nullptr) {
        return NPERR_GENERIC_ERROR;
    }
    NPObject* object = static_cast<NPObject*>(instance->pdata);
    if (object != nullptr && shouldRetainReturnedNPObjects(instance)) {
        browser->retainobject(object);
    }
    *static_cast<NPObject**>(value) = object;
    return NPERR_NO_ERROR;
}

extern "C" NPError NPP_SetValue(NPP, NPNVariable, void*)
{
    return NPERR_NO_ERROR;
}
