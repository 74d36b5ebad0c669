package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/**
 * What a reconnecting stream does between a camera going away and coming
 * back: the values it writes again, the figures it gives, the events it tells.
 */
class ReconnectionTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final int PLUGGED = 1; // the library's code of a Plugged event

    CameraSystem system;
    Camera camera;
    final BlockingQueue<ReconnectEvent> events = new LinkedBlockingQueue<>();

    @BeforeEach
    void open() {
        SimulatedCameras.reset();
        system = CameraSystem.start();
        camera = system.open("0x00001A2B00000101");
    }

    @AfterEach
    void close() {
        system.close();
        assertEquals(0, SimControl.lentRecords());
        SimulatedCameras.reset();
    }

    ReconnectEvent next(ReconnectEvent.Kind kind) throws InterruptedException {
        ReconnectEvent e = events.poll(30, TimeUnit.SECONDS);
        assertTrue(e != null, "no " + kind + " event");
        assertEquals(kind, e.kind(), e.message());
        return e;
    }

    /** Unplugs and plugs the camera, and returns the RECONNECTED event. */
    ReconnectEvent gap() throws InterruptedException {
        SimulatedCameras.unplug(COLOUR);
        next(ReconnectEvent.Kind.WENT_AWAY);
        SimulatedCameras.plug(COLOUR);
        return next(ReconnectEvent.Kind.RECONNECTED);
    }

    /**
     * A camera that comes back with other values (a region that leaves no
     * room for the full width) is given the program's in the order of their
     * last writes: the region back to 0 before the width back to 640.
     */
    @Test
    void valuesWrittenTwiceComeBackInTheOrderOfTheirLastWrites() throws Exception {
        camera.set("Width", 320L);
        camera.set("RegionX", 320L);
        camera.set("RegionX", 0L);
        camera.set("Width", 640L);
        try (ReconnectingStream stream = camera.reconnectingStream(2, events::add)) {
            SimControl.powerUpOnNextOpen(COLOUR, 10f, 320, 320);
            ReconnectEvent back = gap();
            assertEquals(10f, stream.camera().getFloat("FrameRate"), "the camera came back with other values");
            assertNull(back.problem(), back.message());
            assertEquals(640, stream.camera().getInt("Width"));
            assertEquals(0, stream.camera().getInt("RegionX"));
        }
    }

    /**
     * The frames lost in a gap are estimated at the rate the camera had
     * during the connection before it: the rate the program wrote, written
     * again at the reconnection, not the one the camera came back with.
     */
    @Test
    void framesLostAreEstimatedAtTheRateWrittenAgain() throws Exception {
        camera.set("FrameRate", 40f);
        try (ReconnectingStream stream = camera.reconnectingStream(2, events::add)) {
            SimControl.powerUpOnNextOpen(COLOUR, 10f, 640, 0);
            gap();
            assertEquals(40f, stream.camera().getFloat("FrameRate"));
            SimulatedCameras.unplug(COLOUR);
            next(ReconnectEvent.Kind.WENT_AWAY);
            Thread.sleep(300); // away long enough for 10 and 40 frames a second to differ
            SimulatedCameras.plug(COLOUR);
            ReconnectEvent back = next(ReconnectEvent.Kind.RECONNECTED);
            double seconds = back.timeAway().toNanos() / 1e9;
            assertTrue(seconds >= 0.3, back.message());
            assertEquals(Math.round(seconds * 40f), back.framesLost(), back.message());
        }
    }

    /**
     * The time away counts from the Unplugged event, also when the stream's
     * thread notices late (here it is busy in the program's listener), and a
     * camera whose frames the program holds gives no other sign of going.
     */
    @Test
    void timeAwayCountsFromTheUnpluggedEvent() throws Exception {
        CountDownLatch release = new CountDownLatch(1);
        List<Frame> held = new ArrayList<>();
        boolean[] first = {true};
        try (ReconnectingStream stream = camera.reconnectingStream(2, e -> {
            events.add(e);
            if (e.kind() == ReconnectEvent.Kind.RECONNECTED && first[0]) {
                first[0] = false;
                try {
                    release.await(60, TimeUnit.SECONDS); // the stream's thread is busy here
                } catch (InterruptedException interrupted) {
                    Thread.currentThread().interrupt();
                }
            }
        })) {
            gap();
            for (int i = 0; i < 2; i++) { // every buffer of the new connection: the camera holds none
                held.add(stream.take(Duration.ofSeconds(20)));
            }
            SimulatedCameras.unplug(COLOUR);
            SimControl.flushLinkEvents();
            long unpluggedBy = System.nanoTime();
            Thread.sleep(300);
            long pluggedAt = System.nanoTime();
            SimulatedCameras.plug(COLOUR);
            SimControl.flushLinkEvents();
            release.countDown();
            next(ReconnectEvent.Kind.WENT_AWAY);
            ReconnectEvent back = next(ReconnectEvent.Kind.RECONNECTED);
            assertTrue(back.timeAway().toNanos() >= pluggedAt - unpluggedBy, back.message() + ": away "
                    + back.timeAway() + ", unplugged for " + Duration.ofNanos(pluggedAt - unpluggedBy));
        } finally {
            release.countDown();
            held.forEach(Frame::close);
        }
    }

    /**
     * A Plugged event for a camera that is not there (an old one) makes the
     * stream try, and the camera's absence is no failed reopening: the
     * program is told only that it went away and that it came back.
     */
    @Test
    void aCameraSimplyAbsentIsNoFailedReopening() throws Exception {
        try (ReconnectingStream stream = camera.reconnectingStream(2, events::add)) {
            SimulatedCameras.unplug(COLOUR);
            next(ReconnectEvent.Kind.WENT_AWAY);
            int opens = SimControl.logCount("KuCameraOpen");
            SimControl.raiseLinkEvent(PLUGGED, COLOUR);
            SimControl.flushLinkEvents();
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
            while (SimControl.logCount("KuCameraOpen") < opens + 2) { // the attempt the event caused, and one more
                assertTrue(System.nanoTime() < deadline, "the stream never tried to open the camera again");
                Thread.sleep(5);
            }
            assertTrue(stream.away());
            SimulatedCameras.plug(COLOUR);
            ReconnectEvent back = events.poll(30, TimeUnit.SECONDS);
            assertTrue(back != null, "the camera never came back");
            assertEquals(ReconnectEvent.Kind.RECONNECTED, back.kind(), back.message());
        }
    }
}
