package quillaxon.tool.view;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Path;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.LinkedHashMap;
import java.util.Map;
import quillaxon.camera.Camera;
import quillaxon.camera.Frame;
import quillaxon.camera.recording.Recorder;

/**
 * The viewer's record and stop buttons: one recording at a time of the
 * frames the viewer streams, into a new folder named by the camera's serial
 * and the time under the folder given at start (the page never names a
 * path). The pump hands every frame to {@link #accept}; the recorder copies
 * it and writes on a thread of its own, so a slow disk drops frames from
 * the recording, never from the view.
 */
final class PageRecording {
    private static final int BUFFERS = 16;
    private static final DateTimeFormatter STAMP = DateTimeFormatter.ofPattern("yyyyMMdd-HHmmss");

    private final Path into;
    private volatile Recorder recorder;
    private Map<String, Object> last; // what the last recording came to

    PageRecording(Path into) {
        this.into = into;
    }

    /** Records the frame when a recording runs (on the pump's thread). */
    void accept(Frame frame) {
        Recorder r = recorder;
        if (r != null) {
            r.accept(frame);
        }
    }

    /** Starts a recording of the camera; one already running goes on. */
    synchronized Map<String, Object> start(Camera camera) throws IOException {
        if (recorder == null) {
            // A name taken (a recording of the same second, or another
            // viewer's recording in progress) moves on to the next suffix.
            String name = camera.info().serial().replaceAll("[^A-Za-z0-9._-]", "_") + "-" + LocalDateTime.now().format(STAMP);
            for (int k = 1; recorder == null; k++) {
                try {
                    recorder = Recorder.create(into.resolve(k == 1 ? name : name + "-" + k), camera, BUFFERS, false);
                } catch (FileAlreadyExistsException taken) {
                    if (k == 100) {
                        throw taken;
                    }
                }
            }
        }
        return status();
    }

    /** Ends the recording, if one runs; the status says what it came to. */
    synchronized Map<String, Object> stop() throws IOException {
        Recorder r = recorder;
        if (r != null) {
            recorder = null;
            Map<String, Object> ended = describe(r, false);
            last = ended;
            r.close(); // a failed write is thrown here, after the folder's last words
        }
        return status();
    }

    /** Whether a recording runs, where, and its frames written and dropped. */
    synchronized Map<String, Object> status() {
        Recorder r = recorder;
        if (r != null) {
            return describe(r, true);
        }
        Map<String, Object> idle = new LinkedHashMap<>();
        idle.put("recording", false);
        if (last != null) {
            idle.put("last", last);
        }
        return idle;
    }

    private static Map<String, Object> describe(Recorder r, boolean running) {
        Recorder.Stats s = r.stats();
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("recording", running);
        m.put("folder", r.folder().toString());
        m.put("written", s.written());
        m.put("dropped", s.dropped());
        return m;
    }
}
