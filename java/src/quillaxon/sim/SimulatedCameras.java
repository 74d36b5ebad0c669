package quillaxon.sim;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Objects;
import quillaxon.Ku;
import quillaxon.NativeLibraries;
import quillaxon.camera.WholeFiles;

/**
 * Controls the simulated camera library from a program's own tests: which
 * cameras exist, cameras that are unplugged and plugged in again, calls and
 * frames that fail, frames that are lost.
 *
 * <p>A scenario file describes the cameras and a timeline of events (the
 * project's README gives the format; {@code simulator/scenarios/} holds
 * examples). {@link #load} picks one before the camera library starts, so a
 * test needs no environment variable:
 *
 * <pre>{@code
 * SimulatedCameras.load(Path.of("unplug-while-streaming.json"));
 * Ku.Initialize();
 * ... // stream, and expect CameraGone when the timeline unplugs the camera
 * Ku.UnInitialize();
 * SimulatedCameras.reset();
 * }</pre>
 *
 * <p>Every start is a fresh power-up of the scenario's cameras unless the
 * environment variable {@code KU_SIM_STATE} names a file that keeps their
 * settings.
 *
 * <p>Built against a real camera library, {@link #isSimulated()} is false and
 * every other method throws {@link UnsupportedOperationException}. The
 * methods may be called from any thread; events they raise (link events,
 * failed frames) arrive on the camera library's threads, as a camera's would.
 */
public final class SimulatedCameras {
    private SimulatedCameras() {}

    /** Loads the control library once; its absence means a real camera library. */
    private static final class Native {
        static final String PROBLEM = load();

        private static String load() {
            try {
                NativeLibraries.load(NativeLibraries.SIMULATOR_CONTROLS);
                return null;
            } catch (UnsatisfiedLinkError e) {
                return e.getMessage();
            }
        }
    }

    /**
     * Tells whether the camera library is the simulator.
     *
     * @return true when the simulator's controls are there
     */
    public static boolean isSimulated() {
        return Native.PROBLEM == null;
    }

    private static void requireSimulator() {
        if (Native.PROBLEM != null) {
            throw new UnsupportedOperationException(
                    "the camera library is not the simulator: simulated cameras cannot be controlled ("
                            + Native.PROBLEM + ")");
        }
    }

    /**
     * Powers up the cameras of a scenario file in place of the current ones.
     * Call it while the camera library is stopped (before {@code Ku.Initialize});
     * its timeline runs from the start at every {@code Ku.Initialize} (a plug
     * still due when the library stops is made at the stop).
     *
     * @param scenario the scenario file (JSON); relative paths in it start from its folder
     * @throws IllegalArgumentException the file cannot be read or is malformed;
     *     the message names the file, the place and the reason, and the current
     *     cameras stay
     * @throws IllegalStateException the camera library is running
     */
    public static void load(Path scenario) {
        requireSimulator();
        Objects.requireNonNull(scenario, "scenario");
        byte[] text;
        try {
            text = WholeFiles.readRegular(scenario, WholeFiles.MAX_READ_BYTES); // the library's own limit
        } catch (IOException e) {
            String why = e instanceof NoSuchFileException ? "no such file"
                    : e instanceof AccessDeniedException ? "permission denied"
                    : e instanceof FileSystemException && ((FileSystemException) e).getReason() != null
                    ? ((FileSystemException) e).getReason().toLowerCase(java.util.Locale.ROOT)
                    : String.valueOf(e.getMessage());
            throw new IllegalArgumentException("scenario " + scenario + ": cannot be read: " + why, e);
        }
        String[] message = new String[1];
        // relative paths inside (a replay's "recording", "images") start from the file's folder
        Path folder = scenario.toAbsolutePath().getParent();
        check(loadScenario(text, "scenario " + scenario, folder == null ? null : folder.toString(), message),
                message[0]);
    }

    /**
     * Why the camera library's last stop could not keep the cameras' settings
     * in the file that {@code KU_SIM_STATE} names (the camera library also
     * printed it on the error stream).
     *
     * @return the reason in one line, or null when they were kept (or there was no file to keep them in)
     */
    public static String settingsNotKept() {
        requireSimulator();
        return nStateSaveError();
    }

    /**
     * Back to a fresh start: the camera library stopped, the scenario the
     * process starts with ({@code KU_SIM_SCENARIO}, or the built-in cameras),
     * no pending faults. Stop the camera library first ({@code Ku.UnInitialize}).
     */
    public static void reset() {
        requireSimulator();
        nReset();
    }

    /**
     * Unplugs the camera: its calls and queued frames fail with CameraGone, and an Unplugged event arrives.
     *
     * @param uniqueId the camera's unique identifier
     * @throws IllegalArgumentException no plugged camera has that identifier
     */
    public static void unplug(long uniqueId) {
        requireSimulator();
        if (nUnplug(uniqueId) != 0) {
            throw new IllegalArgumentException("no plugged camera " + hex(uniqueId));
        }
    }

    /**
     * Plugs an unplugged camera in again; a Plugged event arrives. Handles opened before stay gone.
     *
     * @param uniqueId the camera's unique identifier
     * @throws IllegalArgumentException no unplugged camera has that identifier
     */
    public static void plug(long uniqueId) {
        requireSimulator();
        if (nPlug(uniqueId) != 0) {
            throw new IllegalArgumentException("no unplugged camera " + hex(uniqueId));
        }
    }

    /**
     * Adds a monochrome camera (640 x 480, Mono8 or Mono16) and raises its
     * Plugged event. Serials keep at most 31 bytes of UTF-8 and names 51,
     * cut where a character begins.
     *
     * @param uniqueId the new camera's unique identifier, not 0
     * @param serial its serial
     * @param name its display name
     * @param reachable false lists it as unreachable
     * @throws IllegalArgumentException the identifier is 0 or taken, or a text holds a NUL character
     */
    public static void add(long uniqueId, String serial, String name, boolean reachable) {
        requireSimulator();
        if ((serial != null && serial.indexOf('\0') >= 0) || (name != null && name.indexOf('\0') >= 0)) {
            throw new IllegalArgumentException("a camera's serial and name hold no NUL character");
        }
        if (nAdd(uniqueId, serial, name, reachable) == 0) {
            throw new IllegalArgumentException("camera identifier " + hex(uniqueId) + " is 0 or taken");
        }
    }

    /**
     * The next call of the named camera library function (such as
     * {@code "KuCameraOpen"}) returns code instead of doing its work.
     *
     * @param function the library function's name
     * @param code what it returns
     * @throws IllegalArgumentException the camera library has no function of that name
     */
    public static void failNext(String function, Ku.tError code) {
        requireSimulator();
        Objects.requireNonNull(code, "code");
        if (function == null || !nIsLibraryFunction(function)) {
            throw new IllegalArgumentException("no camera library function is named " + function);
        }
        nFailNext(function, code.ordinal());
    }

    /**
     * The camera's next count frames arrive with status instead of an image
     * (FrameIncomplete for frames that arrive incomplete); they count as
     * failed frames.
     *
     * @param uniqueId the camera's unique identifier
     * @param count how many frames, 0 or more
     * @param status their status, not Success
     * @throws IllegalArgumentException no such camera, a negative count or Success
     */
    public static void failFrames(long uniqueId, int count, Ku.tError status) {
        requireSimulator();
        Objects.requireNonNull(status, "status");
        if (count < 0 || status == Ku.tError.Success) {
            throw new IllegalArgumentException("failing " + count + " frames with " + status);
        }
        if (nFailFrames(uniqueId, count, status.ordinal()) == 0) {
            throw new IllegalArgumentException("no camera " + hex(uniqueId));
        }
    }

    /**
     * The camera loses its next count frames: the frame counter skips them and they count as dropped.
     *
     * @param uniqueId the camera's unique identifier
     * @param count how many frames, 0 or more
     * @throws IllegalArgumentException no such camera, or a negative count
     */
    public static void dropFrames(long uniqueId, int count) {
        requireSimulator();
        if (count < 0) {
            throw new IllegalArgumentException("dropping " + count + " frames");
        }
        if (nDropFrames(uniqueId, count) == 0) {
            throw new IllegalArgumentException("no camera " + hex(uniqueId));
        }
    }

    /**
     * Sets an input line of the camera high or low, as a scenario's {@code line}
     * event does: an edge of the line the camera triggers on ({@code TriggerSource})
     * in the direction of its {@code TriggerActivation} triggers a frame.
     *
     * @param uniqueId the camera's unique identifier
     * @param line 0 for {@code Line0}, 1 for {@code Line1}
     * @param high the level the line goes to
     * @throws IllegalArgumentException no such camera or line
     */
    public static void line(long uniqueId, int line, boolean high) {
        requireSimulator();
        if (line < 0 || line > 1) {
            throw new IllegalArgumentException("no input line " + line + " (Line0 and Line1 are 0 and 1)");
        }
        if (nLine(uniqueId, line, high) == 0) {
            throw new IllegalArgumentException("no camera " + hex(uniqueId));
        }
    }

    private static void check(int code, String message) {
        if (code == Ku.tError.Busy.ordinal()) {
            throw new IllegalStateException(message);
        }
        if (code != 0) {
            throw new IllegalArgumentException(message);
        }
    }

    private static String hex(long uniqueId) {
        return String.format("0x%016X", uniqueId);
    }

    private static native int loadScenario(byte[] text, String source, String folder, String[] message);

    private static native void nReset();

    private static native int nUnplug(long uniqueId);

    private static native int nPlug(long uniqueId);

    private static native long nAdd(long uniqueId, String serial, String name, boolean reachable);

    private static native boolean nIsLibraryFunction(String function);

    private static native String nStateSaveError();

    private static native void nFailNext(String function, int code);

    private static native int nFailFrames(long uniqueId, long count, int status);

    private static native int nDropFrames(long uniqueId, long count);

    private static native int nLine(long uniqueId, int line, boolean high);
}
