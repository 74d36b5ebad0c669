package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** When take waits for a frame without blocking: only for one due within the bound, and only with cores to spare. */
class FrameArrivalsTest {
    static final long T0 = 1_000_000_000L;

    /** Arrivals at T0 and then every {@code gap} nanoseconds, {@code frames} in all. */
    static FrameArrivals arrivals(int cores, long gap, int frames) {
        FrameArrivals a = new FrameArrivals(cores);
        for (int i = 0; i < frames; i++) {
            a.completed(T0 + i * gap);
        }
        return a;
    }

    @Test
    void waitsWithoutBlockingOnlyForAFrameDueSoonWithCoresToSpare() {
        long last = T0 + 9 * 20_000L;
        // cores, gap between frames, nanoseconds after the last frame, expected wait
        long[][] cases = {
            {8, 20_000, 0, 25_000},              // due in 20 us: until a quarter interval past it
            {8, 20_000, 10_000, 15_000},
            {8, 20_000, 40_000, 0},               // overdue by more than a quarter interval
            {2, 20_000, 0, 0},                    // the library's thread needs the other core
            {1, 20_000, 0, 0},
        };
        for (long[] c : cases) {
            FrameArrivals a = arrivals((int) c[0], c[1], 10);
            assertEquals(c[3], a.spinNanos(last + c[2]), () -> java.util.Arrays.toString(c));
        }
        // 30 frames a second, or only one frame so far: nothing due soon enough, no waiting.
        assertEquals(0, arrivals(8, 33_333_333, 10).spinNanos(T0 + 9 * 33_333_333L));
        assertEquals(0, arrivals(8, 20_000, 1).spinNanos(T0));
        assertTrue(arrivals(8, 40_000, 10).spinNanos(T0 + 9 * 40_000L) <= FrameArrivals.MAX_SPIN_NANOS);
    }

    @Test
    void aStreamThatSlowsDownStopsTheWaitingWithinAFewFrames() {
        FrameArrivals a = arrivals(8, 20_000, 50);
        long now = T0 + 49 * 20_000L;
        int frames = 0;
        while (a.spinNanos(now) > 0) {
            now += 10_000_000; // 100 frames a second from here on
            a.completed(now);
            frames++;
        }
        assertTrue(frames <= 3, "still waiting without blocking after " + frames + " slow frames");
    }
}
