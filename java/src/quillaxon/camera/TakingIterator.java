package quillaxon.camera;

import java.util.Iterator;
import java.util.NoSuchElementException;
import java.util.function.Supplier;

/**
 * The iteration of a stream's frames: each one taken as the stream's own
 * {@code take} does, until the stream is closed (the take then throws
 * {@link IllegalStateException}); a {@link CameraException} of the take ends
 * the iteration with it.
 */
final class TakingIterator implements Iterator<Frame> {
    private final Supplier<Frame> take;
    private Frame next;

    TakingIterator(Supplier<Frame> take) {
        this.take = take;
    }

    @Override
    public boolean hasNext() {
        if (next == null) {
            try {
                next = take.get();
            } catch (IllegalStateException closed) {
                return false; // closed, before or while waiting
            }
        }
        return true;
    }

    @Override
    public Frame next() {
        if (!hasNext()) {
            throw new NoSuchElementException("the stream is closed");
        }
        Frame frame = next;
        next = null;
        return frame;
    }
}
