package com.olvane.client.drive.menubadge.mac;

// The natives of the status item library.
public class MenuBadgeMac {
    public static native void setIconN(String iconPath, int index, String toolTip) throws MenuBadgeMacNativeException;
    public static native void hideIconN();
    public static native void setPopupMenuN(Object root) throws MenuBadgeMacNativeException;
    public static native void removePopupN() throws MenuBadgeMacNativeException;
    public static native void SetupNativeLoging();
}
