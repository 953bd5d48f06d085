#pragma once
// The library's Java exception, built from a failed result, and the frame every native runs
// its body in.

#include <jni.h>

#include "jnihelpers/Throwable.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace filekit {

inline constexpr const char* kExceptionClass = "com/olvane/client/filekit/NativeRCException";
inline constexpr const char* kCtorSig = "(JJLjava/lang/String;)V";

// Runs a native's body on a fresh result; a C++ exception that leaves it becomes its result.
// A failed result is thrown to Java as NativeRCException.
template <class Body>
void RunNative(JNIEnv* env, Body&& body);

// A path argument as the bytes that the JVM's file-name charset gives for it, so that it names
// the file that java.io.File names (a null string is an empty path). A path that holds U+0000
// throws O_E_INVALID_PARAMETER: the system would act on the part before it; one with a character
// the charset cannot encode throws O_E_INVALID_NAME.
opl::CStrA PathArg(JNIEnv* env, jstring path);

} // namespace filekit

// Throws NativeRCException(code, system error, dump) of the result, after clearing whatever
// exception was pending. Returns the exception's wrapper (empty when it could not be made).
__attribute__((visibility("default"))) opl::CSimpleSmartPtrT<jnih::CThrowable> ThrowNativeRCException(
    JNIEnv* env, opl::RetCodeFull& result);

namespace filekit {

template <class Body>
void RunNative(JNIEnv* env, Body&& body)
{
    opl::RetCodeFull rc;
    try {
        body(rc);
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed())
        (void)ThrowNativeRCException(env, rc);
}

} // namespace filekit
