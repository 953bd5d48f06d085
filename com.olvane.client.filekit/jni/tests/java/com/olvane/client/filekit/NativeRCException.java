package com.olvane.client.filekit;

// The library's failure: result code, system error number and the result's dump.
public class NativeRCException extends Exception {
    private static final long serialVersionUID = 1L;
    public final long code;
    public final long sysErr;

    public NativeRCException(long code, long sysErr, String dump) {
        super(dump);
        this.code = code;
        this.sysErr = sysErr;
    }
}
