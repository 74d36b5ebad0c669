package quillaxon.tool;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import quillaxon.Ku;

/**
 * One run of the camera library: started when made, and on close every
 * camera it opened is closed and the library is stopped.
 */
final class Session implements AutoCloseable {
    private static final Pattern IPV4 = Pattern.compile("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})");

    private final List<Ku.tCamera> opened = new ArrayList<>();

    private Session() {}

    /** Starts the camera library. */
    static Session start() throws ToolException {
        ToolException.check(Ku.Initialize(), "starting the camera library");
        return new Session();
    }

    @Override
    public void close() {
        for (int i = opened.size() - 1; i >= 0; i--) {
            Ku.CameraClose(opened.get(i));
        }
        opened.clear();
        Ku.UnInitialize();
    }

    /** Cameras the library can reach. */
    List<Ku.tCameraInfo> reachable() {
        return list(false);
    }

    /** Cameras the library sees but cannot reach. */
    List<Ku.tCameraInfo> unreachable() {
        return list(true);
    }

    private static List<Ku.tCameraInfo> list(boolean unreachable) {
        int room = 16;
        while (true) {
            Ku.tCameraInfo[] infos = new Ku.tCameraInfo[room];
            int count = unreachable ? Ku.CameraListUnreachable(infos, room) : Ku.CameraList(infos, room);
            if (count <= room) {
                List<Ku.tCameraInfo> found = new ArrayList<>();
                for (Ku.tCameraInfo info : Arrays.asList(infos).subList(0, Math.max(count, 0))) {
                    if (info != null) {
                        found.add(info);
                    }
                }
                return found;
            }
            room = count; // more cameras than room: list again with room for all
        }
    }

    /**
     * The camera a user named: a unique identifier (decimal or 0x-hex), an IP
     * address or a serial; null names the first reachable camera.
     */
    Ku.tCameraInfo find(String name) throws ToolException {
        if (name == null) {
            List<Ku.tCameraInfo> cameras = reachable();
            if (cameras.isEmpty()) {
                throw new ToolException(Ku.tError.UnknownCamera, "finding a camera", "no reachable camera");
            }
            return cameras.get(0);
        }
        byte[] address = parseAddress(name);
        if (address != null) {
            Ku.tCameraInfo info = new Ku.tCameraInfo();
            ToolException.check(Ku.CameraInfoByAddr(address, info), "finding the camera at " + name);
            return info;
        }
        Long uid = parseIdentifier(name);
        Ku.tError byId = null;
        if (uid != null) {
            Ku.tCameraInfo info = new Ku.tCameraInfo();
            byId = Ku.CameraInfo(uid, info);
            if (byId == Ku.tError.Success) {
                return info;
            }
        }
        List<Ku.tCameraInfo> all = new ArrayList<>(reachable());
        all.addAll(unreachable());
        for (Ku.tCameraInfo info : all) {
            if (name.equalsIgnoreCase(info.SerialString)) {
                return info;
            }
        }
        if (byId != null) {
            throw new ToolException(byId, "finding camera " + name);
        }
        throw new ToolException(Ku.tError.UnknownCamera, "finding camera '" + name + "'",
                "no camera has that identifier, address or serial");
    }

    /** Opens the named camera (see {@link #find}); it is closed with the session. */
    OpenCamera open(String name, int access) throws ToolException {
        Ku.tCameraInfo info = find(name);
        Ku.tCamera camera = new Ku.tCamera();
        ToolException.check(Ku.CameraOpen(info.UniqueId, access, camera), "opening camera " + label(info));
        opened.add(camera);
        return new OpenCamera(camera, info);
    }

    /** Closes a camera before the session ends. */
    void close(OpenCamera camera) throws ToolException {
        if (opened.remove(camera.handle())) {
            ToolException.check(Ku.CameraClose(camera.handle()), "closing camera " + label(camera.info()));
        }
    }

    /** "0x… (serial)" of a camera, for messages. */
    static String label(Ku.tCameraInfo info) {
        return Text.uid(info.UniqueId) + " (" + info.SerialString + ")";
    }

    /** The unsigned number in decimal or 0x-hex, or null when it is not one. */
    static Long parseIdentifier(String text) {
        try {
            if (text.startsWith("0x") || text.startsWith("0X")) {
                return Long.parseUnsignedLong(text.substring(2), 16);
            }
            if (!text.isEmpty() && text.chars().allMatch(Character::isDigit)) {
                return Long.parseUnsignedLong(text);
            }
        } catch (NumberFormatException e) {
            return null; // out of 64 bits, or not hex digits
        }
        return null;
    }

    /** The four bytes of a dotted IPv4 address, first byte first, or null. */
    static byte[] parseAddress(String text) {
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
        return bytes;
    }

    /** An open camera with its description. */
    static final class OpenCamera {
        private final Ku.tCamera handle;
        private final Ku.tCameraInfo info;

        OpenCamera(Ku.tCamera handle, Ku.tCameraInfo info) {
            this.handle = handle;
            this.info = info;
        }

        Ku.tCamera handle() {
            return handle;
        }

        Ku.tCameraInfo info() {
            return info;
        }

        String label() {
            return Session.label(info);
        }
    }
}
