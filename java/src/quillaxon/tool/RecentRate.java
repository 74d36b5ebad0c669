package quillaxon.tool;

import java.util.ArrayDeque;

/** Frames and bytes per second over the last second of a stream, from samples of its running totals. */
final class RecentRate {
    private static final long WINDOW_NANOS = 1_000_000_000L;

    private record Sample(long nanos, long frames, long bytes) {}

    private final ArrayDeque<Sample> samples = new ArrayDeque<>();

    /** Adds the totals at one moment; samples older than the window before it are dropped. */
    void add(long nanos, long frames, long bytes) {
        samples.addLast(new Sample(nanos, frames, bytes));
        // Keep the newest sample about a window old (a tenth less for the jitter of
        // the steps), so the rate spans the last second.
        while (samples.size() > 2) {
            Sample second = secondOldest();
            if (nanos - second.nanos < WINDOW_NANOS - WINDOW_NANOS / 10) {
                break;
            }
            samples.removeFirst();
        }
    }

    private Sample secondOldest() {
        var it = samples.iterator();
        it.next();
        return it.next();
    }

    double framesPerSecond() {
        return rate(Sample::frames);
    }

    double mibPerSecond() {
        return rate(Sample::bytes) / (1024.0 * 1024.0);
    }

    private double rate(java.util.function.ToLongFunction<Sample> total) {
        if (samples.size() < 2) {
            return 0;
        }
        Sample first = samples.peekFirst();
        Sample last = samples.peekLast();
        double seconds = (last.nanos - first.nanos) / 1e9;
        return seconds > 0 ? (total.applyAsLong(last) - total.applyAsLong(first)) / seconds : 0;
    }
}
