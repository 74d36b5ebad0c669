package quillaxon.camera;

import java.util.concurrent.atomic.AtomicInteger;

/**
 * When the next frame of a stream is due, from the times frames completed:
 * {@link FrameStream#take} waits without blocking only for a frame due
 * within a few tens of microseconds, where cores are to spare, and otherwise
 * blocks at once, so no core spins while no frame is coming. Measured with
 * bench_capture: the short wait brought a small-frame stream from 1.2-1.3 to
 * 0.9-1.0 times the raw cycle on four cores, and on two cores or one it only
 * took the core the camera library's thread needed. The instance methods are
 * not thread-safe: the stream calls them under its lock.
 */
final class FrameArrivals {
    /** The longest wait without blocking. */
    static final long MAX_SPIN_NANOS = 50_000L;

    private static final int CORES = Runtime.getRuntime().availableProcessors();

    /** Threads waiting without blocking, in every stream: at most one for every two cores beyond the first three. */
    private static final AtomicInteger SPINNING = new AtomicInteger();
    private static final int MAX_SPINNING = CORES >= 4 ? (CORES - 2) / 2 : 0;

    private final boolean mayWait; // cores are to spare
    private long last; // System.nanoTime of the latest completion, or 0 before the first
    private long interval; // a running mean of the time between completions, or 0 before the second

    /** For the cores of this machine. */
    FrameArrivals() {
        this(CORES);
    }

    /** For a machine with {@code cores} cores available: no waiting without blocking below four. */
    FrameArrivals(int cores) {
        mayWait = cores >= 4;
    }

    /** A frame completed at {@code now}. */
    void completed(long now) {
        if (last != 0) {
            long gap = now - last;
            // A mean over about eight frames: a stream that slows down stops spinning within a few frames.
            interval = interval == 0 ? gap : interval + (gap - interval) / 8;
        }
        last = now;
    }

    /**
     * How long to wait without blocking from {@code now} for the next frame:
     * until a quarter interval past when it is due, or zero when none is due
     * within {@link #MAX_SPIN_NANOS} or fewer than four cores are available
     * (the camera library's thread and the VM's own then need them).
     */
    long spinNanos(long now) {
        if (!mayWait || interval == 0 || interval > MAX_SPIN_NANOS) {
            return 0;
        }
        long due = last + interval - now;
        return Math.max(0, Math.min(MAX_SPIN_NANOS, due + interval / 4));
    }

    /** Claims a place among the threads waiting without blocking; false when they are all taken. */
    static boolean startSpinning() {
        while (true) {
            int n = SPINNING.get();
            if (n >= MAX_SPINNING) {
                return false;
            }
            if (SPINNING.compareAndSet(n, n + 1)) {
                return true;
            }
        }
    }

    /** Gives back the place {@link #startSpinning} claimed. */
    static void stopSpinning() {
        SPINNING.decrementAndGet();
    }
}
