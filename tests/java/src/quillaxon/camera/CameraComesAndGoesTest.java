package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Streams whose camera goes away: they end visibly, or reconnect when it comes back. */
class CameraComesAndGoesTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final long MONO = 0x8000000000000042L;
    static final long FAR = 0x00001A2B00000707L;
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

    /**
     * A camera unplugged while frames lie queued with it, in the callback and the take form: the end is
     * awaited, its cause named, and the frames the camera held count as failed. The unplug waits for its
     * moment (frames streamed, then held queued on the camera), so a loaded machine cannot move it.
     */
    @Test
    void aStreamWhoseCameraGoesAwayEndsVisibly() throws Exception {
        for (boolean callback : new boolean[] {true, false}) {
            try (CameraSystem system = CameraSystem.start();
                 Camera camera = system.open(CameraSystemTest.CameraInfoText.hex(COLOUR))) {
                AtomicLong consumed = new AtomicLong();
                try (FrameStream stream = callback ? camera.stream(4, frame -> consumed.incrementAndGet())
                        : camera.stream(4)) {
                    assertFalse(stream.awaitEnd(Duration.ofMillis(100)), "it runs");
                    assertTrue(stream.endCause().isEmpty());
                    long until = System.nanoTime() + WAIT.toNanos();
                    while (consumed.get() < 3) {
                        assertTrue(System.nanoTime() < until, "no frames: " + stream.stats());
                        if (callback) {
                            Thread.sleep(5);
                        } else {
                            stream.take(WAIT).close();
                            consumed.incrementAndGet();
                        }
                    }
                    // The camera takes no more frames; the ones handed back since stay queued with it.
                    SimControl.hold(COLOUR, true);
                    while (SimControl.queuedFrames(COLOUR) < 1) {
                        assertTrue(System.nanoTime() < until, "no frame queued: " + stream.stats());
                        Thread.sleep(5);
                    }
                    SimulatedCameras.unplug(COLOUR);
                    if (!callback) {
                        // frames taken and closed until the stream sees the camera gone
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
                    assertTrue(stats.completed() >= 3, stats.toString());
                    assertTrue(stats.failed() >= 1, "the frames the camera held count as failed: " + stats);
                }
                // The camera object stays gone, even after the plug, and says what to use instead.
                SimulatedCameras.plug(COLOUR);
                for (org.junit.jupiter.api.function.Executable call : List.<org.junit.jupiter.api.function.Executable>of(
                        () -> camera.getInt("Width"), () -> camera.set("Gain", 2f), () -> camera.run("TriggerSoftware"))) {
                    CameraException dead = assertThrows(CameraException.class, call);
                    assertEquals(Ku.tError.CameraGone, dead.error());
                    assertTrue(dead.getMessage().endsWith("CameraGone (error 21), this Camera stays gone, even once the "
                            + "camera is back (after a reconnection, use stream.camera())"), dead.getMessage());
                }
            }
            SimulatedCameras.reset();
        }
    }

    /** A scenario, the camera it moves, the form of the stream, and what the stream must have seen. */
    record Case(String scenario, long camera, boolean callback, int reconnects, long failed, long dropped) {}

    /**
     * Through each scenario's gaps the stream goes on: the camera is opened
     * again, the rate the program set is written again, each gap is an event
     * pair with its time away and an estimate of the frames lost, and the
     * failed and dropped frames of a poor link are counted without a reconnection.
     */
    @Test
    void aReconnectingStreamGoesOnThroughEachGap() throws Exception {
        Case[] cases = {
            new Case("unplug-while-streaming.json", COLOUR, false, 1, 1, 0),
            new Case("repeated-unplug.json", COLOUR, true, 3, 3, 0),
            new Case("flaky-link.json", FAR, true, 0, 3, 8),
        };
        for (Case c : cases) {
            SimulatedCameras.load(scenario(c.scenario()));
            BlockingQueue<ReconnectEvent> events = new LinkedBlockingQueue<>();
            AtomicLong consumed = new AtomicLong();
            try (CameraSystem system = CameraSystem.start();
                 Camera camera = system.open(CameraSystemTest.CameraInfoText.hex(c.camera()))) {
                camera.set("FrameRate", 40f);
                int ratesWritten = SimControl.logCount("KuAttrFloat32Set");
                long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
                List<ReconnectEvent> seen = new ArrayList<>();
                ReconnectingStream closed;
                try (ReconnectingStream stream = c.callback()
                        ? camera.reconnectingStream(4, frame -> consumed.incrementAndGet(), events::add)
                        : camera.reconnectingStream(4, events::add)) {
                    // Streams until every gap is over and 60 frames came after the last one (the poor link's
                    // faults all lie within its first 50 frames).
                    long after = -1;
                    while (after < 0 || stream.stats().completed() < after + 60) {
                        assertTrue(System.nanoTime() < deadline, c + ": " + seen + " " + stream.stats());
                        if (c.callback()) {
                            Thread.sleep(10);
                        } else {
                            try (Frame frame = stream.take(WAIT)) {
                                consumed.incrementAndGet();
                                assertEquals(Ku.tError.Success, frame.status());
                            }
                        }
                        events.drainTo(seen);
                        if (after < 0 && seen.stream().filter(e -> e.kind() == ReconnectEvent.Kind.RECONNECTED)
                                .count() == c.reconnects()) {
                            after = stream.stats().completed();
                        }
                    }
                    ReconnectingStream.Stats stats = stream.stats();
                    assertEquals(c.reconnects(), stats.reconnects(), c + " " + stats);
                    assertTrue(stats.failed() >= c.failed(), c + " " + stats);
                    assertEquals(c.dropped(), stats.dropped(), c + " " + stats);
                    assertEquals(2 * c.reconnects(), seen.size(), c + " " + seen);
                    long lost = 0;
                    Duration away = Duration.ZERO;
                    for (int i = 0; i < seen.size(); i++) {
                        ReconnectEvent e = seen.get(i);
                        assertEquals(i % 2 == 0 ? ReconnectEvent.Kind.WENT_AWAY : ReconnectEvent.Kind.RECONNECTED,
                                e.kind(), c + " " + seen);
                        if (e.kind() == ReconnectEvent.Kind.RECONNECTED) {
                            double seconds = e.timeAway().toNanos() / 1e9;
                            double expected = c.scenario().startsWith("unplug") ? 1.5 : 0.3;
                            // Timed from when the stream noticed the camera go, which a loaded machine
                            // delays (a sanitizer build under a full test run: 0.11 s of a 0.3 s gap).
                            assertTrue(seconds > 0 && seconds < expected + 1.0, e.message());
                            assertEquals(seconds * 40, e.framesLost(), 2, e.message());
                            assertTrue(e.problem() == null, e.message());
                            assertTrue(e.message().matches("KU1240C-0101 is back after \\d+\\.\\d\\d s, about \\d+ frames lost"),
                                    e.message());
                            lost += e.framesLost();
                            away = away.plus(e.timeAway());
                        }
                    }
                    assertEquals(lost, stats.framesLost());
                    assertEquals(away, stats.timeAway());
                    assertEquals(ratesWritten + c.reconnects(), SimControl.logCount("KuAttrFloat32Set"),
                            "the rate is written again at each reconnection: " + c);
                    if (c.reconnects() > 0) {
                        assertTrue(stream.camera() != camera, "a camera opened again");
                        assertEquals(40f, stream.camera().getFloat("FrameRate"));
                    }
                    closed = stream;
                }
                if (c.callback()) { // every frame counted is handed to the consumer (the last few may still be in it)
                    long counted = closed.stats().completed();
                    assertTrue(consumed.get() <= counted && consumed.get() >= counted - 4, consumed + " " + closed.stats());
                }
            }
            assertEquals(0, SimControl.lentRecords(), c.toString());
            SimulatedCameras.reset();
        }
    }

    /** 100 gaps in a row, quickly: no buffer, thread, camera or listener is left over from any of them. */
    @Test
    void hundredReconnectionsLeaveNothingBehind() throws Exception {
        var threads = ManagementFactory.getThreadMXBean();
        try (CameraSystem system = CameraSystem.start(); Camera camera = CameraSystemTest.openFast(system)) {
            SimControl.freeRun(MONO, false); // at the frame rate: the call log keeps every open and close
            long listeners = SimControl.bridgeListenerCount();
            BlockingQueue<ReconnectEvent> events = new LinkedBlockingQueue<>();
            AtomicLong consumed = new AtomicLong();
            int threadsBefore = threads.getThreadCount();
            long poolAfterFirst = -1;
            try (ReconnectingStream stream = camera.reconnectingStream(3, frame -> consumed.incrementAndGet(),
                    events::add)) {
                for (int round = 0; round < 100; round++) {
                    SimulatedCameras.unplug(MONO);
                    assertEquals(ReconnectEvent.Kind.WENT_AWAY, next(events, round).kind());
                    SimulatedCameras.plug(MONO);
                    ReconnectEvent back = next(events, round);
                    assertEquals(ReconnectEvent.Kind.RECONNECTED, back.kind(), back.message());
                    if (round == 0) {
                        SimControl.flushLinkEvents();
                        poolAfterFirst = SimControl.bridgePoolSize();
                    }
                }
                long before = consumed.get();
                long until = System.nanoTime() + WAIT.toNanos();
                while (consumed.get() < before + 10) {
                    assertTrue(System.nanoTime() < until, "frames after the last reconnection");
                    Thread.sleep(5);
                }
                assertEquals(100, stream.stats().reconnects());
                assertEquals(99, SimControl.logCount("KuCameraClose"),
                        "every camera opened again but the one open now was closed when it went away");
                assertEquals(listeners + 1, SimControl.bridgeListenerCount(), "one listener for every gap");
                assertTrue(threads.getThreadCount() <= threadsBefore + 2,
                        threads.getThreadCount() + " threads, " + threadsBefore + " before");
            }
            SimControl.flushLinkEvents();
            assertEquals(0, SimControl.lentRecords());
            assertEquals(listeners, SimControl.bridgeListenerCount());
            assertEquals(100, SimControl.logCount("KuCameraClose"), "the stream closes the camera it opened last");
            assertTrue(SimControl.bridgePoolSize() <= poolAfterFirst + 3,
                    SimControl.bridgePoolSize() + " records in the pool, " + poolAfterFirst + " after the first gap");
        }
    }

    private static ReconnectEvent next(BlockingQueue<ReconnectEvent> events, int round) throws InterruptedException {
        ReconnectEvent e = events.poll(20, TimeUnit.SECONDS);
        assertTrue(e != null, "no event in round " + round);
        return e;
    }

    /** A program that holds every frame and never closes one: the camera comes back and frames flow again. */
    @Test
    void framesNeverClosedDoNotHoldTheReconnectionUp() throws Exception {
        try (CameraSystem system = CameraSystem.start(); Camera camera = CameraSystemTest.openFast(system)) {
            BlockingQueue<ReconnectEvent> events = new LinkedBlockingQueue<>();
            try (ReconnectingStream stream = camera.reconnectingStream(3, events::add)) {
                List<Frame> held = new ArrayList<>();
                for (int i = 0; i < 3; i++) {
                    held.add(stream.take(WAIT));
                }
                long last = held.get(2).frameCount();
                SimulatedCameras.unplug(MONO);
                assertEquals(ReconnectEvent.Kind.WENT_AWAY, next(events, 0).kind());
                assertTrue(stream.away());
                CameraException away = assertThrows(CameraException.class, () -> stream.take(Duration.ofMillis(50)));
                assertEquals(Ku.tError.Timeout, away.error());
                ReconnectingStream.Stats open = stream.stats(); // the gap still open counts
                assertTrue(open.timeAway().toMillis() >= 50 && open.reconnects() == 0, open.toString());
                SimulatedCameras.plug(MONO);
                Frame again = stream.take(WAIT);
                assertEquals(Ku.tError.Success, again.status());
                assertEquals(last, held.get(2).frameCount(), "a held frame stays readable");
                assertEquals(1, stream.stats().reconnects());
                again.close();
                held.forEach(Frame::close); // after the reconnection: hands nothing back
            }
        }
    }

    /** A system closed under a stream that waits for its camera: the stream ends, with the reason, and closes quietly. */
    @Test
    void aSystemClosedWhileTheCameraIsAwayEndsTheStream() throws Exception {
        CameraSystem system = CameraSystem.start();
        Camera camera = CameraSystemTest.openFast(system);
        BlockingQueue<ReconnectEvent> events = new LinkedBlockingQueue<>();
        ReconnectingStream stream = camera.reconnectingStream(2, events::add);
        SimulatedCameras.unplug(MONO);
        assertEquals(ReconnectEvent.Kind.WENT_AWAY, next(events, 0).kind());
        system.close();
        long until = System.nanoTime() + WAIT.toNanos();
        while (stream.endCause().isEmpty()) {
            assertTrue(System.nanoTime() < until, "the stream never ended");
            Thread.sleep(10);
        }
        assertEquals(Ku.tError.Cancelled, stream.endCause().get().error());
        assertEquals(Ku.tError.Cancelled, assertThrows(CameraException.class, () -> stream.take(WAIT)).error());
        stream.close();
    }
}
