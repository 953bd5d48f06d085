package jnihtest;

// A library exception of the shape the helper throws: (long code, String message).
public class NativeFailure extends Exception {
    private static final long serialVersionUID = 1L;
    public final long code;

    public NativeFailure(long code, String message) {
        super(message);
        this.code = code;
    }
}
