package quillaxon.tool;

import quillaxon.Ku;
import quillaxon.camera.CameraException;

/** A failure the tool reports as one line: what was attempted and why it failed. */
final class ToolException extends Exception {
    private static final long serialVersionUID = 1L;

    private final Ku.tError error;

    /** A failure with an error code of the camera library or the bridge. */
    ToolException(Ku.tError error, String attempted) {
        this(error, attempted, null);
    }

    /** A failure with an error code and a word of explanation. */
    ToolException(Ku.tError error, String attempted, String detail) {
        super(attempted + ": " + describe(error) + (detail == null ? "" : ": " + detail));
        this.error = error == null ? Ku.tError.InternalFault : error;
    }

    /** A failure of the camera API, reported with its own message. */
    ToolException(CameraException e) {
        super(e.getMessage(), e);
        this.error = e.error();
    }

    private ToolException(String message, Ku.tError error, Throwable cause) {
        super(message, cause);
        this.error = error;
    }

    /** A failure of the camera API with more said about why. */
    static ToolException explained(CameraException e, String more) {
        return new ToolException(e.getMessage() + more, e.error(), e);
    }

    /** A failure outside the camera library (a file that cannot be written). */
    ToolException(String attempted, String detail) {
        this(attempted, detail, null);
    }

    /** A failure outside the camera library, with its cause for --debug. */
    ToolException(String attempted, String detail, Throwable cause) {
        super(attempted + ": " + detail, cause);
        this.error = null;
    }

    /** The error code, or null for a failure outside the camera library. */
    Ku.tError error() {
        return error;
    }

    /** "Name (error N)" of a code; a missing code counts as an internal fault. */
    static String describe(Ku.tError error) {
        Ku.tError e = error == null ? Ku.tError.InternalFault : error;
        return e.name() + " (error " + e.ordinal() + ")";
    }
}
