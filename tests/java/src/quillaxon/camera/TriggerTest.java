package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Software triggers through the API, against frames that lines triggered before. */
class TriggerTest {
    static final long CAMERA = 7;
    static final Duration WAIT = Duration.ofSeconds(20);

    CameraSystem system;

    @AfterEach
    void close() throws IOException {
        if (system != null) {
            system.close();
        }
        assertEquals(0, SimControl.lentRecords());
        SimulatedCameras.reset();
    }

    /** A small triggered camera whose Line0 the test drives. */
    Camera start(String source) throws IOException {
        Path file = Files.createTempFile("ku-trigger", ".json");
        try {
            Files.writeString(file, """
                    {"cameras": [{"id": 7, "serial": "S-7", "sensor": {"width": 16, "height": 4},
                      "attributes": {"AcquisitionMode": "Triggered", "TriggerSource": "%s", "FreeRun": true}}]}
                    """.formatted(source));
            SimulatedCameras.load(file);
        } finally {
            Files.delete(file);
        }
        system = CameraSystem.start();
        return system.open("S-7");
    }

    @Test
    void eachSoftwareTriggerGivesItsFrameAndNoOther() throws IOException {
        Camera camera = start("Software");
        try (FrameStream stream = camera.stream(3)) {
            long last = -1;
            for (int i = 0; i < 3; i++) {
                try (Frame frame = stream.trigger(WAIT)) {
                    assertEquals(Ku.tError.Success, frame.status());
                    if (last >= 0) {
                        assertEquals(last + 1, frame.frameCount()); // one frame per trigger
                    }
                    last = frame.frameCount();
                }
            }
            CameraException none = assertThrows(CameraException.class, () -> stream.take(Duration.ofMillis(300)));
            assertEquals(Ku.tError.Timeout, none.error()); // nothing comes untriggered
            assertEquals(3, camera.getInt("StatFramesCompleted"));
        }
    }

    @Test
    void framesThatCameBeforeTheTriggerAreHandedBackUnread() throws Exception {
        Camera camera = start("Line0");
        try (FrameStream stream = camera.stream(3)) {
            CameraException refused = assertThrows(CameraException.class, () -> stream.trigger(WAIT));
            assertEquals(Ku.tError.Unavailable, refused.error()); // a line triggers this camera
            for (int pulse = 0; pulse < 2; pulse++) {
                SimulatedCameras.line(CAMERA, 0, true);
                SimulatedCameras.line(CAMERA, 0, false);
                long deadline = System.nanoTime() + WAIT.toNanos();
                while (camera.getInt("StatFramesCompleted") + camera.getInt("StatTriggersMissed") <= pulse
                        && System.nanoTime() < deadline) {
                    Thread.onSpinWait();
                }
            }
            assertEquals(2, camera.getInt("StatFramesCompleted")); // two pulses, two frames
            Thread.sleep(200); // the library's thread hands both to the stream
            assertEquals(0, camera.getInt("StatTriggersMissed"));
            assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.line(CAMERA, 2, true));
            assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.line(99, 0, true));
            camera.set("TriggerSource", "Software");
            try (Frame frame = stream.trigger(WAIT)) {
                assertEquals(3, camera.getInt("StatFramesCompleted"));
                CameraException none = assertThrows(CameraException.class, () -> stream.take(Duration.ofMillis(100)));
                assertEquals(Ku.tError.Timeout, none.error()); // the two older frames went back unread
                assertEquals(65532, frame.frameCount()); // 65530 and 65531 were the pulses' frames
            }
        }
    }
}
