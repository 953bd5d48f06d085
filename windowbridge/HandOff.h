#pragma once
// The window binder's side of the hand-off to the drive options app.

#include <jni.h>

#include <string>

namespace windowbridge {

// The UTF-8 form of a Java string, from its UTF-16 units. False for a null string, a lone
// surrogate or a NUL character (no path holds one).
bool PathOfJavaString(JNIEnv* env, jstring text, std::string* utf8);

// Builds the hand-off string of every path in order (the last one is sent) and performs the
// drive options service once; false without a request for a null array or an unreadable
// element, else the service's answer.
bool OpenDriveOptions(JNIEnv* env, jobjectArray paths);

} // namespace windowbridge
