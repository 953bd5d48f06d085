package hostkittest;

import com.olvane.client.utils.HostKit;

/**
 * Opens each argument through openFileN, in a fresh VM with the real opener, and prints the answers. With the
 * property hostkittest.ignoreChildSignal the VM ignores SIGCHLD first, as a host may.
 */
public final class OpenFiles {
    private OpenFiles() {}

    public static void main(String[] args) throws ReflectiveOperationException {
        if (Boolean.getBoolean("hostkittest.ignoreChildSignal")) {
            ignoreChildSignal();
        }
        System.loadLibrary("client.utils.hostkit");
        StringBuilder answers = new StringBuilder("opened=");
        for (String arg : args) {
            answers.append(HostKit.openFileN(arg)).append(' ');
        }
        System.out.println(answers.toString().trim());
    }

    /** sun.misc.Signal by reflection: the compiler warns of any direct use of it. */
    private static void ignoreChildSignal() throws ReflectiveOperationException {
        Class<?> signal = Class.forName("sun.misc.Signal");
        Class<?> handler = Class.forName("sun.misc.SignalHandler");
        Object child = signal.getConstructor(String.class).newInstance("CHLD");
        signal.getMethod("handle", signal, handler).invoke(null, child, handler.getField("SIG_IGN").get(null));
    }
}
