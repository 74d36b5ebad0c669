package quillaxon.tool;

import java.net.Inet4Address;
import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;

/**
 * Which word of a command line names a camera. A camera is recognised by
 * its form: a unique identifier (decimal or 0x hex), an IPv4 address, or the
 * serial of a camera the library sees; an attribute name is never taken for
 * one.
 */
final class CameraWords {
    private static final Pattern IDENTIFIER = Pattern.compile("0[xX][0-9a-fA-F]{1,16}|[0-9]{1,20}");
    private static final Pattern IPV4 = Pattern.compile("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})");

    private CameraWords() {}

    /** True when the word names a camera by its form or by a serial the library knows. */
    static boolean isCamera(CameraSystem system, String word) {
        if (IDENTIFIER.matcher(word).matches() || address(word) != null) {
            return true;
        }
        List<CameraInfo> all = new ArrayList<>(system.cameras());
        all.addAll(system.unreachableCameras());
        return all.stream().anyMatch(info -> word.equalsIgnoreCase(info.serial()));
    }

    /** The dotted IPv4 address, or null when the text is not one. */
    static Inet4Address address(String text) {
        Matcher m = IPV4.matcher(text);
        if (!m.matches()) {
            return null;
        }
        byte[] bytes = new byte[4];
        for (int i = 0; i < 4; i++) {
            int part = Integer.parseInt(m.group(i + 1));
            if (part > 255) {
                return null;
            }
            bytes[i] = (byte) part;
        }
        try {
            return (Inet4Address) InetAddress.getByAddress(bytes);
        } catch (UnknownHostException e) {
            throw new IllegalStateException(e); // four bytes are always an address
        }
    }
}
