package quillaxon.tool;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import quillaxon.Ku;

/** Formatting shared by the commands: identifiers, addresses, flags, tables. */
final class Text {
    private Text() {}

    /** A unique identifier as 0x and sixteen hex digits. */
    static String uid(long uid) {
        return String.format(Locale.ROOT, "0x%016X", uid);
    }

    /** A four-byte address, first byte first; "-" when there is none. */
    static String address(byte[] bytes) {
        if (bytes == null || bytes.length != 4) {
            return "-";
        }
        return (bytes[0] & 0xFF) + "." + (bytes[1] & 0xFF) + "." + (bytes[2] & 0xFF) + "." + (bytes[3] & 0xFF);
    }

    /** The access bits a camera permits, as words. */
    static String access(long bits) {
        List<String> words = new ArrayList<>();
        if ((bits & Ku.ACCESS_MONITOR) != 0) {
            words.add("monitor");
        }
        if ((bits & Ku.ACCESS_CONTROL) != 0) {
            words.add("control");
        }
        return words.isEmpty() ? "none" : String.join(",", words);
    }

    /** IP configuration mode bits as words. */
    static String ipModes(int bits) {
        List<String> words = new ArrayList<>();
        if ((bits & Ku.IP_MODE_PERSISTENT) != 0) {
            words.add("persistent");
        }
        if ((bits & Ku.IP_MODE_DHCP) != 0) {
            words.add("dhcp");
        }
        if ((bits & Ku.IP_MODE_AUTOIP) != 0) {
            words.add("autoip");
        }
        int other = bits & ~(Ku.IP_MODE_PERSISTENT | Ku.IP_MODE_DHCP | Ku.IP_MODE_AUTOIP);
        if (other != 0) {
            words.add(String.format(Locale.ROOT, "0x%X", other));
        }
        return words.isEmpty() ? "none" : String.join(", ", words);
    }

    /** Attribute flags as four letters: read, write, volatile, constant. */
    static String flags(int bits) {
        return "" + ((bits & Ku.FLAG_READ) != 0 ? 'r' : '-') + ((bits & Ku.FLAG_WRITE) != 0 ? 'w' : '-')
                + ((bits & Ku.FLAG_VOLATILE) != 0 ? 'v' : '-') + ((bits & Ku.FLAG_CONST) != 0 ? 'c' : '-');
    }

    /** The part number and version of a camera. */
    static String part(Ku.tCameraInfo info) {
        return Long.toUnsignedString(info.PartNumber) + " rev " + (int) info.PartVersion;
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
            return c < row.length && row[c] != null ? row[c] : "";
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
                out.println(line[0] + " ".repeat(width - line[0].length() + 2) + line[1]);
            }
        }
    }
}
