package quillaxon.tool;

import java.util.Arrays;
import java.util.List;
import quillaxon.Ku;

/** Typed access to the named attributes of an open camera, with errors as {@link ToolException}. */
final class Attributes {
    private final Ku.tCamera camera;

    Attributes(Ku.tCamera camera) {
        this.camera = camera;
    }

    /** Every attribute name of the camera. */
    List<String> names() throws ToolException {
        Ku.tStringList list = new Ku.tStringList();
        ToolException.check(Ku.AttrList(camera, list), "listing the attributes");
        if (list.Array == null) {
            return List.of();
        }
        return Arrays.asList(list.Array).subList(0, Math.max(0, Math.min(list.Count, list.Array.length)));
    }

    /** The metadata of an attribute: type, flags, category, impact. */
    Ku.tAttributeInfo info(String name) throws ToolException {
        Ku.tAttributeInfo info = new Ku.tAttributeInfo();
        ToolException.check(Ku.AttrInfo(camera, name, info), "describing attribute " + name);
        return info;
    }

    /** The value as text, read through the call of its type. */
    String read(String name, Ku.tDatatype type) throws ToolException {
        String reading = "reading attribute " + name;
        switch (type == null ? Ku.tDatatype.Unknown : type) {
            case Uint32:
            case Boolean:
                return Long.toUnsignedString(uint(name));
            case Float32:
                return Text.number(real(name));
            case Enum:
                return enumValue(name);
            case String:
            case Raw: { // raw bytes travel as hexadecimal text
                Ku.tStringValue value = new Ku.tStringValue();
                ToolException.check(Ku.AttrStringGet(camera, name, value), reading);
                return value.Value == null ? "" : value.Value;
            }
            case Command:
                throw new ToolException(Ku.tError.WrongType, reading, "it is a command (use 'ku run')");
            default:
                throw new ToolException(Ku.tError.WrongType, reading, "its type " + type + " has no value the tool can show");
        }
    }

    /** Writes the value given as text, parsed for the attribute's type. */
    void write(String name, Ku.tDatatype type, String text) throws ToolException {
        String writing = "setting " + name + " to '" + text + "'";
        switch (type == null ? Ku.tDatatype.Unknown : type) {
            case Uint32: {
                Long value = Session.parseIdentifier(text.trim());
                if (value == null) {
                    throw new ToolException(Ku.tError.WrongType, writing, "not an unsigned integer");
                }
                refused(Ku.AttrUint32Set(camera, name, value), writing, name, type);
                return;
            }
            case Boolean: {
                long value;
                switch (text.trim().toLowerCase(java.util.Locale.ROOT)) {
                    case "1": case "true": case "on": case "yes": value = 1; break;
                    case "0": case "false": case "off": case "no": value = 0; break;
                    default: throw new ToolException(Ku.tError.WrongType, writing, "not a boolean (true or false)");
                }
                refused(Ku.AttrUint32Set(camera, name, value), writing, name, type);
                return;
            }
            case Float32: {
                float value;
                try {
                    value = Float.parseFloat(text.trim());
                } catch (NumberFormatException e) {
                    throw new ToolException(Ku.tError.WrongType, writing, "not a number");
                }
                refused(Ku.AttrFloat32Set(camera, name, value), writing, name, type);
                return;
            }
            case Enum:
                refused(Ku.AttrEnumSet(camera, name, text), writing, name, type);
                return;
            case String:
            case Raw:
                refused(Ku.AttrStringSet(camera, name, text), writing, name, type);
                return;
            case Command:
                throw new ToolException(Ku.tError.WrongType, writing, "it is a command (use 'ku run')");
            default:
                throw new ToolException(Ku.tError.WrongType, writing, "the tool cannot write type " + type);
        }
    }

    /** Fails with the library's code; a value out of range names the accepted range. */
    private void refused(Ku.tError result, String writing, String name, Ku.tDatatype type) throws ToolException {
        if (result == Ku.tError.Success) {
            return;
        }
        String range = result == Ku.tError.OutOfRange ? range(name, type) : "";
        throw new ToolException(result, writing, range.isEmpty() ? null : "accepted: " + range);
    }

    /** The accepted values as text ("16..640", "Mono8|Bayer8"), or "" when there is no range. */
    String range(String name, Ku.tDatatype type) {
        switch (type == null ? Ku.tDatatype.Unknown : type) {
            case Uint32: {
                Ku.tUint32Range range = new Ku.tUint32Range();
                if (Ku.AttrRangeUint32(camera, name, range) != Ku.tError.Success) {
                    return "";
                }
                return Long.toUnsignedString(range.Min) + ".." + Long.toUnsignedString(range.Max);
            }
            case Float32: {
                Ku.tFloat32Range range = new Ku.tFloat32Range();
                if (Ku.AttrRangeFloat32(camera, name, range) != Ku.tError.Success) {
                    return "";
                }
                return Text.number(range.Min) + ".." + Text.number(range.Max);
            }
            case Enum: {
                Ku.tStringList names = new Ku.tStringList();
                if (Ku.AttrRangeEnum(camera, name, names) != Ku.tError.Success || names.Array == null) {
                    return "";
                }
                return String.join("|", Arrays.asList(names.Array).subList(0,
                        Math.max(0, Math.min(names.Count, names.Array.length))));
            }
            default:
                return "";
        }
    }

    long uint(String name) throws ToolException {
        Ku.tUint32Value value = new Ku.tUint32Value();
        ToolException.check(Ku.AttrUint32Get(camera, name, value), "reading attribute " + name);
        return value.Value;
    }

    float real(String name) throws ToolException {
        Ku.tFloat32Value value = new Ku.tFloat32Value();
        ToolException.check(Ku.AttrFloat32Get(camera, name, value), "reading attribute " + name);
        return value.Value;
    }

    String enumValue(String name) throws ToolException {
        Ku.tStringValue value = new Ku.tStringValue();
        ToolException.check(Ku.AttrEnumGet(camera, name, value), "reading attribute " + name);
        return value.Value == null ? "" : value.Value;
    }

    String string(String name) throws ToolException {
        Ku.tStringValue value = new Ku.tStringValue();
        ToolException.check(Ku.AttrStringGet(camera, name, value), "reading attribute " + name);
        return value.Value == null ? "" : value.Value;
    }

    void setUint(String name, long value) throws ToolException {
        refused(Ku.AttrUint32Set(camera, name, value), "setting " + name + " to " + Long.toUnsignedString(value),
                name, Ku.tDatatype.Uint32);
    }

    void setReal(String name, float value) throws ToolException {
        refused(Ku.AttrFloat32Set(camera, name, value), "setting " + name + " to " + Text.number(value),
                name, Ku.tDatatype.Float32);
    }

    void setEnum(String name, String value) throws ToolException {
        refused(Ku.AttrEnumSet(camera, name, value), "setting " + name + " to " + value, name, Ku.tDatatype.Enum);
    }

    void run(String command) throws ToolException {
        ToolException.check(Ku.CommandRun(camera, command), "running " + command);
    }
}
