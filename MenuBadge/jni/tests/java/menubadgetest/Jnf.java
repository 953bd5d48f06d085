package menubadgetest;

// A native whose body throws a C++ exception inside the native-method scope.
public class Jnf {
    public static native void fail(String text);
}
