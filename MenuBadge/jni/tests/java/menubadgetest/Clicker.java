package menubadgetest;

// Test natives beside the library (libmenubadgeclicker.so): a user's click on a popup menu item
// by its label, delivered through the toolkit on the thread that dispatches GLib's default main
// context after the call returns, the process's SIGPIPE disposition, and a native thread of the
// host's own that runs the default main loop (startLoop, until stopLoop) or holds that context
// without ever dispatching it (holdContext).
public class Clicker {
    static {
        System.loadLibrary("menubadgeclicker");
    }

    public static native void click(String label);
    public static native String sigpipe();
    public static native void startLoop();
    public static native void stopLoop();
    public static native boolean holdContext();
}
