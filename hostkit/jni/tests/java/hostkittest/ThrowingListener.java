package hostkittest;

import com.olvane.client.utils.gui.ShortcutEvent;

/** A listener whose callback fails. */
public final class ThrowingListener {
    public void shortcutPressed(ShortcutEvent event) {
        throw new IllegalStateException("listener failed on purpose");
    }
}
