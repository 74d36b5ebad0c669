package quillaxon.camera;

import java.lang.System.Logger.Level;
import java.time.Duration;
import java.util.ArrayDeque;
import java.util.Iterator;
import java.util.Spliterator;
import java.util.Spliterators;
import java.util.function.Consumer;
import java.util.stream.Stream;
import java.util.stream.StreamSupport;
import quillaxon.Ku;

/**
 * Frames streaming from a camera into a fixed set of buffers, made by
 * {@link Camera#stream(int)} (frames taken with {@link #take}) or
 * {@link Camera#stream(int, java.util.function.Consumer)} (frames handed to a
 * consumer on the camera library's thread).
 *
 * <p>What reaches the caller:
 * <ul>
 * <li>a frame that completed: handed out; {@link Frame#close()} hands its buffer back;
 * <li>a frame that completed with a failure status: counted in {@link Stats#failed()}
 *     and queued again, or handed out with its {@link Frame#status()} when the
 *     stream was made to hand out failed frames;
 * <li>a camera that went away: the frames it still held come back failed (and
 *     are counted in {@link Stats#failed()}), frames completed before are handed
 *     out, then {@link #take} and the iteration end with a {@link CameraException}
 *     of {@link Ku.tError#CameraGone}; in either form {@link #awaitEnd} returns
 *     and {@link #endCause()} tells why. The {@link Camera} stays gone: once it is
 *     plugged in again, open it anew (or stream with {@link ReconnectingStream});
 * <li>frames cancelled by {@link #close()}: never handed out.
 * </ul>
 *
 * <p>{@link #close()} stops acquisition, clears the queue, ends capture and
 * returns once the camera holds none of the buffers. Frames the caller still
 * holds stay readable until they are closed; closing them then does nothing.
 *
 * <p>{@link #take}, {@link #stats()} and {@link #close()} may be called from any thread.
 */
public final class FrameStream implements AutoCloseable, Iterable<Frame> {
    /** How long the iteration ({@link #iterator()}, {@link #frames()}) waits for each frame: 10 seconds. */
    public static final Duration ITERATION_TIMEOUT = Duration.ofSeconds(10);

    /** How long {@link #close()} waits for the camera to hand back its buffers. */
    private static final long CLOSE_WAIT_NANOS = 10_000_000_000L;


    private final Camera camera;
    private final Ku.tFrame[] buffers;
    private final boolean failedFrames;
    private final Consumer<Frame> onFrame;
    private final Ku.FrameListener listener = this::completed;
    /** Timestamp ticks per second of the camera, 0 when unknown; set before the stream starts. */
    volatile long ticksPerSecond;

    // Everything below is guarded by lock.
    private final Object lock = new Object();
    private final ArrayDeque<Ku.tFrame> ready;
    private int lent; // buffers queued with the camera library, or on their way there
    private int waiting; // threads waiting in take or close
    private volatile int readyCount; // ready.size(), readable without the lock
    private final FrameArrivals arrivals = new FrameArrivals();
    private volatile boolean closing;
    private boolean running; // counted among FrameArrivals' running streams
    private Ku.tError ended; // why the stream cannot go on (the camera is gone), or null
    private long endedNanos; // when it was set
    private long completed;
    private long failed;
    private long dropped;
    private boolean counted;
    private long lastCount;
    private long startNanos;
    private long stopNanos;

    FrameStream(Camera camera, int buffers, boolean failedFrames, Consumer<Frame> onFrame) {
        this.camera = camera;
        this.buffers = new Ku.tFrame[buffers];
        this.failedFrames = failedFrames;
        this.onFrame = onFrame;
        this.ready = new ArrayDeque<>(buffers);
    }

    /** Makes the buffers, starts capture, queues them all and starts acquisition; undone on failure. */
    void start(int payloadSize) {
        Ku.tCamera handle = camera.handle();
        boolean capturing = false;
        try {
            for (int i = 0; i < buffers.length; i++) {
                buffers[i] = new Ku.tFrame(payloadSize);
            }
            camera.check(Ku.CaptureStart(handle), "starting capture");
            capturing = true;
            synchronized (lock) {
                startNanos = System.nanoTime();
                for (Ku.tFrame frame : buffers) {
                    camera.check(Ku.CaptureQueueFrame(handle, frame, listener), "queueing a frame");
                    lent++;
                }
            }
            camera.run("AcquisitionStart");
            synchronized (lock) {
                if (!closing) {
                    running = true;
                    FrameArrivals.streamStarted();
                }
            }
        } catch (RuntimeException | Error e) {
            if (capturing) {
                try {
                    close();
                } catch (RuntimeException suppressed) {
                    e.addSuppressed(suppressed);
                }
            } else {
                camera.streamClosed(this);
            }
            throw e;
        }
    }

    /**
     * The next completed frame, waiting for it up to {@code timeout}.
     *
     * @param timeout the longest wait
     * @return the frame; close it to hand its buffer back
     * @throws CameraException {@link Ku.tError#Timeout} when none came in time
     *     (frames held by the caller are not in circulation),
     *     {@link Ku.tError#CameraGone} when the camera went away,
     *     {@link Ku.tError#Cancelled} when the waiting thread is interrupted
     * @throws IllegalStateException when the stream is closed or hands frames to a consumer
     */
    public Frame take(Duration timeout) {
        if (onFrame != null) {
            throw new IllegalStateException("this stream hands its frames to a consumer");
        }
        long wait = Math.max(0, saturatedNanos(timeout));
        long now = System.nanoTime();
        long deadline = now + wait;
        if (readyCount == 0) {
            waitWithoutBlocking(now, wait);
        }
        synchronized (lock) {
            while (true) {
                if (closing) {
                    throw new IllegalStateException("the stream of " + camera.label() + " is closed");
                }
                Ku.tFrame frame = ready.poll();
                if (frame != null) {
                    readyCount--;
                    return new Frame(frame, this);
                }
                if (ended != null) {
                    throw new CameraException(ended, "taking a frame from " + camera.label(), endReason(ended));
                }
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    throw new CameraException(Ku.tError.Timeout, "taking a frame from " + camera.label(),
                            "none within " + timeout.toMillis() + " ms");
                }
                waiting++;
                try {
                    lock.wait(left / 1_000_000, (int) (left % 1_000_000));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    throw new CameraException(Ku.tError.Cancelled, "taking a frame from " + camera.label(),
                            "the thread was interrupted", e);
                } finally {
                    waiting--;
                }
            }
        }
    }

    /**
     * Triggers the camera by software and takes the frame of that trigger:
     * frames that the stream holds ready when it is called are handed back
     * to the camera unread, then {@code TriggerSoftware} runs and the next
     * frame is awaited as {@link #take} awaits it. The camera must acquire in {@code Triggered}
     * mode with {@code TriggerSource} {@code Software}.
     *
     * @param timeout the longest wait for the triggered frame
     * @return the frame; close it to hand its buffer back
     * @throws CameraException as {@link #take} throws it, and the camera's
     *     refusal of the trigger ({@link Ku.tError#Unavailable} outside
     *     triggered acquisition or with a line as the trigger source)
     * @throws IllegalStateException when the stream is closed or hands frames to a consumer
     */
    public Frame trigger(Duration timeout) {
        if (onFrame != null) {
            throw new IllegalStateException("this stream hands its frames to a consumer");
        }
        for (Frame older = pollReady(); older != null; older = pollReady()) {
            older.close();
        }
        camera.run("TriggerSoftware");
        return take(timeout);
    }

    /** A frame that is ready now, or null. */
    private Frame pollReady() {
        synchronized (lock) {
            if (closing) {
                throw new IllegalStateException("the stream of " + camera.label() + " is closed");
            }
            Ku.tFrame frame = ready.poll();
            if (frame == null) {
                return null;
            }
            readyCount--;
            return new Frame(frame, this);
        }
    }

    /**
     * Waits without blocking for a frame due soon, as {@link FrameArrivals}
     * allows (at most {@code wait}), until one is ready or the stream closes:
     * the library's thread then need not wake this one.
     */
    private void waitWithoutBlocking(long now, long wait) {
        int cores = FrameArrivals.CORES, running = FrameArrivals.running();
        long spin = arrivals.spinNanos(now, cores, running);
        if (spin > 0 && FrameArrivals.startSpinning()) {
            try {
                long end = now + Math.min(wait, spin);
                while (readyCount == 0 && !closing && System.nanoTime() - end < 0) {
                    Thread.onSpinWait();
                }
            } finally {
                FrameArrivals.stopSpinning();
            }
        } else if (arrivals.givesWay(now, cores, running)) {
            Thread.yield();
        }
    }

    /** A wait in nanoseconds; one too long for a long is some decades, which a deadline can still add. */
    static long saturatedNanos(Duration d) {
        try {
            return d.toNanos();
        } catch (ArithmeticException e) {
            return d.isNegative() ? 0 : Long.MAX_VALUE / 4;
        }
    }

    /**
     * The frames as they complete, each awaited as {@link #take} does with
     * {@link #ITERATION_TIMEOUT}. The iteration ends when the stream is closed;
     * a timeout or a camera that went away ends it with the {@link CameraException}.
     * Close each frame when done with it.
     *
     * @return a new iterator
     */
    @Override
    public Iterator<Frame> iterator() {
        return new TakingIterator(() -> take(ITERATION_TIMEOUT));
    }

    /**
     * The frames as a sequential {@link Stream} over {@link #iterator()}, for
     * example {@code stream.frames().limit(100).forEach(f -> { try (f) { ... } })}.
     *
     * @return a new stream of frames
     */
    public Stream<Frame> frames() {
        return StreamSupport.stream(Spliterators.spliteratorUnknownSize(iterator(),
                Spliterator.ORDERED | Spliterator.NONNULL), false);
    }

    /**
     * Waits until the stream has ended on its own (see {@link #endCause()}) or
     * has been closed, up to {@code timeout}. In the callback form this is how
     * a program learns that no frame will come any more.
     *
     * @param timeout the longest wait
     * @return true when the stream has ended or is closed, false when it still runs
     * @throws CameraException {@link Ku.tError#Cancelled} when the waiting thread is interrupted
     */
    public boolean awaitEnd(Duration timeout) {
        long deadline = System.nanoTime() + Math.max(0, saturatedNanos(timeout));
        synchronized (lock) {
            while (!closing && ended == null) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                waiting++;
                try {
                    lock.wait(left / 1_000_000, (int) (left % 1_000_000));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    throw new CameraException(Ku.tError.Cancelled, "waiting for the end of the stream of "
                            + camera.label(), "the thread was interrupted", e);
                } finally {
                    waiting--;
                }
            }
            return true;
        }
    }

    /**
     * Why the stream ended on its own: {@link Ku.tError#CameraGone} when the
     * camera went away, or the library's code when a frame could not be
     * queued again. Frames completed before stay available to {@link #take}.
     *
     * @return the reason, or empty while the stream runs (or when it was closed before it ended)
     */
    public java.util.Optional<CameraException> endCause() {
        synchronized (lock) {
            if (ended == null) {
                return java.util.Optional.empty();
            }
            return java.util.Optional.of(new CameraException(ended, "streaming from " + camera.label(),
                    endReason(ended) + " after " + completed + " frames"));
        }
    }

    /** True once the stream is closed (by its owner or its camera). */
    boolean isClosed() {
        return closing;
    }

    /** When the stream ended on its own (System.nanoTime), valid once endError() is not null. */
    long endedNanos() {
        synchronized (lock) {
            return endedNanos;
        }
    }

    /** Why the stream ended on its own, or null while it runs. */
    Ku.tError endError() {
        synchronized (lock) {
            return ended;
        }
    }

    private static String endReason(Ku.tError ended) {
        return ended == Ku.tError.CameraGone ? "the camera went away" : "frames can no longer be queued";
    }

    /**
     * Counts of the stream so far.
     *
     * @param completed frames that completed successfully
     * @param failed frames that completed with a failure status, those the camera
     *     held when it went away included (cancelled ones not counted)
     * @param dropped frames missing between consecutive frame counters (counters
     *     wrapping at 16, 32 or 64 bits are followed)
     * @param framesPerSecond completed frames per second since the stream started
     *     (until it closed)
     */
    public record Stats(long completed, long failed, long dropped, double framesPerSecond) {
    }

    /**
     * The counts of the stream so far.
     *
     * @return a snapshot
     */
    public Stats stats() {
        synchronized (lock) {
            long end = stopNanos != 0 ? stopNanos : System.nanoTime();
            double seconds = Math.max(0, end - startNanos) / 1e9;
            return new Stats(completed, failed, dropped, seconds > 0 ? completed / seconds : 0);
        }
    }

    /**
     * Stops acquisition, clears the queue (the queued frames come back
     * cancelled), ends capture, and returns once the camera holds none of
     * the buffers. Closing again does nothing.
     *
     * @throws CameraException {@link Ku.tError#Busy} when the camera has not
     *     ended capture and handed back every buffer within 10 seconds (a
     *     frame consumer that blocks keeps the library's thread; capture
     *     then ends once it returns); the library's code when
     *     it refused to stop (a camera that is gone counts as stopped); the
     *     stream is closed all the same
     */
    @Override
    public void close() {
        synchronized (lock) {
            if (closing) {
                return;
            }
            closing = true;
            if (running) {
                running = false;
                FrameArrivals.streamClosed();
            }
            ready.clear();
            readyCount = 0;
            lock.notifyAll();
        }
        // Every step runs whatever the one before answered; a camera that is
        // gone, or whose capture has ended already, is stopped as asked. The
        // steps and the buffers' return share one deadline, whatever a frame
        // consumer does meanwhile.
        long deadline = System.nanoTime() + CLOSE_WAIT_NANOS;
        Thread[] stopper = new Thread[1];
        Ku.tError[] results = StreamStop.run(camera.rawHandle(), deadline, stopper);
        int stillLent;
        synchronized (lock) {
            boolean interrupted = false;
            while (lent > 0) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    break;
                }
                waiting++;
                try {
                    lock.wait(left / 1_000_000, (int) (left % 1_000_000));
                } catch (InterruptedException e) {
                    interrupted = true; // closing goes on: the buffers must come back
                } finally {
                    waiting--;
                }
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
            stillLent = lent;
            stopNanos = System.nanoTime();
        }
        if (results == null) {
            camera.stopPending(stopper[0]); // the camera closes once it has ended
        }
        camera.streamClosed(this);
        if (results == null) {
            throw new CameraException(Ku.tError.Busy, "closing the stream of " + camera.label(),
                    "capture did not end within 10 seconds (a frame consumer that does not return?)");
        }
        if (stillLent > 0) {
            throw new CameraException(Ku.tError.Busy, "closing the stream of " + camera.label(),
                    stillLent + " buffers were not handed back");
        }
        for (int i = 0; i < results.length; i++) {
            Ku.tError result = results[i];
            if (result != Ku.tError.Success && result != Ku.tError.CameraGone && result != Ku.tError.NotCapturing) {
                throw new CameraException(result, STOP_STEPS[i] + " on " + camera.label(), "the stream is closed all the same");
            }
        }
    }

    /** What each of close's three calls does, for messages. */
    private static final String[] STOP_STEPS = {"stopping acquisition", "clearing the queue", "ending capture"};

    /**
     * The completion listener, on the camera library's thread (or on the
     * thread that clears the queue), inside the bridge's lock of that frame.
     */
    private void completed(Ku.tFrame frame) {
        Ku.tError status = frame.Status;
        boolean handOut;
        synchronized (lock) {
            lent--;
            if (status != Ku.tError.Cancelled && status != Ku.tError.CameraGone) {
                count(frame, status);
                arrivals.completed(System.nanoTime());
            }
            if (status == Ku.tError.CameraGone) {
                failed++; // lost with the camera: no frame counter to follow
                if (ended == null) {
                    ended = Ku.tError.CameraGone;
                    endedNanos = System.nanoTime();
                    lock.notifyAll();
                }
            }
            handOut = !closing && (status == Ku.tError.Success
                    || (failedFrames && status != Ku.tError.Cancelled && status != Ku.tError.CameraGone));
            if (handOut && onFrame == null) {
                ready.add(frame);
                readyCount++;
            }
            if (waiting > 0) {
                lock.notifyAll();
            }
        }
        if (!handOut) {
            requeue(frame);
        } else if (onFrame != null) {
            Frame handed = new Frame(frame, this);
            try {
                onFrame.accept(handed);
            } catch (RuntimeException | Error e) {
                CameraSystem.LOG.log(Level.WARNING, "frame consumer failed on frame "
                        + Long.toUnsignedString(frame.FrameCount) + " of " + camera.label(), e);
            }
            handed.close();
        }
    }

    /** A frame handed out comes back: queued again while the stream runs. */
    void handBack(Ku.tFrame frame) {
        requeue(frame);
    }

    /**
     * Queues a frame again unless the stream is closing or ended. The buffer
     * counts as lent before the call, so that {@link #close()} waits for it
     * whichever comes first: this queueing or the stop; a queueing that the
     * stop overtakes is refused or comes back cancelled.
     */
    private void requeue(Ku.tFrame frame) {
        synchronized (lock) {
            if (closing || ended != null) {
                return;
            }
            lent++;
        }
        Ku.tError queued = Ku.CaptureQueueFrame(camera.rawHandle(), frame, listener);
        if (queued != Ku.tError.Success) {
            synchronized (lock) {
                lent--;
                if (!closing && ended == null) {
                    ended = queued;
                    endedNanos = System.nanoTime();
                }
                lock.notifyAll();
            }
        }
    }

    /** Counts a completed or failed frame and the gap before it (lock held). */
    private void count(Ku.tFrame frame, Ku.tError status) {
        if (status == Ku.tError.Success) {
            completed++;
        } else {
            failed++;
        }
        if (counted) {
            dropped += gap(lastCount, frame.FrameCount);
        }
        counted = true;
        lastCount = frame.FrameCount;
    }

    /**
     * Frames missing between two consecutive frame counters, counted modulo
     * 2^64. A counter that went backwards wrapped at 16 or 32 bits when the
     * previous value fits those bits, or at 64 bits when it is near the top;
     * otherwise it restarted and no gap is counted.
     */
    static long gap(long previous, long current) {
        if (current == previous) {
            return 0;
        }
        if (Long.compareUnsigned(current, previous) > 0) {
            return current - previous - 1;
        }
        if (Long.compareUnsigned(previous, 0xFFFFL) <= 0) {
            return (current - previous - 1) & 0xFFFFL;
        }
        if (Long.compareUnsigned(previous, 0xFFFFFFFFL) <= 0) {
            return (current - previous - 1) & 0xFFFFFFFFL;
        }
        long wrapped = current - previous - 1;
        return Long.compareUnsigned(wrapped, 0xFFFFFFFFL) <= 0 ? wrapped : 0;
    }
}
