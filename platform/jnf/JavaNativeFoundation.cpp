#include "platform/jnf/JavaNativeFoundation.h"

namespace jnf {

void ThrowToJava(JNIEnv* env, const std::string& text)
{
    if (env == nullptr)
        return;
    env->ExceptionClear();
    jclass runtime = env->FindClass("java/lang/RuntimeException");
    if (runtime == nullptr)
        return; // the lookup's own error stays pending
    env->ThrowNew(runtime, text.c_str());
    env->DeleteLocalRef(runtime);
}

} // namespace jnf
