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

    /**
     * Makes one call from its first onFrameEvent and keeps the code: marks
     * its entry, waits (spinning) until told to proceed when asked to, then
     * calls `action` ("UnInitialize", "Initialize", "LinkListenerRegister",
     * "LinkListenerUnRegister", "AttrRangeEnum", "CaptureEnd", "Wait" for
     * `other` with `timeout`).
     */
    public static class Gated implements Ku.FrameListener {
        public String action;
        public Object camera;
        public Ku.tFrame other;
        public long timeout;
        public volatile int holdUntilTold; // 1: wait for proceed
        public volatile int proceed;
        public volatile int entered;
        public volatile int result = -1;
        public volatile int cameras = -1; // CameraCount after a nested stop

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            if (++entered > 1) return;
            while (holdUntilTold != 0 && proceed == 0) Thread.onSpinWait();
            Ku.LinkListener link = (event, uid) -> {};
            result = switch (action) {
                case "UnInitialize" -> {
                    Ku.UnInitialize();
                    yield 0;
                }
                case "NestedStop" -> { // a stop, then what the listener sees
                    Ku.UnInitialize();
                    cameras = Ku.CameraCount();
                    yield Ku.CaptureQueueFrame(camera, other, null).ordinal();
                }
                case "Initialize" -> Ku.Initialize().ordinal();
                case "LinkListenerRegister" -> Ku.LinkListenerRegister(link).ordinal();
                case "LinkListenerUnRegister" -> Ku.LinkListenerUnRegister(link).ordinal();
                case "AttrRangeEnum" -> Ku.AttrRangeEnum(camera, "PixelFormat", new Ku.tStringList()).ordinal();
                case "CaptureEnd" -> Ku.CaptureEnd(camera).ordinal();
                case "Wait" -> Ku.CaptureWaitForFrameDone(camera, other, timeout).ordinal();
                default -> -2;
            };
        }
    }
}
