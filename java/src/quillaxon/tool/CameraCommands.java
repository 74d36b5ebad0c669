package quillaxon.tool;

import java.util.List;
import java.util.Locale;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;

/** The commands about cameras as such: list, info, ip. */
final class CameraCommands {
    private CameraCommands() {}

    /** The current IP address of a camera, or "-" when it cannot be read. */
    static String currentAddress(long uid) {
        Ku.tIpSettings ip = new Ku.tIpSettings();
        if (Ku.CameraIpSettingsGet(uid, ip) != Ku.tError.Success) {
            return "-";
        }
        return Text.address(ip.CurrentIpAddress);
    }

    @Command(name = "list", mixinStandardHelpOptions = true,
            description = "Lists the reachable and the unreachable cameras.")
    static final class ListCommand extends ToolCommand {
        @Override
        protected int execute() throws ToolException {
            try (Session session = Session.start()) {
                List<Ku.tCameraInfo> reachable = session.reachable();
                List<Ku.tCameraInfo> unreachable = session.unreachable();
                Text.Table table = new Text.Table("ID", "SERIAL", "NAME", "PART", "ACCESS", "IP ADDRESS", "STATE");
                for (Ku.tCameraInfo info : reachable) {
                    table.add(row(info, "reachable"));
                }
                for (Ku.tCameraInfo info : unreachable) {
                    table.add(row(info, "unreachable"));
                }
                if (reachable.isEmpty() && unreachable.isEmpty()) {
                    out().println("no cameras found");
                } else {
                    table.print(out());
                }
            }
            return 0;
        }

        private static String[] row(Ku.tCameraInfo info, String state) {
            return new String[] {Text.uid(info.UniqueId), info.SerialString, info.DisplayName, Text.part(info),
                Text.access(info.PermittedAccess), currentAddress(info.UniqueId), state};
        }
    }

    @Command(name = "info", mixinStandardHelpOptions = true,
            description = "Describes a camera: identity, network, and its current image settings.")
    static final class InfoCommand extends ToolCommand {
        @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
                description = "Identifier, IP address or serial (default: the first reachable camera).")
        String camera;

        @Override
        protected int execute() throws ToolException {
            try (Session session = Session.start()) {
                Ku.tCameraInfo info = session.find(camera);
                boolean reachable = session.reachable().stream().anyMatch(c -> c.UniqueId == info.UniqueId);
                Text.Fields fields = new Text.Fields();
                fields.add("identifier", Text.uid(info.UniqueId));
                fields.add("serial", info.SerialString);
                fields.add("name", info.DisplayName);
                fields.add("part", Text.part(info));
                fields.add("access", Text.access(info.PermittedAccess));
                fields.add("interface", Long.toUnsignedString(info.InterfaceId));
                fields.add("state", reachable ? "reachable" : "unreachable");
                Ku.tIpSettings ip = new Ku.tIpSettings();
                if (Ku.CameraIpSettingsGet(info.UniqueId, ip) == Ku.tError.Success) {
                    fields.add("ip address", Text.address(ip.CurrentIpAddress) + " / " + Text.address(ip.CurrentIpSubnet)
                            + " (" + Text.ipModes(ip.ConfigMode) + ")");
                }
                if (reachable) {
                    describeDevice(session, info, fields);
                }
                fields.print(out());
            }
            return 0;
        }

        /** Adds what the open camera tells of itself; a camera that cannot be opened says why. */
        private static void describeDevice(Session session, Ku.tCameraInfo info, Text.Fields fields) {
            Session.OpenCamera open;
            try {
                open = session.open(Text.uid(info.UniqueId), Ku.ACCESS_MONITOR);
            } catch (ToolException e) {
                fields.add("device", "not opened: " + e.getMessage());
                return;
            }
            Attributes attrs = new Attributes(open.handle());
            addText(fields, "model", () -> attrs.string("DeviceModel"));
            addText(fields, "firmware", () -> attrs.string("DeviceFirmware"));
            addText(fields, "device name", () -> attrs.string("DeviceName"));
            addText(fields, "image", () -> attrs.uint("Width") + " x " + attrs.uint("Height") + " "
                    + attrs.enumValue("PixelFormat") + ", " + attrs.uint("BitDepth") + " bits");
            addText(fields, "sensor", () -> attrs.uint("SensorWidth") + " x " + attrs.uint("SensorHeight"));
            addText(fields, "frame rate", () -> Text.number(attrs.real("FrameRate")) + " fps");
            addText(fields, "acquisition", () -> attrs.enumValue("AcquisitionMode"));
        }

        private interface Reading {
            String read() throws ToolException;
        }

        private static void addText(Text.Fields fields, String key, Reading reading) {
            try {
                fields.add(key, reading.read());
            } catch (ToolException e) {
                fields.add(key, "? (" + e.getMessage() + ")");
            }
        }
    }

    @Command(name = "ip", mixinStandardHelpOptions = true,
            description = {"Shows a camera's IP configuration, or changes it.",
                "A change sets the configuration mode and the persistent address, subnet and gateway;",
                "options left out keep their values."})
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

        @Override
        protected int execute() throws ToolException {
            try (Session session = Session.start()) {
                Ku.tCameraInfo info = session.find(camera);
                String label = Session.label(info);
                Ku.tIpSettings ip = new Ku.tIpSettings();
                ToolException.check(Ku.CameraIpSettingsGet(info.UniqueId, ip),
                        "reading the IP configuration of camera " + label);
                if (mode != null || address != null || subnet != null || gateway != null) {
                    String changing = "changing the IP configuration of camera " + label;
                    if (mode != null) {
                        ip.ConfigMode = parseMode(mode, changing);
                    }
                    ip.PersistentIpAddr = addressOr(address, ip.PersistentIpAddr, changing);
                    ip.PersistentIpSubnet = addressOr(subnet, ip.PersistentIpSubnet, changing);
                    ip.PersistentIpGateway = addressOr(gateway, ip.PersistentIpGateway, changing);
                    ToolException.check(Ku.CameraIpSettingsChange(info.UniqueId, ip), changing);
                    ip = new Ku.tIpSettings();
                    ToolException.check(Ku.CameraIpSettingsGet(info.UniqueId, ip),
                            "reading the IP configuration of camera " + label);
                }
                Text.Fields fields = new Text.Fields();
                fields.add("camera", label);
                fields.add("mode", Text.ipModes(ip.ConfigMode));
                fields.add("modes supported", Text.ipModes(ip.ConfigModeSupport));
                fields.add("current address", Text.address(ip.CurrentIpAddress));
                fields.add("current subnet", Text.address(ip.CurrentIpSubnet));
                fields.add("current gateway", Text.address(ip.CurrentIpGateway));
                fields.add("persistent address", Text.address(ip.PersistentIpAddr));
                fields.add("persistent subnet", Text.address(ip.PersistentIpSubnet));
                fields.add("persistent gateway", Text.address(ip.PersistentIpGateway));
                fields.print(out());
            }
            return 0;
        }

        private static int parseMode(String text, String changing) throws ToolException {
            switch (text.toLowerCase(Locale.ROOT)) {
                case "persistent": return Ku.IP_MODE_PERSISTENT;
                case "dhcp": return Ku.IP_MODE_DHCP;
                case "autoip": return Ku.IP_MODE_AUTOIP;
                default:
                    throw new ToolException(Ku.tError.InvalidArgument, changing,
                            "unknown mode '" + text + "' (persistent, dhcp or autoip)");
            }
        }

        private static byte[] addressOr(String text, byte[] old, String changing) throws ToolException {
            if (text == null) {
                return old;
            }
            byte[] bytes = Session.parseAddress(text);
            if (bytes == null) {
                throw new ToolException(Ku.tError.InvalidArgument, changing, "'" + text + "' is not an IPv4 address");
            }
            return bytes;
        }
    }
}
