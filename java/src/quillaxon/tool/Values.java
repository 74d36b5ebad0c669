package quillaxon.tool;

import com.google.gson.JsonElement;
import com.google.gson.JsonPrimitive;
import java.util.Locale;
import quillaxon.Ku;
import quillaxon.camera.Attribute;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.Range;

/**
 * Attribute values as the tool shows and takes them: numbers as numbers,
 * raw bytes as hexadecimal pairs, and refusals that say which rule the value
 * broke.
 */
public final class Values {
    private Values() {}

    /** The value as text: unsigned decimal, true/false for booleans, raw bytes as "0a 1b" ("(no bytes)" when empty). */
    static String text(Camera camera, Attribute a) {
        switch (a.type()) {
            case Uint32:
                return Long.toUnsignedString(camera.getInt(a.name()));
            case Boolean:
                return Boolean.toString(camera.getBoolean(a.name()));
            case Float32:
                return Text.number(camera.getFloat(a.name()));
            case Raw: {
                String hex = camera.getString(a.name());
                return hex.isEmpty() ? "(no bytes)" : String.join(" ", hex.toLowerCase(Locale.ROOT).split("(?<=\\G..)"));
            }
            case Command:
                throw commandHasNoValue(a);
            default:
                return camera.getString(a.name());
        }
    }

    /** The value for JSON: a number, a boolean, or a string (raw bytes as one hex string). */
    static JsonElement json(Camera camera, Attribute a) {
        switch (a.type()) {
            case Uint32:
                return Json.unsigned(camera.getInt(a.name()));
            case Boolean:
                return new JsonPrimitive(camera.getBoolean(a.name()));
            case Float32:
                return Json.number(camera.getFloat(a.name()));
            case Command:
                throw commandHasNoValue(a);
            case Raw:
                return new JsonPrimitive(camera.getString(a.name()).toLowerCase(Locale.ROOT));
            default:
                return new JsonPrimitive(camera.getString(a.name()));
        }
    }

    private static CameraException commandHasNoValue(Attribute a) {
        return new CameraException(Ku.tError.WrongType, "reading " + a.name(), "it is a command (use 'ku run')");
    }

    /**
     * Writes the value given as text, read as the attribute's type says (raw
     * bytes as hex pairs, spaces and a 0x prefix allowed). A value out of
     * range also names the step or the length limit the camera states in
     * NameIncrement or NameMaxLength.
     */
    static void set(Camera camera, Attribute a, String text) throws ToolException {
        String value = a.type() == Ku.tDatatype.Raw ? text.replaceAll("\\s+", "").replaceFirst("^0[xX]", "") : text;
        try {
            camera.setFromText(a.name(), value);
        } catch (CameraException e) {
            String more = rule(camera, a, e);
            if (more.isEmpty()) {
                throw e;
            }
            throw ToolException.explained(e, more);
        }
    }

    /**
     * The refusal of a write as the tool words it: the camera's message, and
     * for a value out of range the step or the length limit the camera states.
     *
     * @param camera the camera that refused
     * @param a the attribute written
     * @param e the refusal
     * @return the message to show
     */
    public static String refusal(Camera camera, Attribute a, CameraException e) {
        return e.getMessage() + rule(camera, a, e);
    }

    /** The rule a refused value broke, as words to add to the camera's message, or "". */
    private static String rule(Camera camera, Attribute a, CameraException e) {
        String rule = e.error() == Ku.tError.OutOfRange ? rule(camera, a) : "";
        if (rule.isEmpty()) {
            return "";
        }
        boolean detailed = !e.getMessage().endsWith(ToolException.describe(e.error()));
        return (detailed ? " " : ", ") + rule;
    }

    /** "in steps of 4" or "at most 51 bytes" when the camera states it; else "". */
    private static String rule(Camera camera, Attribute a) {
        switch (a.type()) {
            case Uint32: {
                if (a.range() instanceof Range.IntBounds b && b.min() == b.max()) {
                    return ""; // one value accepted: no step to follow
                }
                Long step = constant(camera, a.name() + "Increment");
                return step == null || step <= 1 ? "" : "in steps of " + step;
            }
            case String:
            case Raw: {
                Long most = constant(camera, a.name() + "MaxLength");
                return most == null ? "" : "at most " + most + " bytes";
            }
            default:
                return "";
        }
    }

    private static Long constant(Camera camera, String name) {
        try {
            return camera.getInt(name);
        } catch (CameraException e) {
            return null; // the camera states no such rule
        }
    }
}
