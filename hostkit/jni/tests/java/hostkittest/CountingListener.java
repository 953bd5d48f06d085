package hostkittest;

import com.olvane.client.utils.gui.ShortcutEvent;

/** Counts the shortcuts it receives and keeps the last one. */
public final class CountingListener {
    private int count;
    private int keyCode = -1;
    private int modifierFlags = -1;
    private String thread = "";

    public synchronized void shortcutPressed(ShortcutEvent event) {
        ++count;
        keyCode = event.getKeyCode();
        modifierFlags = event.getModifierFlags();
        thread = Thread.currentThread().getName();
    }

    /** "count keyCode modifierFlags". */
    public synchronized String state() {
        return count + " " + keyCode + " " + modifierFlags;
    }

    public synchronized int count() {
        return count;
    }
}
