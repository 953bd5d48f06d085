package menubadgetest;

import com.olvane.client.drive.menubadge.MenuBadgeResourceId;
import java.util.Vector;

// A Java popup item with the fields the library reads.
public class PopupItem {
    public String text;
    public int state;
    public int commandId;
    public int type;
    public Vector<PopupItem> subMenu;
    public MenuBadgeResourceId bitmap;
    public MenuBadgeResourceId checkedBitmap;
    public MenuBadgeResourceId uncheckeBitmap;

    public PopupItem(int type, String text, int state, int commandId) {
        this.type = type;
        this.text = text;
        this.state = state;
        this.commandId = commandId;
    }

    public PopupItem add(PopupItem item) {
        if (subMenu == null)
            subMenu = new Vector<>();
        subMenu.add(item);
        return this;
    }
}
