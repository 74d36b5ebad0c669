package quillaxon.camera;

import java.util.Map;

/**
 * The units of the attributes whose meaning the API knows: times in
 * microseconds, gains in decibels, rates in hertz, geometry in pixels,
 * brightness targets in percent of full scale. Any other attribute has none.
 */
final class AttributeUnits {
    private static final Map<String, String> UNITS = Map.ofEntries(
            Map.entry("ExposureValue", "\u00b5s"),
            Map.entry("Gain", "dB"),
            Map.entry("FrameRate", "Hz"),
            Map.entry("AutoTargetBrightness", "%"),
            Map.entry("Width", "px"),
            Map.entry("Height", "px"),
            Map.entry("RegionX", "px"),
            Map.entry("RegionY", "px"),
            Map.entry("WidthIncrement", "px"),
            Map.entry("HeightIncrement", "px"),
            Map.entry("RegionXIncrement", "px"),
            Map.entry("RegionYIncrement", "px"),
            Map.entry("SensorWidth", "px"),
            Map.entry("SensorHeight", "px"));

    private AttributeUnits() {}

    /** The unit of the named attribute, or "" when the API does not know one. */
    static String of(String name) {
        return UNITS.getOrDefault(name, "");
    }
}
