package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Link events on the real launcher: delivered on the simulator's thread. */
class LinkEventsTest {
    static final long MONO = 0x8000000000000042L;
    static final long COLOUR = 0x00001A2B00000101L;

    /** Every listener call, in order, as "name:event:uid". */
    final List<String> heard = Collections.synchronizedList(new ArrayList<>());
    final List<Ku.LinkListener> registered = new ArrayList<>();

    Ku.LinkListener recorder(String name) {
        return (event, uid) -> heard.add(name + ":" + event + ":" + Long.toHexString(uid) + ":"
                + (Thread.currentThread().getName().equals("main") ? "main" : "other"));
    }

    void register(Ku.LinkListener l) {
        assertEquals(Ku.tError.Success, Ku.LinkListenerRegister(l));
        registered.add(l);
    }

    @BeforeEach
    void start() {
        SimulatedCameras.reset();
        assertEquals(Ku.tError.Success, Ku.Initialize());
    }

    @AfterEach
    void stop() {
        for (Ku.LinkListener l : registered) Ku.LinkListenerUnRegister(l);
        Ku.UnInitialize();
    }

    @Test
    void unplugAndPlugReachEveryListenerInOrderOnAnotherThread() {
        register(recorder("a"));
        register(recorder("b"));
        SimulatedCameras.unplug(MONO);
        SimulatedCameras.plug(MONO);
        SimControl.flushLinkEvents();
        assertEquals(List.of("a:Unplugged:8000000000000042:other", "b:Unplugged:8000000000000042:other",
                             "a:Plugged:8000000000000042:other", "b:Plugged:8000000000000042:other"),
                     heard);
    }

    @Test
    void listenerThatUnregistersItselfAndOneThatThrows() {
        Ku.LinkListener[] self = new Ku.LinkListener[1];
        self[0] = (event, uid) -> {
            heard.add("self");
            assertEquals(Ku.tError.Success, Ku.LinkListenerUnRegister(self[0]));
        };
        register(self[0]);
        register((event, uid) -> {
            heard.add("thrower");
            throw new IllegalStateException("listener failure");
        });
        register(recorder("last"));
        SimControl.raiseLinkEvent(1, COLOUR);
        SimControl.raiseLinkEvent(2, COLOUR);
        SimControl.flushLinkEvents();
        assertEquals(List.of("self", "thrower", "last:Plugged:1a2b00000101:other",
                             "thrower", "last:Unplugged:1a2b00000101:other"),
                     heard);
    }

    // Registrations and removals on another thread while events are delivered:
    // the steady listener hears every event once, and nothing breaks.
    @Test
    void registrationsRacingDelivery() throws Exception {
        int[] steady = new int[1];
        register((event, uid) -> { synchronized (steady) { steady[0]++; } });
        Thread churn = new Thread(() -> {
            for (int k = 0; k < 2000; ++k) {
                Ku.LinkListener l = (event, uid) -> {};
                assertEquals(Ku.tError.Success, Ku.LinkListenerRegister(l));
                assertEquals(Ku.tError.Success, Ku.LinkListenerUnRegister(l));
            }
        });
        churn.start();
        for (int k = 0; k < 300; ++k) SimControl.raiseLinkEvent(1 + k % 2, k);
        churn.join();
        SimControl.flushLinkEvents();
        synchronized (steady) { assertEquals(300, steady[0]); }
    }

    @Test
    void unpluggedCameraLeavesTheList() {
        Ku.tCameraInfo[] list = new Ku.tCameraInfo[4];
        assertEquals(3, Ku.CameraList(list, list.length));
        SimulatedCameras.unplug(COLOUR);
        assertEquals(2, Ku.CameraList(list, list.length));
        assertNotEquals(COLOUR, list[0].UniqueId);
    }
}
