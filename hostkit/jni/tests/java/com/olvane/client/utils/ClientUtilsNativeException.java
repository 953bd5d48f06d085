package com.olvane.client.utils;

/** The failure of a native of the system utilities library. */
public class ClientUtilsNativeException extends RuntimeException {
    private static final long serialVersionUID = 1L;
    private final long code;

    public ClientUtilsNativeException(long code, String message) {
        super(message);
        this.code = code;
    }

    public long getCode() {
        return code;
    }
}
