#pragma once
// A Java string as UTF-8 for a C string. It needs none of the base library's compiled parts, so
// a JNI library that carries no base library (libWindowBridge) uses it too.

#include <jni.h>

#include <string>

namespace jnih {

enum class EJStringUtf8 {
    kOk,
    kNull,      // a null string
    kHoldsNul,  // a U+0000, where a C string would end
    kIllFormed, // a lone surrogate
    kFailed,    // the units could not be had or no memory: the JNI's exception may be pending
};

// The UTF-8 form of the string's UTF-16 units (not the JNI's modified UTF-8); utf8 is set only
// on kOk. keepNul takes a U+0000 as a 0 byte instead of refusing it.
EJStringUtf8 JStringToUtf8(JNIEnv* env, jstring s, std::string& utf8, bool keepNul = false);

} // namespace jnih
