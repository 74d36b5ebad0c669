package quillaxon.camera;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import quillaxon.Ku;

/** Attribute lists, metadata, ranges, values as text and settings files of one camera. */
final class Attributes {
    private final Camera camera;

    Attributes(Camera camera) {
        this.camera = camera;
    }

    /** Every attribute name of the camera, in its order. */
    List<String> names() {
        Ku.tStringList list = new Ku.tStringList();
        camera.check(Ku.AttrList(camera.handle(), list), "listing the attributes");
        return texts(list);
    }

    /** The library's metadata record of an attribute. */
    Ku.tAttributeInfo meta(String name) {
        Ku.tAttributeInfo meta = new Ku.tAttributeInfo();
        camera.checkNamed(Ku.AttrInfo(camera.handle(), name, meta), "describing " + name, name);
        return meta;
    }

    Attribute describe(String name) {
        Ku.tAttributeInfo meta = meta(name);
        Ku.tDatatype type = meta.Datatype == null ? Ku.tDatatype.Unknown : meta.Datatype;
        int flags = meta.Flags;
        return new Attribute(name, type, meta.Category == null ? "" : meta.Category,
                meta.Impact == null ? "" : meta.Impact, (flags & Ku.FLAG_READ) != 0, (flags & Ku.FLAG_WRITE) != 0,
                (flags & Ku.FLAG_VOLATILE) != 0, (flags & Ku.FLAG_CONST) != 0, range(name, type));
    }

    /** The accepted values now; {@link Range#NONE} when there are none or they cannot be read. */
    Range range(String name, Ku.tDatatype type) {
        switch (type) {
            case Uint32:
            case Boolean: {
                Ku.tUint32Range range = new Ku.tUint32Range();
                return Ku.AttrRangeUint32(camera.handle(), name, range) == Ku.tError.Success
                        ? new Range.IntBounds(range.Min, range.Max) : Range.NONE;
            }
            case Float32: {
                Ku.tFloat32Range range = new Ku.tFloat32Range();
                return Ku.AttrRangeFloat32(camera.handle(), name, range) == Ku.tError.Success
                        ? new Range.FloatBounds(range.Min, range.Max) : Range.NONE;
            }
            case Enum: {
                Ku.tStringList names = new Ku.tStringList();
                return Ku.AttrRangeEnum(camera.handle(), name, names) == Ku.tError.Success
                        ? new Range.Names(texts(names)) : Range.NONE;
            }
            default:
                return Range.NONE;
        }
    }

    /** Writes a value given as text, parsed by the attribute's type. */
    void setFromText(String name, String text) {
        if (text == null) {
            throw new CameraException(Ku.tError.InvalidArgument, "setting " + name + " on " + camera.label(), "no value");
        }
        Ku.tDatatype type = camera.type(name);
        String value = text.trim();
        switch (type) {
            case Uint32: {
                Long number = CameraSystem.parseUnsigned(value);
                if (number == null) {
                    throw notA(name, text, "not an unsigned integer");
                }
                camera.set(name, (long) number);
                return;
            }
            case Boolean:
                switch (value.toLowerCase(Locale.ROOT)) {
                    case "1": case "true": case "on": case "yes":
                        camera.set(name, true);
                        return;
                    case "0": case "false": case "off": case "no":
                        camera.set(name, false);
                        return;
                    default:
                        throw notA(name, text, "not a boolean (true or false; also 1/0, on/off, yes/no)");
                }
            case Float32: {
                float number;
                try {
                    number = Float.parseFloat(value);
                } catch (NumberFormatException e) {
                    throw notA(name, text, "not a number");
                }
                camera.set(name, number);
                return;
            }
            case Enum:
                camera.set(name, value);
                return;
            case String:
                camera.set(name, text);
                return;
            case Raw:
                if (value.length() % 2 != 0 || !value.chars().allMatch(c -> Character.digit(c, 16) >= 0)) {
                    throw notA(name, text, "not hexadecimal bytes (two of 0-9, a-f for each byte)");
                }
                camera.set(name, value);
                return;
            case Command:
                throw notA(name, text, "it is a command (run it)");
            default:
                throw notA(name, text, "its type " + type + " cannot be written");
        }
    }

    private CameraException notA(String name, String text, String why) {
        return new CameraException(Ku.tError.WrongType, "setting " + name + " to '" + text + "' on " + camera.label(), why);
    }

    /** The value of an attribute as the text {@link #setFromText} reads back. */
    String text(String name, Ku.tDatatype type) {
        switch (type) {
            case Uint32:
                return Long.toUnsignedString(camera.getInt(name));
            case Boolean:
                return Boolean.toString(camera.getBoolean(name));
            case Float32:
                return number(camera.getFloat(name));
            case Enum:
            case String:
            case Raw:
                return camera.getString(name);
            default:
                throw new CameraException(Ku.tError.WrongType, "reading " + name + " on " + camera.label(),
                        "a " + type + " has no value");
        }
    }

    void save(Path file) {
        StringBuilder out = new StringBuilder();
        CameraInfo info = camera.info();
        out.append("# settings of camera ").append(info.label()).append(" (").append(info.name()).append(", ")
                .append(info.hexId()).append(")\n");
        for (String line : settingLines("saving the settings of " + camera.label() + " to " + file)) {
            out.append(line).append('\n');
        }
        writeWhole(file, out.toString());
    }

    /** The camera's writable values as settings lines, in an order the camera accepts on load. */
    private List<String> settingLines(String attempted) {
        List<String> lines = new ArrayList<>();
        for (String name : names()) {
            Attribute a = describe(name);
            if (!a.readable() || !a.writable() || a.type() == Ku.tDatatype.Command || a.type() == Ku.tDatatype.Unknown) {
                continue;
            }
            String value = text(name, a.type());
            if (value.indexOf('\n') >= 0 || value.indexOf('\r') >= 0) {
                throw new CameraException(Ku.tError.NotSupported, attempted,
                        name + " holds a line break, which a settings line cannot");
            }
            lines.add(name + " = " + value);
        }
        return lines;
    }

    void load(Path file) {
        List<String> lines = SettingsText.lines(file, camera.label());
        List<String> before = settingLines("loading settings from " + file + " into " + camera.label());
        try {
            apply(lines, "loading settings from " + file + " line ");
        } catch (CameraException refused) {
            // All or nothing: the camera goes back to the values it had.
            try {
                apply(before, "restoring the settings " + camera.label() + " had, line ");
            } catch (CameraException notRestored) {
                throw new CameraException(refused.error(), refused.attempted(), joined(refused.detail(),
                        "the settings before the load could not all be restored (" + notRestored.getMessage() + ")"),
                        refused);
            }
            throw new CameraException(refused.error(), refused.attempted(), joined(refused.detail(),
                    "nothing applied: the camera's settings are as they were"), refused);
        }
    }

    private static String joined(String detail, String more) {
        return detail == null || detail.isEmpty() ? more : detail + "; " + more;
    }

    /** Applies settings lines in order (partners moved as described at Camera.loadSettings); stops at a refusal. */
    private void apply(List<String> lines, String wherePrefix) {
        Map<String, Integer> lastLineOf = new HashMap<>();
        for (int i = 0; i < lines.size(); i++) {
            String name = settingName(lines.get(i));
            if (name != null) {
                lastLineOf.put(name, i);
            }
        }
        for (int i = 0; i < lines.size(); i++) {
            String line = lines.get(i);
            String trimmed = line.strip();
            if (trimmed.isEmpty() || trimmed.startsWith("#")) {
                continue;
            }
            String where = wherePrefix + (i + 1) + " (" + trimmed + ") on " + camera.label();
            int eq = line.indexOf('=');
            if (eq < 0) {
                throw new CameraException(Ku.tError.InvalidArgument, where, "not a 'Name = value' line");
            }
            String name = line.substring(0, eq).strip();
            String value = line.substring(eq + 1);
            value = value.startsWith(" ") ? value.substring(1) : value; // the one space after '='
            try {
                lowerPartnersSetLater(name, i, lastLineOf);
                setFromText(name, value);
            } catch (CameraException e) {
                throw new CameraException(e.error(), where, e.detail(), e);
            }
        }
    }

    /** The name a settings line sets, or null for a comment, a blank line or a line without '='. */
    private static String settingName(String line) {
        String trimmed = line.strip();
        int eq = line.indexOf('=');
        if (trimmed.isEmpty() || trimmed.startsWith("#") || eq < 0) {
            return null;
        }
        return line.substring(0, eq).strip();
    }

    /**
     * Before a file's line sets {@code name}: every integer attribute that
     * limits {@code name} and is limited by it (a size and its offset: Width
     * and RegionX) and that a later line of the file sets is moved to its
     * minimum, so that this line may use the whole range the file's values
     * leave it. Without this, a valid file can be refused by the camera's
     * current values (Width = 640 refused while RegionX is still 320,
     * although the file then sets RegionX = 0).
     */
    private void lowerPartnersSetLater(String name, int line, Map<String, Integer> lastLineOf) {
        Ku.tAttributeInfo meta = new Ku.tAttributeInfo();
        if (Ku.AttrInfo(camera.handle(), name, meta) != Ku.tError.Success) {
            return; // the line's own write says why
        }
        for (String partner : impactOf(meta)) {
            Integer partnerLine = lastLineOf.get(partner);
            if (partnerLine == null || partnerLine <= line) {
                continue;
            }
            Ku.tAttributeInfo partnerMeta = new Ku.tAttributeInfo();
            if (Ku.AttrInfo(camera.handle(), partner, partnerMeta) != Ku.tError.Success
                    || partnerMeta.Datatype != Ku.tDatatype.Uint32
                    || (partnerMeta.Flags & (Ku.FLAG_READ | Ku.FLAG_WRITE)) != (Ku.FLAG_READ | Ku.FLAG_WRITE)
                    || !impactOf(partnerMeta).contains(name)) {
                continue;
            }
            try {
                if (range(partner, Ku.tDatatype.Uint32) instanceof Range.IntBounds bounds
                        && Long.compareUnsigned(camera.getInt(partner), bounds.min()) > 0) {
                    camera.set(partner, bounds.min());
                }
            } catch (CameraException refused) {
                // left as it is: the line's own write then succeeds or says why not
            }
        }
    }

    /** The names in an attribute's impact list. */
    private static List<String> impactOf(Ku.tAttributeInfo meta) {
        if (meta.Impact == null || meta.Impact.isBlank()) {
            return List.of();
        }
        List<String> names = new ArrayList<>();
        for (String n : meta.Impact.split(",")) {
            if (!n.isBlank()) {
                names.add(n.strip());
            }
        }
        return names;
    }

    /** Writes the file whole, never destroying what stands at the path ({@link WholeFiles}). */
    private void writeWhole(Path file, String text) {
        try {
            WholeFiles.write(file, out -> out.write(text.getBytes(StandardCharsets.UTF_8)));
        } catch (IOException e) {
            throw new CameraException(Ku.tError.InternalFault, "saving the settings of " + camera.label() + " to " + file,
                    String.valueOf(e.getMessage()), e);
        }
    }

    /** The names of a list holder. */
    static List<String> texts(Ku.tStringList list) {
        if (list.Array == null) {
            return List.of();
        }
        List<String> names = new ArrayList<>(Arrays.asList(list.Array)
                .subList(0, Math.max(0, Math.min(list.Count, list.Array.length))));
        names.removeIf(n -> n == null);
        return List.copyOf(names);
    }

    /** A float as text that reads back exactly: no fraction when it is whole ("30", "6.5"). */
    static String number(float value) {
        if (value == Math.rint(value) && Math.abs(value) < 1e9f) {
            return Long.toString((long) value);
        }
        return Float.toString(value);
    }
}
