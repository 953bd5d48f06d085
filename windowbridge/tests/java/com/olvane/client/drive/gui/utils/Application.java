package com.olvane.client.drive.gui.utils;

import java.awt.Component;

/** The natives of the window binder, as the client declares them. */
public final class Application {
    private Application() {}

    public static native void initialize();
    public static native void destruct();
    public static native void hide();
    public static native boolean isHidden();
    public static native boolean isVisible(Component component);
    public static native void orderOut(Component component);
    public static native void orderBack(Component component);
    public static native void orderFront(Component component);
    public static native void orderFrontRegardless(Component component);
    public static native void orderOutAllButArray(Component[] components);
    public static native void orderBackAll();
    public static native void setCanHide(Component component, boolean canHide);
    public static native boolean canHide(Component component);
    public static native void setAlphaValue(Component component, float alpha);
    public static native float getAlphaValue(Component component);
    public static native void miniaturizeWindowN(Component component);
    public static native void registerApplicationInstance(Object listener);
    public static native boolean openDriveOptionsForPaths(String[] paths);
}
