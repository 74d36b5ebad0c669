package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Capture end to end: streaming, listeners, waits, shutdown and leaks. */
class CaptureTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final long MONO = 0x8000000000000042L;
    static final int W = 32, H = 16;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize();
        assertEquals(0, SimControl.lentRecords());
    }

    /** Initialize, open with control access, small Mono8 frames, capture and acquisition on. */
    static Ku.tCamera start(long uid, boolean hold) {
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Ku.tCamera camera = new Ku.tCamera();
        assertEquals(Ku.tError.Success, Ku.CameraOpen(uid, Ku.ACCESS_CONTROL, camera));
        assertTrue(SimControl.captureConfigure(uid, W, H, Ku.tImageFormat.Mono8.ordinal(), 0, 0));
        SimControl.hold(uid, hold);
        SimControl.freeRun(uid, true);
        SimControl.acquisition(uid, true);
        assertEquals(Ku.tError.Success, Ku.CaptureStart(camera));
        return camera;
    }

    static int luma(long x, long y, long frame) {
        int[] rgb = SimControl.patternRgb(x, y, frame);
        return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8;
    }

    /** Queues its frame again after each completion until `total` frames came back. */
    static final class Cycler implements Ku.FrameListener {
        final Object camera;
        final int total;
        final AtomicInteger done = new AtomicInteger();
        final AtomicInteger badFrames = new AtomicInteger();
        final CountDownLatch finished;
        final List<Ku.tError> lastRefusals = new ArrayList<>();

        Cycler(Object camera, int total, int frames) {
            this.camera = camera;
            this.total = total;
            this.finished = new CountDownLatch(frames);
        }

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            if (frame.Status == Ku.tError.Success) {
                ByteBuffer b = frame.ImageBuffer;
                int x = 7, y = 3;
                if (frame.Width != W || frame.ImageSize != W * H
                        || (b.get(y * W + x) & 0xFF) != luma(x, y, frame.FrameCount)) {
                    badFrames.incrementAndGet();
                }
            }
            if (done.incrementAndGet() < total) {
                Ku.tError e = Ku.CaptureQueueFrame(camera, frame, this);
                if (e == Ku.tError.Success) return;
                synchronized (lastRefusals) {
                    lastRefusals.add(e);
                }
            }
            finished.countDown();
        }
    }

    /**
     * Memory mapped read-only, and a read-only view of a writable buffer:
     * refused where the library or the conversion would write into them
     * (the mapping would crash the VM), accepted where they are only read.
     */
    @Test
    void readOnlyBuffersAreNeverWritten() throws Exception {
        Ku.tCamera camera = start(COLOUR, true);
        Path file = Files.createTempFile("ku-read-only", ".raw");
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.READ, StandardOpenOption.WRITE)) {
            channel.write(ByteBuffer.allocate(W * H * 3), 0);
            ByteBuffer mapped = channel.map(FileChannel.MapMode.READ_ONLY, 0, W * H * 3);
            ByteBuffer view = ByteBuffer.allocateDirect(W * H * 3).asReadOnlyBuffer();
            for (ByteBuffer readOnly : List.of(mapped, view)) {
                Ku.tFrame frame = new Ku.tFrame(readOnly);
                assertEquals(Ku.tError.InvalidArgument, Ku.CaptureQueueFrame(camera, frame, null));
                assertEquals(0, frame.CachedFrame);

                // A finished Mono8 frame converts into a writable buffer but never into a read-only one.
                Ku.tFrame finished = new Ku.tFrame(W * H);
                assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, finished, null));
                assertTrue(SimControl.completeHeld(COLOUR, 0));
                assertEquals(Ku.tError.InvalidArgument, Ku.FrameToBGRBuffer(finished, readOnly));
                assertEquals(Ku.tError.Success, Ku.FrameToBGRBuffer(frame, ByteBuffer.allocateDirect(W * H * 3)),
                        "a read-only source that is only read");
            }
            assertEquals(0, SimControl.logCount("KuUtilityColorInterpolate"));
        } finally {
            Files.deleteIfExists(file);
        }
        assertEquals(0, SimControl.lentRecords());
    }

    @Test
    void streamsWithAListenerThatQueuesAgain() throws Exception {
        for (long uid : new long[] {COLOUR, MONO}) {
            Ku.tCamera camera = start(uid, false);
            Cycler cycler = new Cycler(camera, 500, 4);
            List<Ku.tFrame> frames = new ArrayList<>();
            for (int k = 0; k < 4; k++) {
                Ku.tFrame frame = new Ku.tFrame(W * H);
                frames.add(frame);
                assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, frame, cycler));
            }
            assertTrue(cycler.finished.await(60, TimeUnit.SECONDS));
            assertEquals(0, cycler.badFrames.get());
            assertTrue(cycler.lastRefusals.isEmpty(), cycler.lastRefusals.toString());
            long last = frames.stream().mapToLong(f -> f.FrameCount).max().getAsLong();
            // Counters start close to a 16-bit (colour) and a 32-bit (mono) wrap.
            assertTrue(last > (uid == COLOUR ? 65535L : 0xFFFFFFFFL), Long.toHexString(last));
            for (Ku.tFrame f : frames) assertFalse(f.isQueued());
            assertEquals(Ku.tError.Success, Ku.CaptureEnd(camera));
            assertEquals(0, SimControl.lentRecords());
            Ku.UnInitialize();
            SimulatedCameras.reset();
        }
    }

    @Test
    void waitsForFramesDoneOnOtherThreads() throws Exception {
        Ku.tCamera camera = start(COLOUR, true);
        Ku.tFrame frame = new Ku.tFrame(W * H);
        assertEquals(Ku.tError.Success, Ku.CaptureWaitForFrameDone(camera, frame, 0)); // never queued

        AtomicInteger calls = new AtomicInteger();
        Ku.FrameListener listener = f -> {
            try {
                Thread.sleep(20); // the waiter must not wake before this returns
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            calls.incrementAndGet();
        };
        assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, frame, listener));
        assertEquals(Ku.tError.FrameQueued, Ku.CaptureQueueFrame(camera, frame, listener));
        assertEquals(Ku.tError.Timeout, Ku.CaptureWaitForFrameDone(camera, frame, 10));
        assertTrue(frame.isQueued());

        CompletableFuture<Boolean> completer = CompletableFuture.supplyAsync(() -> {
            while (SimControl.logCount("KuCaptureWaitForFrameDone") < 2) Thread.onSpinWait();
            return SimControl.completeHeldOnThread(COLOUR, 0);
        });
        assertEquals(Ku.tError.Success, Ku.CaptureWaitForFrameDone(camera, frame, Ku.WAIT_INFINITE));
        assertEquals(1, calls.get());
        assertFalse(frame.isQueued());
        assertEquals(Ku.tError.Success, frame.Status);
        assertTrue(completer.get(10, TimeUnit.SECONDS));
        assertEquals(Ku.tError.Success, Ku.CaptureWaitForFrameDone(camera, frame, Ku.WAIT_INFINITE));

        // A frame with no listener wakes its waiter too; the queue clear
        // completes it on this (attached) thread.
        assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, frame, null));
        CompletableFuture<Ku.tError> waiter =
                CompletableFuture.supplyAsync(() -> Ku.CaptureWaitForFrameDone(camera, frame, Ku.WAIT_INFINITE));
        while (SimControl.logCount("KuCaptureWaitForFrameDone") < 3) Thread.onSpinWait();
        assertEquals(Ku.tError.Success, Ku.CaptureQueueClear(camera));
        assertEquals(Ku.tError.Success, waiter.get(10, TimeUnit.SECONDS));
        assertEquals(Ku.tError.Cancelled, frame.Status);
    }

    @Test
    void unInitializeHandsBackQueuedAndStreamingFrames() throws Exception {
        Ku.tCamera camera = start(COLOUR, true);
        AtomicInteger calls = new AtomicInteger();
        Ku.FrameListener listener = f -> calls.incrementAndGet();
        Ku.tFrame[] frames = {new Ku.tFrame(W * H), new Ku.tFrame(W * H), new Ku.tFrame(W * H)};
        for (Ku.tFrame f : frames) assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, f, listener));
        CompletableFuture<Ku.tError> waiter =
                CompletableFuture.supplyAsync(() -> Ku.CaptureWaitForFrameDone(camera, frames[2], Ku.WAIT_INFINITE));
        while (SimControl.logCount("KuCaptureWaitForFrameDone") < 1) Thread.onSpinWait();
        Ku.UnInitialize();
        assertEquals(Ku.tError.Success, waiter.get(10, TimeUnit.SECONDS));
        assertEquals(0, calls.get());
        for (Ku.tFrame f : frames) assertFalse(f.isQueued());
        assertEquals(0, SimControl.lentRecords());

        // Streaming at full speed, then a stop in the middle of it.
        Ku.tCamera again = start(COLOUR, false);
        Cycler cycler = new Cycler(again, Integer.MAX_VALUE, frames.length);
        for (Ku.tFrame f : frames) assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(again, f, cycler));
        while (cycler.done.get() < 300) Thread.sleep(1);
        Ku.UnInitialize();
        for (Ku.tFrame f : frames) assertFalse(f.isQueued());
        assertEquals(0, SimControl.lentRecords());
        assertEquals(0, cycler.badFrames.get());

        // And everything starts again cleanly.
        Ku.tCamera third = start(COLOUR, true);
        for (Ku.tFrame f : frames) assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(third, f, listener));
        while (SimControl.completeHeld(COLOUR, 0)) {}
        assertEquals(3, calls.get());
    }

    /** What a test lets go of: weak references to a frame, its buffer and its listener. */
    static final class Dropped {
        final List<WeakReference<Object>> refs = new ArrayList<>();

        void add(Object... objects) {
            for (Object o : objects) refs.add(new WeakReference<>(o));
        }

        void assertCollected() throws InterruptedException {
            for (int k = 0; k < 50 && refs.stream().anyMatch(r -> r.get() != null); k++) {
                System.gc();
                Thread.sleep(10);
            }
            for (WeakReference<Object> r : refs) assertNull(r.get(), "still reachable");
        }
    }

    static final class Silent implements Ku.FrameListener {
        @Override
        public void onFrameEvent(Ku.tFrame frame) {}
    }

    static void queueAndComplete(Ku.tCamera camera, Dropped dropped, boolean refused) {
        Ku.tFrame frame = new Ku.tFrame(W * H);
        Ku.FrameListener listener = new Silent(); // a lambda without captures would be shared
        dropped.add(frame, frame.ImageBuffer, listener);
        if (refused) SimulatedCameras.failNext("KuCaptureQueueFrame", Ku.tError.Busy);
        Ku.tError e = Ku.CaptureQueueFrame(camera, frame, listener);
        assertEquals(refused ? Ku.tError.Busy : Ku.tError.Success, e);
        if (!refused) assertTrue(SimControl.completeHeldOnThread(COLOUR, 0));
        assertFalse(frame.isQueued());
    }

    static void queueOnly(Ku.tCamera camera, Dropped dropped) {
        Ku.tFrame frame = new Ku.tFrame(W * H);
        Ku.FrameListener listener = new Silent(); // a lambda without captures would be shared
        dropped.add(frame, frame.ImageBuffer, listener);
        assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, frame, listener));
        assertNotEquals(0, frame.CachedFrame);
    }

    @Test
    void nothingLeaksAfterCompletionRefusalOrShutdown() throws Exception {
        Ku.tCamera camera = start(COLOUR, true);
        Dropped dropped = new Dropped();
        for (int k = 0; k < 5; k++) {
            queueAndComplete(camera, dropped, false);
            queueAndComplete(camera, dropped, true);
        }
        for (int k = 0; k < 5; k++) queueOnly(camera, dropped);
        assertEquals(5, SimControl.lentRecords());
        Ku.UnInitialize();
        assertEquals(0, SimControl.lentRecords());
        dropped.assertCollected();
    }

    /**
     * The VM exits while a stop waits for the stop gate (a listener inside a
     * class-lock section waits for the class lock, which the exiting thread
     * holds): nothing that runs at exit waits for the gate's waiters.
     */
    @Test
    void theVmExitsWhileAStopWaitsForTheGate() throws Exception {
        String java = ProcessHandle.current().info().command().orElse("java");
        Path log = Files.createTempFile("ku-exit-during-stop", ".log");
        Process child = new ProcessBuilder(java, "-Xcheck:jni", "-cp", System.getProperty("java.class.path"),
                "-Djava.library.path=" + System.getProperty("java.library.path"), ExitDuringAStop.class.getName())
                .redirectErrorStream(true).redirectOutput(log.toFile()).start();
        boolean ended = child.waitFor(30, TimeUnit.SECONDS);
        if (!ended) child.destroyForcibly().waitFor(10, TimeUnit.SECONDS);
        String output = Files.readString(log, StandardCharsets.UTF_8);
        Files.delete(log);
        assertTrue(ended, "the child's exit hung: " + output);
        assertEquals(0, child.exitValue(), output);
        assertTrue(output.contains("exiting while a stop waits"), output);
    }

    /** The child of {@link #theVmExitsWhileAStopWaitsForTheGate}. */
    static final class ExitDuringAStop {
        public static void main(String[] args) throws Exception {
            Ku.tCamera camera = start(COLOUR, true);
            CountDownLatch inListener = new CountDownLatch(1);
            Thread[] listenerThread = new Thread[1];
            Ku.LinkListener idle = (event, uid) -> {};
            Ku.FrameListener register = frame -> {
                listenerThread[0] = Thread.currentThread();
                inListener.countDown();
                Ku.LinkListenerRegister(idle); // past the gate, waiting for the class lock
            };
            synchronized (Ku.class) { // the bridge's class lock, held until the exit
                assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, new Ku.tFrame(W * H), register));
                daemon(() -> SimControl.completeHeldOnThread(COLOUR, 0));
                assertTrue(inListener.await(10, TimeUnit.SECONDS));
                for (int k = 0; k < 10_000 && listenerThread[0].getState() != Thread.State.BLOCKED; k++) {
                    Thread.sleep(1);
                }
                daemon(Ku::UnInitialize); // waits for the gate: the listener is inside
                Thread.sleep(200);
                System.out.println("exiting while a stop waits");
                System.out.flush();
                System.exit(0);
            }
        }

        static void daemon(Runnable work) {
            Thread thread = new Thread(work);
            thread.setDaemon(true);
            thread.start();
        }
    }
}
