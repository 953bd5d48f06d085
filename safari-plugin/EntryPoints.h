#pragma once
// The plug-in module's entry points as the browser calls them, all on its main thread. An
// instance exists to hand its page a scriptable object, and to start opening the link of its
// embed attributes (URL, FUNCTION, USER, AUTH) when it is made; it draws nothing, takes no
// stream data and handles no events.

#include "platform/npapi/npapi.h"

extern "C" {

NPError NP_Initialize(NPNetscapeFuncs* browserFuncs);
NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
NPError NP_Shutdown();
const char* NP_GetMIMEDescription();
const char* NPP_GetMIMEDescription();

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t* stype);
NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
void NPP_Print(NPP instance, NPPrint* platformPrint);
int16_t NPP_HandleEvent(NPP instance, void* event);
void NPP_URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData);
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value);
NPError NPP_SetValue(NPP instance, NPNVariable variable, void* value);

// The value of the first embed attribute whose name equals name without regard to case; null
// when there is none.
const char* NPPFindAttribute(int argc, char* argn[], char* argv[], const char* name);
}

// Whether an object handed out by NPP_GetValue is retained first: not for the browser engines
// of builds 1 to 419, which retain it themselves.
bool shouldRetainReturnedNPObjects(NPP instance);
