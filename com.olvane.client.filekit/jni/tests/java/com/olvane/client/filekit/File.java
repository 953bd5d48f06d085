package com.olvane.client.filekit;

// The Java side of the library's natives, as the tests call them.
public class File {
    public static class BasicFileInfo {
        public long size;
        public int numberOfLinks;
        public long createTime;
        public long lastModified;
        public long lastAccess;

        public BasicFileInfo() {}
    }

    public static native boolean existsN(String path) throws NativeRCException;
    public static native void mkdirN(String path) throws NativeRCException;
    public static native void renameToN(String from, String to, boolean overwrite) throws NativeRCException;
    public static native void copyToN(String from, String to, boolean overwrite) throws NativeRCException;
    public static native long openN(String path, long access, long action, long share) throws NativeRCException;
    public static native void closeN(long fd);
    public static native void writeN(long fd, byte[] data) throws NativeRCException;
    public static native void seekN(long fd, long offset, int origin) throws NativeRCException;
    public static native long getPositionN(long fd);
    public static native byte[] readBytesN(long fd, long count) throws NativeRCException;
    public static native long getSizeN(long fd);
    public static native void truncateN(long fd) throws NativeRCException;
    public static native void deleteN(String path) throws NativeRCException;
    public static native BasicFileInfo getBasicFileInfoN(long fd) throws NativeRCException;
}
