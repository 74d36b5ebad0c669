package quillaxon.sim;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.FrameStream;

/** A user's test with simulated cameras: scenarios, unplugging, failed and lost frames, through raw Ku. */
class SimulatedCamerasTest {
    static final long COLOUR = 0x00001A2B00000101L; // frame counter starts at 65530
    static final long FLAKY = 0x00001A2B00000707L;
    static final Path SCENARIOS = Path.of(System.getProperty("ku.scenarios"));

    @AfterEach
    void stop() {
        Ku.UnInitialize();
        SimulatedCameras.reset();
    }

    /**
     * Frames of one camera: three buffers circulate, each queued again by the
     * listener, until `wanted` frames came back or the camera went away.
     */
    static final class Stream implements Ku.FrameListener {
        final Ku.tCamera camera = new Ku.tCamera();
        final List<Ku.tError> statuses = new ArrayList<>();
        final List<Long> counters = new ArrayList<>();
        final CountDownLatch started = new CountDownLatch(3);
        final CountDownLatch finished = new CountDownLatch(1);
        final int wanted;

        Stream(long uid, int wanted, boolean freeRun) {
            this.wanted = wanted;
            assertEquals(Ku.tError.Success, Ku.CameraOpen(uid, Ku.ACCESS_CONTROL, camera));
            assertEquals(Ku.tError.Success, Ku.AttrUint32Set(camera, "FreeRun", freeRun ? 1 : 0));
            Ku.tUint32Value payload = new Ku.tUint32Value();
            assertEquals(Ku.tError.Success, Ku.AttrUint32Get(camera, "PayloadSize", payload));
            assertEquals(Ku.tError.Success, Ku.CaptureStart(camera));
            for (int k = 0; k < 3; k++) {
                assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, new Ku.tFrame((int) payload.Value), this));
            }
            assertEquals(Ku.tError.Success, Ku.CommandRun(camera, "AcquisitionStart"));
        }

        @Override
        public synchronized void onFrameEvent(Ku.tFrame frame) {
            if (finished.getCount() == 0) {
                return; // the frames still in circulation
            }
            statuses.add(frame.Status);
            counters.add(frame.FrameCount);
            started.countDown();
            if (statuses.size() == wanted || frame.Status == Ku.tError.CameraGone) {
                finished.countDown();
            } else if (frame.Status != Ku.tError.Cancelled) {
                Ku.CaptureQueueFrame(camera, frame, this);
            }
        }

        void await() throws InterruptedException {
            assertTrue(finished.await(60, TimeUnit.SECONDS), "the frames did not come back");
        }

        long stat(String name) {
            Ku.tUint32Value value = new Ku.tUint32Value();
            assertEquals(Ku.tError.Success, Ku.AttrUint32Get(camera, name, value));
            return value.Value;
        }

        void end() {
            Ku.CaptureEnd(camera);
            Ku.CameraClose(camera);
        }
    }

    /** Link events as "Event:uid", with a latch per expected count. */
    static final class Links implements Ku.LinkListener {
        final List<String> heard = Collections.synchronizedList(new ArrayList<>());
        final CountDownLatch two = new CountDownLatch(2);

        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long uid) {
            heard.add(event + ":" + Long.toHexString(uid));
            two.countDown();
        }
    }

    @Test
    void aProgramStreamingFromACameraThatTheScenarioUnplugsSeesCameraGone() throws Exception {
        SimulatedCameras.load(SCENARIOS.resolve("unplug-while-streaming.json"));
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Links links = new Links();
        assertEquals(Ku.tError.Success, Ku.LinkListenerRegister(links));
        try {
            Stream stream = new Stream(COLOUR, Integer.MAX_VALUE, false);
            stream.await(); // until the timeline unplugs the camera, 1.5 s after the start
            synchronized (stream) {
                assertEquals(Ku.tError.CameraGone, stream.statuses.get(stream.statuses.size() - 1));
                assertEquals(List.of(Ku.tError.Success), stream.statuses.subList(0, stream.statuses.size() - 1)
                        .stream().distinct().toList());
            }
            assertEquals(Ku.tError.CameraGone, Ku.CaptureQueueFrame(stream.camera, new Ku.tFrame(16), null));
            assertTrue(links.two.await(60, TimeUnit.SECONDS), "plugged in again at 3 s");
            assertEquals(List.of("Unplugged:1a2b00000101", "Plugged:1a2b00000101"), links.heard);
            stream.end();
            Stream again = new Stream(COLOUR, 2, true); // a new handle works
            again.await();
            again.end();
        } finally {
            Ku.LinkListenerUnRegister(links);
        }
    }

    @Test
    void aProgramOnThePublicApiSeesCameraGoneWhenItsCameraIsUnplugged() {
        try (CameraSystem system = CameraSystem.start(); Camera camera = system.open("0x00001A2B00000101")) {
            camera.set("FreeRun", true);
            try (FrameStream stream = camera.stream(3)) {
                for (int k = 0; k < 3; k++) {
                    stream.take(Duration.ofMinutes(1)).close();
                }
                SimulatedCameras.unplug(COLOUR);
                CameraException gone = assertThrows(CameraException.class, () -> {
                    while (true) {
                        stream.take(Duration.ofMinutes(1)).close(); // frames completed before the unplug
                    }
                });
                assertEquals(Ku.tError.CameraGone, gone.error());
            }
        }
    }

    @Test
    void theFramesOfAFlakyLinkAreCountedAsFailedAndDropped() throws Exception {
        SimulatedCameras.load(SCENARIOS.resolve("flaky-link.json"));
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Stream stream = new Stream(FLAKY, 45, true);
        stream.await();
        synchronized (stream) {
            for (int k = 0; k < 45; k++) {
                Ku.tError expected = k == 10 || k == 11 ? Ku.tError.FrameIncomplete
                        : k == 30 ? Ku.tError.InternalFault : Ku.tError.Success;
                assertEquals(expected, stream.statuses.get(k), "frame " + k);
                long gap = k == 0 ? 1 : stream.counters.get(k) - stream.counters.get(k - 1);
                assertEquals(k == 20 ? 4 : k == 40 ? 6 : 1, gap, "frame counter before frame " + k);
            }
        }
        assertEquals(3, stream.stat("StatFramesFailed"));
        assertEquals(8, stream.stat("StatFramesDropped"));
        stream.end();
    }

    @Test
    void faultsSetFromTheTest() throws Exception {
        assertTrue(SimulatedCameras.isSimulated());
        assertEquals(Ku.tError.Success, Ku.Initialize());
        SimulatedCameras.failNext("KuCameraOpen", Ku.tError.Busy);
        assertEquals(Ku.tError.Busy, Ku.CameraOpen(COLOUR, Ku.ACCESS_CONTROL, new Ku.tCamera()));
        SimulatedCameras.failFrames(COLOUR, 2, Ku.tError.Timeout);
        SimulatedCameras.dropFrames(COLOUR, 3);
        Stream stream = new Stream(COLOUR, 4, true);
        stream.await();
        synchronized (stream) {
            assertEquals(List.of(Ku.tError.Timeout, Ku.tError.Timeout, Ku.tError.Success, Ku.tError.Success),
                         stream.statuses);
            assertEquals(List.of(65533L, 65534L, 65535L, 65536L), stream.counters);
        }
        stream.end();
        SimulatedCameras.add(0x77L, "KU-77", "Added", true);
        assertEquals(5, Ku.CameraCount());
    }

    @Test
    void addedNamesAreUtf8CutWhereACharacterBegins() {
        assertEquals(Ku.tError.Success, Ku.Initialize());
        String[][] cases = {
            {"a".repeat(50) + "\u00e9", "a".repeat(50)},          // the cut falls inside a 2-byte character
            {"a".repeat(48) + "\ud83d\ude00", "a".repeat(48)},   // and inside a 4-byte one
            {"\ud83d\ude00 \u00e9", "\ud83d\ude00 \u00e9"},            // whole, in standard UTF-8
        };
        long uid = 0x90;
        for (String[] c : cases) {
            SimulatedCameras.add(++uid, "S" + uid, c[0], true);
            Ku.tCameraInfo info = new Ku.tCameraInfo();
            assertEquals(Ku.tError.Success, Ku.CameraInfo(uid, info));
            assertEquals(c[1], info.DisplayName, c[0]);
        }
        assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.add(0x99L, "S", "a\0b", true));
    }

    @Test
    void refusalsSayWhy(@TempDir Path dir) throws IOException {
        Path bad = Files.writeString(dir.resolve("bad.json"),
                "{\"cameras\": [{\"id\": 7, \"serial\": \"S\", \"formats\": [\"Mono8\"], \"format\": \"Yuv422\"}]}");
        IllegalArgumentException malformed = assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.load(bad));
        assertEquals("scenario " + bad + ": $.cameras[0].format: Yuv422 is not among the camera's \"formats\"",
                     malformed.getMessage());
        Path missing = dir.resolve("missing.json");
        assertEquals("scenario " + missing + ": cannot be read: no such file",
                     assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.load(missing)).getMessage());
        assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.failNext("KuNothing", Ku.tError.Busy));
        assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.unplug(0x99L));
        assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.failFrames(COLOUR, 1, Ku.tError.Success));

        assertEquals(Ku.tError.Success, Ku.Initialize());
        assertEquals(4, Ku.CameraCount()); // the refused files left the cameras as they were
        assertThrows(IllegalStateException.class, () -> SimulatedCameras.load(SCENARIOS.resolve("default.json")));
    }
}
