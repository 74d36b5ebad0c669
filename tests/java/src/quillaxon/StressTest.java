package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicLongArray;
import java.util.concurrent.atomic.AtomicReference;
import java.util.concurrent.atomic.AtomicReferenceArray;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/**
 * Load: four cameras streaming at full speed, eight threads queueing,
 * waiting (also with another camera's handle) and clearing, frame listeners
 * that queue again, throw, register link listeners and stop the library,
 * link listeners coming and going (also from inside their own calls) while
 * cameras are unplugged and plugged, read-only buffers offered to the
 * capture and the conversion, and stops and starts of the library in the
 * middle of it (listeners racing each Java stop with class-lock calls and
 * stops of their own). Any result code is acceptable; what is checked is that
 * nothing crashes, sticks, leaks, or comes back twice or not at all. A
 * watchdog fails the test with a thread dump when a load thread makes no
 * progress for half a minute.
 *
 * <p>The load lasts {@code ku.stress.seconds} seconds (5 by default; the
 * soak sets minutes).
 */
class StressTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final long MONO = 0x8000000000000042L;
    static final long YUV = 0x00001A2B00000303L;
    static final long EXTRA = 0x0000515700000505L;
    /** Unreachable cameras plugged and unplugged only for their link events. */
    static final long[] LINK_ONLY = {0x0000515700000601L, 0x0000515700000602L};

    static final int W = 64, H = 32;
    static final int SLOTS = 48; // per camera: more records in use at once than the pool keeps
    static final int WORKERS = 8;
    static final int LINK_THREADS = 2;
    static final long JOIN_LIMIT_MS = 60_000;
    /** A load thread that shows no progress for this long is taken as hung. */
    static final long STALL_LIMIT_MS = 30_000;

    static final long SECONDS = Long.getLong("ku.stress.seconds", 5L);

    /** Thrown on purpose by listeners; the bridge must swallow it. */
    static final class Deliberate extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Deliberate() {
            super("deliberate listener failure", null, false, false);
        }
    }

    /** A camera under load: its identifier, image shape and current camera object. */
    static final class Cam {
        final long uid;
        final Ku.tImageFormat format;
        final int frameBytes;
        final AtomicReferenceArray<Slot> slots = new AtomicReferenceArray<>(SLOTS);
        /** The open camera object, replaced after a stop, an unplug or a close; null while none. */
        volatile Ku.tCamera camera;
        final Object reopenLock = new Object();

        Cam(long uid, Ku.tImageFormat format, int bytesPerPixelTimes2) {
            this.uid = uid;
            this.format = format;
            this.frameBytes = W * H * bytesPerPixelTimes2 / 2;
        }
    }

    enum Kind { NORMAL, SHORT, HEAP, READ_ONLY }

    /**
     * What happened to one tFrame, guarded by the frame's monitor (the
     * bridge holds it while it queues, completes and reclaims the frame).
     * Holds no reference to the frame, so it outlives a dropped one.
     */
    static final class Ledger {
        long queued;            // successful CaptureQueueFrame calls
        long completed;         // listener calls
        long reclaimed;         // queueings handed back idle by a stop, without a listener call
        boolean outstanding;    // the last queueing has not come back through its listener
        long stopsDoneAtQueue;  // stops completed when the last queueing began
        final Kind kind;

        Ledger(Kind kind) {
            this.kind = kind;
        }
    }

    static final class Slot {
        final Cam cam;
        final Ku.tFrame frame;
        final Ledger ledger;
        final FrameCounter listener;
        volatile boolean dropped;

        Slot(Run run, Cam cam, Kind kind) {
            this.cam = cam;
            ByteBuffer buffer = switch (kind) {
                case NORMAL -> ByteBuffer.allocateDirect(cam.frameBytes);
                case SHORT -> ByteBuffer.allocateDirect(cam.frameBytes - 1);
                case HEAP -> ByteBuffer.allocate(cam.frameBytes);
                case READ_ONLY -> ByteBuffer.allocateDirect(cam.frameBytes).asReadOnlyBuffer();
            };
            this.frame = new Ku.tFrame(buffer);
            this.ledger = new Ledger(kind);
            this.listener = new FrameCounter(run, this);
        }
    }

    /** A frame listener of one slot: books the completion, checks it, often queues again, sometimes throws. */
    static final class FrameCounter implements Ku.FrameListener {
        final Run run;
        final Slot slot;

        FrameCounter(Run run, Slot slot) {
            this.run = run;
            this.slot = slot;
        }

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            Ledger l = slot.ledger;
            synchronized (frame) { // held already by the completion; taken for visibility
                if (frame != slot.frame) run.problem("listener called with another slot's frame");
                if (!l.outstanding) run.problem("completion without a queueing (twice?) on " + l.kind);
                if (frame.CachedFrame != 0) run.problem("listener sees its frame still queued");
                l.outstanding = false;
                l.completed++;
            }
            run.completions.incrementAndGet();
            run.check(slot, frame);
            ThreadLocalRandom r = ThreadLocalRandom.current();
            int rare = r.nextInt(20000);
            if (rare == 0 && !run.stopping) {
                run.stopFromListener(); // the stop waits for other threads' notifications
            } else if (run.javaStopComing && rare < 4000 && !run.stopping) {
                run.raceJavaStop();
            } else if (rare < 40 && !run.stopping && run.listenerRegistrations.incrementAndGet() < 200) {
                run.registerLink(run.newLinkListener()); // perhaps while a stop runs
            }
            if (!run.stopping && !slot.dropped && r.nextInt(100) < 80) {
                Ku.tCamera camera = slot.cam.camera;
                if (camera != null) run.queue(slot, camera);
            }
            if (r.nextInt(100) < 4) {
                run.listenerThrows.incrementAndGet();
                throw new Deliberate();
            }
        }
    }

    /** A link listener that counts, sometimes leaves or brings a new one from inside its call, or throws. */
    static final class LinkCounter implements Ku.LinkListener {
        final Run run;
        final AtomicInteger registrations = new AtomicInteger();

        LinkCounter(Run run) {
            this.run = run;
        }

        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long uniqueId) {
            run.linkEvents.incrementAndGet();
            if (event == null || !run.knownIds.contains(uniqueId))
                run.problem("link event " + event + " for " + Long.toHexString(uniqueId));
            ThreadLocalRandom r = ThreadLocalRandom.current();
            int pick = r.nextInt(100);
            if (pick < 3) {
                Ku.LinkListenerUnRegister(this);
            } else if (pick < 5 && !run.stopping) {
                run.registerLink(run.newLinkListener());
            } else if (pick < 7) {
                throw new Deliberate();
            }
        }
    }

    /** Everything one load run shares; dropped as a whole before the collection check. */
    static final class Run {
        final Cam[] cams = {
            new Cam(COLOUR, Ku.tImageFormat.Mono8, 2),
            new Cam(MONO, Ku.tImageFormat.Mono16, 4),
            new Cam(YUV, Ku.tImageFormat.Yuv422, 4),
            new Cam(EXTRA, Ku.tImageFormat.Mono8, 2),
        };
        final java.util.Set<Long> knownIds = java.util.Set.of(COLOUR, MONO, YUV, EXTRA, LINK_ONLY[0], LINK_ONLY[1]);
        volatile boolean stopping;
        final AtomicLong stopsStarted = new AtomicLong(), stopsDone = new AtomicLong();

        final AtomicLong queueings = new AtomicLong(), completions = new AtomicLong(), reclaimed = new AtomicLong();
        final AtomicLong streamed = new AtomicLong(), listenerThrows = new AtomicLong();
        final AtomicLongArray queueResults = new AtomicLongArray(Ku.tError.values().length);
        final AtomicLongArray completionStatus = new AtomicLongArray(Ku.tError.values().length);
        final AtomicLong waits = new AtomicLong(), waitTimeouts = new AtomicLong(), clears = new AtomicLong();
        final AtomicLong captureRestarts = new AtomicLong(), reopens = new AtomicLong(), drops = new AtomicLong();
        final AtomicLong linkEvents = new AtomicLong(), linkRegistrations = new AtomicLong();
        final AtomicLong unplugs = new AtomicLong(), cycles = new AtomicLong(), linkLeft = new AtomicLong();
        final AtomicLong listenerStops = new AtomicLong(), listenerRegistrations = new AtomicLong();
        final AtomicLong listenerRaces = new AtomicLong();
        final AtomicLong foreignWaits = new AtomicLong(), readOnlyConversions = new AtomicLong();
        /** Last sign of progress of each load thread (System.nanoTime()). */
        final java.util.concurrent.ConcurrentHashMap<Thread, Long> beats = new java.util.concurrent.ConcurrentHashMap<>();

        void beat() {
            beats.put(Thread.currentThread(), System.nanoTime());
        }

        /** A stop and start from inside a frame listener; a stop under way elsewhere turns both away. */
        void stopFromListener() {
            stopsStarted.incrementAndGet();
            Ku.UnInitialize();
            stopsDone.incrementAndGet();
            Ku.Initialize(); // NotStarted when another stop holds the gate: the cycler starts again
            listenerStops.incrementAndGet();
        }

        /** Set by the cycler just before its stop: listeners then race it with stops of their own. */
        volatile boolean javaStopComing;
        final LinkCounter neverRegistered = new LinkCounter(this);

        /**
         * A class-lock section (the removal of a listener that is not in the
         * list), then a stop, while the cycler's stop is on its way: a stop
         * of one listener must never wait for another listener's section
         * while the Java stop waits for the listener.
         */
        void raceJavaStop() {
            Ku.LinkListenerUnRegister(neverRegistered);
            stopFromListener();
            listenerRaces.incrementAndGet();
        }

        final Queue<Ledger> retired = new ConcurrentLinkedQueue<>();
        final Queue<WeakReference<Object>> weak = new ConcurrentLinkedQueue<>();
        final Queue<LinkCounter> linkLive = new ConcurrentLinkedQueue<>();
        final Queue<WeakReference<LinkCounter>> linkAll = new ConcurrentLinkedQueue<>();
        final AtomicLong problemCount = new AtomicLong();
        final Queue<String> problems = new ConcurrentLinkedQueue<>();

        void problem(String what) {
            if (problemCount.incrementAndGet() <= 20) problems.add(what + " [" + Thread.currentThread().getName() + "]");
        }

        Slot newSlot(Cam cam, int index) {
            Kind kind = index == 0 ? Kind.HEAP : index == 1 ? Kind.SHORT : index == 2 ? Kind.READ_ONLY : Kind.NORMAL;
            Slot s = new Slot(this, cam, kind);
            weak.add(new WeakReference<>(s.frame));
            weak.add(new WeakReference<>(s.frame.ImageBuffer));
            weak.add(new WeakReference<>(s.listener));
            return s;
        }

        /** Queues the slot's frame and books the result; the frame's monitor makes the booking one step with the call. */
        Ku.tError queue(Slot s, Ku.tCamera camera) {
            Ku.tFrame f = s.frame;
            Ledger l = s.ledger;
            Ku.tError e;
            synchronized (f) {
                long stopsDoneBefore = stopsDone.get();
                e = Ku.CaptureQueueFrame(camera, f, s.listener);
                if (e == Ku.tError.Success) {
                    if (l.kind == Kind.HEAP || l.kind == Kind.READ_ONLY) problem("a " + l.kind + " buffer was queued");
                    if (l.outstanding) {
                        // Idle again without its listener: only a stop that ended
                        // after that queueing began may have handed it back.
                        if (stopsStarted.get() <= l.stopsDoneAtQueue)
                            problem("frame came back without a listener call or a stop");
                        l.reclaimed++;
                        reclaimed.incrementAndGet();
                    }
                    l.outstanding = true;
                    l.queued++;
                    l.stopsDoneAtQueue = stopsDoneBefore;
                    queueings.incrementAndGet();
                }
            }
            queueResults.incrementAndGet(e.ordinal());
            return e;
        }

        void check(Slot s, Ku.tFrame f) {
            Ku.tError status = f.Status;
            if (status == null) {
                problem("completed frame without a status");
                return;
            }
            completionStatus.incrementAndGet(status.ordinal());
            if (status != Ku.tError.Success) return;
            streamed.incrementAndGet();
            Cam cam = s.cam;
            if (s.ledger.kind != Kind.NORMAL) problem("a short buffer completed with success");
            if (f.ImageSize != cam.frameBytes || f.Width != W || f.Height != H || f.Format != cam.format)
                problem("frame description " + f.ImageSize + " " + f.Width + "x" + f.Height + " " + f.Format);
            else if (cam.format == Ku.tImageFormat.Mono8) {
                int y = (int) Long.remainderUnsigned(f.FrameCount, H);
                for (int x = 0; x < W; x++) {
                    int got = f.ImageBuffer.get(y * W + x) & 0xFF;
                    if (got != luma(x, y, f.FrameCount)) {
                        problem("pixel (" + x + "," + y + ") of frame " + f.FrameCount + " is " + got);
                        break;
                    }
                }
            }
        }

        LinkCounter newLinkListener() {
            LinkCounter l = new LinkCounter(this);
            linkAll.add(new WeakReference<>(l));
            return l;
        }

        void registerLink(LinkCounter l) {
            if (Ku.LinkListenerRegister(l) == Ku.tError.Success) {
                l.registrations.incrementAndGet();
                linkRegistrations.incrementAndGet();
            }
        }

        /**
         * Brings the camera back after a failure that says its camera object
         * is no good (stale handle, library stopped, camera gone, capture
         * ended). Never called from a listener: it closes cameras, which
         * completes frames on this thread under their frame locks.
         */
        void recover(Cam cam, Ku.tCamera seen, Ku.tError e) {
            boolean failed = false;
            synchronized (cam.reopenLock) {
                if (cam.camera != seen) return; // done meanwhile
                if (seen != null && e == Ku.tError.NotCapturing) {
                    SimControl.acquisition(cam.uid, true);
                    Ku.CaptureStart(seen);
                    captureRestarts.incrementAndGet();
                    return;
                }
                if (seen != null) Ku.CameraClose(seen); // stale or gone: any code will do
                Ku.tCamera fresh = new Ku.tCamera();
                if (Ku.CameraOpen(cam.uid, Ku.ACCESS_CONTROL, fresh) == Ku.tError.Success) {
                    SimControl.acquisition(cam.uid, true);
                    Ku.CaptureStart(fresh);
                    cam.camera = fresh;
                    reopens.incrementAndGet();
                } else {
                    cam.camera = null;
                    failed = true;
                }
            }
            if (failed) pause(1);
        }

        static boolean needsRecovery(Ku.tError e) {
            return e == Ku.tError.BadHandle || e == Ku.tError.NotStarted || e == Ku.tError.CameraGone
                    || e == Ku.tError.NotCapturing;
        }

        void worker() {
            ThreadLocalRandom r = ThreadLocalRandom.current();
            ByteBuffer readOnlyBgr = ByteBuffer.allocateDirect(W * H * 3).asReadOnlyBuffer();
            while (!stopping) {
                beat();
                Cam cam = cams[r.nextInt(cams.length)];
                Ku.tCamera camera = cam.camera;
                if (camera == null) {
                    recover(cam, null, Ku.tError.NotStarted);
                    continue;
                }
                int index = r.nextInt(SLOTS);
                Slot s = cam.slots.get(index);
                int pick = r.nextInt(1000);
                Ku.tError e;
                if (pick < 550) {
                    e = queue(s, camera);
                } else if (pick < 850) {
                    e = await(s, camera, r.nextInt(12));
                } else if (pick < 900) {
                    e = Ku.CaptureQueueClear(camera);
                    clears.incrementAndGet();
                } else if (pick < 905) {
                    e = Ku.CaptureEnd(camera); // its frames come back cancelled, on this thread
                    if (e == Ku.tError.Success) e = Ku.tError.NotCapturing;
                } else if (pick < 925) {
                    if (drops.get() < 400L * SECONDS) {
                        Slot fresh = newSlot(cam, index);
                        if (cam.slots.compareAndSet(index, s, fresh)) {
                            s.dropped = true;
                            retired.add(s.ledger);
                            drops.incrementAndGet();
                        }
                    }
                    e = Ku.tError.Success;
                } else if (pick < 940) {
                    Ku.CaptureQuery(camera);
                    e = Ku.tError.Success;
                } else if (pick < 945) {
                    // Another camera's handle: refused while the frame is queued, never a wait for ever.
                    Ku.tCamera other = cams[(java.util.Arrays.asList(cams).indexOf(cam) + 1) % cams.length].camera;
                    if (other != null) Ku.CaptureWaitForFrameDone(other, s.frame, r.nextBoolean() ? 5 : 0xFFFFFFFFL);
                    foreignWaits.incrementAndGet();
                    e = Ku.tError.Success;
                } else if (pick < 950) {
                    e = Ku.FrameToBGRBuffer(s.frame, readOnlyBgr);
                    if (s.ledger.kind != Kind.HEAP && e == Ku.tError.Success)
                        problem("a conversion wrote into a read-only buffer");
                    readOnlyConversions.incrementAndGet();
                    e = Ku.tError.Success;
                } else {
                    pause(1);
                    e = Ku.tError.Success;
                }
                if (needsRecovery(e)) recover(cam, camera, e);
            }
        }

        Ku.tError await(Slot s, Ku.tCamera camera, long timeout) {
            Ku.tFrame f = s.frame;
            Ledger l = s.ledger;
            boolean outstanding;
            long target, stopsDoneAtQueue;
            synchronized (f) {
                outstanding = l.outstanding;
                target = l.queued;
                stopsDoneAtQueue = l.stopsDoneAtQueue;
            }
            Ku.tError e = Ku.CaptureWaitForFrameDone(camera, f, timeout);
            waits.incrementAndGet();
            if (e == Ku.tError.Timeout) waitTimeouts.incrementAndGet();
            if (e == Ku.tError.Success && outstanding) {
                synchronized (f) {
                    // Queueing number `target` has come back: through its
                    // listener, or idle at a stop that ended after it began.
                    boolean back = l.completed + l.reclaimed >= target;
                    if (!back && stopsStarted.get() <= stopsDoneAtQueue)
                        problem("wait returned before its frame came back");
                }
            }
            return e;
        }

        void linkChurn() {
            ThreadLocalRandom r = ThreadLocalRandom.current();
            while (!stopping) {
                beat();
                int pick = r.nextInt(100);
                if (pick < 40) {
                    LinkCounter l = newLinkListener();
                    registerLink(l);
                    if (linkLive.size() < 64) linkLive.add(l);
                } else if (pick < 80) {
                    LinkCounter l = linkLive.poll();
                    if (l != null) {
                        Ku.LinkListenerUnRegister(l);
                        if (r.nextBoolean()) linkLive.add(l); // may come back later
                    }
                } else if (pick < 90) {
                    LinkCounter l = linkLive.peek();
                    if (l != null) registerLink(l); // a second entry for the same listener
                } else if (linkLeft.get() < 256) {
                    // Let go of it, registered or not (bounded: every entry
                    // left in the list hears every event until the end).
                    if (linkLive.poll() != null) linkLeft.incrementAndGet();
                }
                pause(r.nextInt(3));
            }
        }

        void plugger() {
            ThreadLocalRandom r = ThreadLocalRandom.current();
            long nextStreamingUnplug = System.nanoTime() + ms(150);
            while (!stopping) {
                beat();
                long uid = LINK_ONLY[r.nextInt(LINK_ONLY.length)];
                if (SimControl.unplug(uid) == 0) {
                    unplugs.incrementAndGet();
                    pause(r.nextInt(4));
                    SimControl.plug(uid);
                }
                if (System.nanoTime() > nextStreamingUnplug) {
                    Cam cam = cams[r.nextInt(cams.length)];
                    if (SimControl.unplug(cam.uid) == 0) {
                        unplugs.incrementAndGet();
                        pause(2 + r.nextInt(15));
                        SimControl.plug(cam.uid);
                    }
                    nextStreamingUnplug = System.nanoTime() + ms(100 + r.nextInt(300));
                }
                pause(2 + r.nextInt(8));
            }
        }

        void cycler(long deadline) {
            ThreadLocalRandom r = ThreadLocalRandom.current();
            while (!stopping) {
                beat();
                pause(150 + r.nextInt(250));
                beat();
                if (stopping || System.nanoTime() > deadline) break;
                javaStopComing = true;
                pause(r.nextInt(3));
                stopsStarted.incrementAndGet();
                Ku.UnInitialize();
                stopsDone.incrementAndGet();
                javaStopComing = false;
                pause(r.nextInt(6));
                Ku.tError e = Ku.Initialize();
                if (e != Ku.tError.Success) problem("Initialize gave " + e);
                cycles.incrementAndGet();
            }
        }
    }

    static long ms(long millis) {
        return TimeUnit.MILLISECONDS.toNanos(millis);
    }

    static void pause(long millis) {
        try {
            if (millis > 0) Thread.sleep(millis);
            else Thread.yield();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Mono8 value of the simulator's test pattern at sensor pixel (x, y) of a frame. */
    static int luma(int x, int y, long frame) {
        int r = x & 255, g = y & 255, b = ((x + y) >> 1) & 255;
        if (((x >> 3) & 63) == (frame & 63)) {
            r = 255 - r;
            g = 255 - g;
            b = 255 - b;
        }
        return (77 * r + 150 * g + 29 * b) >> 8;
    }

    /** Set once a test left threads hung in this VM: the tests after it are skipped, not hung. */
    static volatile boolean wedged;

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
    void loadWithStopsUnplugsAndListenerChurn() throws Exception {
        List<WeakReference<Object>> weak = new ArrayList<>();
        String figures = load(weak);
        System.out.println(figures);
        for (int k = 0; k < 100 && weak.stream().anyMatch(w -> w.get() != null); k++) {
            System.gc();
            Thread.sleep(20);
        }
        long alive = weak.stream().filter(w -> w.get() != null).count();
        assertEquals(0, alive, "objects still reachable of " + weak.size() + " dropped frames, buffers and listeners");
    }

    /**
     * A stop that runs while another thread is still handing frames back (a
     * queue clear whose first listener is slow) returns only once those
     * frames are back: until then the library still writes into their
     * records, so a stop that returned early would let them be freed under it.
     */
    @Test
    void aStopWaitsForFramesAClearIsStillHandingBack() throws Exception {
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Ku.tCamera camera = new Ku.tCamera();
        assertEquals(Ku.tError.Success, Ku.CameraOpen(COLOUR, Ku.ACCESS_CONTROL, camera));
        assertTrue(SimControl.captureConfigure(COLOUR, W, H, Ku.tImageFormat.Mono8.ordinal(), 0, 0));
        SimControl.hold(COLOUR, true);
        assertEquals(Ku.tError.Success, Ku.CaptureStart(camera));
        CountDownLatch inFirst = new CountDownLatch(1), release = new CountDownLatch(1);
        AtomicInteger calls = new AtomicInteger();
        Ku.FrameListener slow = f -> {
            if (calls.incrementAndGet() != 1) return;
            inFirst.countDown();
            try {
                release.await(10, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        };
        Ku.tFrame[] frames = {new Ku.tFrame(W * H), new Ku.tFrame(W * H), new Ku.tFrame(W * H)};
        for (Ku.tFrame f : frames) assertEquals(Ku.tError.Success, Ku.CaptureQueueFrame(camera, f, slow));
        Thread clearer = new Thread(() -> Ku.CaptureQueueClear(camera), "clearer");
        clearer.start();
        assertTrue(inFirst.await(10, TimeUnit.SECONDS));
        AtomicLong lentAtReturn = new AtomicLong(-1);
        Thread stopper = new Thread(() -> {
            Ku.UnInitialize();
            lentAtReturn.set(SimControl.lentRecords());
        }, "stopper");
        stopper.start();
        while (SimControl.logCount("KuUnInitialize") < 1) Thread.onSpinWait();
        Thread.sleep(100); // a stop that does not wait has returned by now
        release.countDown();
        stopper.join(10_000);
        clearer.join(10_000);
        assertEquals(0, lentAtReturn.get(), "records still lent when the stop returned");
        assertEquals(1, calls.get()); // the other two come back idle, without a listener call
        for (Ku.tFrame f : frames) assertEquals(0, f.CachedFrame);
    }

    /**
     * Stops of the library from two frame listeners (one per streaming
     * camera, so two notification threads) and from a Java thread, in a loop
     * with restarts, while the listeners also pass through class-lock entry
     * points: no interleaving may leave them waiting on each other. A thread
     * holding the peer class's monitor now and then keeps the listeners inside
     * their class-lock sections longer, so the stops meet them there. The
     * watchdog fails the test with a thread dump when the loop makes no
     * progress for 20 s.
     */
    @Test
    void stopsFromTwoListenersAndAJavaThreadNeverWaitOnEachOther() throws Exception {
        SimControl.logEnable(false);
        StopLoop loop = new StopLoop();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(StopLoop.SECONDS);
        AtomicReference<Throwable> crashed = new AtomicReference<>();
        Thread cycler = new Thread(() -> {
            while (!loop.stopping && System.nanoTime() < deadline) {
                loop.cycle();
                loop.cycles.incrementAndGet();
                loop.beat.set(System.nanoTime());
            }
        }, "stop-cycler");
        Thread holder = new Thread(() -> {
            while (!loop.stopping) {
                synchronized (Ku.class) { // the bridge's class lock
                    pause(1);
                }
                pause(ThreadLocalRandom.current().nextInt(3));
            }
        }, "class-lock-holder");
        for (Thread t : List.of(cycler, holder)) {
            t.setDaemon(true);
            t.setUncaughtExceptionHandler((th, ex) -> crashed.compareAndSet(null, ex));
            t.start();
        }
        while (cycler.isAlive() && crashed.get() == null) {
            cycler.join(20);
            if (System.nanoTime() - loop.beat.get() > ms(StopLoop.STALL_LIMIT_MS))
                failWithThreadDump("the stop loop made no progress for " + StopLoop.STALL_LIMIT_MS + " ms after "
                        + loop.cycles.get() + " cycles", List.of(cycler.getName()));
        }
        loop.stopping = true;
        holder.join(10_000);
        if (crashed.get() != null) throw new AssertionError("a thread failed", crashed.get());
        System.out.printf("stop loop: %d cycles, %d stops from listeners, %d class-lock sections in listeners%n",
                loop.cycles.get(), loop.listenerStops.get(), loop.sections.get());
        assertTrue(loop.cycles.get() > 0 && loop.listenerStops.get() > 0, "no stop from a listener");

        // The library still starts and stops, and nothing stays lent. A
        // removal turned away during a stop left its listener's entry.
        assertEquals(Ku.tError.Success, Ku.Initialize());
        for (long k = SimControl.bridgeListenerCount(); k > 0; k--) Ku.LinkListenerUnRegister(loop.idle);
        assertEquals(0, SimControl.bridgeListenerCount(), "link listeners left in the list");
        Ku.UnInitialize();
        assertEquals(0, SimControl.lentRecords(), "records still lent after the last stop");
    }

    /** What the stop loop shares: its counters and the listeners that stop. */
    static final class StopLoop {
        static final long[] CAMERAS = {COLOUR, MONO};
        static final int FRAMES = 4;
        static final long SECONDS = Long.getLong("ku.stopgate.seconds", Math.max(6L, StressTest.SECONDS / 10));
        static final long STALL_LIMIT_MS = 20_000;

        final AtomicLong cycles = new AtomicLong(), listenerStops = new AtomicLong(), sections = new AtomicLong();
        final AtomicLong beat = new AtomicLong(System.nanoTime());
        final Ku.LinkListener idle = (event, uid) -> {};
        volatile boolean stopping;

        /** A camera's frame listener: a class-lock section, now and then a stop, then its frame again. */
        final class Stopper implements Ku.FrameListener {
            final Ku.tCamera camera;

            Stopper(Ku.tCamera camera) {
                this.camera = camera;
            }

            @Override
            public void onFrameEvent(Ku.tFrame frame) {
                if (stopping) return;
                if (Ku.LinkListenerRegister(idle) == Ku.tError.Success) Ku.LinkListenerUnRegister(idle);
                sections.incrementAndGet();
                if (ThreadLocalRandom.current().nextInt(3) == 0) {
                    Ku.UnInitialize(); // returns at once while another stop is under way
                    listenerStops.incrementAndGet();
                }
                Ku.CaptureQueueFrame(camera, frame, this);
            }
        }

        /** One start, both cameras streaming into listeners that stop, and a stop of this thread's own. */
        void cycle() {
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
            pause(ThreadLocalRandom.current().nextInt(3));
            Ku.UnInitialize();
        }
    }

    /** Runs the load and the checks at rest; fills `weak` with everything it let go of. */
    private String load(List<WeakReference<Object>> weakOut) throws Exception {
        Run run = new Run();
        SimControl.logEnable(false);
        SimulatedCameras.add(EXTRA, "KU640M-0505", "Stress mono camera", true);
        for (long uid : LINK_ONLY)
            SimulatedCameras.add(uid, "KU640M-" + (uid & 0xFFF), "Link churn camera", false);
        assertEquals(Ku.tError.Success, Ku.Initialize());
        for (Cam cam : run.cams) {
            assertTrue(SimControl.captureConfigure(cam.uid, W, H, cam.format.ordinal(), 0, 0));
            SimControl.freeRun(cam.uid, true);
            for (int k = 0; k < SLOTS; k++) cam.slots.set(k, run.newSlot(cam, k));
            run.recover(cam, null, Ku.tError.NotStarted);
            assertTrue(cam.camera != null, "camera opened");
        }

        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SECONDS);
        List<Thread> threads = new ArrayList<>();
        for (int k = 0; k < WORKERS; k++) threads.add(new Thread(run::worker, "stress-worker-" + k));
        for (int k = 0; k < LINK_THREADS; k++) threads.add(new Thread(run::linkChurn, "stress-link-" + k));
        threads.add(new Thread(run::plugger, "stress-plugger"));
        threads.add(new Thread(() -> run.cycler(deadline), "stress-cycler"));
        AtomicReference<Throwable> crashed = new AtomicReference<>();
        for (Thread t : threads) {
            t.setDaemon(true);
            t.setUncaughtExceptionHandler((th, ex) -> crashed.compareAndSet(null, ex));
            run.beats.put(t, System.nanoTime());
            t.start();
        }
        // The watchdog, through the load and while the threads wind down: a
        // live load thread without progress is hung.
        while (crashed.get() == null) {
            Thread.sleep(20);
            long now = System.nanoTime();
            if (now >= deadline) run.stopping = true;
            List<String> stalled = new ArrayList<>();
            boolean alive = false;
            for (Thread t : threads) {
                if (!t.isAlive()) continue;
                alive = true;
                if (now - run.beats.get(t) > ms(STALL_LIMIT_MS)) stalled.add(t.getName());
            }
            if (!stalled.isEmpty()) failWithThreadDump("load threads made no progress for " + STALL_LIMIT_MS + " ms", stalled);
            if (run.stopping && !alive) break;
        }
        run.stopping = true;
        long joinBy = System.currentTimeMillis() + JOIN_LIMIT_MS;
        for (Thread t : threads) t.join(Math.max(1, joinBy - System.currentTimeMillis()));
        List<String> stuck = new ArrayList<>();
        for (Thread t : threads) if (t.isAlive()) stuck.add(t.getName());
        if (!stuck.isEmpty()) failWithThreadDump("load threads did not stop", stuck);
        if (crashed.get() != null) throw new AssertionError("a load thread failed", crashed.get());

        // At rest: every camera plugged, the library started, capture ended
        // (queued frames come back cancelled on this thread).
        for (Cam cam : run.cams) SimControl.plug(cam.uid);
        for (long uid : LINK_ONLY) SimControl.plug(uid);
        assertEquals(Ku.tError.Success, Ku.Initialize());
        SimControl.flushLinkEvents(); // no listener call runs while the list is emptied below
        for (Cam cam : run.cams) {
            Ku.tCamera camera = cam.camera;
            if (camera != null) {
                Ku.CaptureEnd(camera);
                Ku.CameraClose(camera);
            }
            cam.camera = null;
        }
        assertEquals(0, SimControl.lentRecords(), "records still lent after capture ended");
        long poolAtRest = SimControl.bridgePoolSize();
        assertTrue(poolAtRest >= 0 && poolAtRest <= 100, "pool holds " + poolAtRest);

        // Every link listener leaves the list, whether the routine is
        // registered with the library at this moment or not.
        long listenersAtRest = SimControl.bridgeListenerCount();
        for (WeakReference<LinkCounter> w : run.linkAll) {
            LinkCounter l = w.get();
            if (l == null) continue;
            for (int k = l.registrations.get(); k > 0; k--) Ku.LinkListenerUnRegister(l);
        }
        assertEquals(0, SimControl.bridgeListenerCount(), "link listeners left in the list");
        SimControl.flushLinkEvents();

        run.stopsStarted.incrementAndGet();
        Ku.UnInitialize();
        run.stopsDone.incrementAndGet();
        assertEquals(0, SimControl.lentRecords());
        assertEquals(0, SimControl.bridgePoolSize());

        // Every queueing came back once: through its listener, or idle at a stop.
        List<Ledger> ledgers = new ArrayList<>(run.retired);
        for (Cam cam : run.cams) {
            for (int k = 0; k < SLOTS; k++) {
                Slot s = cam.slots.get(k);
                synchronized (s.frame) {
                    if (s.frame.CachedFrame != 0) run.problem("frame still queued at the end");
                }
                ledgers.add(s.ledger);
            }
        }
        long queued = 0, completed = 0, reclaimed = 0;
        for (Ledger l : ledgers) {
            synchronized (l) {
                if (l.outstanding) {
                    if (run.stopsStarted.get() <= l.stopsDoneAtQueue) run.problem("queueing never came back");
                    l.outstanding = false;
                    l.reclaimed++;
                    run.reclaimed.incrementAndGet();
                }
                if (l.queued != l.completed + l.reclaimed)
                    run.problem("ledger: queued " + l.queued + ", completed " + l.completed + ", reclaimed " + l.reclaimed);
                queued += l.queued;
                completed += l.completed;
                reclaimed += l.reclaimed;
            }
        }
        assertEquals(run.queueings.get(), queued);
        assertEquals(run.completions.get(), completed);
        assertEquals(queued, completed + reclaimed);
        assertTrue(run.problems.isEmpty(), run.problemCount.get() + " problems, first: " + run.problems);
        assertTrue(run.streamed.get() > 0, "no frame streamed");
        assertTrue(run.cycles.get() > 0, "no stop and start");

        weakOut.addAll(run.weak);
        for (WeakReference<LinkCounter> w : run.linkAll) weakOut.add(new WeakReference<>(w.get()));
        return String.format(
                "stress: %d s of load, %d cameras, %d threads: frames streamed %d, queueings %d, completions %d"
                        + " (listener throws %d), reclaimed at stops %d, lost 0; queue results %s;"
                        + " completion statuses %s; waits %d (timeouts %d), clears %d, capture restarts %d,"
                        + " reopens %d, frames dropped %d; link events delivered %d, link registrations %d,"
                        + " unplugs %d, listener entries at rest %d; stop/start cycles %d; pool at rest %d records;"
                        + " stops from listeners %d (racing a Java stop %d), registrations from listeners %d,"
                        + " waits with another camera %d,"
                        + " read-only conversions %d",
                SECONDS, run.cams.length, WORKERS + LINK_THREADS + 2, run.streamed.get(), queued, completed,
                run.listenerThrows.get(), reclaimed, counts(run.queueResults), counts(run.completionStatus),
                run.waits.get(), run.waitTimeouts.get(), run.clears.get(), run.captureRestarts.get(),
                run.reopens.get(), run.drops.get(), run.linkEvents.get(), run.linkRegistrations.get(),
                run.unplugs.get(), listenersAtRest, run.cycles.get(), poolAtRest, run.listenerStops.get(),
                run.listenerRaces.get(), Math.min(run.listenerRegistrations.get(), 199), run.foreignWaits.get(),
                run.readOnlyConversions.get());
    }

    /** Prints every thread's stack and fails; the VM is left as it is (wedged). */
    private void failWithThreadDump(String what, List<String> stuck) {
        wedged = true;
        StringBuilder dump = new StringBuilder(what + ": " + stuck + "\n");
        for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
            dump.append(e.getKey().getName()).append('\n');
            for (StackTraceElement el : e.getValue()) dump.append("    at ").append(el).append('\n');
        }
        System.out.println(dump);
        fail(what + ": " + stuck);
    }

    static String counts(AtomicLongArray byOrdinal) {
        StringBuilder b = new StringBuilder("{");
        Ku.tError[] names = Ku.tError.values();
        for (int k = 0; k < names.length; k++) {
            long n = byOrdinal.get(k);
            if (n == 0) continue;
            if (b.length() > 1) b.append(", ");
            b.append(names[k]).append('=').append(n);
        }
        return b.append('}').toString();
    }
}
