package jnih.testkit;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.Arrays;

// Runs the main method of the class args[0] with the other arguments, as the java launcher
// would, and then watches that the JVM ends: a JVM still running a while after main ended (a
// thread that is no daemon keeps it alive) prints MARKER with the threads that keep it and
// halts with HALT_STATUS, which fails the test that ran it.
public final class MainRunner {
    public static final String MARKER = "jnih.testkit: the JVM did not end after its main method";
    public static final int HALT_STATUS = 86;

    private MainRunner() {}

    public static void main(String[] args) throws Throwable {
        long limitMs = Long.getLong("jnih.testkit.endLimitMs", 20000L);
        try {
            Method main = Class.forName(args[0], false, ClassLoader.getSystemClassLoader())
                              .getMethod("main", String[].class);
            main.setAccessible(true);
            main.invoke(null, (Object) Arrays.copyOfRange(args, 1, args.length));
        } catch (InvocationTargetException e) {
            throw e.getCause();
        } finally {
            watch(limitMs);
        }
    }

    private static void watch(long limitMs) {
        Thread watcher = new Thread(() -> {
            try {
                Thread.sleep(limitMs);
            } catch (InterruptedException e) {
                return;
            }
            StringBuilder keeping = new StringBuilder();
            for (Thread t : Thread.getAllStackTraces().keySet()) {
                if (t.isAlive() && !t.isDaemon() && !t.getName().equals("DestroyJavaVM")) {
                    keeping.append(keeping.length() == 0 ? "" : ", ").append('"').append(t.getName()).append('"');
                }
            }
            System.out.flush();
            System.err.println(MARKER + " within " + limitMs + " ms; threads that are no daemons: " + keeping);
            System.err.flush();
            Runtime.getRuntime().halt(HALT_STATUS);
        }, "jnih.testkit end watcher");
        watcher.setDaemon(true);
        watcher.start();
    }
}
