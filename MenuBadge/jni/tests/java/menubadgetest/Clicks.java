package menubadgetest;

import com.olvane.client.drive.menubadge.MenuBadge;
import com.olvane.client.drive.menubadge.mac.MenuBadgeMac;
import java.util.concurrent.CountDownLatch;

// Programs that choose a popup menu item as a user does (through the toolkit, so they need a
// display) and then return from main. The click's OnPopupMenu, on the library's UI thread:
// "click" only notes it, "set-in-click" calls setIconN while another thread is inside setIconN,
// "stay-in-click" keeps running after main has returned.
public class Clicks {
    public static void main(String[] args) throws Exception {
        final String mode = args[0];
        final String image = args[1];
        final String before = Clicker.sigpipe();
        System.loadLibrary("MenuBadge");
        MenuBadgeMac.setIconN(image, 0, "Drive");
        MenuBadgeMac.setPopupMenuN(Trees.sample(image));
        final CountDownLatch clicked = new CountDownLatch(1);
        final Thread[] other = new Thread[1];
        MenuBadge.onPopup = id -> {
            try {
                if (mode.equals("set-in-click")) {
                    // The other thread's call waits for this thread, which then calls in itself.
                    CountDownLatch started = new CountDownLatch(1);
                    other[0] = new Thread(() -> {
                        started.countDown();
                        Trees.setIcon(image, "other");
                    });
                    other[0].start();
                    started.await();
                    Thread.sleep(500); // time for the other thread to get into setIconN
                    Trees.setIcon(image, "clicked " + id);
                }
                clicked.countDown();
                if (mode.equals("stay-in-click"))
                    new CountDownLatch(1).await();
            } catch (InterruptedException e) {
                throw new RuntimeException(e);
            }
        };
        Clicker.click("second");
        clicked.await();
        if (other[0] != null)
            other[0].join();
        System.out.println(MenuBadge.takeEvents());
        final String after = Clicker.sigpipe();
        System.out.println(before.equals(after) ? "SIGPIPE kept" : "SIGPIPE changed: " + before + " -> " + after);
        System.out.println("main returns");
    }
}
