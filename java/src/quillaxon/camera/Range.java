package quillaxon.camera;

import java.util.List;

/**
 * The values an attribute accepts: numeric bounds, a list of names, or
 * nothing known. Each one's {@code toString()} gives the form messages use
 * ({@code 4..640}, {@code Mono8|Bayer8}, or the empty text).
 */
public sealed interface Range permits Range.IntBounds, Range.FloatBounds, Range.Names, Range.None {
    /** No range is known. */
    Range NONE = new None();

    /**
     * Bounds of an unsigned integer attribute, both included.
     *
     * @param min the smallest value accepted (unsigned)
     * @param max the largest value accepted (unsigned)
     */
    record IntBounds(long min, long max) implements Range {
        /** {@code min..max}, unsigned. */
        @Override
        public String toString() {
            return Long.toUnsignedString(min) + ".." + Long.toUnsignedString(max);
        }
    }

    /**
     * Bounds of a float attribute, both included.
     *
     * @param min the smallest value accepted
     * @param max the largest value accepted
     */
    record FloatBounds(float min, float max) implements Range {
        /** {@code min..max}. */
        @Override
        public String toString() {
            return Attributes.number(min) + ".." + Attributes.number(max);
        }
    }

    /**
     * The names an enumeration accepts, in the camera's order.
     *
     * @param names the accepted names
     */
    record Names(List<String> names) implements Range {
        /**
         * The record with an unmodifiable copy of the names.
         *
         * @param names the accepted names
         */
        public Names {
            names = List.copyOf(names);
        }

        /** The names joined by {@code |}. */
        @Override
        public String toString() {
            return String.join("|", names);
        }
    }

    /** No range: the attribute has none, or it cannot be read. */
    record None() implements Range {
        /** The empty text. */
        @Override
        public String toString() {
            return "";
        }
    }
}
