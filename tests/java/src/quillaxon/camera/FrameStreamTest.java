package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Streams: taking, the callback form, failed and cancelled frames, unplugging, closing. */
class FrameStreamTest {
    static final long MONO = 0x8000000000000042L;
    static final Duration WAIT = Duration.ofSeconds(20);

    CameraSystem system;
    Camera camera;

    @BeforeEach
    void open() {
        SimulatedCameras.reset();
        system = CameraSystem.start();
        camera = CameraSystemTest.openFast(system);
    }

    @AfterEach
    void close() {
        system.close();
        assertEquals(0, SimControl.lentRecords());
    }

    @Test
    void takeTimesOutWhenNoFrameCompletes() {
        SimControl.hold(MONO, true);
        try (FrameStream stream = camera.stream(2)) {
            CameraException e = assertThrows(CameraException.class, () -> stream.take(Duration.ofMillis(50)));
            assertEquals(Ku.tError.Timeout, e.error());
            assertTrue(e.getMessage().startsWith("taking a frame from KU2048M-0042: Timeout (error 9)"), e.getMessage());
        }
    }

    @Test
    void closeGivesBusyAfterTenSecondsWhenTheConsumerBlocks() throws InterruptedException {
        CountDownLatch inConsumer = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        FrameStream stream = camera.stream(2, frame -> {
            inConsumer.countDown();
            try {
                release.await(30, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        try {
            assertTrue(inConsumer.await(20, TimeUnit.SECONDS), "no frame reached the consumer");
            long start = System.nanoTime();
            CameraException e = assertThrows(CameraException.class, stream::close);
            double seconds = (System.nanoTime() - start) / 1e9;
            assertEquals(Ku.tError.Busy, e.error(), e.getMessage());
            assertTrue(seconds > 9.5 && seconds < 20, seconds + " s");
        } finally {
            release.countDown();
        }
    }

    /**
     * After a consumer that blocks, closing the camera and then the system
     * each end within the stream's deadline (the camera's close with Busy);
     * the camera, and then the library, close once the consumer returns.
     */
    @Test
    void cameraAndSystemCloseAreBoundedWhenTheConsumerBlocks() throws Exception {
        CountDownLatch inConsumer = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        camera.stream(2, frame -> {
            inConsumer.countDown();
            try {
                release.await(120, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        java.util.concurrent.ExecutorService closer = java.util.concurrent.Executors.newSingleThreadExecutor();
        try {
            assertTrue(inConsumer.await(20, TimeUnit.SECONDS), "no frame reached the consumer");
            SimControl.logEnable(true);
            java.util.concurrent.Future<CameraException> cameraClose = closer.submit(
                    () -> assertThrows(CameraException.class, camera::close));
            CameraException busy = cameraClose.get(60, TimeUnit.SECONDS); // a watchdog, not a timing
            assertEquals(Ku.tError.Busy, busy.error(), busy.getMessage());
            assertTrue(busy.getMessage().startsWith("closing the stream of KU2048M-0042: Busy"), busy.getMessage());
            closer.submit(system::close).get(60, TimeUnit.SECONDS);
            assertEquals(0, SimControl.logCount("KuCameraClose"));
            assertEquals(0, SimControl.logCount("KuUnInitialize"));
        } finally {
            release.countDown();
            closer.shutdownNow();
        }
        long deadline = System.nanoTime() + 60_000_000_000L;
        while (SimControl.logCount("KuUnInitialize") == 0) {
            assertTrue(System.nanoTime() < deadline, "the camera and the library were never closed");
            Thread.sleep(10);
        }
        assertEquals(1, SimControl.logCount("KuCameraClose"));
        SimControl.logEnable(false);
    }

    @Test
    void framesAreTheCamerasPatternInOrderWithoutGaps() {
        try (FrameStream stream = camera.stream(4)) {
            long[] previous = {-1};
            stream.frames().limit(40).forEach(frame -> {
                try (frame) {
                    if (previous[0] >= 0) {
                        assertEquals(previous[0] + 1, frame.frameCount());
                    }
                    previous[0] = frame.frameCount();
                    int[] rgb = SimControl.patternRgb(5, 3, frame.frameCount());
                    int luma = (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8;
                    assertEquals(luma, frame.pixels().get(3 * 64 + 5) & 0xFF);
                }
            });
            FrameStream.Stats stats = stream.stats();
            assertTrue(stats.completed() >= 40, stats.toString());
            assertEquals(0, stats.failed());
        }
    }

    /** One held frame completes with a failure status; what the caller sees depends on the stream. */
    @Test
    void failedFramesAreCountedAndHandedOutOnlyWhenAskedFor() {
        SimControl.hold(MONO, true);
        for (boolean handOut : new boolean[] {false, true}) {
            try (FrameStream stream = camera.stream(1, handOut, null)) {
                assertTrue(SimControl.completeHeld(MONO, Ku.tError.FrameIncomplete.ordinal()));
                if (handOut) {
                    try (Frame frame = stream.take(WAIT)) {
                        assertEquals(Ku.tError.FrameIncomplete, frame.status());
                        CameraException e = assertThrows(CameraException.class, frame::toImage);
                        assertEquals(Ku.tError.FrameIncomplete, e.error());
                    }
                } else {
                    // queued again at once: the camera holds the buffer again
                    assertEquals(1, SimControl.queuedFrames(MONO));
                    assertThrows(CameraException.class, () -> stream.take(Duration.ofMillis(20)));
                }
                assertEquals(1, stream.stats().failed(), "handed out: " + handOut);
                assertEquals(0, stream.stats().completed());
            }
        }
    }

    @Test
    void closingWhileTheCallerHoldsFramesHandsEveryBufferBack() {
        FrameStream stream = camera.stream(3);
        Frame first = stream.take(WAIT);
        Frame second = stream.take(WAIT);
        long count = second.frameCount();
        stream.close();
        assertEquals(0, SimControl.lentRecords());
        assertEquals(count, second.frameCount(), "a held frame stays readable");
        first.close();
        second.close();
        assertEquals(0, SimControl.lentRecords(), "closing a held frame after the stream queues nothing");
        assertThrows(IllegalStateException.class, first::width);
        assertThrows(IllegalStateException.class, () -> stream.take(WAIT));
        try (FrameStream again = camera.stream(2)) {
            again.take(WAIT).close(); // the camera streams again after a close
        }
    }

    /**
     * A camera that keeps its buffers past the stop (the clear and the end
     * fail) hands them back one by one while close waits: close returns
     * only once all three are back, and reports the failed step.
     */
    @Test
    void closeWaitsUntilEveryLentBufferIsBack() throws Exception {
        SimControl.hold(MONO, true);
        FrameStream stream = camera.stream(3);
        assertEquals(3, SimControl.queuedFrames(MONO));
        SimulatedCameras.failNext("KuCaptureQueueClear", Ku.tError.InternalFault);
        SimulatedCameras.failNext("KuCaptureEnd", Ku.tError.InternalFault);
        List<Object> ended = Collections.synchronizedList(new ArrayList<>());
        Thread closer = new Thread(() -> {
            try {
                stream.close();
                ended.add("returned");
            } catch (Throwable e) {
                ended.add(e);
            }
            ended.add(SimControl.lentRecords());
        });
        closer.start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (SimControl.logCount("KuCaptureEnd") == 0 || closer.getState() != Thread.State.TIMED_WAITING) {
            assertTrue(System.nanoTime() < deadline && closer.isAlive(), "close never began to wait: " + ended);
            Thread.sleep(1);
        }
        for (int k = 0; k < 3; k++) {
            Thread.sleep(50);
            assertTrue(SimControl.completeHeldOnThread(MONO, 0), "buffer " + k);
        }
        closer.join(30_000);
        assertFalse(closer.isAlive(), "close hung");
        assertTrue(ended.get(0) instanceof CameraException, ended.toString());
        CameraException e = (CameraException) ended.get(0);
        assertEquals(Ku.tError.InternalFault, e.error(), e.getMessage());
        assertTrue(e.getMessage().startsWith("clearing the queue on KU2048M-0042"), e.getMessage());
        assertEquals(0L, ended.get(1), "buffers still lent when close returned");
    }

    /** Closing races takers and consumers that hand frames back: nothing stays lent, nobody hangs. */
    @Test
    void closingWhileOtherThreadsTakeAndConsume() throws Exception {
        for (int round = 0; round < 60; round++) {
            boolean callback = round % 2 == 1;
            CountDownLatch consumed = new CountDownLatch(1 + round % 5);
            FrameStream stream = callback ? camera.stream(3, frame -> {
                consumed.countDown();
                frame.close(); // handed back early, inside the consumer
            }) : camera.stream(3);
            List<Throwable> endings = Collections.synchronizedList(new ArrayList<>());
            Thread taker = new Thread(() -> {
                try {
                    while (true) {
                        stream.take(WAIT).close();
                        consumed.countDown();
                    }
                } catch (Throwable e) {
                    endings.add(e);
                }
            });
            if (!callback) {
                taker.start();
            }
            assertTrue(consumed.await(60, TimeUnit.SECONDS), "no frames in round " + round);
            stream.close();
            if (!callback) {
                taker.join(60_000);
                assertFalse(taker.isAlive(), "a taker hung in round " + round);
                assertTrue(endings.get(0) instanceof IllegalStateException, endings.toString());
            }
            assertEquals(0, SimControl.lentRecords(), "round " + round);
        }
    }

    @Test
    void anUnpluggedCameraEndsTakeWithCameraGone() {
        try (FrameStream stream = camera.stream(3)) {
            stream.take(WAIT).close();
            SimulatedCameras.unplug(MONO);
            CameraException gone = null;
            for (int i = 0; i < 10 && gone == null; i++) {
                try {
                    stream.take(WAIT).close(); // frames completed before the unplug come first
                } catch (CameraException e) {
                    gone = e;
                }
            }
            assertTrue(gone != null, "take never ended");
            assertEquals(Ku.tError.CameraGone, gone.error());
            assertEquals(0, SimControl.lentRecords());
            assertThrows(CameraException.class, () -> stream.take(WAIT), "it stays ended");
        }
    }

    @Test
    void theCallbackFormRequeuesAndLogsAConsumerThatThrows() throws Exception {
        List<LogRecord> logged = Collections.synchronizedList(new ArrayList<>());
        Logger logger = Logger.getLogger("quillaxon.camera");
        Handler handler = new Handler() {
            @Override
            public void publish(LogRecord record) {
                logged.add(record);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        logger.addHandler(handler);
        logger.setUseParentHandlers(false);
        AtomicInteger calls = new AtomicInteger();
        List<Long> thrownAt = Collections.synchronizedList(new ArrayList<>());
        CountDownLatch twenty = new CountDownLatch(20);
        Thread caller = Thread.currentThread();
        AtomicInteger onCallersThread = new AtomicInteger();
        try (FrameStream stream = camera.stream(2, frame -> {
            calls.incrementAndGet();
            if (Thread.currentThread() == caller) {
                onCallersThread.incrementAndGet();
            }
            twenty.countDown();
            if (calls.get() % 3 == 0) {
                thrownAt.add(frame.frameCount());
                throw new IllegalStateException("consumer fault");
            }
        })) {
            assertTrue(twenty.await(60, TimeUnit.SECONDS), "the stream stopped after a consumer threw");
            assertThrows(IllegalStateException.class, () -> stream.take(WAIT));
        } finally {
            logger.removeHandler(handler);
            logger.setUseParentHandlers(true);
        }
        int seen = calls.get();
        assertEquals(thrownAt.size(), logged.size());
        LogRecord first = logged.get(0);
        assertTrue(first.getMessage().contains("frame " + thrownAt.get(0)), first.getMessage());
        assertEquals("consumer fault", first.getThrown().getMessage());
        assertEquals(seen, calls.get(), "no frame reaches the consumer after close");
        assertEquals(0, onCallersThread.get(), "the consumer runs on the library's threads");
    }

    @Test
    void framesCancelledAtCloseNeverReachTheConsumer() {
        SimControl.hold(MONO, true);
        AtomicInteger calls = new AtomicInteger();
        FrameStream stream = camera.stream(3, frame -> calls.incrementAndGet());
        assertEquals(3, SimControl.queuedFrames(MONO));
        stream.close();
        assertEquals(0, calls.get());
        assertEquals(0, SimControl.lentRecords());
        assertEquals(new FrameStream.Stats(0, 0, 0, 0).completed(), stream.stats().completed());
    }

    @Test
    void aBayer16FrameGivesTheSameImageTwice() {
        camera.close();
        camera = system.open("KU1240C-0101");
        camera.set("PixelFormat", "Bayer16");
        try (Frame frame = camera.snap(WAIT)) {
            byte[] before = new byte[frame.pixels().remaining()];
            frame.pixels().get(before);
            BufferedImage once = frame.toImage();
            BufferedImage twice = frame.toImage();
            assertArrayEquals(pixels(once), pixels(twice));
            byte[] after = new byte[before.length];
            frame.pixels().get(after);
            assertArrayEquals(before, after, "the frame's own samples are untouched");
            assertFalse(allZero(pixels(once)));
        }
    }

    /** BGR into the caller's buffer: the right bytes, and the buffers it refuses. */
    @Test
    void toBgrWritesTheImageAndRefusesUnfitBuffers() {
        try (Frame frame = camera.snap(WAIT)) {
            int size = frame.width() * frame.height() * 3;
            ByteBuffer bgr = ByteBuffer.allocateDirect(size);
            frame.toBgr(bgr);
            int x = 5, y = 3, mono = frame.pixels().get(y * frame.width() + x) & 0xFF;
            for (int c = 0; c < 3; c++) {
                assertEquals(mono, bgr.get((y * frame.width() + x) * 3 + c) & 0xFF);
            }
            Object[][] refused = {
                {ByteBuffer.allocate(size), Ku.tError.InvalidArgument},
                {ByteBuffer.allocateDirect(size).asReadOnlyBuffer(), Ku.tError.InvalidArgument},
                {ByteBuffer.allocateDirect(size - 1), Ku.tError.BufferTooSmall},
                {null, Ku.tError.InvalidArgument},
            };
            for (Object[] r : refused) {
                CameraException e = assertThrows(CameraException.class, () -> frame.toBgr((ByteBuffer) r[0]));
                assertEquals(r[1], e.error(), String.valueOf(r[0]));
            }
            assertTrue(frame.timestamp() != 0);
            assertThrows(UnsupportedOperationException.class, () -> frame.pixels().put(0, (byte) 1), "pixels are read-only");
        }
    }

    static byte[] pixels(BufferedImage image) {
        return ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
    }

    static boolean allZero(byte[] bytes) {
        for (byte b : bytes) {
            if (b != 0) {
                return false;
            }
        }
        return true;
    }

    /** Gaps in the frame counter, across the wraps of 16, 32 and 64-bit counters. */
    @Test
    void droppedFramesAreCounterGaps() {
        long[][] cases = {
            // previous, current, missing
            {5, 6, 0},
            {5, 9, 3},
            {0xFFFE, 0x0001, 2},          // 16-bit wrap
            {0xFFFFFFFEL, 0x0000, 1},     // 32-bit wrap
            {-2L, 1, 2},                  // 64-bit wrap
            {1_000_000_000_000L, 3, 0},   // a restart, not a wrap
            {7, 7, 0},
        };
        for (long[] c : cases) {
            assertEquals(c[2], FrameStream.gap(c[0], c[1]), "from " + c[0] + " to " + c[1]);
        }
    }
}
