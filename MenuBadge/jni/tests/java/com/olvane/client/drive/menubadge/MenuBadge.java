package com.olvane.client.drive.menubadge;

import java.util.ArrayList;
import java.util.List;

// The instance the library notifies; it keeps what it was told.
public class MenuBadge {
    private static final MenuBadge INSTANCE = new MenuBadge();
    private final List<String> events = new ArrayList<>();
    // Runs inside OnPopupMenu with the id, when set.
    public static volatile java.util.function.IntConsumer onPopup;

    public static MenuBadge getMenuBadge() { return INSTANCE; }

    public synchronized void OnPopupMenu(int id) {
        events.add("popup " + id + " " + Thread.currentThread().getName());
        if (id == 666)
            throw new IllegalStateException("listener failed");
        java.util.function.IntConsumer hook = onPopup;
        if (hook != null)
            hook.accept(id);
    }
    public synchronized void OnMouseMove(int x, int y) { events.add("move " + x + " " + y); }
    public synchronized void OnMouseClick(int x, int y, int button, int clicks) {
        events.add("click " + x + " " + y + " " + button + " " + clicks);
    }
    public synchronized void OnBalloontipEvent(int event) { events.add("balloon " + event); }

    // The events so far, one a line, and forgets them.
    public static synchronized String takeEvents() {
        String all = String.join("\n", INSTANCE.events);
        INSTANCE.events.clear();
        return all;
    }
}
