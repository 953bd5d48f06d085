#pragma once
// Calls from native threads into the Java client's MenuBadge instance. Failures are only
// logged; a Java exception they raise is described and cleared.

#include <jni.h>

#include "jnihelpers/JniHelpers.h"
#include "opl/errinfo/RetCode.h"

#define MENUBADGE_EXPORT __attribute__((visibility("default")))

// The JavaVM the library was loaded into (null before JNI_OnLoad).
MENUBADGE_EXPORT JavaVM* GetJVM();

opl::RetCodeFull GetMenuBadgeInstance(jnih::CJniEnv& env, jobject& instance);

extern "C" {
MENUBADGE_EXPORT opl::RetCodeFull MenuBadgeNotifyMouseMove(int x, int y);
MENUBADGE_EXPORT opl::RetCodeFull MenuBadgeNotifyMouseClick(int x, int y, int button, int clicks);
MENUBADGE_EXPORT opl::RetCodeFull MenuBadgeNotifyContextMenu(int commandId);
MENUBADGE_EXPORT opl::RetCodeFull MenuBadgeBalloontipNotify(int event);
}
