package quillaxon.camera.recording;

import java.io.IOException;

/**
 * A folder that is not a recording this reader can use: its message names
 * the file, the line where there is one, and the reason, in one line.
 */
public final class RecordingFormatException extends IOException {
    private static final long serialVersionUID = 1L;

    /**
     * A refusal.
     *
     * @param message the file, the place and the reason
     */
    public RecordingFormatException(String message) {
        super(message);
    }
}
