package wbtest;

import java.io.File;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * A JNI library loaded through a class loader that the program then drops, as a bundle that is
 * updated or removed while the client runs. args[0] names the class whose static use() loads and
 * uses the library, in a loader of its own over the class path; args[1] is the library's file
 * name and args[2] the JVM's log of the libraries it unloads (-Xlog:os). Once the JVM has unloaded
 * the library, an X error of a display of this program's own goes through libX11's handlers,
 * down to the one the program installed first. Then a loader of its own uses it again.
 */
public final class DroppedLoader {
    private DroppedLoader() {}

    public static void main(String[] args) throws Exception {
        System.loadLibrary("wbtestxerrors");
        XErrors.installHostHandler();
        WeakReference<ClassLoader> dropped = useInLoaderOfItsOwn(args[0]);
        // The limit only catches a loader that is never collected.
        for (int i = 0; !unloaded(Paths.get(args[2]), args[1]); ++i) {
            if (i == 3000) {
                throw new IllegalStateException("the JVM did not unload " + args[1]);
            }
            System.gc();
            Thread.sleep(10);
        }
        System.out.println("unloaded; loader collected: " + (dropped.get() == null));
        System.out.println("the host's handler saw " + XErrors.provoke() + " error");
        // Loaded again, as by the bundle's next version: the library that stayed is used again.
        useInLoaderOfItsOwn(args[0]);
        System.out.println("used again");
    }

    private static WeakReference<ClassLoader> useInLoaderOfItsOwn(String className) throws Exception {
        List<URL> urls = new ArrayList<>();
        for (String entry : System.getProperty("java.class.path").split(File.pathSeparator)) {
            urls.add(Paths.get(entry).toUri().toURL());
        }
        URLClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]), ClassLoader.getPlatformClassLoader());
        Class.forName(className, true, loader).getMethod("use").invoke(null);
        loader.close();
        return new WeakReference<>(loader);
    }

    // An unload logged after the library's load: the JVM loads and unloads nothing else meanwhile,
    // and the path it logs is read after dlclose, so it is the library's only while it stays.
    // Read as Latin-1, which takes any byte.
    private static boolean unloaded(Path log, String fileName) throws Exception {
        if (!Files.exists(log)) {
            return false;
        }
        boolean loaded = false;
        for (String line : Files.readAllLines(log, StandardCharsets.ISO_8859_1)) {
            if (line.contains("/" + fileName + " was successful")) {
                loaded = true;
            } else if (loaded && line.contains("Unloaded shared library")) {
                return true;
            }
        }
        return false;
    }
}
