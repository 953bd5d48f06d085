package wbtest;

import java.awt.EventQueue;
import java.awt.Frame;

/** Frames made and shown on the AWT event thread. */
public final class Frames {
    private Frames() {}

    public static Frame show(String title) throws Exception {
        return show(title, true);
    }

    /** A frame that AWT never gives the focus itself, so only the test moves it. */
    public static Frame showUnfocusable(String title) throws Exception {
        return show(title, false);
    }

    private static Frame show(String title, boolean focusable) throws Exception {
        Frame[] made = new Frame[1];
        EventQueue.invokeAndWait(() -> {
            Frame frame = new Frame(title);
            frame.setFocusableWindowState(focusable);
            frame.setBounds(50, 50, 200, 120);
            frame.setVisible(true);
            made[0] = frame;
        });
        return made[0];
    }

    /** A frame that has never been shown: not displayable. */
    public static Frame hidden(String title) throws Exception {
        Frame[] made = new Frame[1];
        EventQueue.invokeAndWait(() -> made[0] = new Frame(title));
        return made[0];
    }

    public static void dispose(Frame frame) throws Exception {
        EventQueue.invokeAndWait(frame::dispose);
    }
}
