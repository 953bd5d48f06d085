package menubadgetest;

import com.olvane.client.drive.menubadge.MenuBadgeResourceId;
import com.olvane.client.drive.menubadge.mac.MenuBadgeMac;

// Popup trees for the tests, a setIconN for their callbacks, and a main that drives the library
// from several threads or keeps an icon up for a screenshot.
public class Trees {
    static final int BITMAP = 1, STRING = 2, SEPARATOR = 3;

    // One item of each kind the conversion tells apart: separators, a submenu, states, skipped
    // types, images.
    public static PopupItem sample(String image) {
        PopupItem open = new PopupItem(STRING, "Open drive", 1 | 2, 11);
        open.bitmap = new MenuBadgeResourceId(image, 3);
        open.checkedBitmap = null;
        open.uncheckeBitmap = new MenuBadgeResourceId(image, 0);
        PopupItem sub = new PopupItem(STRING, "Recent \u00e9 \uD83D\uDE00", 0, 20)
                .add(new PopupItem(STRING, "first", 1, 21))
                .add(new PopupItem(STRING, "second", 8 | 16, 22))
                .add(new PopupItem(STRING, "third", 16 | 32, 23));
        PopupItem bitmap = new PopupItem(BITMAP, "bitmap", 0, 30).add(new PopupItem(STRING, "lost", 0, 31));
        PopupItem unknown = new PopupItem(9, "unknown", 0, 40);
        PopupItem separator = new PopupItem(SEPARATOR, "ignored", 1, 50).add(new PopupItem(STRING, "under", 0, 51));
        PopupItem quit = new PopupItem(STRING, null, 8, 60);
        return new PopupItem(STRING, "root", 1, 99)
                .add(open).add(new PopupItem(SEPARATOR, null, 0, 0)).add(sub).add(bitmap).add(unknown)
                .add(separator).add(quit);
    }

    // A long and deep menu: n items at the top, each with a submenu of n / 10.
    public static PopupItem wide(int n) {
        PopupItem root = new PopupItem(STRING, "root", 0, 0);
        for (int i = 0; i < n; i++) {
            PopupItem item = new PopupItem(STRING, "item " + i, 0, i + 1);
            for (int j = 0; j < n / 10; j++)
                item.add(new PopupItem(STRING, "sub " + j, 0, 100000 + i * 100 + j));
            root.add(item);
        }
        return root;
    }

    // A chain of n items below the root, each the only item of its parent's submenu.
    public static PopupItem chain(int n) {
        PopupItem item = new PopupItem(STRING, "level " + n, 0, n);
        for (int i = n - 1; i >= 0; i--)
            item = new PopupItem(STRING, "level " + i, 0, i).add(item);
        return item;
    }

    // The root and n items, each item twice in its parent's submenu: n + 1 objects that stand
    // for 2^(n+1) - 2 items.
    public static PopupItem doubled(int n) {
        PopupItem item = new PopupItem(STRING, "level " + n, 0, n);
        for (int i = n - 1; i >= 0; i--)
            item = new PopupItem(STRING, "level " + i, 0, i).add(item).add(item);
        return item;
    }

    // setIconN for a thread or a callback, which may throw no checked exception.
    static void setIcon(String image, String tip) {
        try {
            MenuBadgeMac.setIconN(image, 0, tip);
        } catch (Exception e) {
            throw new RuntimeException(e);
        }
    }

    public static void main(String[] args) throws Exception {
        System.loadLibrary("MenuBadge");
        if (args[0].equals("threads")) {
            Thread[] threads = new Thread[6];
            for (int t = 0; t < threads.length; t++) {
                final int n = t;
                threads[t] = new Thread(() -> {
                    try {
                        for (int i = 0; i < 40; i++) {
                            if ((i + n) % 3 == 0) MenuBadgeMac.setIconN(args[1], 0, "tip " + n);
                            else if ((i + n) % 3 == 1) MenuBadgeMac.setPopupMenuN(sample(args[1]));
                            else MenuBadgeMac.hideIconN();
                        }
                    } catch (Exception e) {
                        throw new RuntimeException(e);
                    }
                });
                threads[t].start();
            }
            for (Thread t : threads)
                t.join();
            System.out.println("threads done");
        } else if (args[0].equals("show")) {
            MenuBadgeMac.setIconN(args[1], 0, "Drive");
            MenuBadgeMac.setPopupMenuN(sample(args[1]));
            java.nio.file.Files.write(java.nio.file.Paths.get(args[2]), "ready".getBytes());
            java.nio.file.Path done = java.nio.file.Paths.get(args[3]);
            for (int i = 0; i < 1200 && !java.nio.file.Files.exists(done); i++)
                Thread.sleep(50);
            MenuBadgeMac.hideIconN();
            System.out.println("shown");
        }
    }
}
