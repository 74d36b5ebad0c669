package quillaxon.tool;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Ctrl-C for a command that runs until stopped: the interrupt asks the
 * command to stop, and the VM waits (a few seconds at most) until the command
 * has cleaned up and printed its summary.
 */
public final class StopSignal implements AutoCloseable {
    private final CountDownLatch requested = new CountDownLatch(1);
    private final CountDownLatch finished = new CountDownLatch(1);
    private final Thread hook;

    public StopSignal() {
        hook = new Thread(() -> {
            requested.countDown();
            try {
                finished.await(5, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "ku-stop");
        Runtime.getRuntime().addShutdownHook(hook);
    }

    /** Waits up to the given time; true when a stop was asked for meanwhile. */
    public boolean await(long millis) {
        try {
            return requested.await(Math.max(0, millis), TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return true;
        }
    }

    boolean requested() {
        return requested.getCount() == 0;
    }

    @Override
    public void close() {
        finished.countDown();
        try {
            Runtime.getRuntime().removeShutdownHook(hook);
        } catch (IllegalStateException e) {
            // the VM is already shutting down: the hook is running and now released
        }
    }
}
