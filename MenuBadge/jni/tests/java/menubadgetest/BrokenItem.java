package menubadgetest;

// A popup item without its type field.
public class BrokenItem {
    public String text = "broken";
    public int state;
    public int commandId = 5;
}
