package quillaxon.testing;

/** The simulator's control interface, for tests. */
public final class SimControl {
    static {
        System.loadLibrary("KuSimJNI");
    }

    private SimControl() {}

    /** Default inventory, library stopped, no faults, empty call log. */
    public static native void reset();

    /** The next call of the named library function returns code. */
    public static native void failNext(String function, int code);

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
}
