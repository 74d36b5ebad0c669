package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Starting and closing: what try-with-resources leaves behind, and sharing the library. */
class CameraSystemTest {
    static final long MONO = 0x8000000000000042L;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void nothingLent() {
        assertEquals(0, SimControl.lentRecords());
        assertLibraryStopped();
    }

    static void assertLibraryStopped() {
        assertEquals(Ku.tError.NotStarted, Ku.CameraInfo(MONO, new Ku.tCameraInfo()));
    }

    /** Small Mono8 frames as fast as the simulator can make them. */
    static Camera openFast(CameraSystem system) {
        Camera camera = system.open(CameraInfoText.hex(MONO));
        camera.set("PixelFormat", "Mono8");
        camera.set("Width", 64L);
        camera.set("Height", 8L);
        SimControl.freeRun(MONO, true);
        return camera;
    }

    @Test
    void tryWithResourcesLeavesNothingLentAndStopsTheLibrary() {
        WeakReference<FrameStream> taken;
        WeakReference<FrameStream> called;
        WeakReference<Object> consumer;
        try (CameraSystem system = CameraSystem.start(); Camera camera = openFast(system)) {
            FrameStream stream = camera.stream(3);
            for (int i = 0; i < 10; i++) {
                try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                    assertEquals(Ku.tError.Success, frame.status());
                    assertEquals(64, frame.width());
                }
            }
            stream.close();
            taken = new WeakReference<>(stream);
            AtomicInteger seen = new AtomicInteger();
            java.util.function.Consumer<Frame> onFrame = f -> seen.incrementAndGet();
            consumer = new WeakReference<>(onFrame);
            FrameStream callback = camera.stream(2, onFrame);
            called = new WeakReference<>(callback);
            onFrame = null;
            callback = null;
            stream = null;
            // the camera's stream stays open: closing the camera closes it
        }
        assertEquals(0, SimControl.lentRecords());
        assertLibraryStopped();
        for (int i = 0; i < 50 && (taken.get() != null || called.get() != null || consumer.get() != null); i++) {
            System.gc();
        }
        assertNull(taken.get());
        assertNull(called.get());
        assertNull(consumer.get());
    }

    @Test
    void theLibraryRunsUntilTheLastSystemClosesAcrossThreads() throws Exception {
        CameraSystem first = CameraSystem.start();
        Thread[] threads = new Thread[8];
        Throwable[] failures = new Throwable[threads.length];
        for (int t = 0; t < threads.length; t++) {
            int index = t;
            threads[t] = new Thread(() -> {
                try {
                    for (int i = 0; i < 50; i++) {
                        try (CameraSystem system = CameraSystem.start()) {
                            assertTrue(system.cameras().size() >= 1);
                        }
                    }
                } catch (Throwable e) {
                    failures[index] = e;
                }
            });
            threads[t].start();
        }
        for (Thread thread : threads) {
            thread.join(60_000);
        }
        for (Throwable failure : failures) {
            if (failure != null) {
                throw new AssertionError(failure);
            }
        }
        assertEquals(Ku.tError.Success, Ku.CameraInfo(MONO, new Ku.tCameraInfo()), "the first system keeps it running");
        first.close();
        first.close(); // a second close does nothing
        assertThrows(IllegalStateException.class, first::cameras);
    }

    /** Identifiers as a user types them. */
    static final class CameraInfoText {
        static String hex(long id) {
            return String.format("0x%016X", id);
        }
    }
}
