package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.TimeUnit;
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
        WeakReference<Object> linkListener;
        WeakReference<Frame> lastFrame = null;
        try (CameraSystem system = CameraSystem.start(); Camera camera = openFast(system)) {
            AtomicInteger events = new AtomicInteger();
            LinkEventListener onLink = (event, id) -> events.incrementAndGet();
            linkListener = new WeakReference<>(onLink);
            system.onLinkEvent(onLink); // withdrawn when the system closes
            onLink = null;
            FrameStream stream = camera.stream(3);
            for (int i = 0; i < 10; i++) {
                try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                    assertEquals(Ku.tError.Success, frame.status());
                    assertEquals(64, frame.width());
                    lastFrame = new WeakReference<>(frame);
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
        List<WeakReference<?>> references = List.of(taken, called, consumer, linkListener, lastFrame);
        for (int i = 0; i < 50 && references.stream().anyMatch(r -> r.get() != null); i++) {
            System.gc();
        }
        for (WeakReference<?> reference : references) {
            assertNull(reference.get());
        }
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
            assertTrue(!thread.isAlive(), "a thread hung starting and closing systems");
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

    /** A program started without a library path finds the bridge beside ku.jar. */
    @Test
    void theBridgeIsFoundBesideTheJarWithoutALibraryPath() throws IOException, InterruptedException {
        String java = ProcessHandle.current().info().command().orElse("java");
        Process child = new ProcessBuilder(java, "-Xcheck:jni", "-cp", System.getProperty("java.class.path"),
                PrintVersion.class.getName()).redirectErrorStream(true).start();
        boolean ended = child.waitFor(60, TimeUnit.SECONDS);
        if (!ended) {
            child.destroyForcibly();
        }
        String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(ended, "the child hung: " + output);
        assertEquals(0, child.exitValue(), output);
        assertTrue(output.matches("(?s)version \\d+\\.\\d+\\R"), output);
    }

    /**
     * A stop of the library under an open system (through the peer class)
     * withdraws the bridge's registration for link events, and a start does
     * not renew it: the next start() brings the system's listeners back,
     * starting the library first when it finds it stopped.
     */
    @Test
    void linkListenersHearEventsAfterTheLibraryIsStoppedAndStartedUnderThem() throws Exception {
        for (boolean startedThroughKu : new boolean[] {true, false}) {
            java.util.concurrent.BlockingQueue<LinkEvent> heard = new java.util.concurrent.LinkedBlockingQueue<>();
            try (CameraSystem system = CameraSystem.start()) {
                system.onLinkEvent((event, id) -> {
                    if (id == MONO) {
                        heard.add(event);
                    }
                });
                Ku.UnInitialize();
                if (startedThroughKu) {
                    assertEquals(Ku.tError.Success, Ku.Initialize());
                }
                try (CameraSystem again = CameraSystem.start()) {
                    SimulatedCameras.unplug(MONO);
                    assertEquals(LinkEvent.UNPLUGGED, heard.poll(10, TimeUnit.SECONDS), "started through Ku: "
                            + startedThroughKu);
                    SimulatedCameras.plug(MONO);
                    assertEquals(LinkEvent.PLUGGED, heard.poll(10, TimeUnit.SECONDS));
                    assertTrue(again.cameras().size() >= 1);
                }
            }
            assertLibraryStopped();
            SimulatedCameras.reset();
        }
    }

    /** The child of {@link #theBridgeIsFoundBesideTheJarWithoutALibraryPath}. */
    static final class PrintVersion {
        public static void main(String[] args) {
            try (CameraSystem system = CameraSystem.start()) {
                System.out.println("version " + system.version());
            }
        }
    }

    /** Identifiers as a user types them. */
    static final class CameraInfoText {
        static String hex(long id) {
            return String.format("0x%016X", id);
        }
    }
}
