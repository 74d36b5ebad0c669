package quillaxon.bench;

import java.nio.ByteBuffer;
import quillaxon.Ku;

/** Frame listener of the streaming benchmark: converts every frame to BGR (when given a destination) and queues it again. */
public final class ConvertingListener implements Ku.FrameListener {
    private final Object camera;
    private final ByteBuffer bgr;
    private volatile boolean running = true;

    public ConvertingListener(Object camera, ByteBuffer bgr) {
        this.camera = camera;
        this.bgr = bgr;
    }

    /** Lets the frames come back for good. */
    public void stop() {
        running = false;
    }

    @Override
    public void onFrameEvent(Ku.tFrame frame) {
        if (!running) return;
        if (bgr != null) Ku.FrameToBGRBuffer(frame, bgr);
        Ku.CaptureQueueFrame(camera, frame, this);
    }
}
