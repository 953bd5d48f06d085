#pragma once
// File names between Java strings and the bytes of system calls, converted as the JVM converts
// them: in its file-name charset (the property sun.jnu.encoding, which the JVM takes from the
// locale when it starts), but refusing what the charset cannot carry where the JVM would put a
// '?' or U+FFFD, which would name another file. It needs none of the base library's compiled
// parts, so a JNI library that carries no base library (libWindowBridge) uses it too.

#include <jni.h>

#include <cstddef>
#include <string>

namespace jnih {

enum class EFileName {
    kOk,
    kNull,       // a null string
    kHoldsNul,   // a U+0000 or a 0 byte, where a C string would end
    kUnmappable, // a character the charset cannot encode (a lone surrogate too), or bytes it cannot decode
    kFailed,     // no memory, or no charset could be had: the JNI's exception may be pending
};

// Reads the JVM's file-name charset, once per library; the conversions below do it on their
// first call. A library calls it from JNI_OnLoad, so that it has the value the JVM started with
// before any Java code of the library's could have changed the property. Answers the JNI
// version for JNI_OnLoad.
jint LoadFileNameCharset(JavaVM* vm);
// The charset's canonical Java name ("UTF-8", "ISO-8859-1"); empty before it was read or when
// it could not be had.
const std::string& FileNameCharset();

// The bytes that the JVM's file-name charset gives for the string; bytes is set only on kOk.
// In UTF-8 the string's UTF-16 units as real UTF-8 (not the JNI's modified UTF-8).
EFileName JStringToFileName(JNIEnv* env, jstring s, std::string& bytes);
// A new local reference to the string that the charset decodes from the bytes; null with why
// (when given) set otherwise. Bytes the charset cannot decode are kUnmappable.
jstring FileNameToJString(JNIEnv* env, const char* bytes, std::size_t length, EFileName* why = nullptr);

} // namespace jnih
