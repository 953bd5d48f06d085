#pragma once
// Calls of the library's natives through the javac-built classes, and the recording file that
// stands in for the opener and for pkexec in this test process.

#include <jni.h>

#include <string>
#include <vector>

#include "jnihelpers/testkit/JvmFixture.h"

namespace hostkittest {

// The record file of this process (OD_PLATFORM_RECORD, set before the library first runs).
const std::string& RecordFile();
// The lines recorded since the last call.
std::vector<std::string> NewRecordLines();

class HostKitTest : public jnih::testkit::CJvmTest {
protected:
    static void SetUpTestSuite();

    jclass Class(const char* name);
    jmethodID Static(jclass cls, const char* name, const char* sig);
    jstring J(const std::u16string& text) { return jnih::testkit::NewJString(env, text); }
    jstring J(const std::string& utf8);
    // The Java string's text in UTF-8; "<null>" for null.
    std::string Text(jstring s);

    // Static and instance calls that check for an exception afterwards (in `pending`) and leave
    // it pending for the test to take.
    template <class... TArgs>
    jobject Obj(jclass cls, jmethodID id, TArgs... args)
    {
        jobject result = env->CallStaticObjectMethod(cls, id, args...);
        pending = env->ExceptionCheck() == JNI_TRUE;
        return result;
    }
    template <class... TArgs>
    jint Int(jclass cls, jmethodID id, TArgs... args)
    {
        const jint result = env->CallStaticIntMethod(cls, id, args...);
        pending = env->ExceptionCheck() == JNI_TRUE;
        return result;
    }
    template <class... TArgs>
    bool Bool(jclass cls, jmethodID id, TArgs... args)
    {
        const jboolean result = env->CallStaticBooleanMethod(cls, id, args...);
        pending = env->ExceptionCheck() == JNI_TRUE;
        return result == JNI_TRUE;
    }
    // getCode() and getMessage() of a ClientUtilsNativeException.
    std::pair<std::string, jlong> Describe(jthrowable thrown);

    bool pending = false;
};

} // namespace hostkittest
