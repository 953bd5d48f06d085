package hostkittest;

import com.olvane.client.utils.HostKit;

/** Runs the natives whose answers come from a script, in a fresh VM, and prints them. */
public final class Scripted {
    private Scripted() {}

    public static void main(String[] args) {
        System.loadLibrary("client.utils.hostkit");
        int create = HostKit.authorizationCreateN();
        boolean opened = HostKit.openFileN("https://example.invalid/doc");
        int exec = HostKit.authorizationExecuteWithPrivilegesN("/usr/sbin/tool", new String[] {"x"}, 1);
        int free = HostKit.authorizationFreeN();
        System.out.println("create=" + create + " open=" + opened + " exec=" + exec + " free=" + free);
    }
}
