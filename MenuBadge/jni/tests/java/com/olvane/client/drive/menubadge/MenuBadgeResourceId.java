package com.olvane.client.drive.menubadge;

// An image of a popup item: its file and an index.
public class MenuBadgeResourceId {
    public String resource;
    public int index;

    public MenuBadgeResourceId(String resource, int index) {
        this.resource = resource;
        this.index = index;
    }
}
