package quillaxon.testing;

/** The simulator's control interface beyond quillaxon.sim.SimulatedCameras, for this project's tests. */
public final class SimControl {
    static {
        System.loadLibrary("KuSimJNI");
    }

    private SimControl() {}

    /** Logged calls of the function (all when null). */
    public static native int logCount(String function);

    public static native void logEnable(boolean on);

    /** Raises a link event of any code, delivered on a simulator thread. */
    public static native void raiseLinkEvent(int code, long uniqueId);

    /** Waits until every raised link event has been delivered. */
    public static native void flushLinkEvents();

    /** Unplugs the camera (Unplugged is raised); 0, or the unknown-camera code. */
    public static native int unplug(long uniqueId);

    /** Plugs an unplugged camera back in (Plugged is raised); 0, or the unknown-camera code. */
    public static native int plug(long uniqueId);

    /**
     * Makes the camera come back as if powered up afresh: just before the
     * first KuCameraOpen (of any camera) that finds it plugged in, this camera
     * is given the frame rate, width and region x here, as a power-up with
     * other defaults would.
     */
    public static native void powerUpOnNextOpen(long uniqueId, float frameRate, long width, long regionX);

    /** The simulator's test pattern at sensor pixel (x, y) of frame number frame: {red, green, blue}, 0..255. */
    public static native int[] patternRgb(long x, long y, long frame);

    // ---- capture

    /** Records currently lent to the library (queued or being completed). */
    public static native long lentRecords();

    /** Frames queued on the camera and not yet taken. */
    public static native long queuedFrames(long uniqueId);

    /** Hold mode: frames stay queued until completeHeld. */
    public static native void hold(long uniqueId, boolean on);

    /** Completes the oldest queued frame with status on the calling thread; false if none. */
    public static native boolean completeHeld(long uniqueId, int status);

    /** The same on a new thread of the simulator's, joined before returning. */
    public static native boolean completeHeldOnThread(long uniqueId, int status);

    /** Frames as fast as possible (true) or at the camera's frame rate. */
    public static native void freeRun(long uniqueId, boolean on);

    /** Starts or stops acquisition as AcquisitionStart / AcquisitionStop do. */
    public static native void acquisition(long uniqueId, boolean on);

    /** Sets the image geometry and pixel format (ordinal) directly. */
    public static native boolean captureConfigure(long uniqueId, long width, long height, int format,
                                                  long regionX, long regionY);

    // ---- load tests

    /** Records in the bridge's frame pool, or -1 when the bridge is not loaded. Read without its lock: call it when no frame moves. */
    public static native long bridgePoolSize();

    /** Entries in the bridge's link listener list, or -1 when the bridge is not loaded. Read without its lock: call it when nothing registers. */
    public static native long bridgeListenerCount();
}
