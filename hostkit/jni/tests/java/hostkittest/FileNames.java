package hostkittest;

import com.olvane.client.utils.HostKit;

/**
 * Prints the names of the home folder and of the process whose id is the second argument as
 * their code units in hex, then opens "\u00e9" in the folder of the first argument and the names
 * of one character that the other arguments give as a code unit in hex (the command line passes
 * only what the locale's charset can write), and prints the answers; then runs "\u00e9" in that
 * folder with the argument "\u00e9" as a privileged tool.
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

    public static void main(String[] args) {
        System.loadLibrary("client.utils.hostkit");
        String home = HostKit.getSpecialFolderPathN(7, false);
        System.out.println("home: " + (home == null ? "null" : units(new java.io.File(home).getName())));
        String process = HostKit.pidToProcessNameN(Integer.parseInt(args[1]));
        System.out.println("process: " + (process == null ? "null" : units(process)));
        StringBuilder answers = new StringBuilder("opened=").append(HostKit.openFileN(args[0] + "/\u00e9"));
        for (int i = 2; i < args.length; ++i) {
            answers.append(' ').append(HostKit.openFileN(args[0] + "/" + (char) Integer.parseInt(args[i], 16)));
        }
        System.out.println(answers);
        HostKit.authorizationCreateN();
        System.out.println("run=" + HostKit.authorizationExecuteWithPrivilegesN(args[0] + "/\u00e9",
                                                                             new String[] {"\u00e9"}, 1));
        HostKit.authorizationFreeN();
    }
}
