package hostkittest;

import com.olvane.client.utils.gui.ShortcutEvent;
import com.olvane.client.utils.gui.mac.MacGuiUtils;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Registers command+shift+K, writes the file args[0] once it is registered, waits for one
 * press, writes the file args[1] and returns from main: the JVM must then end.
 */
public final class PressAndReturn {
    private PressAndReturn() {}

    /** Counts the presses down. */
    public static final class Listener {
        private final CountDownLatch heard = new CountDownLatch(1);

        public void shortcutPressed(ShortcutEvent event) {
            heard.countDown();
        }
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("client.utils.hostkit");
        Listener listener = new Listener();
        MacGuiUtils.registerShortcutN(0x28, 0x300, listener);
        Files.createFile(Paths.get(args[0]));
        // The limit only catches a press that never comes.
        if (!listener.heard.await(60, TimeUnit.SECONDS)) {
            throw new IllegalStateException("no press arrived");
        }
        Files.createFile(Paths.get(args[1]));
        System.out.println("pressed; main returns");
    }
}
