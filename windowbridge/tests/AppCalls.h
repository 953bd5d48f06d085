#pragma once
// Calls of the Application natives and the test classes through JNI.

#include <jni.h>

#include <string>
#include <vector>

#include "jnihelpers/testkit/JvmFixture.h"

namespace wbtest {

constexpr char kApplication[] = "com/olvane/client/drive/gui/utils/Application";

inline jclass Class(JNIEnv* env, const char* name)
{
    jclass found = env->FindClass(name);
    EXPECT_NE(found, nullptr) << name << ": " << jnih::testkit::TakeException(env);
    return found;
}

inline jmethodID Static(JNIEnv* env, jclass type, const char* name, const char* signature)
{
    jmethodID id = env->GetStaticMethodID(type, name, signature);
    EXPECT_NE(id, nullptr) << name << signature;
    return id;
}

// A static call of Application or a test class; fails the test when Java threw.
template <typename... Args>
void CallVoid(JNIEnv* env, const char* cls, const char* name, const char* signature, Args... args)
{
    jclass type = Class(env, cls);
    env->CallStaticVoidMethod(type, Static(env, type, name, signature), args...);
    EXPECT_EQ(jnih::testkit::TakeException(env), "") << name;
}

template <typename... Args>
bool CallBool(JNIEnv* env, const char* cls, const char* name, const char* signature, Args... args)
{
    jclass type = Class(env, cls);
    const jboolean result = env->CallStaticBooleanMethod(type, Static(env, type, name, signature), args...);
    EXPECT_EQ(jnih::testkit::TakeException(env), "") << name;
    return result == JNI_TRUE;
}

template <typename... Args>
jobject CallObject(JNIEnv* env, const char* cls, const char* name, const char* signature, Args... args)
{
    jclass type = Class(env, cls);
    jobject result = env->CallStaticObjectMethod(type, Static(env, type, name, signature), args...);
    EXPECT_EQ(jnih::testkit::TakeException(env), "") << name;
    return result;
}

// A String[] of the given UTF-16 texts; a null entry for each nullptr-marked index.
inline jobjectArray Strings(JNIEnv* env, const std::vector<std::u16string>& texts, int nullAt = -1)
{
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), Class(env, "java/lang/String"), nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
        if (static_cast<int>(i) != nullAt)
            env->SetObjectArrayElement(array, static_cast<jsize>(i), jnih::testkit::NewJString(env, texts[i]));
    return array;
}

// The fixture of the binder's tests: a JVM frame with the library loaded, or a skip with the
// reason when what the test needs is missing.
class CBridgeTest : public jnih::testkit::CJvmTest {
protected:
    // Call first in SetUp and return when Ready() is false afterwards.
    void EnterBridge(bool (*available)(std::string*), const char* without)
    {
        std::string why;
        if (!available(&why))
            GTEST_SKIP() << without << why;
        CJvmTest::SetUp();
        // AWT's X error handler calls Java this way and goes on without an exception check when
        // an X error meets its own connection (a window that went meanwhile); the binder never
        // makes this call.
        TolerateJvmWarning("without checking exceptions when required to from CallStaticIntMethodV");
        ASSERT_EQ(jnih::testkit::LoadJniLibrary("windowbridge"), "");
    }
    bool Ready() { return !IsSkipped() && !HasFatalFailure(); }
    void TearDown() override
    {
        if (env != nullptr)
            CJvmTest::TearDown();
    }
};

} // namespace wbtest
