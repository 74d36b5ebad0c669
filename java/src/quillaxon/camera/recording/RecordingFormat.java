package quillaxon.camera.recording;

/** Names of the recording's files and the values of its header, shared by the writer and the reader. */
final class RecordingFormat {
    private RecordingFormat() {}

    static final String HEADER = "recording.json";
    static final String FRAMES = "frames.raw";
    static final String INDEX = "index.jsonl";
    /** Held locked by the recorder writing the folder; removed when it closes. */
    static final String LOCK = ".recording.lock";

    static final String FORMAT_NAME = "ku-recording";
    static final int VERSION = 1;

    /** The most bytes one frame may claim (the sensor's frame size is bounded to 2^28 bytes). */
    static final long MAX_FRAME_BYTES = 1L << 28;
}
