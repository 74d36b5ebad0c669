package quillaxon;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;

/** Attributes as a Java program uses them, on the launcher's own VM. */
class AttributesTest {
    private static final long COLOUR_CAMERA = 0x00001A2B00000101L;
    private final Ku.tCamera camera = new Ku.tCamera();

    @BeforeEach
    void open() {
        SimulatedCameras.reset();
        assertEquals(Ku.tError.Success, Ku.Initialize());
        assertEquals(Ku.tError.Success, Ku.CameraOpen(COLOUR_CAMERA, Ku.ACCESS_CONTROL, camera));
    }

    @AfterEach
    void stop() {
        Ku.CameraClose(camera);
        Ku.UnInitialize();
    }

    private long uint(String name) {
        Ku.tUint32Value v = new Ku.tUint32Value();
        assertEquals(Ku.tError.Success, Ku.AttrUint32Get(camera, name, v), name);
        return v.Value;
    }

    @Test
    void regionAndFormatDriveThePayload() {
        assertEquals(Ku.tError.Success, Ku.AttrUint32Set(camera, "Width", 320));
        assertEquals(Ku.tError.Success, Ku.AttrUint32Set(camera, "Height", 240));
        assertEquals(320L * 240, uint("PayloadSize"));
        assertEquals(Ku.tError.Success, Ku.AttrEnumSet(camera, "PixelFormat", "Mono16"));
        assertEquals(12, uint("BitDepth"));
        assertEquals(320L * 240 * 2, uint("PayloadSize"));
        Ku.tUint32Range range = new Ku.tUint32Range();
        assertEquals(Ku.tError.Success, Ku.AttrRangeUint32(camera, "RegionX", range));
        assertEquals(320, range.Max);
        assertEquals(Ku.tError.OutOfRange, Ku.AttrUint32Set(camera, "RegionX", 322));
        assertEquals(Ku.tError.NotWritable, Ku.AttrUint32Set(camera, "SensorWidth", 1));
    }

    @Test
    void everyListedAttributeHasMetadata() {
        Ku.tStringList list = new Ku.tStringList();
        assertEquals(Ku.tError.Success, Ku.AttrList(camera, list));
        assertEquals(list.Count, list.Array.length);
        List<String> names = Arrays.asList(list.Array);
        assertTrue(names.containsAll(List.of("Width", "PixelFormat", "ExposureValue", "DeviceName",
                "AcquisitionStart", "StatFramesCompleted")));
        for (String name : list.Array) {
            Ku.tAttributeInfo info = new Ku.tAttributeInfo();
            assertEquals(Ku.tError.Success, Ku.AttrInfo(camera, name, info), name);
            assertTrue(info.Category.startsWith("/"), name);
            assertEquals(Ku.tError.Success, Ku.AttrExists(camera, name), name);
        }
        Ku.tStringList formats = new Ku.tStringList();
        assertEquals(Ku.tError.Success, Ku.AttrRangeEnum(camera, "BayerPattern", formats));
        assertArrayEquals(new String[] {"RGGB", "GBRG", "GRBG", "BGGR"}, formats.Array);
    }

    @Test
    void textsAndFloatsRoundTrip() {
        assertEquals(Ku.tError.Success, Ku.AttrStringSet(camera, "DeviceName", "Line 3"));
        Ku.tStringValue text = new Ku.tStringValue();
        assertEquals(Ku.tError.Success, Ku.AttrStringGet(camera, "DeviceName", text));
        assertEquals("Line 3", text.Value);
        assertEquals(Ku.tError.Success, Ku.AttrFloat32Set(camera, "Gain", 6.5f));
        Ku.tFloat32Value gain = new Ku.tFloat32Value();
        assertEquals(Ku.tError.Success, Ku.AttrFloat32Get(camera, "Gain", gain));
        assertEquals(6.5f, gain.Value);
        assertEquals(Ku.tError.OutOfRange, Ku.AttrFloat32Set(camera, "Gain", Float.NaN));
        assertEquals(Ku.tError.WrongType, Ku.AttrFloat32Get(camera, "Width", gain));
        assertEquals(Ku.tError.UnknownAttribute, Ku.AttrExists(camera, "Nope"));
    }
}
