package probe;

// A class the launcher finds but cannot start.
public final class NoMain {
    private NoMain() {
    }

    public static void run(String[] args) {
        System.out.println(args.length);
    }
}
