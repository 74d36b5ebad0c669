package quillaxon.testing;

import quillaxon.Ku;

/** Frame listeners for the capture tests. */
public final class CaptureSupport {
    private CaptureSupport() {}

    /** Records its calls and what the frame looked like inside onFrameEvent. */
    public static class Recorder implements Ku.FrameListener {
        private final Thread owner = Thread.currentThread();
        public volatile int calls;
        public volatile int onOwnerThread; // 1 when called on the creating thread
        public volatile int idleInListener = 1; // 0 once a call saw CachedFrame set
        public volatile int lastStatus = -1;
        public volatile long lastFrameCount;

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            calls++;
            onOwnerThread = Thread.currentThread() == owner ? 1 : 0;
            if (frame.CachedFrame != 0) idleInListener = 0;
            lastStatus = frame.Status == null ? -1 : frame.Status.ordinal();
            lastFrameCount = frame.FrameCount;
        }
    }

    /** Queues its frame again from onFrameEvent, `remaining` times. */
    public static class Requeuer implements Ku.FrameListener {
        public Object camera;
        public volatile int remaining;
        public volatile int calls;
        public volatile int failures;

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            calls++;
            if (remaining > 0) {
                remaining--;
                if (Ku.CaptureQueueFrame(camera, frame, this) != Ku.tError.Success) failures++;
            }
        }
    }

    /** Always throws. */
    public static class Thrower implements Ku.FrameListener {
        public volatile int calls;

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            calls++;
            throw new IllegalStateException("listener failure");
        }
    }

    /** Has no onFrameEvent at all. */
    public static class NotAListener {
        public int calls;
    }
}
