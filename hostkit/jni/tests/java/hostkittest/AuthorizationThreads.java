package hostkittest;

import com.olvane.client.utils.HostKit;

/**
 * Two threads that each create and free the authorization in a loop, as a careless client might;
 * prints each answer that one caller alone could not have had, and the answer of a last free.
 */
public final class AuthorizationThreads {
    private AuthorizationThreads() {}

    public static void main(String[] args) throws InterruptedException {
        System.loadLibrary("client.utils.hostkit");
        final int rounds = Integer.parseInt(args[0]);
        final StringBuffer odd = new StringBuffer();
        Runnable loop = () -> {
            for (int i = 0; i < rounds; ++i) {
                int created = HostKit.authorizationCreateN();
                int freed = HostKit.authorizationFreeN();
                if (created != 0) {
                    odd.append(" create=").append(created);
                }
                if (freed != 0 && freed != -60002) {
                    odd.append(" free=").append(freed);
                }
            }
        };
        Thread first = new Thread(loop);
        Thread second = new Thread(loop);
        first.start();
        second.start();
        first.join();
        second.join();
        System.out.println("odd answers:" + odd + "; last free=" + HostKit.authorizationFreeN());
    }
}
