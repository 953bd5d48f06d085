package probe;

import java.io.File;

// Prints what the launcher handed over: arguments, chosen system properties and the working
// directory and a few environment variables. The first argument can ask for a failure or an exit status.
public final class Probe {
    private Probe() {
    }

    public static void main(String[] args) {
        System.out.println("args=" + args.length);
        for (int i = 0; i < args.length; ++i) {
            System.out.println("arg" + i + "=" + args[i]);
        }
        for (String name : new String[] {"probe.option", "probe.expanded", "java.class.path", "java.version"}) {
            System.out.println(name + "=" + System.getProperty(name));
        }
        System.out.println("cwd=" + new File("").getAbsolutePath());
        for (String name : new String[] {"OD_LAUNCHER_ASSIGNED", "LD_PRELOAD"}) {
            System.out.println("env." + name + "=" + System.getenv(name));
        }
        System.out.flush();
        if (args.length > 0 && args[0].equals("--throw")) {
            throw new IllegalStateException("asked to throw");
        }
        if (args.length > 1 && args[0].equals("--exit")) {
            System.exit(Integer.parseInt(args[1]));
        }
    }
}
