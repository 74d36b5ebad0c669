package quillaxon.camera;

import quillaxon.Ku;

/**
 * A call to the camera library that did not succeed.
 *
 * <p>The message says what was attempted, on which camera, and why, for
 * example {@code "setting Width to 5000 on KU1240C-0101: OutOfRange (error 15), accepted 4..640"}.
 * Every result of the camera library other than {@link Ku.tError#Success}
 * reaches the caller as this exception; no status code is left to check.
 */
public class CameraException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The code of the failure. */
    private final Ku.tError error;
    /** The word of explanation, or null. */
    private final String detail;
    /** What was attempted. */
    private final String attempted;

    /**
     * A failure with its code.
     *
     * @param error the code; null counts as {@link Ku.tError#InternalFault}
     * @param attempted what was attempted, on what ("reading Width on KU1240C-0101")
     * @param detail a word of explanation, or null
     */
    public CameraException(Ku.tError error, String attempted, String detail) {
        this(error, attempted, detail, null);
    }

    /**
     * A failure with its code and the exception that caused it.
     *
     * @param error the code; null counts as {@link Ku.tError#InternalFault}
     * @param attempted what was attempted, on what
     * @param detail a word of explanation, or null
     * @param cause the exception that caused it, or null
     */
    public CameraException(Ku.tError error, String attempted, String detail, Throwable cause) {
        super(attempted + ": " + describe(error) + (detail == null || detail.isEmpty() ? "" : ", " + detail), cause);
        this.error = error == null ? Ku.tError.InternalFault : error;
        this.detail = detail;
        this.attempted = attempted;
    }

    /**
     * The code of the failure.
     *
     * @return the camera library's or the bridge's code, never {@link Ku.tError#Success}
     */
    public Ku.tError error() {
        return error;
    }

    /** The word of explanation, or null. */
    String detail() {
        return detail;
    }

    /** What was attempted, on what. */
    String attempted() {
        return attempted;
    }

    /** "Name (error N)" of a code. */
    static String describe(Ku.tError error) {
        Ku.tError e = error == null ? Ku.tError.InternalFault : error;
        return e.name() + " (error " + e.ordinal() + ")";
    }

    /** Throws unless the result is {@link Ku.tError#Success}. */
    static void check(Ku.tError result, String attempted) {
        if (result != Ku.tError.Success) {
            throw new CameraException(result, attempted, null);
        }
    }
}
