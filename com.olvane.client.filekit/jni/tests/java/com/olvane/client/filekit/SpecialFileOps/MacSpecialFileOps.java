package com.olvane.client.filekit.SpecialFileOps;

import com.olvane.client.filekit.NativeRCException;

// The exchange of two files' contents.
public class MacSpecialFileOps {
    public static native void exchangeDataN(String path1, String path2) throws NativeRCException;
}
