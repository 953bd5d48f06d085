package hostkittest;

import com.olvane.client.utils.HostKit;

/** Opens each argument through openFileN, in a fresh VM with the real opener, and prints the answers. */
public final class OpenFiles {
    private OpenFiles() {}

    public static void main(String[] args) {
        System.loadLibrary("client.utils.hostkit");
        StringBuilder answers = new StringBuilder("opened=");
        for (String arg : args) {
            answers.append(HostKit.openFileN(arg)).append(' ');
        }
        System.out.println(answers.toString().trim());
    }
}
