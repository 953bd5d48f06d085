/*
 * Finds the X window behind an AWT component. It locks the component's drawing surface through the
 * AWT native interface to read its X11 drawable. Then it lets the window layer climb from that
 * drawable to its top-level window, which is also recorded as one of the application's windows.
 */
#include "windowbridge/linux/AwtWindow.h"

#include <jawt.h>
#include <jawt_md.h>

extern "C" JNIEXPORT windowbridge::XWindow GetWindowFromComponent(jobject component, JNIEnv* env)
{
    if (component == nullptr || env == nullptr)
        return 0;
    JAWT awt{};
    awt.version = JAWT_VERSION_1_4;
    if (JAWT_GetAWT(env, &awt) == JNI_FALSE)
        return 0;
    JAWT_DrawingSurface* surface = awt.GetDrawingSurface(env, component);
    if (surface == nullptr)
        return 0;
    // The surface info may only be read while the surface is locked. On a lock error, the surface
    // is freed and 0 answered.
    if ((surface->Lock(surface) & JAWT_LOCK_ERROR) != 0) {
        awt.FreeDrawingSurface(surface);
        return 0;
    }
    windowbridge::XWindow drawable = 0;
    JAWT_DrawingSurfaceInfo* info = surface->GetDrawingSurfaceInfo(surface);
    if (info != nullptr) {
        if (info->platformInfo != nullptr)
            drawable = static_cast<JAWT_X11DrawingSurfaceInfo*>(info->platformInfo)->drawable;
        surface->FreeDrawingSurfaceInfo(info);
    }
    surface->Unlock(surface);
    awt.FreeDrawingSurface(surface);
    // Our own connection is taken only after AWT's lock is released again.
    return drawable != 0 ? windowbridge::CWindowControl::Shared().TopLevelOf(drawable) : 0;
}
