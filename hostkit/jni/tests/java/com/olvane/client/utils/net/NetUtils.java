package com.olvane.client.utils.net;

/** The network natives of the system utilities library. */
public final class NetUtils {
    private NetUtils() {}

    public static native boolean waitForIpAddressChangeN(int milliseconds);
    public static native int getIpAddressChangeCountN();
    public static native String getCanonicalNameN(String host);
}
