package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Streams whose camera goes away: they end visibly, in both forms. */
class CameraComesAndGoesTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final Duration WAIT = Duration.ofSeconds(20);

    static Path scenario(String name) {
        return Path.of(System.getProperty("ku.scenarios"), name);
    }

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void nothingLent() {
        assertEquals(0, SimControl.lentRecords());
    }

    /** The unplug scenario in the callback and the take form: the end is awaited, its cause named, the lost frames counted. */
    @Test
    void aStreamWhoseCameraGoesAwayEndsVisibly() {
        for (boolean callback : new boolean[] {true, false}) {
            SimulatedCameras.load(scenario("unplug-while-streaming.json"));
            try (CameraSystem system = CameraSystem.start();
                 Camera camera = system.open(CameraSystemTest.CameraInfoText.hex(COLOUR))) {
                AtomicLong consumed = new AtomicLong();
                try (FrameStream stream = callback ? camera.stream(4, frame -> consumed.incrementAndGet())
                        : camera.stream(4)) {
                    assertFalse(stream.awaitEnd(Duration.ofMillis(100)), "it runs");
                    assertTrue(stream.endCause().isEmpty());
                    if (!callback) {
                        // frames taken and closed until the camera goes away
                        CameraException gone = assertThrows(CameraException.class, () -> {
                            while (true) {
                                stream.take(WAIT).close();
                                consumed.incrementAndGet();
                            }
                        });
                        assertEquals(Ku.tError.CameraGone, gone.error());
                    }
                    assertTrue(stream.awaitEnd(WAIT), "the stream never ended, form " + callback);
                    CameraException cause = stream.endCause().orElseThrow();
                    assertEquals(Ku.tError.CameraGone, cause.error());
                    FrameStream.Stats stats = stream.stats();
                    assertTrue(cause.getMessage().endsWith("the camera went away after " + stats.completed() + " frames"),
                            cause.getMessage());
                    assertEquals(consumed.get(), stats.completed());
                    assertTrue(stats.completed() > 20, stats.toString());
                    assertTrue(stats.failed() >= 1, "the frames the camera held count as failed: " + stats);
                }
                // The camera object stays gone, even after the plug.
                CameraException dead = assertThrows(CameraException.class, () -> camera.getInt("Width"));
                assertEquals(Ku.tError.CameraGone, dead.error());
            }
        }
    }
}
