package com.olvane.client.drive.menubadge.mac;

// The library's failure: the system error number and the result's dump.
public class MenuBadgeMacNativeException extends Exception {
    private static final long serialVersionUID = 1L;
    public final long code;

    public MenuBadgeMacNativeException(long code, String message) {
        super(message);
        this.code = code;
    }
}
