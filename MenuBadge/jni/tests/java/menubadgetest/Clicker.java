package menubadgetest;

// Test natives beside the library (libmenubadgeclicker.so): a user's click on a popup menu item
// by its label, delivered through the toolkit on the library's UI thread after the call returns,
// and the process's SIGPIPE disposition.
public class Clicker {
    static {
        System.loadLibrary("menubadgeclicker");
    }

    public static native void click(String label);
    public static native String sigpipe();
}
