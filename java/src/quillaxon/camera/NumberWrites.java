package quillaxon.camera;

import quillaxon.Ku;

/**
 * Numbers written to an attribute of another numeric type: converted where
 * no value is lost (an integer to a Float32 attribute, a whole float to an
 * integer one), refused otherwise with the attribute's type and what was given.
 */
final class NumberWrites {
    private NumberWrites() {}

    /** 2^64 as a double: the first value beyond an unsigned 64-bit integer. */
    private static final double TWO_TO_64 = 18446744073709551616.0;

    /** An unsigned integer for an attribute that refused it as one (WrongType). */
    static void integer(Camera camera, String name, long value) {
        String given = Long.toUnsignedString(value);
        Ku.tDatatype type = camera.type(name);
        if (type == Ku.tDatatype.Float32) {
            float f = value < 0 ? (float) (value >>> 1) * 2f : (float) value;
            if (value >= 0 && (long) f == value) {
                camera.refused(Ku.AttrFloat32Set(camera.handle(), name, f), name, given);
                return;
            }
            throw refusal(camera, name, given, name + " is a Float32 attribute, which holds the integer " + given
                    + " only as " + Attributes.number(f));
        }
        throw refusal(camera, name, given, name + " is " + article(type) + " attribute; an integer was given");
    }

    /** A floating-point number for an attribute that refused it as a float (WrongType). */
    static void floating(Camera camera, String name, double value) {
        String given = value == Math.rint(value) && Math.abs(value) < 1e15 ? Long.toString((long) value)
                : Double.toString(value);
        Ku.tDatatype type = camera.type(name);
        if (type == Ku.tDatatype.Uint32 || type == Ku.tDatatype.Boolean) {
            if (value != Math.rint(value) || value < 0 || value >= TWO_TO_64) {
                throw refusal(camera, name, given, name + " is " + article(type) + " attribute; " + given
                        + (value != Math.rint(value) ? " has a fraction" : " is outside 0 to 2^64 - 1"));
            }
            long unsigned = value < 0x1p63 ? (long) value : (long) (value - 0x1p63) ^ Long.MIN_VALUE;
            camera.refused(Ku.AttrUint32Set(camera.handle(), name, unsigned), name, Long.toUnsignedString(unsigned));
            return;
        }
        throw refusal(camera, name, given, name + " is " + article(type) + " attribute; a number was given");
    }

    /** A double for a Float32 attribute: the nearest float, unless it is beyond a float's range. */
    static float toFloat(Camera camera, String name, double value) {
        float f = (float) value;
        if (Float.isInfinite(f) && !Double.isInfinite(value)) {
            throw refusal(camera, name, Double.toString(value), "beyond the range of a Float32 attribute");
        }
        return f;
    }

    private static CameraException refusal(Camera camera, String name, String given, String why) {
        return new CameraException(Ku.tError.WrongType, "setting " + name + " to " + given + " on " + camera.label(),
                why);
    }

    private static String article(Ku.tDatatype type) {
        String word = switch (type) {
            case Uint32 -> "an unsigned integer (Uint32)";
            case Float32 -> "a Float32";
            case Boolean -> "a Boolean";
            case Enum -> "an enumeration (Enum)";
            case String -> "a String";
            case Raw -> "a Raw";
            case Command -> "a Command";
            default -> "an " + type;
        };
        return word;
    }
}
