#pragma once
// The window binder's side of the hand-off to the drive options app.

#include <jni.h>

#include <string>

namespace windowbridge {

// The file that java.io.File names by a Java string: the bytes of the JVM's file-name charset
// (UTF-8 in a UTF-8 locale). False for a null string, a NUL character (no path holds one) or a
// character the charset cannot write (a lone surrogate too).
bool PathOfJavaString(JNIEnv* env, jstring text, std::string* bytes);

// Builds the hand-off string of every path in order (the last one is sent) and performs the
// drive options service once; false without a request for a null array or an unreadable
// element, else the service's answer.
bool OpenDriveOptions(JNIEnv* env, jobjectArray paths);

} // namespace windowbridge
