package quillaxon.testing;

import quillaxon.Ku;

/** A frame listener that keeps its frame queued until told to stop. */
public final class StreamSupport implements Ku.FrameListener {
    public Object camera;
    public volatile boolean running = true;
    public volatile int calls; // counted loosely: completions may run on two threads
    public volatile int failedStatus;  // completions with a status other than Success
    public volatile int requeueRefused;

    @Override
    public void onFrameEvent(Ku.tFrame frame) {
        calls++;
        if (frame.Status != Ku.tError.Success) failedStatus++;
        if (running && Ku.CaptureQueueFrame(camera, frame, this) != Ku.tError.Success) requeueRefused++;
    }
}
