package wbtest;

import com.olvane.client.drive.gui.utils.Application;

/**
 * Hands "\u00e9" in the folder of the first argument to the options app, then the names of one
 * character that the other arguments give as a code unit in hex (the command line passes only
 * what the locale's charset can write), and prints the answers.
 */
public final class OpenPaths {
    private OpenPaths() {}

    public static void main(String[] args) {
        System.loadLibrary("WindowBridge");
        StringBuilder answers = new StringBuilder("opened=");
        answers.append(Application.openDriveOptionsForPaths(new String[] {args[0] + "/\u00e9"}));
        for (int i = 1; i < args.length; ++i) {
            String name = args[0] + "/" + (char) Integer.parseInt(args[i], 16);
            answers.append(' ').append(Application.openDriveOptionsForPaths(new String[] {name}));
        }
        System.out.println(answers);
    }
}
