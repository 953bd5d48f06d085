#pragma once
// Stand-in for JavaNativeFoundation's JNFNativeMethodEnter/JNFNativeMethodExit pair and
// JNFException throwToJava: the scope a native's body runs in. A C++ exception that leaves the
// body becomes a java.lang.RuntimeException with its text, replacing a pending exception.

#include <jni.h>

#include <exception>
#include <string>

namespace jnf {

// Raises java.lang.RuntimeException(text) after clearing whatever was pending.
void ThrowToJava(JNIEnv* env, const std::string& text);

template <class Body>
void NativeMethod(JNIEnv* env, Body&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        ThrowToJava(env, e.what());
    } catch (...) {
        ThrowToJava(env, "unknown native exception");
    }
}

} // namespace jnf
