package wbtest;

import com.olvane.client.utils.gui.mac.MacGuiUtils;

/** Loads the host kit into the caller's class loader and registers and unregisters a hot key. */
public final class UseHotKeys {
    private UseHotKeys() {}

    public static void use() {
        System.loadLibrary("client.utils.hostkit");
        MacGuiUtils.registerShortcutN(0x28, 0x300, new Object());
        MacGuiUtils.unregisterShortcutN(0x28, 0x300);
    }
}
