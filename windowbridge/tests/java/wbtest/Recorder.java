package wbtest;

import java.util.ArrayList;
import java.util.List;

/** A listener with all eight notices; each call is recorded by name. */
public class Recorder {
    private final List<String> calls = new ArrayList<>();

    protected synchronized void record(String name) {
        calls.add(name);
    }

    public synchronized String calls() {
        return String.join(" ", calls);
    }

    public void applicationWillBecomeActive() { record("WillBecomeActive"); }
    public void applicationDidBecomeActive() { record("DidBecomeActive"); }
    public void applicationWillResignActive() { record("WillResignActive"); }
    public void applicationDidResignActive() { record("DidResignActive"); }
    public void applicationWillHide() { record("WillHide"); }
    public void applicationDidHide() { record("DidHide"); }
    public void applicationWillUnhide() { record("WillUnhide"); }
    public void applicationDidUnhide() { record("DidUnhide"); }
}
