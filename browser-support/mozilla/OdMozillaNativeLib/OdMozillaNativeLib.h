#pragma once
// The two C exports of libOdMozillaNativeLib, the JSON-RPC bridge of Mozilla-family browsers.

#if defined(__GNUC__)
#define ODMNL_API __attribute__((visibility("default")))
#else
#define ODMNL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Answers one NUL-terminated UTF-8 JSON-RPC request (null counts as the empty text) and stores
// in *response a malloc'd NUL-terminated response text that belongs to the caller, or null when
// no memory was left for it. A null response pointer returns at once. Every connection the
// call opened, with its threads, is gone when it returns.
ODMNL_API void OdmnlJsonRpcInvocation(const char* request, void** response);

// Frees a block stored by OdmnlJsonRpcInvocation; null is ignored.
ODMNL_API void OdmnlReleaseResponse(void* response);

#ifdef __cplusplus
}
#endif
