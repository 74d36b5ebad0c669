package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.util.List;
import java.util.Map;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/**
 * Stops of the library from two frame listeners (one per streaming camera,
 * so two notification threads) and from a Java thread, in a loop with
 * restarts, while the listeners also pass through class-lock entry points:
 * no interleaving may leave them waiting on each other. A thread holding
 * the peer class's monitor now and then keeps the listeners inside their
 * class-lock sections longer, so the stops meet them there. A watchdog fails
 * the test with a thread dump when the loop makes no progress for 20 s.
 * The class runs in a VM of its own: a hang here leaves nothing for others.
 */
class StopGateTest {
    static final long[] CAMERAS = {StressTest.COLOUR, StressTest.MONO};
    static final int W = 32, H = 16, FRAMES = 4;
    static final long SECONDS = Long.getLong("ku.stopgate.seconds", 6L);
    static final long STALL_LIMIT_MS = 20_000;

    final AtomicLong cycles = new AtomicLong(), listenerStops = new AtomicLong(), sections = new AtomicLong();
    final AtomicLong beat = new AtomicLong(System.nanoTime());
    volatile boolean stopping;
    /** Set once the loop hung: nothing more runs in this VM. */
    static volatile boolean wedged;

    /** A camera's frame listener: a class-lock section, now and then a stop, then its frame again. */
    final class Stopper implements Ku.FrameListener {
        final Ku.tCamera camera;
        final Ku.LinkListener idle = (event, uid) -> {};

        Stopper(Ku.tCamera camera) {
            this.camera = camera;
        }

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            if (stopping) return;
            ThreadLocalRandom r = ThreadLocalRandom.current();
            if (Ku.LinkListenerRegister(idle) == Ku.tError.Success) Ku.LinkListenerUnRegister(idle);
            sections.incrementAndGet();
            if (r.nextInt(3) == 0) {
                Ku.UnInitialize(); // returns at once while another stop is under way
                listenerStops.incrementAndGet();
            }
            Ku.CaptureQueueFrame(camera, frame, this);
        }
    }

    @BeforeEach
    void reset() {
        assumeFalse(wedged, "an earlier test left this VM with hung threads");
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        if (!wedged) {
            Ku.UnInitialize();
            SimulatedCameras.reset();
        }
    }

    @Test
    void stopsFromTwoListenersAndAJavaThreadNeverWaitOnEachOther() throws Exception {
        SimControl.logEnable(false);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS);
        AtomicReference<Throwable> crashed = new AtomicReference<>();
        Thread cycler = new Thread(() -> {
            while (!stopping && System.nanoTime() < deadline) {
                cycle();
                cycles.incrementAndGet();
                beat.set(System.nanoTime());
            }
        }, "stop-cycler");
        Thread holder = new Thread(() -> {
            while (!stopping) {
                synchronized (Ku.class) { // the bridge's class lock
                    StressTest.pause(1);
                }
                StressTest.pause(ThreadLocalRandom.current().nextInt(3));
            }
        }, "class-lock-holder");
        for (Thread t : List.of(cycler, holder)) {
            t.setDaemon(true);
            t.setUncaughtExceptionHandler((th, ex) -> crashed.compareAndSet(null, ex));
            t.start();
        }
        while (cycler.isAlive() && crashed.get() == null) {
            cycler.join(20);
            if (System.nanoTime() - beat.get() > TimeUnit.MILLISECONDS.toNanos(STALL_LIMIT_MS)) {
                failWithThreadDump("the stop loop made no progress for " + STALL_LIMIT_MS + " ms after "
                        + cycles.get() + " cycles");
            }
        }
        stopping = true;
        holder.join(10_000);
        if (crashed.get() != null) throw new AssertionError("a thread failed", crashed.get());
        System.out.printf("stop gate: %d cycles, %d stops from listeners, %d class-lock sections in listeners%n",
                cycles.get(), listenerStops.get(), sections.get());
        assertTrue(cycles.get() > 0 && listenerStops.get() > 0, "no stop from a listener");

        // The library still starts and stops, and nothing stays lent.
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Ku.UnInitialize();
        assertEquals(0, SimControl.lentRecords(), "records still lent after the last stop");
    }

    /** One start, both cameras streaming into listeners that stop, and a stop of this thread's own. */
    private void cycle() {
        ThreadLocalRandom r = ThreadLocalRandom.current();
        Ku.Initialize();
        for (long uid : CAMERAS) {
            Ku.tCamera camera = new Ku.tCamera();
            if (Ku.CameraOpen(uid, Ku.ACCESS_CONTROL, camera) != Ku.tError.Success) continue;
            SimControl.captureConfigure(uid, W, H, Ku.tImageFormat.Mono8.ordinal(), 0, 0);
            SimControl.freeRun(uid, true);
            SimControl.acquisition(uid, true);
            Ku.CaptureStart(camera);
            Stopper listener = new Stopper(camera);
            for (int k = 0; k < FRAMES; k++) Ku.CaptureQueueFrame(camera, new Ku.tFrame(W * H), listener);
        }
        StressTest.pause(r.nextInt(3));
        Ku.UnInitialize();
    }

    /** Prints every thread's stack and fails; the VM is left as it is (wedged). */
    private void failWithThreadDump(String what) {
        wedged = true;
        StringBuilder dump = new StringBuilder(what + "\n");
        for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
            dump.append(e.getKey().getName()).append(" (").append(e.getKey().getState()).append(")\n");
            for (StackTraceElement el : e.getValue()) dump.append("    at ").append(el).append('\n');
        }
        System.out.println(dump);
        fail(what);
    }
}
