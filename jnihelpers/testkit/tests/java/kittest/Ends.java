package kittest;

/** Returns from main with nothing left running. */
public final class Ends {
    private Ends() {}

    public static void main(String[] args) {
        System.out.println("ends");
    }
}
