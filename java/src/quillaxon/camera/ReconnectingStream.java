package quillaxon.camera;

import java.lang.System.Logger.Level;
import java.time.Duration;
import java.util.Iterator;
import java.util.Map;
import java.util.function.Consumer;
import quillaxon.Ku;

/**
 * A stream that survives its camera going away, made by
 * {@link Camera#reconnectingStream(int, Consumer)} or
 * {@link Camera#reconnectingStream(int, Consumer, Consumer)}.
 *
 * <p>It streams through a {@link FrameStream} for each connection. When the
 * camera goes away (an {@code Unplugged} event, or frames that come back with
 * {@link Ku.tError#CameraGone}), that stream is closed, and the camera is
 * opened again once it is back (a {@code Plugged} event of the same
 * identifier, or a retry every half second): with the same access, the values
 * the program wrote to it written again in the order they were written, and
 * capture started again with buffers sized anew. Frames the program still
 * holds from before stay readable and need not be closed for the stream to
 * go on.
 *
 * <pre>{@code
 * try (Camera camera = system.open("KU1240C-0101");
 *      ReconnectingStream stream = camera.reconnectingStream(4, e -> System.out.println(e.message()))) {
 *     for (Frame frame : stream) {
 *         try (frame) { ... }
 *     }
 * }
 * }</pre>
 *
 * <p>The program learns of the gap through {@link ReconnectEvent}s, called on a
 * thread of the stream's own (which may use the camera, but must not close
 * the stream), and through {@link #stats()}. {@link #take} waits across the
 * gap, within its timeout; the iteration waits for the camera as long as it
 * is away. A stream that ends for another reason than the camera going away
 * ends for good, as a {@link FrameStream} does.
 *
 * <p>{@link #take}, {@link #stats()}, {@link #camera()} and {@link #close()}
 * may be called from any thread.
 */
public final class ReconnectingStream implements AutoCloseable, Iterable<Frame> {
    /** How often the stream looks at its connection, in milliseconds. */
    private static final long WATCH_MILLIS = 20;
    /** How often a camera that is away is tried without a Plugged event, in milliseconds. */
    private static final long RETRY_MILLIS = 500;
    /** How long {@link #close()} waits for the reconnecting thread, in milliseconds. */
    private static final long JOIN_MILLIS = 15_000;

    private final CameraSystem system;
    private final CameraInfo info;
    private final Access access;
    private final int buffers;
    private final boolean failedFrames;
    private final Consumer<Frame> onFrame;
    private final Consumer<ReconnectEvent> onEvent;
    private final Camera first; // the program's camera, never closed here
    private final Thread worker;
    private LinkRegistration linkEvents;

    // Held while the connection's stream is replaced: by the worker, whileStopped and close.
    private final Object swap = new Object();

    // Everything below is guarded by lock.
    private final Object lock = new Object();
    private Camera camera;
    private FrameStream stream; // null while the camera is away or the stream is paused
    private FrameStream retiring; // being closed: its counts are not in the totals yet
    private boolean pausing;
    private boolean stalled; // paused because streaming could not start again after a change
    private boolean closed;
    private boolean unplugged; // an Unplugged event of the camera came since the last connection
    private long unpluggedNanos; // when the first of them came
    private boolean plugged; // a Plugged event of the camera came since it went away
    private CameraException ended; // an end other than the camera going away: for good
    private Map<String, String> settings = Map.of(); // what the program wrote, for the next connection
    private float frameRate;
    private long completed;
    private long failed;
    private long dropped;
    private int reconnects;
    private long framesLost;
    private long awayNanos;
    private long awaySince;
    /** True from the camera going away until it streams again: the gap still open. */
    private boolean gapOpen;
    private long connectedNanos = System.nanoTime(); // when the connection now streaming began
    private final long startNanos = System.nanoTime();
    private long stopNanos;

    private ReconnectingStream(Camera camera, int buffers, boolean failedFrames, Consumer<Frame> onFrame,
                               Consumer<ReconnectEvent> onEvent) {
        this.system = camera.system();
        this.info = camera.info();
        this.access = camera.access();
        this.buffers = buffers;
        this.failedFrames = failedFrames;
        this.onFrame = onFrame;
        this.onEvent = onEvent;
        this.first = camera;
        this.camera = camera;
        this.worker = new Thread(this::work, "ku-reconnect-" + info.label());
        worker.setDaemon(true);
    }

    /** Starts streaming from the camera, with the reconnecting thread and the link listener. */
    static ReconnectingStream start(Camera camera, int buffers, boolean failedFrames, Consumer<Frame> onFrame,
                                    Consumer<ReconnectEvent> onEvent) {
        ReconnectingStream created = new ReconnectingStream(camera, buffers, failedFrames, onFrame, onEvent);
        created.stream = camera.stream(buffers, failedFrames, onFrame);
        created.frameRate = frameRate(camera);
        try {
            created.linkEvents = created.system.onLinkEvent(created::onLinkEvent);
        } catch (RuntimeException e) {
            created.stream.close();
            throw e;
        }
        created.worker.start();
        return created;
    }

    /**
     * The camera streamed from now: the one the stream was made from until
     * the first reconnection, then the one opened again (closed with the stream).
     *
     * @return the camera
     */
    public Camera camera() {
        synchronized (lock) {
            return camera;
        }
    }

    /**
     * Tells whether the camera is away: gone, and not yet opened again.
     *
     * @return true while the stream waits for the camera
     */
    public boolean away() {
        synchronized (lock) {
            return stream == null && !pausing && !closed;
        }
    }

    /**
     * The next completed frame, waiting for it up to {@code timeout}, across a
     * reconnection when the camera goes away meanwhile.
     *
     * @param timeout the longest wait
     * @return the frame; close it to hand its buffer back
     * @throws CameraException {@link Ku.tError#Timeout} when none came in time
     *     (the camera may be away: see {@link #away()}), {@link Ku.tError#Cancelled}
     *     when the waiting thread is interrupted, or why the stream ended for good
     * @throws IllegalStateException when the stream is closed or hands frames to a consumer
     */
    public Frame take(Duration timeout) {
        return take(timeout, false);
    }

    private Frame take(Duration timeout, boolean patientWhileAway) {
        if (onFrame != null) {
            throw new IllegalStateException("this stream hands its frames to a consumer");
        }
        long wait = Math.max(0, FrameStream.saturatedNanos(timeout));
        long deadline = System.nanoTime() + wait;
        while (true) {
            FrameStream current;
            synchronized (lock) {
                while (true) {
                    if (closed) {
                        throw new IllegalStateException("the stream of " + info.label() + " is closed");
                    }
                    if (ended != null) {
                        throw ended;
                    }
                    if (stream != null) {
                        break;
                    }
                    long left = deadline - System.nanoTime();
                    if (patientWhileAway && !pausing) {
                        left = WATCH_MILLIS * 1_000_000 * 50;
                        deadline = System.nanoTime() + wait; // the wait starts again once the camera is back
                    } else if (left <= 0) {
                        throw new CameraException(Ku.tError.Timeout, "taking a frame from " + info.label(),
                                "none within " + timeout.toMillis() + " ms; the camera is away");
                    }
                    waitOn(left);
                }
                current = stream;
            }
            try {
                return current.take(Duration.ofNanos(Math.max(0, deadline - System.nanoTime())));
            } catch (CameraException e) {
                if (e.error() == Ku.tError.Timeout || e.error() == Ku.tError.Cancelled) {
                    throw e;
                }
                awaitReplaced(current, deadline, patientWhileAway, timeout); // the stream ended: wait for the next
            } catch (IllegalStateException e) {
                // closed under the taker: by a reconnection, a pause or close, which the loop tells
                // apart, or with its camera
                synchronized (lock) {
                    if (stream == current && !closed) {
                        throw new IllegalStateException("the camera of the stream of " + info.label() + " is closed", e);
                    }
                }
            }
        }
    }

    /** Waits until the connection's stream is no longer {@code current} (lock not held). */
    private void awaitReplaced(FrameStream current, long deadline, boolean patient, Duration timeout) {
        synchronized (lock) {
            lock.notifyAll(); // the worker looks at once
            while (stream == current && !closed && ended == null) {
                long left = patient ? WATCH_MILLIS * 1_000_000 : deadline - System.nanoTime();
                if (left <= 0) {
                    throw new CameraException(Ku.tError.Timeout, "taking a frame from " + info.label(),
                            "none within " + timeout.toMillis() + " ms; the camera went away");
                }
                waitOn(left);
            }
        }
    }

    /** Waits on the lock (held) up to {@code nanos}. */
    private void waitOn(long nanos) {
        try {
            lock.wait(Math.max(1, nanos / 1_000_000));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new CameraException(Ku.tError.Cancelled, "taking a frame from " + info.label(),
                    "the thread was interrupted", e);
        }
    }

    /**
     * The frames as they complete, each awaited as {@link #take} does with
     * {@link FrameStream#ITERATION_TIMEOUT} while the camera is there, and
     * without a limit while it is away. The iteration ends when the stream is
     * closed; a timeout or an end for good ends it with the {@link CameraException}.
     *
     * @return a new iterator
     */
    @Override
    public Iterator<Frame> iterator() {
        return new TakingIterator(() -> take(FrameStream.ITERATION_TIMEOUT, true));
    }

    /**
     * Stops streaming, runs {@code change} on the camera, and streams again
     * with buffers sized anew (also when the change threw): for values the
     * camera refuses while it acquires, such as {@code Width} or {@code PixelFormat}.
     * While the camera is away the change runs on the camera that is gone.
     *
     * @param change what to do with the camera while it does not stream
     * @throws CameraException what the change threw, or why streaming could not start again
     *     (the stream then stays stopped, not away, and the next call starts it again)
     * @throws IllegalStateException when the stream is closed
     */
    public void whileStopped(Consumer<Camera> change) {
        synchronized (swap) {
            FrameStream current;
            Camera target;
            boolean restart;
            synchronized (lock) {
                if (closed) {
                    throw new IllegalStateException("the stream of " + info.label() + " is closed");
                }
                current = stream;
                target = camera;
                restart = current != null || stalled;
                if (current != null) {
                    pausing = true;
                    stream = null;
                    retiring = current;
                }
            }
            if (!restart) {
                change.accept(target);
                return;
            }
            try {
                if (current != null) {
                    retire(current);
                }
                change.accept(target);
            } finally {
                FrameStream again = null;
                CameraException refused = null;
                try {
                    again = target.stream(buffers, failedFrames, onFrame);
                } catch (CameraException e) {
                    refused = e;
                    throw e;
                } finally {
                    synchronized (lock) {
                        stream = again; // null and not stalled: the worker takes it for a camera gone
                        // A start the camera refused while it is there leaves the stream
                        // stopped, not away: the next whileStopped starts it again.
                        stalled = again == null && refused != null && refused.error() != Ku.tError.CameraGone
                                && !target.isGone();
                        pausing = stalled;
                        lock.notifyAll();
                    }
                }
            }
        }
    }

    /**
     * Counts over every connection so far.
     *
     * @param completed frames that completed successfully
     * @param failed frames that completed with a failure status, those lost when the camera went away included
     * @param dropped gaps in the frame counter within each connection
     * @param framesPerSecond completed frames per second since the stream started (until it closed)
     * @param reconnects times the camera came back and streamed again
     * @param framesLost frames the camera would have sent while it was away, at its frame rate
     *     (a gap still open counts up to now, or to the close)
     * @param timeAway how long the camera was away in all, a gap still open up to now (or to the close)
     */
    public record Stats(long completed, long failed, long dropped, double framesPerSecond, int reconnects,
                        long framesLost, Duration timeAway) {
    }

    /**
     * The counts so far.
     *
     * @return a snapshot
     */
    public Stats stats() {
        synchronized (lock) {
            long c = completed;
            long f = failed;
            long d = dropped;
            for (FrameStream open : new FrameStream[] {stream, retiring}) {
                if (open != null) {
                    FrameStream.Stats now = open.stats();
                    c += now.completed();
                    f += now.failed();
                    d += now.dropped();
                }
            }
            long end = stopNanos != 0 ? stopNanos : System.nanoTime();
            double seconds = Math.max(0, end - startNanos) / 1e9;
            long lost = framesLost;
            long away = awayNanos;
            if (gapOpen) {
                long open = Math.max(0, end - awaySince);
                away += open;
                lost += Math.round(open / 1e9 * frameRate);
            }
            return new Stats(c, f, d, seconds > 0 ? c / seconds : 0, reconnects, lost, Duration.ofNanos(away));
        }
    }

    /**
     * Why the stream ended for good (not the camera going away: that is waited out).
     *
     * @return the reason, or empty while the stream runs or reconnects
     */
    public java.util.Optional<CameraException> endCause() {
        synchronized (lock) {
            return java.util.Optional.ofNullable(ended);
        }
    }

    /**
     * Stops streaming and reconnecting, and closes the cameras the stream
     * opened again; the camera it was made from stays open. Closing again does nothing.
     *
     * @throws CameraException when the stream or a camera it opened could not be
     *     closed cleanly (it is closed all the same)
     */
    @Override
    public void close() {
        synchronized (lock) {
            if (closed) {
                return;
            }
            closed = true;
            lock.notifyAll();
        }
        try {
            linkEvents.close();
        } catch (CameraException e) {
            // gone with the library
        }
        if (Thread.currentThread() != worker) {
            try {
                worker.join(JOIN_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        CameraException failure = null;
        synchronized (swap) {
            FrameStream current;
            Camera last;
            synchronized (lock) {
                current = stream;
                last = camera;
                stream = null;
                retiring = current;
            }
            if (current != null) {
                try {
                    retire(current);
                } catch (CameraException e) {
                    failure = e;
                }
            }
            if (last != first) {
                try {
                    last.close();
                } catch (CameraException e) {
                    failure = failure == null ? e : failure;
                }
            }
            synchronized (lock) {
                stopNanos = System.nanoTime();
            }
        }
        if (failure != null) {
            throw failure;
        }
    }

    /** Closes a connection's stream and adds its counts to the totals. */
    private void retire(FrameStream old) {
        try {
            old.close();
        } finally {
            synchronized (lock) {
                FrameStream.Stats last = old.stats();
                completed += last.completed();
                failed += last.failed();
                dropped += last.dropped();
                if (retiring == old) {
                    retiring = null;
                }
            }
        }
    }

    // ---- the reconnecting thread

    /** On the camera library's thread: only notes the event for the worker. */
    private void onLinkEvent(LinkEvent event, long cameraId) {
        if (cameraId != info.id()) {
            return;
        }
        synchronized (lock) {
            if (event == LinkEvent.UNPLUGGED) {
                if (!unplugged) {
                    unpluggedNanos = System.nanoTime();
                }
                unplugged = true;
            } else {
                plugged = true;
            }
            lock.notifyAll();
        }
    }

    private void work() {
        try {
            while (watch()) {
                if (!reconnect()) {
                    return;
                }
            }
        } catch (RuntimeException | Error e) {
            CameraSystem.LOG.log(Level.WARNING, "reconnecting stream of " + info.label() + " failed", e);
            synchronized (lock) {
                if (ended == null) {
                    ended = new CameraException(Ku.tError.InternalFault, "reconnecting to " + info.label(),
                            String.valueOf(e), e);
                }
                lock.notifyAll();
            }
        }
    }

    /** Waits while the connection lasts; true when the camera went away, false when the stream is over. */
    private boolean watch() {
        while (true) {
            FrameStream current;
            boolean announced;
            long announcedNanos;
            synchronized (lock) {
                while (!closed && (pausing || (!unplugged && stream != null && stream.endError() == null
                        && !stream.isClosed()))) {
                    waitOn(WATCH_MILLIS * 1_000_000);
                }
                if (closed) {
                    return false;
                }
                if (!pausing && stream != null && stream.isClosed() && stream.endError() == null) {
                    ended = new CameraException(Ku.tError.Cancelled, "streaming from " + info.label(),
                            "its camera was closed");
                    lock.notifyAll();
                    return false;
                }
                current = stream;
                announced = unplugged;
                unplugged = false;
                announcedNanos = unpluggedNanos;
            }
            Ku.tError why = current == null ? Ku.tError.CameraGone : current.endError();
            if (why == null && announced && !camera().isGone()) {
                continue; // an Unplugged event from before this connection
            }
            if (why != null && why != Ku.tError.CameraGone) {
                synchronized (lock) {
                    ended = current.endCause().orElse(null);
                    lock.notifyAll();
                }
                return false;
            }
            wentAway(current, announced ? announcedNanos : 0);
            return true;
        }
    }

    /**
     * Closes the connection that went away and tells the program. The time
     * away counts from the first sign of it (the stream's end or the
     * Unplugged event, {@code announcedNanos} when not 0), however late this
     * thread notices, and not from before the connection began.
     */
    private void wentAway(FrameStream current, long announcedNanos) {
        Camera gone;
        synchronized (swap) {
            synchronized (lock) {
                stream = null;
                retiring = current;
                gone = camera;
                long since = System.nanoTime();
                if (current != null && current.endError() != null && current.endedNanos() - since < 0) {
                    since = current.endedNanos();
                }
                if (announcedNanos != 0 && announcedNanos - since < 0) {
                    since = announcedNanos;
                }
                awaySince = since - connectedNanos < 0 ? connectedNanos : since;
                gapOpen = true;
                settings = gone.writtenSettings();
                lock.notifyAll();
            }
            if (current != null) {
                try {
                    retire(current);
                } catch (CameraException e) {
                    // a camera that is gone hands its buffers back on its own
                }
            }
            if (gone != first) {
                try {
                    gone.close();
                } catch (CameraException e) {
                    // it is gone
                }
            }
        }
        long frames = stats().completed();
        tell(new ReconnectEvent(ReconnectEvent.Kind.WENT_AWAY, info, frames, 0, Duration.ZERO,
                new CameraException(Ku.tError.CameraGone, "streaming from " + info.label(),
                        "the camera went away after " + frames + " frames")));
    }

    /** Opens the camera again once it is back; false when the stream was closed first. */
    private boolean reconnect() {
        while (true) {
            boolean announced;
            synchronized (lock) {
                if (!closed && !plugged) {
                    waitOn(RETRY_MILLIS * 1_000_000);
                }
                if (closed) {
                    return false;
                }
                announced = plugged;
                plugged = false;
                unplugged = false; // events before this attempt are about the connection that went away
            }
            Camera opened = null;
            try {
                opened = system.open(info, access);
                CameraException notApplied = opened.applySettings(settings);
                float rate = frameRate(opened);
                FrameStream started = opened.stream(buffers, failedFrames, onFrame);
                long away;
                long lost;
                synchronized (swap) {
                    synchronized (lock) {
                        if (closed) {
                            started.close();
                            opened.close();
                            return false;
                        }
                        camera = opened;
                        stream = started;
                        connectedNanos = System.nanoTime();
                        plugged = false; // a Plugged event this attempt overtook
                        away = System.nanoTime() - awaySince;
                        lost = Math.round(away / 1e9 * frameRate);
                        frameRate = rate;
                        reconnects++;
                        gapOpen = false;
                        framesLost += lost;
                        awayNanos += away;
                        lock.notifyAll();
                    }
                }
                tell(new ReconnectEvent(ReconnectEvent.Kind.RECONNECTED, info, stats().completed(), lost,
                        Duration.ofNanos(away), notApplied));
                return true;
            } catch (CameraException | IllegalStateException e) {
                if (opened != null) {
                    try {
                        opened.close();
                    } catch (CameraException ignored) {
                        // it went away again
                    }
                }
                if (e instanceof IllegalStateException) {
                    synchronized (lock) { // the system was closed under the stream: it ends
                        if (!closed && ended == null) {
                            ended = new CameraException(Ku.tError.Cancelled, "reconnecting to " + info.label(),
                                    "the camera system is closed");
                        }
                        lock.notifyAll();
                    }
                    return false;
                }
                if (announced && ((CameraException) e).error() != Ku.tError.UnknownCamera) {
                    // (UnknownCamera: the camera is not there, an event older than this attempt)
                    tell(new ReconnectEvent(ReconnectEvent.Kind.REOPEN_FAILED, info, stats().completed(), 0,
                            Duration.ZERO, (CameraException) e));
                }
            }
        }
    }

    private void tell(ReconnectEvent event) {
        if (onEvent == null) {
            return;
        }
        try {
            onEvent.accept(event);
        } catch (RuntimeException e) {
            CameraSystem.LOG.log(Level.WARNING, "reconnect event listener failed on " + event.kind() + " of "
                    + info.label(), e);
        }
    }

    private static float frameRate(Camera camera) {
        try {
            return camera.getFloat("FrameRate");
        } catch (CameraException e) {
            return 0; // no rate to estimate the frames lost from
        }
    }
}
