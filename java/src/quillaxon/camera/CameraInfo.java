package quillaxon.camera;

import java.util.Set;
import quillaxon.Ku;

/**
 * The description of a camera, as the camera library lists it.
 *
 * @param id the camera's unique 64-bit identifier (unsigned)
 * @param serial the serial text, such as {@code KU1240C-0101}
 * @param name the display name
 * @param partNumber the part number (unsigned)
 * @param partVersion the part's revision
 * @param permittedAccess the ways the camera may be opened now
 * @param interfaceId the identifier of the network interface it is reached through
 */
public record CameraInfo(long id, String serial, String name, long partNumber, int partVersion,
                         Set<Access> permittedAccess, long interfaceId) {
    /**
     * The record with an unmodifiable copy of the access set.
     *
     * @param id the camera's unique 64-bit identifier (unsigned)
     * @param serial the serial text
     * @param name the display name
     * @param partNumber the part number (unsigned)
     * @param partVersion the part's revision
     * @param permittedAccess the ways the camera may be opened now
     * @param interfaceId the identifier of the network interface
     */
    public CameraInfo {
        permittedAccess = Set.copyOf(permittedAccess);
    }

    /** The description in the camera library's record. */
    static CameraInfo of(Ku.tCameraInfo info) {
        return new CameraInfo(info.UniqueId, info.SerialString == null ? "" : info.SerialString,
                info.DisplayName == null ? "" : info.DisplayName, info.PartNumber, info.PartVersion,
                Access.of(info.PermittedAccess), info.InterfaceId);
    }

    /**
     * The identifier as the tool prints it: {@code 0x} and 16 hexadecimal digits.
     *
     * @return the identifier in hexadecimal
     */
    public String hexId() {
        return String.format("0x%016X", id);
    }

    /** The serial, or the identifier when the camera has no serial; for messages. */
    String label() {
        return serial.isEmpty() ? hexId() : serial;
    }
}
