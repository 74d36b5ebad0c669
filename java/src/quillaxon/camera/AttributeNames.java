package quillaxon.camera;

import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * What to say when a camera has no attribute of a name: the names of the
 * standard feature vocabulary that users type first, mapped to this API's
 * names, and the camera's own names nearest to the one given.
 */
final class AttributeNames {
    /** Standard feature names (lower case) and the name the simulated and real camera libraries use here. */
    private static final Map<String, String> STANDARD = Map.ofEntries(
            Map.entry("exposuretime", "ExposureValue"),
            Map.entry("exposuretimeabs", "ExposureValue"),
            Map.entry("exposuretimeraw", "ExposureValue"),
            Map.entry("offsetx", "RegionX"),
            Map.entry("offsety", "RegionY"),
            Map.entry("acquisitionframerate", "FrameRate"),
            Map.entry("acquisitionframerateabs", "FrameRate"),
            Map.entry("gainraw", "Gain"),
            Map.entry("gainabs", "Gain"),
            Map.entry("devicemodelname", "DeviceModel"),
            Map.entry("deviceserialnumber", "DeviceSerial"),
            Map.entry("devicefirmwareversion", "DeviceFirmware"),
            Map.entry("deviceuserid", "DeviceName"),
            Map.entry("gevscpspacketsize", "PacketSize"));

    private static final int MOST = 3;

    private AttributeNames() {}

    /**
     * "did you mean ExposureValue (GenICam's ExposureTime)?" or "did you
     * mean Gain or GainAuto?" for a name the camera does not have, from its
     * names; empty when none is near.
     */
    static String suggestion(String unknown, List<String> names) {
        if (unknown == null || unknown.isEmpty() || unknown.length() > 200 || names.isEmpty()) {
            return "";
        }
        String key = unknown.toLowerCase(Locale.ROOT);
        Set<String> picked = new LinkedHashSet<>();
        String standard = STANDARD.get(key);
        String note = "";
        if (standard != null && names.contains(standard)) {
            picked.add(standard);
            note = " (GenICam's " + unknown + ")";
        }
        int limit = Math.max(1, Math.min(3, key.length() / 3));
        List<String> near = new ArrayList<>();
        for (String name : names) {
            String lower = name.toLowerCase(Locale.ROOT);
            if (lower.equals(key) || distance(key, lower) <= limit
                    || (key.length() >= 4 && (lower.startsWith(key) || key.startsWith(lower)))) {
                near.add(name);
            }
        }
        // nearest first; among equals, the camera's order
        near.sort(Comparator.comparingInt(n -> distance(key, n.toLowerCase(Locale.ROOT))));
        for (String name : near) {
            if (picked.size() >= MOST) {
                break;
            }
            picked.add(name);
        }
        if (picked.isEmpty()) {
            return "";
        }
        List<String> list = new ArrayList<>(picked);
        String first = list.get(0) + note;
        if (list.size() == 1) {
            return "did you mean " + first + "?";
        }
        return "did you mean " + first + (list.size() > 2 ? ", " + String.join(", ", list.subList(1, list.size() - 1)) : "")
                + " or " + list.get(list.size() - 1) + "?";
    }

    /** Edits (insert, delete, replace, swap of neighbours) from a to b. */
    static int distance(String a, String b) {
        int[][] d = new int[a.length() + 1][b.length() + 1];
        for (int i = 0; i <= a.length(); i++) {
            d[i][0] = i;
        }
        for (int j = 0; j <= b.length(); j++) {
            d[0][j] = j;
        }
        for (int i = 1; i <= a.length(); i++) {
            for (int j = 1; j <= b.length(); j++) {
                int cost = a.charAt(i - 1) == b.charAt(j - 1) ? 0 : 1;
                d[i][j] = Math.min(d[i - 1][j - 1] + cost, Math.min(d[i - 1][j], d[i][j - 1]) + 1);
                if (i > 1 && j > 1 && a.charAt(i - 1) == b.charAt(j - 2) && a.charAt(i - 2) == b.charAt(j - 1)) {
                    d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        return d[a.length()][b.length()];
    }
}
