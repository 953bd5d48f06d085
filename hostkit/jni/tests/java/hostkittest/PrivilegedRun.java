package hostkittest;

import com.olvane.client.utils.HostKit;

/** Runs the tool named by the first argument with administrator rights, in a fresh VM, and prints the answers. */
public final class PrivilegedRun {
    private PrivilegedRun() {}

    public static void main(String[] args) {
        System.loadLibrary("client.utils.hostkit");
        int create = HostKit.authorizationCreateN();
        int exec = HostKit.authorizationExecuteWithPrivilegesN(args[0], new String[0], 0);
        int free = HostKit.authorizationFreeN();
        System.out.println("create=" + create + " exec=" + exec + " free=" + free);
    }
}
