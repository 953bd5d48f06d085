/*
 * Keeps the one Java listener as global references and turns the window layer's notices into calls
 * of its no-argument methods. RegisterListener swaps the references in under g_lock and then
 * starts the notices with Deliver. Deliver runs on the layer's event thread. It attaches that
 * thread to the VM when needed, calls the method NoticeMethod names, and detaches again.
 */
#include "windowbridge/Notices.h"

#include <cstdio>
#include <mutex>

#include "windowbridge/JniEnv.h"
#include "windowbridge/linux/WindowControl.h"

namespace windowbridge {

namespace {

// g_lock guards the three: a notice takes its own local references under it, so a listener
// replaced meanwhile is never used after its global references are gone.
std::mutex g_lock;
JavaVM* g_vm = nullptr;
jobject g_listener = nullptr;
jclass g_class = nullptr;

void Log(const char* text)
{
    std::fprintf(stderr, "WindowBridge: %s\n", text);
}

// The lock is not held during GetJNIEnv. It is taken again to copy the references, so a listener
// registered in between is the one called.
void Deliver(Notice notice)
{
    JavaVM* vm;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        vm = g_vm;
        if (vm == nullptr || g_listener == nullptr)
            return;
    }
    JNIEnv* env = nullptr;
    bool attached = false;
    if (GetJNIEnv(vm, &env, &attached) != JNI_OK) {
        Log("applicationDidBecomeActive: could not attach to JVM");
        return;
    }
    jobject listener;
    jclass type;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        listener = env->NewLocalRef(g_listener);
        type = static_cast<jclass>(env->NewLocalRef(g_class));
    }
    if (listener != nullptr && type != nullptr) {
        // A listener may implement any of the methods; a missing one leaves NoSuchMethodError.
        const jmethodID method = env->GetMethodID(type, NoticeMethod(notice), "()V");
        if (method != nullptr)
            env->CallVoidMethod(listener, method);
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
        }
    }
    if (listener != nullptr)
        env->DeleteLocalRef(listener);
    if (type != nullptr)
        env->DeleteLocalRef(type);
    // Only a thread this call attached is detached, so a thread that was already attached keeps
    // its environment.
    if (attached)
        vm->DetachCurrentThread();
}

} // namespace

void RegisterListener(JNIEnv* env, jobject listener)
{
    JavaVM* vm = nullptr;
    // A global reference keeps the listener alive past this native call. A null listener gets none
    // and ends in the failure path below.
    jobject global = listener != nullptr ? env->NewGlobalRef(listener) : nullptr;
    jclass type = nullptr;
    if (global != nullptr && env->GetJavaVM(&vm) == JNI_OK) {
        jclass local = env->GetObjectClass(listener);
        type = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
    }
    if (type == nullptr) {
        if (global != nullptr)
            env->DeleteGlobalRef(global);
        // Clears whatever a failed reference or lookup left pending before logging.
        env->ExceptionClear();
        Log("Cannot create OTSApplicationDelegate. No memory available");
        return;
    }
    jobject oldListener;
    jclass oldClass;
    {
        // All three globals change together under the lock, so Deliver never pairs a listener with
        // another listener's class.
        std::lock_guard<std::mutex> guard(g_lock);
        oldListener = g_listener;
        oldClass = g_class;
        g_vm = vm;
        g_listener = global;
        g_class = type;
    }
    // Deleted outside the lock. A Deliver already past its copy holds local references of its own.
    if (oldListener != nullptr)
        env->DeleteGlobalRef(oldListener);
    if (oldClass != nullptr)
        env->DeleteGlobalRef(oldClass);
    // Each registration hands Deliver over again, while the layer starts its event thread only
    // once.
    CWindowControl::Shared().StartNotices(Deliver);
}

} // namespace windowbridge
