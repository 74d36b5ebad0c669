package quillaxon.camera;

import java.util.concurrent.atomic.AtomicInteger;

/**
 * When the next frame of a stream is due, from the times frames completed,
 * and how {@link FrameStream#take} may wait for it without blocking: a
 * blocked thread costs the camera library's thread a wake-up for every
 * frame, which on a fast stream is a good part of the cycle.
 * <ul>
 * <li>On a core to spare (one beyond the library thread of every running
 * stream), {@code take} spins for a frame due within {@link #MAX_SPIN_NANOS}.
 * <li>Where the running streams' library threads and their takers outnumber
 * the cores, it gives way once instead ({@link Thread#yield()}) for a frame
 * due within {@link #MAX_YIELD_NANOS}, so that a library thread runs and
 * the frame is often ready when the taker comes back.
 * <li>Otherwise, and whenever no frame is due that soon, it blocks at once,
 * so no core spins while no frame is coming.
 * </ul>
 * Measured with bench_capture on two cores: one small-frame stream went
 * from 1.20-1.37 to 1.05-1.17 times the raw cycle by spinning on the other
 * core, four streams from 1.37-1.42 to 1.33-1.35 by giving way once
 * (giving way until the frame came, or a timed sleep, measured no better).
 * {@link #completed} is called under the stream's lock; the waits read
 * without it.
 */
final class FrameArrivals {
    /** The longest wait spinning on a core to spare. */
    static final long MAX_SPIN_NANOS = 100_000L;
    /** How soon a frame must be due for a taker to give way for it. */
    static final long MAX_YIELD_NANOS = 400_000L;

    static final int CORES = Runtime.getRuntime().availableProcessors();

    /** Streams between their start and their close, in every camera: each keeps a library thread busy. */
    private static final AtomicInteger RUNNING = new AtomicInteger();
    /** Threads spinning for a frame, in every stream. */
    private static final AtomicInteger SPINNING = new AtomicInteger();

    // Written by completed() under the stream's lock, read by take without it: a
    // stale pair only moves one wait's length.
    private volatile long last; // System.nanoTime of the latest completion, or 0 before the first
    private volatile long interval; // a running mean of the time between completions, or 0 before the second

    /** A frame completed at {@code now}. */
    void completed(long now) {
        if (last != 0) {
            long gap = now - last;
            // A mean over about eight frames: a stream that slows down stops waiting within a few frames.
            interval = interval == 0 ? gap : interval + (gap - interval) / 8;
        }
        last = now;
    }

    /**
     * How long to spin from {@code now} for the next frame, with {@code cores}
     * cores and {@code running} streams: until a quarter interval past when it
     * is due, or zero when none is due within {@link #MAX_SPIN_NANOS} or no
     * core is to spare.
     */
    long spinNanos(long now, int cores, int running) {
        return cores > running ? waitFor(now, MAX_SPIN_NANOS) : 0;
    }

    /**
     * Whether to give way once before blocking: a frame is due within
     * {@link #MAX_YIELD_NANOS} and the library threads and the takers of the
     * {@code running} streams outnumber the {@code cores}.
     */
    boolean givesWay(long now, int cores, int running) {
        return 2L * running > cores && waitFor(now, MAX_YIELD_NANOS) > 0;
    }

    private long waitFor(long now, long bound) {
        long interval = this.interval;
        if (interval == 0 || interval > bound) {
            return 0;
        }
        long due = last + interval - now;
        return Math.max(0, Math.min(bound, due + interval / 4));
    }

    /** Streams running now. */
    static int running() {
        return RUNNING.get();
    }

    /** A stream started. */
    static void streamStarted() {
        RUNNING.incrementAndGet();
    }

    /** A stream that started is closed. */
    static void streamClosed() {
        RUNNING.decrementAndGet();
    }

    /**
     * Claims one of the cores to spare (beyond the library thread of every
     * running stream) for spinning; false when they are all taken.
     */
    static boolean startSpinning() {
        while (true) {
            int n = SPINNING.get();
            if (n >= CORES - RUNNING.get()) {
                return false;
            }
            if (SPINNING.compareAndSet(n, n + 1)) {
                return true;
            }
        }
    }

    /** Gives back the core {@link #startSpinning} claimed. */
    static void stopSpinning() {
        SPINNING.decrementAndGet();
    }
}
