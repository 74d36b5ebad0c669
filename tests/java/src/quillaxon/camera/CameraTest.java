package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.time.Duration;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.testing.SimControl;

/** Attributes, commands and single frames of an open camera. */
class CameraTest {
    static final long COLOUR = 0x00001A2B00000101L;

    CameraSystem system;
    Camera camera;

    @BeforeEach
    void open() {
        SimControl.reset();
        system = CameraSystem.start();
        camera = system.open("KU1240C-0101");
    }

    @AfterEach
    void close() {
        system.close();
        assertEquals(0, SimControl.lentRecords());
    }

    @Test
    void setAndGetEachType() {
        camera.set("Width", 320L);
        assertEquals(320, camera.getInt("Width"));
        camera.set("Gain", 6.5f);
        assertEquals(6.5f, camera.getFloat("Gain"));
        camera.set("PixelFormat", "Mono8");
        assertEquals("Mono8", camera.getString("PixelFormat"));
        camera.set("FreeRun", true);
        assertEquals(true, camera.getBoolean("FreeRun"));
        CameraException e = assertThrows(CameraException.class, () -> camera.set("Width", 5000L));
        assertEquals(Ku.tError.OutOfRange, e.error());
        assertEquals("setting Width to 5000 on KU1240C-0101: OutOfRange (error 15), accepted 4..640", e.getMessage());
    }

    @Test
    void snapGivesOneFrameInTheCurrentFormat() {
        camera.set("PixelFormat", "Bayer16");
        camera.set("FreeRun", true);
        try (Frame frame = camera.snap(Duration.ofSeconds(10))) {
            assertEquals(Ku.tImageFormat.Bayer16, frame.format());
            assertEquals(camera.getInt("Width"), frame.width());
            assertEquals(frame.width() * frame.height() * 2L, frame.pixels().remaining());
        }
    }
}
