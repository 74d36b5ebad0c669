package quillaxon.camera;

import quillaxon.Ku;

/**
 * The three calls that stop a stream (acquisition stop, queue clear, capture
 * end), made on a thread of their own so that a close waits for them only
 * until its deadline: ending capture waits for the library's thread, and that
 * thread may be held as long as a frame consumer blocks.
 */
final class StreamStop {
    private StreamStop() {
    }

    /**
     * Makes the calls and waits for them until {@code deadlineNanos}
     * ({@link System#nanoTime()}); an interrupt does not cut the wait short
     * but is kept for the caller.
     *
     * @return the three results, or null when they had not all returned by the deadline
     */
    static Ku.tError[] run(Ku.tCamera handle, long deadlineNanos) {
        return run(handle, deadlineNanos, new Thread[1]);
    }

    /**
     * As {@link #run(Ku.tCamera, long)}, with the thread that makes the
     * calls left in {@code stopper[0]} (still running when the result is null).
     */
    static Ku.tError[] run(Ku.tCamera handle, long deadlineNanos, Thread[] stopper) {
        Ku.tError[] results = new Ku.tError[3];
        Thread thread = new Thread(() -> {
            Ku.tError stopped = Ku.CommandRun(handle, "AcquisitionStop");
            Ku.tError cleared = Ku.CaptureQueueClear(handle);
            Ku.tError ended = Ku.CaptureEnd(handle);
            synchronized (results) {
                results[0] = stopped;
                results[1] = cleared;
                results[2] = ended;
            }
        }, "ku-stream-stop");
        thread.setDaemon(true);
        stopper[0] = thread;
        thread.start();
        boolean interrupted = false;
        while (thread.isAlive()) {
            long left = deadlineNanos - System.nanoTime();
            if (left <= 0) {
                break;
            }
            try {
                thread.join(Math.max(1, left / 1_000_000));
            } catch (InterruptedException e) {
                interrupted = true; // the stop goes on: the buffers must come back
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
        synchronized (results) {
            return results[2] == null ? null : results.clone();
        }
    }
}
