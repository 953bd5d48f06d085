// The test JNI library: natives that go through the helper library as a real library would.
#include <jni.h>

#include "jnihelpers/JniHelpers.h"

extern "C" {

JNIEXPORT void JNICALL Java_jnihtest_Natives_throwNative(JNIEnv* env, jclass, jlong code, jstring message)
{
    const opl::CStrW text = jnih::CJniHelper::JString2CStrW(env, message);
    (void)jnih::CJniHelper::TrowJavaNativeException(env, "jnihtest/NativeFailure", static_cast<unsigned long>(code),
                                                    text.Get());
}

JNIEXPORT jstring JNICALL Java_jnihtest_Natives_roundTrip(JNIEnv* env, jclass, jstring text)
{
    return jnih::CJniHelper::CStrW2JString(env, jnih::CJniHelper::JString2CStrW(env, text));
}

} // extern "C"
