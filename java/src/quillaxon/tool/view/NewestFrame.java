package quillaxon.tool.view;

import java.util.function.Consumer;
import java.util.function.Function;

/**
 * The hand-off between the camera's stream and the browsers: it keeps only
 * the newest frame. {@link #offer} never waits for a browser; a frame that
 * a newer one replaces before any browser asked for it is released at once
 * and counted as skipped. A browser that is ready asks with {@link #await};
 * the newest frame is then encoded once, on that browser's thread, and the
 * picture is shared by every browser that asks before the next frame.
 *
 * @param <F> a frame, released through the given consumer
 * @param <P> the picture made from a frame
 */
final class NewestFrame<F, P> {
    /** A picture and its place in the sequence of offered frames (1, 2, ...). */
    record Numbered<P>(long sequence, P picture) {}

    private final Function<F, P> encoder;
    private final Consumer<F> release;

    private F pending;
    private long pendingSequence;
    private long encodingSequence; // 0 when no frame is being encoded
    private Numbered<P> latest;
    private long offered;
    private long skipped;
    private long encoded;
    private boolean closed;

    NewestFrame(Function<F, P> encoder, Consumer<F> release) {
        this.encoder = encoder;
        this.release = release;
    }

    /** Takes the camera's newest frame; releases the one it replaces if no browser took it. */
    void offer(F frame) {
        F replaced;
        synchronized (this) {
            if (closed) {
                replaced = frame;
            } else {
                replaced = pending;
                if (replaced != null) {
                    skipped++;
                }
                pending = frame;
                pendingSequence = ++offered;
                notifyAll();
            }
        }
        if (replaced != null) {
            release.accept(replaced);
        }
    }

    /**
     * The picture of the newest frame after {@code after} (0: any), waiting up
     * to {@code millis} for one; null when none came in time or the hand-off
     * is closed. The encoder's exceptions reach the caller, the frame released.
     */
    Numbered<P> await(long after, long millis) throws InterruptedException {
        long deadline = System.nanoTime() + millis * 1_000_000L;
        F frame;
        long sequence;
        synchronized (this) {
            while (true) {
                if (closed) {
                    return null;
                }
                if (pending != null && encodingSequence == 0) {
                    frame = pending;
                    sequence = pendingSequence;
                    pending = null;
                    encodingSequence = sequence;
                    break;
                }
                if (encodingSequence == 0 && latest != null && latest.sequence() > after) {
                    return latest;
                }
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return latest != null && latest.sequence() > after ? latest : null;
                }
                wait(Math.max(1, left / 1_000_000L));
            }
        }
        Numbered<P> picture = null;
        try {
            picture = new Numbered<>(sequence, encoder.apply(frame));
            return picture;
        } finally {
            release.accept(frame);
            synchronized (this) {
                encodingSequence = 0;
                if (picture != null) {
                    latest = picture;
                    encoded++;
                }
                notifyAll();
            }
        }
    }

    /** The last picture made, without waiting or encoding; null before the first. */
    synchronized Numbered<P> latest() {
        return latest;
    }

    /** Frames offered, frames skipped (replaced before a browser took them), frames encoded. */
    synchronized long[] counts() {
        return new long[] {offered, skipped, encoded};
    }

    /** Releases the frame still waiting and wakes every browser; later offers are released at once. */
    void close() {
        F left;
        synchronized (this) {
            closed = true;
            left = pending;
            pending = null;
            notifyAll();
        }
        if (left != null) {
            release.accept(left);
        }
    }
}
