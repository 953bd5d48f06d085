package wbtest;

/** The host's own X error handler, and an X error on a display of its own. */
public final class XErrors {
    private XErrors() {}

    /** Puts the host's handler into libX11's slot: a handler installed later passes on to it. */
    public static native void installHostHandler();

    /** Makes one X error; the number of errors the host's handler saw meanwhile. */
    public static native int provoke();

    /** Makes one X error while the process exits, and prints what the host's handler saw. */
    public static native void provokeAtExit();
}
