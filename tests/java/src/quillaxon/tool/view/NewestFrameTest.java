package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/** The hand-off keeps the newest frame, releases every other frame once, and never waits in offer. */
class NewestFrameTest {
    private final List<Integer> released = new CopyOnWriteArrayList<>();
    private final AtomicInteger encodings = new AtomicInteger();

    private NewestFrame<Integer, String> handoff() {
        return new NewestFrame<>(frame -> {
            encodings.incrementAndGet();
            return "picture " + frame;
        }, released::add);
    }

    @Test
    void releasesReplacedFramesAndCountsThemSkipped() throws InterruptedException {
        NewestFrame<Integer, String> h = handoff();
        for (int i = 1; i <= 5; i++) {
            h.offer(i);
        }
        assertEquals(List.of(1, 2, 3, 4), released);
        NewestFrame.Numbered<String> p = h.await(0, 1000);
        assertEquals("picture 5", p.picture());
        assertEquals(5, p.sequence());
        assertEquals(List.of(1, 2, 3, 4, 5), released, "the encoded frame goes back at once");
        assertArrayEquals(new long[] {5, 4, 1}, h.counts());
        h.offer(6);
        h.close();
        h.offer(7);
        assertEquals(List.of(1, 2, 3, 4, 5, 6, 7), released, "close and later offers release");
        assertNull(h.await(0, 1000), "a closed hand-off gives nothing");
    }

    @Test
    void sharesOnePictureBetweenBrowsersAndWaitsForANewer() throws Exception {
        NewestFrame<Integer, String> h = handoff();
        h.offer(1);
        NewestFrame.Numbered<String> first = h.await(0, 1000);
        assertSame(first, h.await(0, 1000), "a second browser gets the same picture");
        assertEquals(1, encodings.get());
        assertNull(h.await(first.sequence(), 20), "nothing newer came");
        CompletableFuture<NewestFrame.Numbered<String>> waiting = CompletableFuture.supplyAsync(() -> {
            try {
                return h.await(first.sequence(), 30_000);
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
        });
        h.offer(2);
        assertEquals("picture 2", waiting.get(30, TimeUnit.SECONDS).picture());
    }

    @Test
    void keepsTheFrameBeingEncodedUntilItsPictureIsMade() throws Exception {
        CountDownLatch encoding = new CountDownLatch(1);
        CountDownLatch finish = new CountDownLatch(1);
        NewestFrame<Integer, String> h = new NewestFrame<>(frame -> {
            encoding.countDown();
            try {
                finish.await(30, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            return "picture " + frame;
        }, released::add);
        h.offer(1);
        CompletableFuture<NewestFrame.Numbered<String>> slow = CompletableFuture.supplyAsync(() -> {
            try {
                return h.await(0, 30_000);
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
        });
        assertTrue(encoding.await(30, TimeUnit.SECONDS));
        h.offer(2);
        h.offer(3); // the camera goes on while the browser is slow
        assertEquals(List.of(2), released, "frame 1 is in use, frame 3 is the newest");
        finish.countDown();
        assertEquals("picture 1", slow.get(30, TimeUnit.SECONDS).picture());
        assertEquals(List.of(2, 1), released);
        assertEquals("picture 3", h.await(1, 1000).picture());
        assertArrayEquals(new long[] {3, 1, 2}, h.counts());
    }

    @Test
    void releasesTheFrameWhenEncodingFails() throws InterruptedException {
        NewestFrame<Integer, String> h = new NewestFrame<>(frame -> {
            if (frame == 1) {
                throw new IllegalStateException("cannot encode");
            }
            return "picture " + frame;
        }, released::add);
        h.offer(1);
        assertThrows(IllegalStateException.class, () -> h.await(0, 1000));
        assertEquals(List.of(1), released);
        h.offer(2);
        assertEquals("picture 2", h.await(0, 1000).picture(), "the next frame is encoded");
    }

    @Test
    void closeWakesAWaitingBrowser() throws Exception {
        NewestFrame<Integer, String> h = handoff();
        CountDownLatch started = new CountDownLatch(1);
        CompletableFuture<NewestFrame.Numbered<String>> waiting = CompletableFuture.supplyAsync(() -> {
            started.countDown();
            try {
                return h.await(0, 60_000);
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
        });
        assertTrue(started.await(30, TimeUnit.SECONDS));
        h.close();
        assertNull(waiting.get(30, TimeUnit.SECONDS));
    }
}
