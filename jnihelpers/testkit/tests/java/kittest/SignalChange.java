package kittest;

/**
 * Changes the process's SIGPIPE disposition through a native and stays a while, so that the
 * JVM's periodic signal check (every few milliseconds) sees the change before the JVM ends.
 */
public final class SignalChange {
    private SignalChange() {}

    public static native void ignoreSigpipe();

    public static native void restoreSigpipe();

    public static void main(String[] args) throws InterruptedException {
        System.loadLibrary("jnihtestkitsignals");
        ignoreSigpipe();
        Thread.sleep(10000);
        System.out.println("signal changed");
    }
}
