package quillaxon.testing;

import quillaxon.Ku;

/** Info and IP settings objects of classes other than the peer class's own. */
public final class CameraHolders {
    private CameraHolders() {}

    /** An IP settings object of a class of its own: the eight fields are what count. */
    public static class OtherIpSettings {
        public int ConfigMode;
        public int ConfigModeSupport;
        public byte[] CurrentIpAddress;
        public byte[] CurrentIpSubnet;
        public byte[] CurrentIpGateway;
        public byte[] PersistentIpAddr;
        public byte[] PersistentIpSubnet;
        public byte[] PersistentIpGateway;
    }

    /** IP settings without PersistentIpGateway. */
    public static class IpWithoutGateway {
        public int ConfigMode = 77;
        public int ConfigModeSupport = 77;
        public byte[] CurrentIpAddress;
        public byte[] CurrentIpSubnet;
        public byte[] CurrentIpGateway;
        public byte[] PersistentIpAddr;
        public byte[] PersistentIpSubnet;
    }

    /** A camera description of a class of its own. */
    public static class OtherInfo {
        public long UniqueId;
        public String SerialString;
        public long PartNumber;
        public char PartVersion;
        public long PermittedAccess;
        public long InterfaceId;
        public String DisplayName;
    }

    /** A description without DisplayName. */
    public static class InfoWithoutName {
        public long UniqueId = -5;
        public String SerialString = "untouched";
        public long PartNumber;
        public char PartVersion;
        public long PermittedAccess;
        public long InterfaceId;
    }

    /** A subclass, so an array of it refuses plain tCameraInfo elements. */
    public static class SubInfo extends Ku.tCameraInfo {}
}
