package menubadgetest;

import com.olvane.client.drive.menubadge.mac.MenuBadgeMac;

// Loaded through a class loader of its own, with a MenuBadgeMac of that loader: its natives bind
// to the library that this class loads.
public class SecondCopy {
    public static void setIcon(String library, String image) throws Exception {
        System.load(library);
        MenuBadgeMac.setIconN(image, 0, "second copy");
    }

    public static void setMenu(String image) throws Exception {
        MenuBadgeMac.setPopupMenuN(Trees.sample(image));
    }
}
