#pragma once
// The calling thread's JNI 1.4 environment, attaching the thread when it is not attached.

#include <jni.h>

// Clears *attached, asks the VM (not null) for the thread's environment and attaches the thread
// when it is detached, setting *attached on success. Answers the last JNI status (JNI_OK).
extern "C" JNIEXPORT int GetJNIEnv(JavaVM* vm, JNIEnv** env, bool* attached);
