package jnihtest;

// A test main for the fixture's Java runners.
public class Hello {
    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("fail"))
            throw new IllegalArgumentException("asked to fail");
        System.out.println("hello " + String.join(",", args));
    }
}
