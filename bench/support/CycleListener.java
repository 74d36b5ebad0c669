package quillaxon.bench;

import quillaxon.Ku;

/** Frame listener of the capture benchmark: queues every frame again. */
public final class CycleListener implements Ku.FrameListener {
    private final Object camera;
    private volatile boolean running = true;

    public CycleListener(Object camera) {
        this.camera = camera;
    }

    /** Lets the frames come back for good. */
    public void stop() {
        running = false;
    }

    @Override
    public void onFrameEvent(Ku.tFrame frame) {
        if (running) Ku.CaptureQueueFrame(camera, frame, this);
    }

    /** The floor's Java side: nothing at all. */
    public static void empty() {}
}
