package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * When take waits for a frame without blocking: only for one due within the
 * bound; spinning only on a core to spare, giving way once only where the busy
 * threads outnumber the cores.
 */
class FrameArrivalsTest {
    static final long T0 = 1_000_000_000L;

    /** Arrivals at T0 and then every {@code gap} nanoseconds, {@code frames} in all. */
    static FrameArrivals arrivals(long gap, int frames) {
        FrameArrivals a = new FrameArrivals();
        for (int i = 0; i < frames; i++) {
            a.completed(T0 + i * gap);
        }
        return a;
    }

    @Test
    void waitsWithoutBlockingOnlyForAFrameDueSoonAndOnlyAsTheCoresAllow() {
        // cores, running streams, gap between frames, nanoseconds after the last frame, expected spin, gives way (1) or not
        long[][] cases = {
            {8, 1, 20_000, 0, 25_000, 0},            // due in 20 us: until a quarter interval past it
            {8, 1, 20_000, 10_000, 15_000, 0},
            {8, 1, 20_000, 40_000, 0, 0},            // overdue by more than a quarter interval
            {2, 1, 80_000, 0, 100_000, 0},           // one stream on two cores: the other core is to spare
            {8, 1, 200_000, 0, 0, 0},                // not due soon enough to spin, and cores to spare
            {2, 2, 20_000, 0, 0, 1},                 // two streams on two cores: no core to spare, give way
            {2, 4, 200_000, 0, 0, 1},
            {2, 4, 200_000, 300_000, 0, 0},          // overdue
            {2, 4, 500_000, 0, 0, 0},                // not due soon enough even to give way
            {1, 1, 20_000, 0, 0, 1},                 // one core: the library thread and the taker share it
            {4, 2, 20_000, 0, 25_000, 0},            // as many busy threads as cores
        };
        for (long[] c : cases) {
            FrameArrivals a = arrivals(c[2], 10);
            long now = T0 + 9 * c[2] + c[3];
            String which = java.util.Arrays.toString(c);
            assertEquals(c[4], a.spinNanos(now, (int) c[0], (int) c[1]), () -> "spin " + which);
            assertEquals(c[5] == 1, a.givesWay(now, (int) c[0], (int) c[1]), () -> "give way " + which);
        }
        // 30 frames a second, or only one frame so far: nothing due soon enough, no waiting.
        assertFalse(arrivals(33_333_333, 10).givesWay(T0 + 9 * 33_333_333L, 2, 4));
        assertEquals(0, arrivals(20_000, 1).spinNanos(T0, 8, 1));
        assertFalse(arrivals(20_000, 1).givesWay(T0, 2, 4));
    }

    @Test
    void aStreamThatSlowsDownStopsTheWaitingWithinAFewFrames() {
        FrameArrivals a = arrivals(20_000, 50);
        long now = T0 + 49 * 20_000L;
        int frames = 0;
        while (a.spinNanos(now, 8, 1) > 0 || a.givesWay(now, 2, 4)) {
            now += 10_000_000; // 100 frames a second from here on
            a.completed(now);
            frames++;
        }
        assertTrue(frames <= 3, "still waiting without blocking after " + frames + " slow frames");
    }

    /**
     * Spinning claims a core beyond the library thread of every running
     * stream: with r streams running, exactly CORES - r takers may spin at
     * once (none when the streams take every core), and a claim given back
     * can be taken again.
     */
    @Test
    void asManyTakersSpinAsTheRunningStreamsLeaveCoresFree() {
        int cores = FrameArrivals.CORES;
        assertEquals(0, FrameArrivals.running(), "no stream runs in this test's VM");
        for (int running : new int[] {0, 1, cores - 1, cores, cores + 2}) {
            for (int k = 0; k < running; k++) {
                FrameArrivals.streamStarted();
            }
            int claimed = 0;
            try {
                while (claimed <= cores + 1 && FrameArrivals.startSpinning()) {
                    claimed++;
                }
                assertEquals(Math.max(0, cores - running), claimed, running + " streams on " + cores + " cores");
                if (claimed > 0) {
                    FrameArrivals.stopSpinning();
                    assertTrue(FrameArrivals.startSpinning(), "a core given back is free again");
                    assertFalse(FrameArrivals.startSpinning(), "and only that one");
                }
            } finally {
                for (int k = 0; k < claimed; k++) {
                    FrameArrivals.stopSpinning();
                }
                for (int k = 0; k < running; k++) {
                    FrameArrivals.streamClosed();
                }
            }
        }
    }
}
