// The natives of com.olvane.client.drive.gui.utils.Application, bound by their exported names.
// They raise no Java exceptions: a component without a window gets the default answer.

#include <jni.h>

#include <set>

#include "windowbridge/HandOff.h"
#include "windowbridge/Notices.h"
#include "windowbridge/linux/AwtWindow.h"
#include "windowbridge/linux/WindowControl.h"

// Appends name to the mangled prefix of the Java class, so each name must match its Java native
// method exactly. extern "C" keeps the symbol unmangled so the JVM can find it.
#define WB_NATIVE(type, name)                                                                                          \
    extern "C" JNIEXPORT type JNICALL Java_com_olvane_client_drive_gui_utils_Application_##name

namespace {

using windowbridge::CWindowControl;
using windowbridge::XWindow;

CWindowControl& Control()
{
    return CWindowControl::Shared();
}

// A result of 0 means the component has no window, and every caller below treats it that way.
XWindow WindowOf(JNIEnv* env, jobject component)
{
    return GetWindowFromComponent(component, env);
}

// Runs action on the component's window when it has one.
template <typename Action>
void OnWindow(JNIEnv* env, jobject component, Action action)
{
    const XWindow window = WindowOf(env, component);
    if (window != 0)
        action(window);
}

} // namespace

// The answer of Available is discarded; the only effect is that the shared control is reached once
// at start.
WB_NATIVE(void, initialize)(JNIEnv*, jclass)
{
    (void)Control().Available();
}

WB_NATIVE(void, destruct)(JNIEnv*, jclass)
{
}

WB_NATIVE(void, hide)(JNIEnv*, jclass)
{
    Control().HideApplication();
}

WB_NATIVE(jboolean, isHidden)(JNIEnv*, jclass)
{
    return Control().IsApplicationHidden() ? JNI_TRUE : JNI_FALSE;
}

WB_NATIVE(jboolean, isVisible)(JNIEnv* env, jclass, jobject component)
{
    const XWindow window = WindowOf(env, component);
    // A component without a window reads as not visible.
    return window != 0 && Control().IsVisible(window) ? JNI_TRUE : JNI_FALSE;
}

WB_NATIVE(void, orderOut)(JNIEnv* env, jclass, jobject component)
{
    OnWindow(env, component, [](XWindow w) {
        Control().OrderOut(w);
    });
}

WB_NATIVE(void, orderBack)(JNIEnv* env, jclass, jobject component)
{
    OnWindow(env, component, [](XWindow w) {
        Control().OrderBack(w);
    });
}

WB_NATIVE(void, orderFront)(JNIEnv* env, jclass, jobject component)
{
    OnWindow(env, component, [](XWindow w) {
        Control().OrderFront(w);
    });
}

WB_NATIVE(void, orderFrontRegardless)(JNIEnv* env, jclass, jobject component)
{
    OnWindow(env, component, [](XWindow w) {
        Control().OrderFrontRegardless(w);
    });
}

// Windows of the listed components are kept, and the control orders out all the others.
WB_NATIVE(void, orderOutAllButArray)(JNIEnv* env, jclass, jobjectArray components)
{
    // Without an array nothing is known to keep, so nothing is removed.
    if (components == nullptr)
        return;
    std::set<XWindow> keep;
    const jsize count = env->GetArrayLength(components);
    for (jsize i = 0; i < count; ++i) {
        // Each element's local reference is deleted in the loop, so a long array does not fill the
        // JNI local reference table. Null elements and components without a window add nothing to
        // the kept set.
        jobject component = env->GetObjectArrayElement(components, i);
        const XWindow window = WindowOf(env, component);
        if (window != 0)
            keep.insert(window);
        if (component != nullptr)
            env->DeleteLocalRef(component);
    }
    Control().OrderOutAllBut(keep);
}

WB_NATIVE(void, orderBackAll)(JNIEnv*, jclass)
{
    Control().OrderBackAll();
}

WB_NATIVE(void, setCanHide)(JNIEnv* env, jclass, jobject component, jboolean canHide)
{
    OnWindow(env, component, [canHide](XWindow w) {
        Control().SetCanHide(w, canHide == JNI_TRUE);
    });
}

WB_NATIVE(jboolean, canHide)(JNIEnv* env, jclass, jobject component)
{
    const XWindow window = WindowOf(env, component);
    // A component without a window reads as able to hide.
    return window == 0 || Control().CanHide(window) ? JNI_TRUE : JNI_FALSE;
}

WB_NATIVE(void, setAlphaValue)(JNIEnv* env, jclass, jobject component, jfloat alpha)
{
    OnWindow(env, component, [alpha](XWindow w) {
        Control().SetAlpha(w, static_cast<double>(alpha));
    });
}

WB_NATIVE(jfloat, getAlphaValue)(JNIEnv* env, jclass, jobject component)
{
    const XWindow window = WindowOf(env, component);
    // A component without a window reports an alpha of 1.0.
    return window == 0 ? 1.0f : static_cast<jfloat>(Control().Alpha(window));
}

WB_NATIVE(void, miniaturizeWindowN)(JNIEnv* env, jclass, jobject component)
{
    OnWindow(env, component, [](XWindow w) {
        Control().Miniaturize(w);
    });
}

WB_NATIVE(void, registerApplicationInstance)(JNIEnv* env, jclass, jobject listener)
{
    // Passes the listener on to windowbridge::RegisterListener.
    windowbridge::RegisterListener(env, listener);
}

WB_NATIVE(jboolean, openDriveOptionsForPaths)(JNIEnv* env, jclass, jobjectArray paths)
{
    // The path array is passed unchanged, and the result of OpenDriveOptions becomes the Java
    // boolean.
    return windowbridge::OpenDriveOptions(env, paths) ? JNI_TRUE : JNI_FALSE;
}
