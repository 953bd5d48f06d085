package com.olvane.client.utils;

/** The natives of the system utilities library, as the Java client declares them. */
public final class HostKit {
    private HostKit() {}

    public static native String pidToProcessNameN(int pid);
    public static native int getCurrentPidN();
    public static native boolean isProcessRunningN(int pid);
    public static native boolean openFileN(String path);
    public static native String getSpecialFolderPathN(int id, boolean create);
    public static native boolean deleteToRecBinN(String path);
    public static native int authorizationCreateN();
    public static native int authorizationFreeN();
    public static native int authorizationExecuteWithPrivilegesN(String tool, String[] args, int count);
    public static native String[] getPreferredLanguagesN();
    public static native String normalizeUnicodeStringN(int form, String s);

    /** The Mac-only natives. */
    public static final class Mac {
        private Mac() {}

        public static native String getUnameStringsN(int index);
    }
}
