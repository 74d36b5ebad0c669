package quillaxon.camera;

import java.net.Inet4Address;
import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.EnumSet;
import java.util.Set;
import quillaxon.Ku;

/**
 * A camera's IP configuration: how it gets its address, which ways it
 * supports, and the current and the persistent address, subnet mask and
 * gateway. Read with {@link Camera#ipSettings()}, changed with
 * {@link Camera#changeIpSettings(IpSettings)} (which writes the mode and the
 * persistent values).
 *
 * @param mode the way the camera gets its address
 * @param supportedModes the ways it supports
 * @param currentAddress the address in use
 * @param currentSubnet the subnet mask in use
 * @param currentGateway the gateway in use
 * @param persistentAddress the address used in {@link Mode#PERSISTENT} mode
 * @param persistentSubnet the subnet mask used in {@link Mode#PERSISTENT} mode
 * @param persistentGateway the gateway used in {@link Mode#PERSISTENT} mode
 */
public record IpSettings(Mode mode, Set<Mode> supportedModes, Inet4Address currentAddress, Inet4Address currentSubnet,
                         Inet4Address currentGateway, Inet4Address persistentAddress, Inet4Address persistentSubnet,
                         Inet4Address persistentGateway) {
    /** Ways a camera gets its IP address. */
    public enum Mode {
        /** The persistent address, subnet and gateway. */
        PERSISTENT(Ku.IP_MODE_PERSISTENT),
        /** An address from a DHCP server. */
        DHCP(Ku.IP_MODE_DHCP),
        /** A link-local address the camera picks itself. */
        AUTOIP(Ku.IP_MODE_AUTOIP);

        private final int bit;

        Mode(int bit) {
            this.bit = bit;
        }

        static Set<Mode> of(int bits) {
            Set<Mode> modes = EnumSet.noneOf(Mode.class);
            for (Mode m : values()) {
                if ((bits & m.bit) != 0) {
                    modes.add(m);
                }
            }
            return modes;
        }

        /** The mode of the bits; the lowest set bit wins, null when none is known. */
        static Mode single(int bits) {
            for (Mode m : values()) {
                if ((bits & m.bit) != 0) {
                    return m;
                }
            }
            return null;
        }
    }

    /**
     * The record with an unmodifiable copy of the supported modes.
     *
     * @param mode the way the camera gets its address
     * @param supportedModes the ways it supports
     * @param currentAddress the address in use
     * @param currentSubnet the subnet mask in use
     * @param currentGateway the gateway in use
     * @param persistentAddress the persistent address
     * @param persistentSubnet the persistent subnet mask
     * @param persistentGateway the persistent gateway
     */
    public IpSettings {
        supportedModes = Set.copyOf(supportedModes);
    }

    /**
     * The same settings with another mode.
     *
     * @param newMode the mode to use
     * @return a new record
     */
    public IpSettings withMode(Mode newMode) {
        return new IpSettings(newMode, supportedModes, currentAddress, currentSubnet, currentGateway,
                persistentAddress, persistentSubnet, persistentGateway);
    }

    /**
     * The same settings with other persistent values; a null argument keeps its value.
     *
     * @param address the persistent address, or null
     * @param subnet the persistent subnet mask, or null
     * @param gateway the persistent gateway, or null
     * @return a new record
     */
    public IpSettings withPersistent(Inet4Address address, Inet4Address subnet, Inet4Address gateway) {
        return new IpSettings(mode, supportedModes, currentAddress, currentSubnet, currentGateway,
                address != null ? address : persistentAddress, subnet != null ? subnet : persistentSubnet,
                gateway != null ? gateway : persistentGateway);
    }

    /** The settings in the camera library's record. */
    static IpSettings of(Ku.tIpSettings ip) {
        return new IpSettings(Mode.single(ip.ConfigMode), Mode.of(ip.ConfigModeSupport),
                address(ip.CurrentIpAddress), address(ip.CurrentIpSubnet), address(ip.CurrentIpGateway),
                address(ip.PersistentIpAddr), address(ip.PersistentIpSubnet), address(ip.PersistentIpGateway));
    }

    /** The camera library's record of these settings. */
    Ku.tIpSettings toRecord() {
        Ku.tIpSettings ip = new Ku.tIpSettings();
        ip.ConfigMode = mode == null ? 0 : mode.bit;
        for (Mode m : supportedModes) {
            ip.ConfigModeSupport |= m.bit;
        }
        ip.CurrentIpAddress = bytes(currentAddress);
        ip.CurrentIpSubnet = bytes(currentSubnet);
        ip.CurrentIpGateway = bytes(currentGateway);
        ip.PersistentIpAddr = bytes(persistentAddress);
        ip.PersistentIpSubnet = bytes(persistentSubnet);
        ip.PersistentIpGateway = bytes(persistentGateway);
        return ip;
    }

    /** The address of four bytes, first byte first; 0.0.0.0 for anything else. */
    static Inet4Address address(byte[] bytes) {
        try {
            return (Inet4Address) InetAddress.getByAddress(bytes != null && bytes.length == 4 ? bytes : new byte[4]);
        } catch (UnknownHostException e) {
            throw new IllegalStateException(e); // four bytes are always an address
        }
    }

    private static byte[] bytes(Inet4Address address) {
        return address == null ? new byte[4] : address.getAddress();
    }
}
