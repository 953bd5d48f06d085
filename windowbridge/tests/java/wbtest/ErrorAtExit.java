package wbtest;

/**
 * An X error while the program exits, once the static objects of the libraries it loaded are
 * destroyed: args[0] names the class whose static use() loads and uses the library. The X error
 * goes through libX11's handlers, ours among them, down to the one the program installed first.
 */
public final class ErrorAtExit {
    private ErrorAtExit() {}

    public static void main(String[] args) throws Exception {
        System.loadLibrary("wbtestxerrors");
        XErrors.installHostHandler();
        // Registered before the library loads, so run after its static objects are destroyed.
        XErrors.provokeAtExit();
        Class.forName(args[0]).getMethod("use").invoke(null);
        System.out.println("used");
    }
}
