package hostkittest;

import com.olvane.client.utils.gui.mac.MacGuiUtils;

/** Registers and unregisters a shortcut where no X display can be opened. */
public final class NoDisplay {
    private NoDisplay() {}

    public static void main(String[] args) {
        System.loadLibrary("client.utils.hostkit");
        MacGuiUtils.registerShortcutN(0x28, 0x300, new CountingListener());
        MacGuiUtils.registerShortcutN(0x28, 0x300, new CountingListener());
        MacGuiUtils.unregisterShortcutN(0x28, 0x300);
        MacGuiUtils.unregisterShortcutN(0x11, 0);
        System.out.println("no display: registrations refused quietly");
    }
}
