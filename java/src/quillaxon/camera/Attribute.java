package quillaxon.camera;

import quillaxon.Ku;

/**
 * The description of one attribute of an open camera.
 *
 * @param name the attribute's name, such as {@code Width}
 * @param type its data type
 * @param category the category path, such as {@code /ImageFormat}
 * @param impact the names of the attributes a change of this one affects, comma-separated
 * @param readable whether its value can be read
 * @param writable whether its value can be written (or, for a command, run)
 * @param isVolatile whether its value changes by itself (a statistic)
 * @param isConstant whether its value never changes while the camera is open
 * @param range the values it accepts now
 */
public record Attribute(String name, Ku.tDatatype type, String category, String impact, boolean readable,
                        boolean writable, boolean isVolatile, boolean isConstant, Range range) {
    /**
     * The unit of the attribute's value, for the attributes the API knows:
     * {@code "\u00b5s"} (exposure), {@code "dB"} (gain), {@code "Hz"} (frame rate),
     * {@code "px"} (geometry), {@code "%"} (brightness target).
     *
     * @return the unit, or {@code ""} when the API knows none
     */
    public String unit() {
        return AttributeUnits.of(name);
    }
}
