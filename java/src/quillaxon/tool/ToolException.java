package quillaxon.tool;

import quillaxon.Ku;
import quillaxon.camera.CameraException;

/** A failure the tool reports as one line: what was attempted and why it failed. */
final class ToolException extends Exception {
    private static final long serialVersionUID = 1L;

    /** A failure with an error code and a word of explanation, in the camera API's style. */
    ToolException(Ku.tError error, String attempted, String detail) {
        super(attempted + ": " + describe(error) + (detail == null ? "" : ", " + detail));
    }

    /** A failure of the camera API, reported with its own message. */
    ToolException(CameraException e) {
        super(e.getMessage(), e);
    }

    /** A failure outside the camera library (a file that cannot be written). */
    ToolException(String attempted, String detail) {
        this(attempted, detail, null);
    }

    /** A failure outside the camera library, with its cause for --debug. */
    ToolException(String attempted, String detail, Throwable cause) {
        super(attempted + ": " + detail, cause);
    }

    /** A failure of the camera API with more said about why. */
    static ToolException explained(CameraException e, String more) {
        return new ToolException(e.getMessage() + more, (Throwable) e);
    }

    /** The Java heap ran out: its size, and how to give it more. */
    static ToolException outOfMemory(OutOfMemoryError e) {
        long mib = Runtime.getRuntime().maxMemory() >> 20;
        return new ToolException("out of memory (" + e.getMessage() + "; the Java heap holds at most " + mib
                + " MiB, KU_JAVA_OPTS=-Xmx" + 4 * mib + "m gives it more)", (Throwable) e);
    }

    private ToolException(String message, Throwable cause) {
        super(message, cause);
    }

    /** "Name (error N)" of a code; a missing code counts as an internal fault. */
    static String describe(Ku.tError error) {
        Ku.tError e = error == null ? Ku.tError.InternalFault : error;
        return e.name() + " (error " + e.ordinal() + ")";
    }
}
