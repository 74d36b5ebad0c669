package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.function.BooleanSupplier;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/**
 * How a program waiting for the end of a stream learns of it: a close, or
 * a camera that no longer takes the buffers back.
 */
class StreamEndsTest {
    static final Duration WAIT = Duration.ofSeconds(20);
    /** Far longer than any deadline of this test: a wait that ends did so because it was woken. */
    static final Duration FOREVER = Duration.ofHours(1);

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
        SimulatedCameras.reset();
    }

    /** Runs awaitEnd(FOREVER) on a thread of its own, and returns once that thread waits. */
    static CompletableFuture<Boolean> awaitingEnd(FrameStream stream) {
        CompletableFuture<Boolean> result = new CompletableFuture<>();
        Thread waiter = new Thread(() -> {
            try {
                result.complete(stream.awaitEnd(FOREVER));
            } catch (RuntimeException e) {
                result.completeExceptionally(e);
            }
        }, "awaiting the end");
        waiter.setDaemon(true); // a wait that is never woken must not keep the VM
        waiter.start();
        until(() -> waiter.getState() == Thread.State.TIMED_WAITING || result.isDone(), "the waiter never waited");
        return result;
    }

    static void until(BooleanSupplier condition, String what) {
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) {
                fail(what);
            }
            try {
                Thread.sleep(1);
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }
    }

    static boolean woken(CompletableFuture<Boolean> waiting, String what) throws Exception {
        try {
            return waiting.get(60, TimeUnit.SECONDS);
        } catch (TimeoutException e) {
            throw new AssertionError(what + ": awaitEnd still waits a minute later", e);
        }
    }

    /** In either form, a stream closed under a waiter wakes it, and a closed stream is at its end at once. */
    @Test
    void awaitEndReturnsForAStreamThatIsClosed() throws Exception {
        for (boolean callback : new boolean[] {false, true}) {
            FrameStream stream = callback ? camera.stream(3, frame -> { }) : camera.stream(3);
            CompletableFuture<Boolean> waiting = awaitingEnd(stream);
            assertTrue(!waiting.isDone(), "a running stream has not ended");
            stream.close();
            assertTrue(woken(waiting, "closed under the waiter, callback " + callback));
            assertTrue(woken(awaitingEnd(stream), "already closed, callback " + callback));
            assertTrue(stream.endCause().isEmpty(), "a close is no end of its own");
        }
    }

    /**
     * A frame handed back that the library refuses to queue again ends the
     * stream: the waiter is woken, the cause names the library's code, and
     * take gives it; a reconnecting stream ends for good with that cause.
     */
    @Test
    void aRefusedRequeueingWakesTheWaiterAndNamesTheCause() throws Exception {
        try (FrameStream stream = camera.stream(1)) {
            Frame frame = stream.take(WAIT); // the only buffer: the camera holds none now
            CompletableFuture<Boolean> waiting = awaitingEnd(stream);
            SimulatedCameras.failNext("KuCaptureQueueFrame", Ku.tError.OutOfMemory);
            frame.close();
            assertTrue(woken(waiting, "after a refused queueing"));
            CameraException cause = stream.endCause().orElseThrow(() -> new AssertionError("no cause given"));
            assertEquals(Ku.tError.OutOfMemory, cause.error());
            assertTrue(cause.getMessage().contains("frames can no longer be queued"), cause.getMessage());
            CameraException taken = assertThrows(CameraException.class, () -> stream.take(WAIT));
            assertEquals(Ku.tError.OutOfMemory, taken.error());
        }
        try (ReconnectingStream stream = camera.reconnectingStream(1, null)) {
            Frame frame = stream.take(WAIT);
            SimulatedCameras.failNext("KuCaptureQueueFrame", Ku.tError.OutOfMemory);
            frame.close();
            until(() -> stream.endCause().isPresent(), "the reconnecting stream never ended");
            assertEquals(Ku.tError.OutOfMemory, stream.endCause().get().error());
            CameraException taken = assertThrows(CameraException.class, () -> stream.take(WAIT));
            assertEquals(Ku.tError.OutOfMemory, taken.error());
            assertEquals(0, stream.stats().reconnects(), "no camera went away");
        }
    }
}
