/**
 * Recordings: frames written to disk exactly as the camera sent them, read
 * back as {@link quillaxon.camera.Frame}s, and replayed by the simulated
 * camera library as a camera.
 *
 * <p>A recording is a folder of three files, written as appends in this order:
 * <ul>
 * <li>{@code recording.json}: written first, whole (a temporary file renamed
 *     into place): {@code "format": "ku-recording"}, {@code "version": 1}, the
 *     time it started, the camera's identity ({@code "camera"}) and the text of
 *     each readable attribute at the start ({@code "settings"});
 * <li>{@code frames.raw}: the image bytes of every frame, back to back, as
 *     they came (16-bit samples little-endian);
 * <li>{@code index.jsonl}: one JSON object per line, appended after the frame's
 *     bytes: {@code frame}, {@code offset}, {@code bytes}, {@code width},
 *     {@code height}, {@code regionX}, {@code regionY}, {@code format},
 *     {@code bitDepth}, {@code bayerPattern}, {@code frameCount},
 *     {@code timestamp}, {@code status}, {@code time} (seconds since the first
 *     frame reached the recorder); or {@code {"dropped": N}}: N frames the
 *     recorder could not write came here.
 * </ul>
 * A recording cut short (the process killed, the disk full) reads up to its
 * last whole frame: an index line without its newline, or whose bytes lie
 * beyond the end of {@code frames.raw}, is the cut.
 *
 * <p>{@link quillaxon.camera.recording.Recorder} writes one, fed by a stream;
 * {@link quillaxon.camera.recording.Recording} reads one.
 */
package quillaxon.camera.recording;
