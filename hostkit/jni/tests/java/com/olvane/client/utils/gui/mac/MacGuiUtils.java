package com.olvane.client.utils.gui.mac;

/** The global shortcut natives, as the Java client declares them. */
public final class MacGuiUtils {
    private MacGuiUtils() {}

    public static native void registerShortcutN(int keyCode, int modifierFlags, Object listener);
    public static native void unregisterShortcutN(int keyCode, int modifierFlags);
}
