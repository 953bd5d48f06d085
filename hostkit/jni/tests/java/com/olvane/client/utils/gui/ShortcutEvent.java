package com.olvane.client.utils.gui;

/** One release of a global shortcut. */
public class ShortcutEvent {
    private int keyCode;
    private int modifierFlags;

    public void setKeyCode(int keyCode) {
        this.keyCode = keyCode;
    }

    public void setModifierFlags(int modifierFlags) {
        this.modifierFlags = modifierFlags;
    }

    public int getKeyCode() {
        return keyCode;
    }

    public int getModifierFlags() {
        return modifierFlags;
    }
}
