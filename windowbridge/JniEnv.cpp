/*
 * JNI entry points of the library: the load hook, and the lookup of the calling thread's
 * environment that attaches a detached thread.
 */
#include "windowbridge/JniEnv.h"

#include "jnihelpers/FileName.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    // The charset loader's answer is the JNI version reported to the VM.
    return jnih::LoadFileNameCharset(vm);
}

extern "C" JNIEXPORT int GetJNIEnv(JavaVM* vm, JNIEnv** env, bool* attached)
{
    *attached = false;
    void* found = nullptr;
    int status = vm->GetEnv(&found, JNI_VERSION_1_4);
    if (status == JNI_EDETACHED) {
        status = vm->AttachCurrentThread(&found, nullptr);
        *attached = status == JNI_OK;
    }
    *env = static_cast<JNIEnv*>(found);
    return status;
}
