package menubadgetest;

import com.olvane.client.drive.menubadge.MenuBadge;
import com.olvane.client.drive.menubadge.mac.MenuBadgeMac;
import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

// Programs in which another thread than the library's own may dispatch GLib's default main
// context; args[0] names the case, args[1] is the icon. Each call runs on a Java thread and is
// told as "<call> returned" or "<call> threw <exception>"; one that does not return within its
// limit ends the program with status 3.
//   "host-loop"    a native thread of the program runs the default main loop before the library
//                  is loaded: the library's work runs there, and so does a click;
//   "loop-ends"    that loop ends after the first calls, and the library's own thread takes the
//                  context over;
//   "held"         a native thread holds the context and never dispatches it;
//   "second-copy"  after the first calls a copy of the library at another path (args[2]) is
//                  loaded through a class loader of its own, as a new version of the client's
//                  bundle loads its own, and used; then the first copy again;
//   "slow-click"   the library's own thread dispatches the context, and the click stays in Java
//                  longer than the library's 10 s bound on a holder that runs none of its work.
// In the click, on the thread that dispatches the context, the click's own setIconN runs while
// another thread's setIconN waits for that thread; that one is told as "other setIconN ...".
public class Hosts {
    // A limit that only tells a hang: a first call, which starts GTK, may take seconds on a
    // loaded machine.
    static final long HANG_MS = 30000;

    interface Call {
        void run() throws Exception;
    }

    static void report(long limitMs, String what, Call call) throws InterruptedException {
        final String[] thrown = {null};
        Thread thread = new Thread(() -> {
            try {
                call.run();
            } catch (InvocationTargetException e) {
                thrown[0] = e.getCause().toString();
            } catch (Exception e) {
                thrown[0] = e.toString();
            }
        }, what);
        thread.setDaemon(true);
        thread.start();
        thread.join(limitMs);
        if (thread.isAlive())
            fail(what + " did not return within " + limitMs + " ms");
        System.out.println(what + (thrown[0] == null ? " returned" : " threw " + thrown[0]));
    }

    static void fail(String why) {
        System.out.println(why);
        System.out.flush();
        Runtime.getRuntime().halt(3);
    }

    public static void main(String[] args) throws Exception {
        final String mode = args[0];
        final String image = args[1];
        if (mode.equals("host-loop") || mode.equals("loop-ends"))
            Clicker.startLoop();
        if (mode.equals("held") && !Clicker.holdContext())
            fail("the default main context is held already");
        System.loadLibrary("MenuBadge");
        if (mode.equals("held")) {
            report(60000, "setIconN", () -> MenuBadgeMac.setIconN(image, 0, "Drive"));
            return;
        }
        report(HANG_MS, "setIconN", () -> MenuBadgeMac.setIconN(image, 0, "Drive"));
        report(HANG_MS, "setPopupMenuN", () -> MenuBadgeMac.setPopupMenuN(Trees.sample(image)));
        if (mode.equals("second-copy")) {
            // Once on this thread too, which starts the threads of the second copy's calls: the race
            // detector then sees that the first copy's thread, which made GLib's default context,
            // came before them (GLib's own locks it does not see).
            MenuBadgeMac.setIconN(image, 0, "Drive");
            List<URL> urls = new ArrayList<>();
            for (String entry : System.getProperty("java.class.path").split(File.pathSeparator))
                urls.add(Paths.get(entry).toUri().toURL());
            try (URLClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]),
                                                            ClassLoader.getPlatformClassLoader())) {
                Class<?> copy = Class.forName("menubadgetest.SecondCopy", true, loader);
                report(HANG_MS, "second copy setIconN",
                       () -> copy.getMethod("setIcon", String.class, String.class).invoke(null, args[2], image));
                report(HANG_MS, "second copy setPopupMenuN",
                       () -> copy.getMethod("setMenu", String.class).invoke(null, image));
            }
            report(HANG_MS, "first copy setIconN", () -> MenuBadgeMac.setIconN(image, 0, "first copy"));
            return;
        }
        if (mode.equals("loop-ends")) {
            Clicker.stopLoop();
            // The call waits until the library's own thread has taken the context.
            report(60000, "setIconN after the loop", () -> MenuBadgeMac.setIconN(image, 0, "after the loop"));
            report(HANG_MS, "setPopupMenuN after the loop", () -> MenuBadgeMac.setPopupMenuN(Trees.sample(image)));
        }
        if (mode.equals("slow-click")) {
            // Once on this thread, which clicks: the race detector then sees that the library's
            // thread, which made GLib's default context, came before it (as in "second-copy").
            MenuBadgeMac.setIconN(image, 0, "Drive");
        }
        final CountDownLatch clicked = new CountDownLatch(1);
        final Thread[] other = new Thread[1];
        final String[] otherTold = {null};
        // The time for the other thread to get into setIconN, or longer than the library's bound.
        final long clickMs = mode.equals("slow-click") ? 12000 : 500;
        MenuBadge.onPopup = id -> {
            CountDownLatch started = new CountDownLatch(1);
            other[0] = new Thread(() -> {
                started.countDown();
                try {
                    MenuBadgeMac.setIconN(image, 0, "other");
                    otherTold[0] = "other setIconN returned";
                } catch (Exception e) {
                    otherTold[0] = "other setIconN threw " + e;
                }
            });
            other[0].start();
            try {
                started.await();
                Thread.sleep(clickMs);
            } catch (InterruptedException e) {
                throw new RuntimeException(e);
            }
            Trees.setIcon(image, "clicked " + id);
            clicked.countDown();
        };
        Clicker.click("second");
        if (!clicked.await(clickMs + HANG_MS, TimeUnit.MILLISECONDS))
            fail("the click's setIconN did not return within " + (clickMs + HANG_MS) + " ms");
        other[0].join(HANG_MS);
        if (other[0].isAlive())
            fail("the other thread's setIconN did not return within " + HANG_MS + " ms");
        System.out.println(otherTold[0]);
        System.out.println(MenuBadge.takeEvents());
        if (mode.equals("host-loop"))
            Clicker.stopLoop(); // no toolkit thread of the program's own runs on while it exits
    }
}
