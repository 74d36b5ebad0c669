package quillaxon.camera;

import java.time.Duration;
import java.util.Locale;

/**
 * What a {@link ReconnectingStream} tells its program about its camera.
 *
 * @param kind what happened
 * @param camera the camera
 * @param framesBefore frames completed by the stream before the event, over every connection
 * @param framesLost for {@link Kind#RECONNECTED}: the frames the camera would have sent at its
 *     frame rate while it was away (an estimate); 0 otherwise
 * @param timeAway for {@link Kind#RECONNECTED}: how long the camera was away; zero otherwise
 * @param problem for {@link Kind#WENT_AWAY}: why the stream ended; for {@link Kind#REOPEN_FAILED}:
 *     why the camera could not be opened again; for {@link Kind#RECONNECTED}: the first value
 *     that could not be written again, or null
 */
public record ReconnectEvent(Kind kind, CameraInfo camera, long framesBefore, long framesLost, Duration timeAway,
                             CameraException problem) {
    /** What happened to the camera. */
    public enum Kind {
        /** The camera went away: the stream waits for it to come back. */
        WENT_AWAY,
        /** The camera is back: opened again, its values written again, streaming again. */
        RECONNECTED,
        /** The camera was announced back but could not be opened or streamed from; the stream tries again. */
        REOPEN_FAILED
    }

    /**
     * The event as one line, such as {@code KU1240C-0101 is back after 1.52 s, about 45 frames lost}.
     *
     * @return the text
     */
    public String message() {
        String who = camera.label();
        switch (kind) {
            case WENT_AWAY:
                return who + " went away after " + framesBefore + (framesBefore == 1 ? " frame" : " frames")
                        + "; waiting for it to come back";
            case RECONNECTED:
                return who + " is back after " + String.format(Locale.ROOT, "%.2f s", timeAway.toNanos() / 1e9)
                        + ", about " + framesLost + (framesLost == 1 ? " frame" : " frames") + " lost"
                        + (problem == null ? "" : "; not written again: " + problem.getMessage());
            default:
                return who + " is back but cannot be streamed from: "
                        + (problem == null ? "unknown reason" : problem.getMessage());
        }
    }
}
