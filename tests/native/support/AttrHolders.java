package quillaxon.testing;

import quillaxon.Ku;

/** Holders of other classes and holders with missing or odd fields, for the attribute calls. */
public final class AttrHolders {
    private AttrHolders() {}

    /** Value holders of classes of their own: any class with the field serves. */
    public static class LongValue { public long Value = 77; }
    public static class FloatValue { public float Value = 7.5f; }
    public static class TextValue { public String Value = "old"; }

    /** A Value of the wrong signature, and no Value at all. */
    public static class IntValue { public int Value = 5; }
    public static class NoValue { public int Other = 6; }

    /** Range holders without Max (Min keeps its value). */
    public static class LongMinOnly { public long Min = 11; }
    public static class FloatMinOnly { public float Min = 1.5f; }
    /** Range holder of a class of its own. */
    public static class LongRange { public long Min = -3; public long Max = -4; }

    /** List holders without Count and without Array. */
    public static class ListNoCount { public String[] Array = {"old"}; }
    public static class ListNoArray { public int Count = 7; }
    /** A list holder of a class of its own. */
    public static class OtherList { public String[] Array = {"old"}; public int Count = 1; }

    /** Metadata holder without Impact: nothing may be written. */
    public static class InfoNoImpact {
        public Ku.tDatatype Datatype = Ku.tDatatype.Raw;
        public int Flags = 99;
        public String Category = "old";
    }
}
