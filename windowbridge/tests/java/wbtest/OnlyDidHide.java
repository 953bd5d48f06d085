package wbtest;

/** A listener that implements one notice only, and throws from it the second time. */
public class OnlyDidHide {
    private int count;

    public synchronized int count() {
        return count;
    }

    public void applicationDidHide() {
        synchronized (this) {
            count++;
            if (count != 2)
                return;
        }
        throw new IllegalStateException("thrown by the listener");
    }
}
