package quillaxon.tool;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonNull;
import com.google.gson.JsonObject;
import java.io.IOException;
import java.net.Inet4Address;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.IpSettings;
import quillaxon.camera.recording.Recording;

/** The commands about cameras as such: list, info, ip. */
final class CameraCommands {
    private CameraCommands() {}

    /** The IP settings of a camera, reachable or not, or null when they cannot be read. */
    static IpSettings ipSettingsOrNull(CameraSystem system, CameraInfo info) {
        try {
            return system.ipSettings(info);
        } catch (CameraException e) {
            return null;
        }
    }

    /** The fields every JSON description of a camera starts with. */
    static JsonObject identity(CameraInfo info) {
        JsonObject o = new JsonObject();
        o.add("id", Json.id(info.id()));
        o.addProperty("serial", info.serial());
        o.addProperty("name", info.name());
        o.add("partNumber", Json.unsigned(info.partNumber()));
        o.addProperty("partVersion", info.partVersion());
        o.add("access", Json.strings(Text.accessWords(info.permittedAccess())));
        o.add("interface", Json.unsigned(info.interfaceId()));
        return o;
    }

    @Command(name = "list", mixinStandardHelpOptions = true,
            description = "Lists the reachable and the unreachable cameras.",
            footer = {"", "Examples:", "  ku list", "  ku list --json"})
    static final class ListCommand extends ToolCommand {
        @Option(names = "--json", description = "A JSON document instead of a table.")
        boolean json;

        @Override
        protected int execute() {
            try (CameraSystem system = CameraSystem.start()) {
                List<CameraInfo> reachable = system.cameras();
                List<CameraInfo> unreachable = system.unreachableCameras();
                List<Object[]> rows = new ArrayList<>();
                for (CameraInfo info : reachable) {
                    rows.add(new Object[] {info, true, ipSettingsOrNull(system, info)});
                }
                for (CameraInfo info : unreachable) {
                    rows.add(new Object[] {info, false, ipSettingsOrNull(system, info)});
                }
                if (json) {
                    JsonArray cameras = new JsonArray();
                    for (Object[] row : rows) {
                        JsonObject o = identity((CameraInfo) row[0]);
                        IpSettings ip = (IpSettings) row[2];
                        o.addProperty("ipAddress", ip == null ? null : Text.address(ip.currentAddress()));
                        o.addProperty("reachable", (Boolean) row[1]);
                        cameras.add(o);
                    }
                    JsonObject document = new JsonObject();
                    document.add("cameras", cameras);
                    out().println(Json.document(document));
                } else if (rows.isEmpty()) {
                    out().println("no cameras found");
                } else {
                    Text.Table table = new Text.Table("ID", "SERIAL", "NAME", "PART", "ACCESS", "IP ADDRESS", "STATE");
                    for (Object[] row : rows) {
                        CameraInfo info = (CameraInfo) row[0];
                        IpSettings ip = (IpSettings) row[2];
                        table.add(Text.uid(info.id()), info.serial(), info.name(), Text.part(info),
                                Text.access(info.permittedAccess()), ip == null ? "-" : Text.address(ip.currentAddress()),
                                (Boolean) row[1] ? "reachable" : "unreachable");
                    }
                    table.print(out());
                }
            }
            return 0;
        }
    }

    @Command(name = "info", mixinStandardHelpOptions = true,
            description = {"Describes a camera, or a recording made by ku record.",
                "Its identity, network, and current image settings."},
            footer = {"", "Examples:", "  ku info KU1240C-0101", "  ku info 169.254.10.22 --json"})
    static final class InfoCommand extends ToolCommand {
        @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
                description = "Identifier, IP address or serial (default: the first reachable camera), "
                    + "or the folder of a recording.")
        String camera;

        @Option(names = "--json", description = "A JSON document instead of text.")
        boolean json;

        /** What the open camera tells of itself, in the order shown. */
        private static final String[][] DEVICE = {
            {"model", "DeviceModel"}, {"firmware", "DeviceFirmware"}, {"deviceName", "DeviceName"},
            {"width", "Width"}, {"height", "Height"}, {"pixelFormat", "PixelFormat"}, {"bitDepth", "BitDepth"},
            {"sensorWidth", "SensorWidth"}, {"sensorHeight", "SensorHeight"}, {"frameRate", "FrameRate"},
            {"acquisitionMode", "AcquisitionMode"},
        };

        @Override
        protected int execute() throws ToolException {
            if (RecordingFiles.isRecording(camera)) {
                try (Recording recording = RecordingFiles.open(Path.of(camera))) {
                    RecordingFiles.describe(recording, json, out());
                } catch (IOException e) {
                    throw SafeFiles.failure("closing recording " + camera, e);
                }
                return 0;
            }
            try (CameraSystem system = CameraSystem.start()) {
                CameraInfo info = system.find(camera);
                boolean reachable = system.cameras().stream().anyMatch(c -> c.id() == info.id());
                JsonObject o = identity(info);
                o.addProperty("reachable", reachable);
                IpSettings ip = ipSettingsOrNull(system, info);
                if (ip != null) {
                    JsonObject address = new JsonObject();
                    address.addProperty("address", Text.address(ip.currentAddress()));
                    address.addProperty("subnet", Text.address(ip.currentSubnet()));
                    address.addProperty("mode", Text.ipMode(ip.mode()));
                    o.add("ip", address);
                }
                String notOpened = null;
                if (reachable) {
                    try (Camera open = system.open(info, Access.MONITOR)) {
                        for (String[] field : DEVICE) {
                            o.add(field[0], valueOrNull(open, field[1]));
                        }
                    } catch (CameraException e) {
                        notOpened = e.getMessage();
                    }
                }
                if (json) {
                    out().println(Json.document(o));
                } else {
                    print(o, reachable, notOpened);
                }
            }
            return 0;
        }

        /** The attribute's value, or null when this camera has no such attribute or cannot read it. */
        private static JsonElement valueOrNull(Camera open, String name) {
            try {
                return Values.json(open, open.attribute(name));
            } catch (CameraException e) {
                return JsonNull.INSTANCE;
            }
        }

        private void print(JsonObject o, boolean reachable, String notOpened) {
            Text.Fields fields = new Text.Fields();
            fields.add("identifier", o.get("id").getAsString());
            fields.add("serial", o.get("serial").getAsString());
            fields.add("name", o.get("name").getAsString());
            fields.add("part", o.get("partNumber").getAsString() + " rev " + o.get("partVersion").getAsString());
            List<String> access = new ArrayList<>();
            o.getAsJsonArray("access").forEach(a -> access.add(a.getAsString()));
            fields.add("access", access.isEmpty() ? "none" : String.join(",", access));
            fields.add("interface", o.get("interface").getAsString());
            fields.add("state", reachable ? "reachable" : "unreachable");
            if (notOpened != null) {
                fields.add("device", "not opened: " + notOpened);
            }
            if (o.has("ip")) {
                JsonObject ip = o.getAsJsonObject("ip");
                fields.add("ip address", ip.get("address").getAsString() + " / " + ip.get("subnet").getAsString()
                        + " (" + ip.get("mode").getAsString() + ")");
            }
            if (o.has("model")) {
                fields.add("model", text(o, "model"));
                fields.add("firmware", text(o, "firmware"));
                fields.add("device name", text(o, "deviceName"));
                fields.add("image", text(o, "width") + " x " + text(o, "height") + " " + text(o, "pixelFormat") + ", "
                        + text(o, "bitDepth") + " bits");
                fields.add("sensor", text(o, "sensorWidth") + " x " + text(o, "sensorHeight"));
                fields.add("frame rate", o.get("frameRate").isJsonNull() ? "-"
                        : Text.number(o.get("frameRate").getAsFloat()) + " fps");
                fields.add("acquisition", text(o, "acquisitionMode"));
            }
            fields.print(out());
        }

        private static String text(JsonObject o, String key) {
            return o.get(key).isJsonNull() ? "-" : o.get(key).getAsString();
        }
    }

    @Command(name = "ip", mixinStandardHelpOptions = true,
            description = {"Shows a camera's IP configuration, or changes it.",
                "A change sets the configuration mode and the persistent address, subnet and gateway; "
                    + "options left out keep their values. A camera is reachable when its address lies "
                    + "in the host's network; an address that moves it in or out raises a link event."},
            footer = {"", "Examples:", "  ku ip 169.254.10.22 --address 169.254.10.77 --subnet 255.255.255.0",
                "  ku ip KU1240C-0404 --address 169.254.10.24 --subnet 255.255.0.0",
                "  ku ip KU1240C-0101 --json"})
    static final class IpCommand extends ToolCommand {
        @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
                description = "Identifier, IP address or serial (default: the first reachable camera).")
        String camera;

        @Option(names = "--mode", paramLabel = "MODE", description = "persistent, dhcp or autoip.")
        String mode;

        @Option(names = "--address", paramLabel = "A.B.C.D", description = "Persistent IP address.")
        String address;

        @Option(names = "--subnet", paramLabel = "A.B.C.D", description = "Persistent subnet mask.")
        String subnet;

        @Option(names = "--gateway", paramLabel = "A.B.C.D", description = "Persistent gateway.")
        String gateway;

        @Option(names = "--json", description = "A JSON document instead of text.")
        boolean json;

        @Override
        protected int execute() throws ToolException {
            try (CameraSystem system = CameraSystem.start()) {
                CameraInfo info = system.find(camera);
                boolean change = mode != null || address != null || subnet != null || gateway != null;
                String changing = "changing the IP configuration of camera " + Text.label(info);
                IpSettings.Mode newMode = mode == null ? null : parseMode(mode, changing);
                Inet4Address[] persistent = {parse(address, changing), parse(subnet, changing),
                    parse(gateway, changing)};
                // Read and changed by identifier, without opening: a camera that is
                // unreachable because of its address can be given a new one.
                IpSettings ip = system.ipSettings(info);
                if (change) {
                    IpSettings wanted = ip.withPersistent(persistent[0], persistent[1], persistent[2]);
                    system.changeIpSettings(info, newMode == null ? wanted : wanted.withMode(newMode));
                    ip = system.ipSettings(info);
                }
                boolean reachable = system.cameras().stream().anyMatch(c -> c.id() == info.id());
                if (json) {
                    JsonObject o = new JsonObject();
                    o.add("camera", Json.id(info.id()));
                    o.addProperty("serial", info.serial());
                    o.addProperty("mode", Text.ipMode(ip.mode()));
                    o.add("modesSupported", Json.strings(Text.ipModeWords(ip.supportedModes())));
                    o.add("current", addresses(ip.currentAddress(), ip.currentSubnet(), ip.currentGateway()));
                    o.add("persistent", addresses(ip.persistentAddress(), ip.persistentSubnet(),
                            ip.persistentGateway()));
                    o.addProperty("reachable", reachable);
                    out().println(Json.document(o));
                    return 0;
                }
                Text.Fields fields = new Text.Fields();
                fields.add("camera", Text.label(info));
                fields.add("mode", Text.ipMode(ip.mode()));
                fields.add("modes supported", Text.ipModes(ip.supportedModes()));
                fields.add("current address", Text.address(ip.currentAddress()));
                fields.add("current subnet", Text.address(ip.currentSubnet()));
                fields.add("current gateway", Text.address(ip.currentGateway()));
                fields.add("persistent address", Text.address(ip.persistentAddress()));
                fields.add("persistent subnet", Text.address(ip.persistentSubnet()));
                fields.add("persistent gateway", Text.address(ip.persistentGateway()));
                fields.add("state", reachable ? "reachable" : "unreachable");
                fields.print(out());
            }
            return 0;
        }

        private static JsonObject addresses(Inet4Address address, Inet4Address subnet,
                                            Inet4Address gateway) {
            JsonObject o = new JsonObject();
            o.addProperty("address", Text.address(address));
            o.addProperty("subnet", Text.address(subnet));
            o.addProperty("gateway", Text.address(gateway));
            return o;
        }

        private static IpSettings.Mode parseMode(String text, String changing) throws ToolException {
            switch (text.toLowerCase(Locale.ROOT)) {
                case "persistent": return IpSettings.Mode.PERSISTENT;
                case "dhcp": return IpSettings.Mode.DHCP;
                case "autoip": return IpSettings.Mode.AUTOIP;
                default:
                    throw new ToolException(Ku.tError.InvalidArgument, changing,
                            "unknown mode '" + text + "' (persistent, dhcp or autoip)");
            }
        }

        private static Inet4Address parse(String text, String changing) throws ToolException {
            if (text == null) {
                return null;
            }
            Inet4Address parsed = CameraWords.address(text);
            if (parsed == null) {
                throw new ToolException(Ku.tError.InvalidArgument, changing, "'" + text + "' is not an IPv4 address");
            }
            return parsed;
        }
    }
}
