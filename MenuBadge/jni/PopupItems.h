#pragma once
// The native copy of the Java popup tree, and its conversion from Java.

#include <jni.h>

#include <string>
#include <vector>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace menubadge {

struct PopupMenuResourceDesc {
    bool present = false; // set once both fields were read
    std::string resource; // the image file's path, as the system takes it (the JVM's file-name charset)
    int index = 0;        // carried by the Java reference; not used for display
};

// Item types and state bits of the Java popup items.
enum : int {
    MIT_BITMAP = 1,
    MIT_STRING = 2,
    MIT_SEPARATOR = 3,
};
enum : int {
    MIS_CHECKED = 1,
    MIS_UNCHECKED = 2,
    MIS_DEFAULT = 4,
    MIS_DISABLED = 8,
    MIS_ENABLED = 16,
    MIS_GRAYED = 32,
};

struct PopupMenuItemDescriptor {
    opl::CStrW text;
    int state = 0;
    int type = 0;
    int commandId = 0;
    PopupMenuResourceDesc bitmap;
    PopupMenuResourceDesc uncheckedBitmap;
    PopupMenuResourceDesc checkedBitmap;
    std::vector<PopupMenuItemDescriptor> subItems;
};

opl::RetCodeFull JavaPopupItemToItemDescriptor(JNIEnv* env, jobject item, PopupMenuItemDescriptor& descriptor);
opl::RetCodeFull JavaPopupItemsToPopupItems(JNIEnv* env, jobject vector, std::vector<PopupMenuItemDescriptor>& items);
opl::RetCodeFull JavaResourceToResourceDescriptor(JNIEnv* env, jobject resource, PopupMenuResourceDesc& descriptor);

} // namespace menubadge
