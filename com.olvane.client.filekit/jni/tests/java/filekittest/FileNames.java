package filekittest;

import com.olvane.client.filekit.File;
import com.olvane.client.filekit.NativeRCException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Acts through the natives on the file that java.io.File lists as "\u00e9" in the folder of the
 * first argument, then tries the names of one character given by the other arguments (its code
 * unit in hex: the command line itself passes only what the locale's charset can write), and
 * prints what happened, one line each.
 */
public final class FileNames {
    private FileNames() {}

    private static String units(String text) {
        StringBuilder out = new StringBuilder();
        for (char c : text.toCharArray()) {
            out.append(String.format("%04x", (int) c));
        }
        return out.toString();
    }

    private static String read(String path) throws NativeRCException {
        long fd = File.openN(path, 1, 1, 1);
        try {
            return new String(File.readBytesN(fd, 100), StandardCharsets.US_ASCII);
        } finally {
            File.closeN(fd);
        }
    }

    public static void main(String[] args) {
        System.loadLibrary("client.filekit");
        String folder = args[0];
        String[] listed = new java.io.File(folder).list();
        Arrays.sort(listed);
        StringBuilder names = new StringBuilder("listed:");
        for (String name : listed) {
            names.append(' ').append(units(name));
        }
        System.out.println(names);
        String path = folder + "/\u00e9";
        try {
            System.out.println("exists: " + File.existsN(path));
            System.out.println("read: " + read(path));
            long fd = File.openN(path, 2, 4, 1);
            File.writeN(fd, "rewritten".getBytes(StandardCharsets.US_ASCII));
            File.closeN(fd);
            System.out.println("reread: " + read(path));
            File.deleteN(path);
            System.out.println("deleted: " + !File.existsN(path));
        } catch (NativeRCException e) {
            System.out.println("failed: " + e.code + " " + e.getMessage());
        }
        for (int i = 1; i < args.length; ++i) {
            String name = folder + "/" + (char) Integer.parseInt(args[i], 16);
            String line = args[i] + ": exists ";
            try {
                line += File.existsN(name);
                File.closeN(File.openN(name, 2, 4, 1));
                line += ", created";
            } catch (NativeRCException e) {
                line += ", refused " + e.code;
            }
            System.out.println(line);
        }
    }
}
