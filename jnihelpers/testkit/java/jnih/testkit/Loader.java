package jnih.testkit;

// Loads a JNI library on behalf of native test code. System.load binds a library to its
// caller's class loader; called straight from JNI it has no caller, and the test classes'
// natives would not find the library.
public final class Loader {
    private Loader() {}

    public static void load(String path) {
        System.load(path);
    }
}
