package wbtest;

import com.olvane.client.drive.gui.utils.Application;

/** Loads the window bridge into the caller's class loader and uses it. */
public final class UseBridge {
    private UseBridge() {}

    public static void use() {
        System.loadLibrary("WindowBridge");
        Application.initialize();
        Application.hide();
    }
}
