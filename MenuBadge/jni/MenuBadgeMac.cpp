// The natives of com.olvane.client.drive.menubadge.mac.MenuBadgeMac: the status item's icon and
// tooltip and its popup menu built from a tree of Java popup items.

#include <jni.h>
#include <syslog.h>

#include <string>

#include "MenuBadge/jni/MenuBadgeLog.h"
#include "MenuBadge/jni/MenuBadgeManager.h"
#include "MenuBadge/jni/Notify.h"
#include "MenuBadge/jni/PopupItems.h"
#include "jnihelpers/JniHelpers.h"
#include "platform/jnf/JavaNativeFoundation.h"

OPL_LOG_MODULE_NAME("MenuBadge")
OPL_LOG_AUTOREGISTER

namespace menubadge {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

namespace {

using menubadge::MenuBadgeManager;
using opl::CErrorPolicyStackFuncNamesOnly;
using opl::RetCodeFull;

constexpr const char* kExceptionClass = "com/olvane/client/drive/menubadge/mac/MenuBadgeMacNativeException";

// A Java string's UTF-16 characters as UTF-8 (JNI's own UTF-8 would split characters beyond
// U+FFFF). A null string is empty; what names a text that must hold no NUL (null: any text).
RetCodeFull JStr2Utf8(JNIEnv* env, jstring text, std::string& out, const char* what)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&JStr2Utf8, "JStr2CFStr", rc);
    out.clear();
    return rc = jnih::CJniHelper::JString2Utf8(env, text, out, what);
}

// A failed result becomes MenuBadgeMacNativeException(system error, dump).
void Raise(JNIEnv* env, RetCodeFull& rc)
{
    if (rc.Succeeded())
        return;
    (void)jnih::CJniHelper::TrowJavaNativeException(env, kExceptionClass, static_cast<unsigned long>(rc.SysNum()),
                                                    rc.Dump());
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_olvane_client_drive_menubadge_mac_MenuBadgeMac_setIconN(JNIEnv* env, jobject,
                                                                                        jstring iconPath, jint index,
                                                                                        jstring toolTip)
{
    jnf::NativeMethod(env, [&] {
        OPL_LOG_WRITE(menubadge::CLogInternalProvider, opl::system::log::SevFunction, "setIconN");
        RetCodeFull rc;
        std::string path;
        std::string tip;
        rc = jnih::CJniHelper::JString2FileName(env, iconPath, path, "the icon path");
        if (rc.Succeeded())
            rc = JStr2Utf8(env, toolTip, tip, "the tooltip"); // the status item would show it cut
        if (rc.Succeeded() && !MenuBadgeManager::instance().setupIconByResource(path, index, tip))
            rc.Set(O_E_FAILURE).AddInfo("MenuBadgeManager::setupIconByResource failed.");
        Raise(env, rc);
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_drive_menubadge_mac_MenuBadgeMac_hideIconN(JNIEnv* env, jobject)
{
    jnf::NativeMethod(env, [&] {
        (void)MenuBadgeManager::instance().removeIcon();
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_drive_menubadge_mac_MenuBadgeMac_setPopupMenuN(JNIEnv* env, jobject,
                                                                                             jobject root)
{
    jnf::NativeMethod(env, [&] {
        menubadge::PopupMenuItemDescriptor descriptor;
        RetCodeFull rc = menubadge::JavaPopupItemToItemDescriptor(env, root, descriptor);
        if (rc.Succeeded() && !MenuBadgeManager::instance().setupMenu(descriptor))
            rc.Set(O_E_FAILURE).AddInfo("MenuBadgeManager::setupMenu failed.");
        Raise(env, rc);
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_drive_menubadge_mac_MenuBadgeMac_removePopupN(JNIEnv* env, jobject)
{
    jnf::NativeMethod(env, [&] {
        RetCodeFull rc;
        if (!MenuBadgeManager::instance().removeMenu())
            rc.Set(O_E_FAILURE).AddInfo("MenuBadgeManager::removeMenu failed.");
        Raise(env, rc);
    });
}

JNIEXPORT void JNICALL Java_com_olvane_client_drive_menubadge_mac_MenuBadgeMac_SetupNativeLoging(JNIEnv* env, jobject)
{
    jnf::NativeMethod(env, [&] {
        ::syslog(LOG_INFO, "SetupNativeLogging ... using Standard logging");
    });
}

} // extern "C"
