package jnihtest;

// Natives of the test JNI library, and a main that checks them from Java.
public class Natives {
    public static native void throwNative(long code, String message) throws NativeFailure;
    public static native String roundTrip(String text);

    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("load"))
            System.loadLibrary("jnihtestnatives");
        String text = "caf\u00e9 \uD83D\uDE00";
        if (!roundTrip(text).equals(text))
            throw new AssertionError("round trip changed the text");
        try {
            throwNative(0x100C, text);
            throw new AssertionError("nothing thrown");
        } catch (NativeFailure e) {
            if (e.code != 0x100C || !e.getMessage().equals(text))
                throw new AssertionError("wrong exception: " + e.code + " " + e.getMessage());
        }
        System.out.println("natives ok");
    }
}
