package quillaxon.testing;

/** Holders with missing or odd fields, for the bridge's field rules. */
public final class TestHolders {
    private TestHolders() {}

    /** A camera object of a class of its own: any class with a long Handle serves. */
    public static class OtherCamera { public long Handle; }

    /** No Handle field at all. */
    public static class NoHandle { public int Other; }

    /** A version holder with Major but no Minor. */
    public static class MajorOnly { public int Major = -7; }
}
