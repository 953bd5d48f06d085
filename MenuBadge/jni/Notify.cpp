/*
 * Lets native threads call into the Java client's MenuBadge object. JNI_OnLoad stores the JavaVM,
 * and each notification then attaches the current thread, gets the instance from the static
 * getMenuBadge method, looks up a void method by name and signature, and calls it with int
 * arguments. Exceptions are described and cleared after the lookup and after the call, failures
 * are logged, and local references are released before returning.
 */
#include "MenuBadge/jni/Notify.h"

#include "MenuBadge/jni/MenuBadgeLog.h"
#include "jnihelpers/FileName.h"

namespace {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::RetCodeFull;

// The class gives both the static getter and the instance callbacks.
constexpr const char* kMenuBadgeClass = "com/olvane/client/drive/menubadge/MenuBadge";

// This is written only in JNI_OnLoad and stays null before it runs.
JavaVM* g_cachedJvm = nullptr;

// A Java exception left by a lookup or a callback is shown on the JVM's error stream and
// cleared, so that no later JNI call runs with it pending.
void DescribeAndClear(JNIEnv* env)
{
    if (env != nullptr && env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

// Every argument is cast to jint, so every parameter in sig must be I, for example "(IIII)V" for
// four ints.
template <class... Args>
RetCodeFull Notify(const char* label, const char* method, const char* sig, Args... args)
{
    RetCodeFull rc;
    {
        // The inner block ends the frame and jenv, detaching the thread, before rc is logged
        // below.
        CErrorPolicyStackFuncNamesOnly frame(label, rc);
        // A thread of ours is attached for the call as a daemon thread, so a callback that is still
        // running never keeps the JVM from ending; it is detached afterwards.
        jnih::CJniEnv jenv;
        rc = jenv.InitializeThread(GetJVM(), jnih::CJniEnv::kAttachAsDaemon);
        if (rc.Succeeded()) {
            JNIEnv* env = jenv.Env();
            jobject instance = nullptr;
            rc = GetMenuBadgeInstance(jenv, instance);
            jmethodID id = nullptr;
            if (rc.Succeeded())
                rc = jnih::CJniHelper::GetMethodIdGeneric(env, env->functions->GetMethodID, kMenuBadgeClass, method,
                                                          sig, id);
            // This also clears a NoSuchMethodError that a failed GetStaticMethodID in
            // GetMenuBadgeInstance leaves pending.
            DescribeAndClear(env);
            if (rc.Succeeded()) {
                env->CallVoidMethod(instance, id, static_cast<jint>(args)...);
                DescribeAndClear(env);
            }
            // This is the local reference that GetMenuBadgeInstance handed over on success.
            if (instance != nullptr)
                env->DeleteLocalRef(instance);
        }
    }
    if (rc.Failed())
        OPL_LOG_RC(menubadge::CLogInternalProvider, opl::system::log::SevError, rc);
    return rc;
}

} // namespace

extern "C" MENUBADGE_EXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/)
{
    g_cachedJvm = vm;
    (void)jnih::LoadFileNameCharset(vm);
    // The result of LoadFileNameCharset is ignored, so the library loads even if it fails.
    return JNI_VERSION_1_4;
}

JavaVM* GetJVM()
{
    return g_cachedJvm;
}

RetCodeFull GetMenuBadgeInstance(jnih::CJniEnv& jenv, jobject& instance)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&GetMenuBadgeInstance, "::GetMenuBadgeInstance", rc);
    JNIEnv* env = jenv.Env();
    if (env == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    jclass cls = nullptr;
    rc = jnih::CJniHelper::FindClass(env, kMenuBadgeClass, cls);
    if (rc.Failed())
        return rc;
    // A null result leaves an exception pending, and the caller clears it.
    jmethodID getter = env->GetStaticMethodID(cls, "getMenuBadge", "()Lcom/olvane/client/drive/menubadge/MenuBadge;");
    jobject found = nullptr;
    if (getter == nullptr) {
        rc.Set(O_E_NOT_FOUND).AddInfo("Function %s not found.", "getMenuBadge");
    } else {
        found = env->CallStaticObjectMethod(cls, getter);
        if (env->ExceptionCheck()) {
            rc.Set(O_E_FAILURE).AddInfo("Java exception pending");
            found = nullptr;
        } else if (found == nullptr) {
            rc.Set(O_E_NULL_POINTER).AddInfo("No instance");
        }
    }
    // The class reference is freed on every path after FindClass, and instance is written only on
    // success, so the caller's value is untouched on failure.
    env->DeleteLocalRef(cls);
    if (rc.Succeeded())
        instance = found;
    return rc;
}

extern "C" {

RetCodeFull MenuBadgeNotifyMouseMove(int x, int y)
{
    return Notify("::MenuBadgeNotifyMouseMove", "OnMouseMove", "(II)V", x, y);
}

RetCodeFull MenuBadgeNotifyMouseClick(int x, int y, int button, int clicks)
{
    return Notify("::MenuBadgeNotifyMouseClick", "OnMouseClick", "(IIII)V", x, y, button, clicks);
}

RetCodeFull MenuBadgeNotifyContextMenu(int commandId)
{
    // The command id is the tag that the clicked menu item carried.
    return Notify("::MenuBadgeNotifyContextMenu", "OnPopupMenu", "(I)V", commandId);
}

RetCodeFull MenuBadgeBalloontipNotify(int event)
{
    return Notify("::MenuBadgeBalloontipNotify", "OnBalloontipEvent", "(I)V", event);
}

} // extern "C"
