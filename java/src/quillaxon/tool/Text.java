package quillaxon.tool;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;
import java.net.Inet4Address;
import java.util.Locale;
import java.util.Set;
import java.util.stream.Collectors;
import quillaxon.camera.Access;
import quillaxon.camera.Attribute;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.IpSettings;

/** Formatting shared by the commands: identifiers, addresses, flags, tables. */
final class Text {
    private Text() {}

    /** A unique identifier as 0x and sixteen hex digits. */
    static String uid(long uid) {
        return String.format(Locale.ROOT, "0x%016X", uid);
    }

    /** An IPv4 address in dotted form; "-" when there is none. */
    static String address(Inet4Address address) {
        return address == null ? "-" : address.getHostAddress();
    }

    /** The access modes a camera permits, as words ("monitor,control"). */
    static String access(Set<Access> modes) {
        return modes.isEmpty() ? "none" : words(modes, ",");
    }

    /** The access modes in lower case, in their natural order. */
    static List<String> accessWords(Set<Access> modes) {
        return modes.stream().sorted().map(m -> m.name().toLowerCase(Locale.ROOT)).collect(Collectors.toList());
    }

    /** IP configuration modes as words ("persistent, dhcp"). */
    static String ipModes(Set<IpSettings.Mode> modes) {
        return modes.isEmpty() ? "none" : words(modes, ", ");
    }

    /** One IP configuration mode as a word; "none" when there is none. */
    static String ipMode(IpSettings.Mode mode) {
        return mode == null ? "none" : mode.name().toLowerCase(Locale.ROOT);
    }

    static List<String> ipModeWords(Set<IpSettings.Mode> modes) {
        return modes.stream().sorted().map(Text::ipMode).collect(Collectors.toList());
    }

    private static <E extends Enum<E>> String words(Set<E> values, String separator) {
        return values.stream().sorted().map(v -> v.name().toLowerCase(Locale.ROOT))
                .collect(Collectors.joining(separator));
    }

    /** Attribute flags as four letters: read, write, volatile, constant. */
    static String flags(Attribute a) {
        return "" + (a.readable() ? 'r' : '-') + (a.writable() ? 'w' : '-') + (a.isVolatile() ? 'v' : '-')
                + (a.isConstant() ? 'c' : '-');
    }

    /** The part number and version of a camera. */
    static String part(CameraInfo info) {
        return Long.toUnsignedString(info.partNumber()) + " rev " + info.partVersion();
    }

    /** "0x… (serial)" of a camera, for messages. */
    static String label(CameraInfo info) {
        return uid(info.id()) + " (" + printable(info.serial()) + ")";
    }

    /**
     * A text from a camera for a terminal: control characters escaped as in
     * JSON ({@code \n}, {@code \t}, {@code \u001b}), so that a camera's name
     * never moves the cursor, clears the screen or recolours what follows.
     */
    static String printable(String text) {
        if (text == null) {
            return null;
        }
        StringBuilder b = null;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            boolean control = Character.isISOControl(c) || c == '\u2028' || c == '\u2029';
            if (control && b == null) {
                b = new StringBuilder(text.length() + 16).append(text, 0, i);
            }
            if (b == null) {
                continue;
            }
            if (!control) {
                b.append(c);
            } else if (c == '\n') {
                b.append("\\n");
            } else if (c == '\t') {
                b.append("\\t");
            } else if (c == '\r') {
                b.append("\\r");
            } else {
                b.append(String.format(Locale.ROOT, "\\u%04x", (int) c));
            }
        }
        return b == null ? text : b.toString();
    }

    /** A float without trailing noise: 30, 12.5, 0.001. */
    static String number(float value) {
        if (Float.isNaN(value) || Float.isInfinite(value)) {
            return Float.toString(value);
        }
        if (value == Math.rint(value) && Math.abs(value) < 1e9f) {
            return Long.toString((long) value);
        }
        return Float.toString(value);
    }

    /** A table with a header row, columns padded to their widest cell; the last is not padded. */
    static final class Table {
        private final List<String[]> rows = new ArrayList<>();

        Table(String... header) {
            rows.add(header);
        }

        void add(String... cells) {
            rows.add(cells);
        }

        /** Rows below the header. */
        int size() {
            return rows.size() - 1;
        }

        void print(PrintWriter out) {
            int columns = rows.get(0).length;
            int[] widths = new int[columns];
            for (String[] row : rows) {
                for (int c = 0; c < columns; c++) {
                    widths[c] = Math.max(widths[c], cell(row, c).length());
                }
            }
            for (String[] row : rows) {
                StringBuilder line = new StringBuilder();
                for (int c = 0; c < columns; c++) {
                    String cell = cell(row, c);
                    line.append(cell);
                    if (c < columns - 1) {
                        line.append(" ".repeat(widths[c] - cell.length() + 2));
                    }
                }
                out.println(line.toString().stripTrailing());
            }
        }

        private static String cell(String[] row, int c) {
            return c < row.length && row[c] != null ? printable(row[c]) : "";
        }
    }

    /** Lines of "key  value", keys padded to the widest. */
    static final class Fields {
        private final List<String[]> lines = new ArrayList<>();

        void add(String key, String value) {
            lines.add(new String[] {key, value});
        }

        void print(PrintWriter out) {
            int width = 0;
            for (String[] line : lines) {
                width = Math.max(width, line[0].length());
            }
            for (String[] line : lines) {
                out.println(line[0] + " ".repeat(width - line[0].length() + 2) + printable(line[1]));
            }
        }
    }
}
