package quillaxon.tool;

import quillaxon.Ku;

/**
 * Capture on an open camera: started when made; closing stops acquisition,
 * clears the queue (queued frames come back cancelled) and ends capture,
 * whatever happened before.
 */
final class Capture implements AutoCloseable {
    private final Ku.tCamera camera;
    private final Attributes attrs;
    private boolean acquiring;

    private Capture(Ku.tCamera camera) {
        this.camera = camera;
        this.attrs = new Attributes(camera);
    }

    static Capture start(Ku.tCamera camera) throws ToolException {
        ToolException.check(Ku.CaptureStart(camera), "starting capture");
        return new Capture(camera);
    }

    /** Bytes of one frame in the camera's current settings. */
    int payloadSize() throws ToolException {
        long size = attrs.uint("PayloadSize");
        if (size <= 0 || size > Integer.MAX_VALUE - 8) {
            throw new ToolException(Ku.tError.InvalidArgument, "sizing the frame buffers",
                    "the camera reports a payload of " + Long.toUnsignedString(size) + " bytes");
        }
        return (int) size;
    }

    void queue(Ku.tFrame frame, Ku.FrameListener listener) throws ToolException {
        ToolException.check(Ku.CaptureQueueFrame(camera, frame, listener), "queueing a frame");
    }

    void acquisitionStart() throws ToolException {
        attrs.run("AcquisitionStart");
        acquiring = true;
    }

    void acquisitionStop() throws ToolException {
        acquiring = false;
        attrs.run("AcquisitionStop");
    }

    /** Waits for the frame and fails unless it completed successfully. */
    void waitFor(Ku.tFrame frame, long timeoutMs) throws ToolException {
        ToolException.check(Ku.CaptureWaitForFrameDone(camera, frame, timeoutMs), "waiting for a frame");
        if (frame.isQueued()) {
            throw new ToolException(Ku.tError.Timeout, "waiting for a frame", "the frame is still queued");
        }
        ToolException.check(frame.Status, "receiving a frame");
    }

    @Override
    public void close() {
        if (acquiring) {
            acquiring = false;
            Ku.CommandRun(camera, "AcquisitionStop");
        }
        Ku.CaptureQueueClear(camera);
        Ku.CaptureEnd(camera);
    }
}
