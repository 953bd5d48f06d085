#pragma once
// The top-level X window of an AWT component, through the AWT native interface.

#include <jni.h>

#include "windowbridge/linux/WindowControl.h"

// 0 when the component is null, not displayable, or AWT has no native interface (headless).
extern "C" JNIEXPORT windowbridge::XWindow GetWindowFromComponent(jobject component, JNIEnv* env);
