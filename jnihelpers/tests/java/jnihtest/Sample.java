package jnihtest;

// The object the helper library's tests wrap: fields of each type and methods that answer,
// throw and overload.
public class Sample {
    public String name = "sample";
    public String nothing = null;
    public int count = 7;
    public long total = 0;
    public Object child = new StringBuilder("child");

    public int twice(int x) { return 2 * x; }
    public String greet(String who) { return "hello " + who; }
    public String none() { return null; }
    public int fail() { throw new IllegalStateException("boom"); }
    public int pick(int x) { return 1; }
    public int pick(String s) { return 2; }
}
