// Natives of com.olvane.client.utils.gui.mac.MacGuiUtils: global shortcuts whose releases reach
// the Java listener's shortcutPressed on the hot-key layer's event thread, which stays attached
// as a daemon thread.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "hostkit/jni/HostKitSupport.h"
#include "hostkit/jni/ShortcutBinder.h"
#include "jnihelpers/JniHelpers.h"

JNIEXPORT std::uint32_t _nextHotKeyID = 1;

namespace {

constexpr const char* kEventClass = "com/olvane/client/utils/gui/ShortcutEvent";

void Log(const char* text)
{
    std::fprintf(stderr, "client.utils.hostkit: %s\n", text);
}

// The environment of a thread of the library (the hot-key layer's event thread): attached as a
// daemon, so it never keeps the JVM from ending, and left attached.
JNIEnv* LibraryThreadEnv(JavaVM* vm)
{
    jnih::CJniEnv jenv;
    if (jenv.InitializeThread(vm, jnih::CJniEnv::kAttachAsDaemon).Failed())
        return nullptr;
    jenv.KeepAttached();
    return jenv.Env();
}

// A pending exception is described and cleared, so no JNI call runs with one pending.
bool Cleared(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

class CJavaShortcutTarget final : public hostkit::FShortcutTarget {
public:
    CJavaShortcutTarget(JavaVM* vm, jobject listener, jclass eventClass)
        : m_vm(vm), m_listener(listener), m_eventClass(eventClass)
    {
    }
    ~CJavaShortcutTarget() override
    {
        JNIEnv* env = LibraryThreadEnv(m_vm);
        if (env == nullptr)
            return;
        env->DeleteGlobalRef(m_listener);
        if (m_eventClass != nullptr)
            env->DeleteGlobalRef(m_eventClass);
    }

    void ShortcutReleased(std::uint16_t keyCode, std::uint32_t cocoaFlags) override
    {
        JNIEnv* env = LibraryThreadEnv(m_vm);
        if (env == nullptr) {
            Log("performEvent:(NSEvent *) anEvent listener:(MyListener *)aListener: could not attach to JVM");
            return;
        }
        if (env->PushLocalFrame(8) != JNI_OK) {
            Cleared(env);
            return;
        }
        jclass listenerClass = env->GetObjectClass(m_listener);
        jmethodID pressed =
            env->GetMethodID(listenerClass, "shortcutPressed", "(Lcom/olvane/client/utils/gui/ShortcutEvent;)V");
        Cleared(env);
        jobject event = NewEvent(env, keyCode, cocoaFlags);
        if (pressed != nullptr) {
            env->CallVoidMethod(m_listener, pressed, event);
            Cleared(env);
        }
        env->PopLocalFrame(nullptr);
    }

    const char* Action() const override { return "performEvent:listener:"; }
    std::string Describe() const override
    {
        char text[64];
        std::snprintf(text, sizeof text, "<ShortcutPerformer: %p>", static_cast<const void*>(this));
        return text;
    }

private:
    jobject NewEvent(JNIEnv* env, std::uint16_t keyCode, std::uint32_t cocoaFlags)
    {
        jclass cls = m_eventClass != nullptr ? m_eventClass : env->FindClass(kEventClass);
        Cleared(env);
        jmethodID constructor = cls != nullptr ? env->GetMethodID(cls, "<init>", "()V") : nullptr;
        Cleared(env);
        if (constructor == nullptr) {
            Log("Could not find constructor of ShortcutEvent class");
            return nullptr;
        }
        jobject event = env->NewObject(cls, constructor);
        if (Cleared(env) || event == nullptr)
            return nullptr;
        Set(env, cls, event, "setKeyCode", keyCode, "Could not find ShortcutEvent.setKeyCode() method");
        Set(env, cls, event, "setModifierFlags", static_cast<jint>(cocoaFlags),
            "Could not find ShortcutEvent.setModifierFlags(int) method");
        return event;
    }

    static void Set(JNIEnv* env, jclass cls, jobject event, const char* name, jint value, const char* missing)
    {
        jmethodID setter = env->GetMethodID(cls, name, "(I)V");
        Cleared(env);
        if (setter == nullptr) {
            Log(missing);
            return;
        }
        env->CallVoidMethod(event, setter, value);
        Cleared(env);
    }

    JavaVM* m_vm;
    jobject m_listener;  // global reference
    jclass m_eventClass; // global reference, or null when it was not found at registration
};

hostkit::CShortcutBinder& Binder()
{
    // Lives for the process, like the hot-key layer's event thread that calls into it.
    static hostkit::CShortcutBinder* const binder =
        new hostkit::CShortcutBinder(platform::hotkeys::CurrentBackend(), _nextHotKeyID, Log);
    return *binder;
}

unsigned long WidenedFlags(jint flags)
{
    return static_cast<unsigned long>(static_cast<long>(flags));
}

} // namespace

extern "C" {

JNIEXPORT unsigned long translateModifierFlags(unsigned long cocoaFlags)
{
    return platform::hotkeys::CocoaToCarbon(cocoaFlags);
}

JNIEXPORT const char* modifierFlagsToString(unsigned long carbonFlags)
{
    return hostkit::ModifierFlagsText(carbonFlags);
}

JNIEXPORT void JNICALL Java_com_olvane_client_utils_gui_mac_MacGuiUtils_registerShortcutN(JNIEnv* env, jclass,
                                                                                          jint keyCode, jint flags,
                                                                                          jobject listener)
{
    JavaVM* vm = nullptr;
    if (listener == nullptr || env->GetJavaVM(&vm) != JNI_OK)
        return;
    const auto code = static_cast<std::uint16_t>(keyCode & 0xFFFF);
    if (Binder().IsRegistered(code, WidenedFlags(flags)))
        return;
    jobject listenerRef = env->NewGlobalRef(listener);
    if (listenerRef == nullptr)
        return;
    // Looked up here, where the Java caller's class loader is at hand; the event thread has
    // only the system one.
    jclass eventClass = env->FindClass(kEventClass);
    jclass eventClassRef = nullptr;
    if (eventClass != nullptr) {
        eventClassRef = static_cast<jclass>(env->NewGlobalRef(eventClass));
        env->DeleteLocalRef(eventClass);
    } else {
        env->ExceptionClear();
    }
    (void)Binder().Register(code, WidenedFlags(flags),
                            std::make_shared<CJavaShortcutTarget>(vm, listenerRef, eventClassRef));
}

JNIEXPORT void JNICALL Java_com_olvane_client_utils_gui_mac_MacGuiUtils_unregisterShortcutN(JNIEnv*, jclass,
                                                                                            jint keyCode, jint flags)
{
    Binder().Unregister(static_cast<std::uint16_t>(keyCode & 0xFFFF), WidenedFlags(flags));
}

} // extern "C"
