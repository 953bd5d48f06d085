#pragma once
// Pieces shared by the natives of libclient.utils.hostkit: its Java exception, the JNI
// environment of a native thread, and Java strings to and from CF strings, UTF-8 and the
// system's bytes.

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>

#include "opl/errinfo/RetCode.h"
#include "platform/corefoundation/CFString.h"

// Throws com/olvane/client/utils/ClientUtilsNativeException(code, message from UTF-8, each
// ill-formed part given as U+FFFD) after clearing a pending exception. -1 for a null
// environment, else 0 (also when the exception could not be made).
JNIEXPORT int ThrowNativeException(JNIEnv* env, std::int64_t code, const char* message);
// The same with the result's system error number and its dump.
JNIEXPORT int ThrowOplRetCodeAsNativeException(JNIEnv* env, const opl::RetCodeFull& rc);

// The calling thread's JNI 1.4 environment; attaches the thread when it is not attached and then
// sets *attached. Answers the status of the last JNI call (0 on success).
extern "C" JNIEXPORT int GetJNIEnv(JavaVM* vm, JNIEnv** env, bool* attached);

namespace hostkit {

inline constexpr const char* kExceptionClass = "com/olvane/client/utils/ClientUtilsNativeException";

// A new CF string of the Java string's UTF-16 units; NULL for a null string or no memory.
CFStringRef NewCFString(JNIEnv* env, jstring text);
// A new Java string of the CF string's units; null for NULL.
jstring NewJString(JNIEnv* env, CFStringRef text);
// A Java string from UTF-8 (strict); null for invalid text.
jstring NewJStringFromUtf8(JNIEnv* env, const std::string& text);
// A path or an argument of a command as the system takes it: the bytes that the JVM's file-name
// charset gives for the string (UTF-8 in a UTF-8 locale); nullopt for a null string, a NUL or a
// character the charset cannot write (a lone surrogate too).
std::optional<std::string> SystemBytesOf(JNIEnv* env, jstring text);

// Runs body, turning a thrown result or standard exception into rc by the base library's rule.
template <class TBody>
void Guarded(opl::RetCodeFull& rc, TBody&& body) noexcept
{
    try {
        body();
    } catch (const opl::RetCodeFull&) {
        opl::SetRetCodeFromCurrentException(rc);
    } catch (const std::exception&) {
        opl::SetRetCodeFromCurrentException(rc);
    }
}

} // namespace hostkit
