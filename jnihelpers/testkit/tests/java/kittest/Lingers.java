package kittest;

/** Returns from main while a thread that is no daemon waits for ever. */
public final class Lingers {
    private Lingers() {}

    public static void main(String[] args) {
        Thread lingering = new Thread(() -> {
            Object never = new Object();
            synchronized (never) {
                try {
                    never.wait();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }, "kittest lingering");
        lingering.start();
        System.out.println("main returns");
    }
}
