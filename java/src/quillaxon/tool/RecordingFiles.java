package quillaxon.tool;

import com.google.gson.JsonObject;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import quillaxon.camera.recording.Recording;
import quillaxon.camera.recording.RecordingFormatException;

/** Recordings for the tool: telling one from a camera's name, opening one with one-line failures, describing one. */
final class RecordingFiles {
    private RecordingFiles() {}

    /** True when the text names a folder that holds a recording's header. */
    static boolean isRecording(String text) {
        if (text == null || text.isEmpty()) {
            return false;
        }
        try {
            Path p = Path.of(text);
            return Files.isDirectory(p) && Files.exists(p.resolve("recording.json"));
        } catch (java.nio.file.InvalidPathException e) {
            return false;
        }
    }

    /** Opens a recording; a malformed one or an unreadable file is one line. */
    static Recording open(Path folder) throws ToolException {
        try {
            return Recording.open(folder);
        } catch (RecordingFormatException e) {
            throw new ToolException("reading recording " + folder, e.getMessage(), e);
        } catch (IOException e) {
            throw SafeFiles.failure("reading recording " + folder, e);
        }
    }

    /** Seconds from the first frame to the last. */
    static double duration(Recording r) {
        return r.size() < 2 ? 0 : r.entry(r.size() - 1).seconds() - r.entry(0).seconds();
    }

    /** Frames per second over the recording (0 for fewer than two frames). */
    static double frameRate(Recording r) {
        double d = duration(r);
        return d > 0 ? (r.size() - 1) / d : 0;
    }

    /**
     * The rate a video of the recording plays at: one over the median
     * interval between frames (by the camera's timestamps when the recording
     * names their frequency, else by when they reached the recorder), so a
     * first frame that came late or a pause does not set it; the camera's
     * recorded FrameRate for a single frame; 0 when nothing says.
     */
    static double videoRate(Recording r) {
        double tick = 0;
        try {
            tick = Double.parseDouble(r.settings().getOrDefault("TimestampTickFrequency", "0"));
        } catch (NumberFormatException e) {
            // no usable frequency: the arrival times instead
        }
        double[] intervals = new double[Math.max(0, r.size() - 1)];
        int n = 0;
        for (int i = 1; i < r.size(); i++) {
            Recording.Entry a = r.entry(i - 1);
            Recording.Entry b = r.entry(i);
            double seconds = tick > 0 ? Long.compareUnsigned(b.timestamp(), a.timestamp()) > 0
                    ? (b.timestamp() - a.timestamp()) / tick : 0 : b.seconds() - a.seconds();
            if (seconds > 0 && b.droppedBefore() == 0) {
                intervals[n++] = seconds;
            }
        }
        if (n > 0) {
            java.util.Arrays.sort(intervals, 0, n);
            double median = n % 2 == 1 ? intervals[n / 2] : (intervals[n / 2 - 1] + intervals[n / 2]) / 2;
            return 1 / median;
        }
        try {
            double rate = Double.parseDouble(r.settings().getOrDefault("FrameRate", "0"));
            return rate > 0 && rate <= 1000 ? rate : 0;
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    /** The description `ku info PATH` prints, as JSON or as fields. */
    static void describe(Recording r, boolean json, PrintWriter out) {
        JsonObject o = new JsonObject();
        o.addProperty("recording", r.folder().toString());
        o.addProperty("started", r.started());
        JsonObject camera = new JsonObject();
        r.camera().forEach((key, value) -> {
            boolean number = !key.equals("id") && !key.equals("serial") && !key.equals("name")
                    && value.matches("[0-9]{1,18}");
            if (number) {
                camera.addProperty(key, Long.parseLong(value));
            } else {
                camera.addProperty(key, value);
            }
        });
        o.add("camera", camera);
        o.addProperty("frames", r.size());
        o.add("seconds", Json.number(Math.round(duration(r) * 1000) / 1000.0));
        o.add("frameRate", Json.number(Math.round(frameRate(r) * 100) / 100.0));
        long bytes = r.entries().stream().mapToLong(Recording.Entry::bytes).sum();
        o.addProperty("bytes", bytes);
        o.addProperty("droppedByRecorder", r.droppedFrames());
        o.addProperty("cut", r.isCut());
        if (r.size() > 0) {
            Recording.Entry first = r.entry(0);
            o.addProperty("width", first.width());
            o.addProperty("height", first.height());
            o.addProperty("pixelFormat", first.format().name());
            o.addProperty("bitDepth", first.bitDepth());
            o.addProperty("bayerPattern", first.bayerPattern().name());
            o.add("firstFrameCount", Json.unsigned(first.frameCount()));
            o.add("lastFrameCount", Json.unsigned(r.entry(r.size() - 1).frameCount()));
        }
        if (json) {
            out.println(Json.document(o));
            return;
        }
        Text.Fields fields = new Text.Fields();
        fields.add("recording", r.folder().toString());
        fields.add("started", r.started().isEmpty() ? "-" : r.started());
        String serial = r.camera().getOrDefault("serial", "");
        fields.add("camera", r.camera().getOrDefault("id", "-") + (serial.isEmpty() ? "" : " (" + serial + ")")
                + "  " + r.camera().getOrDefault("name", ""));
        fields.add("frames", String.format(Locale.ROOT, "%d in %.2f s (%.1f fps)", r.size(), duration(r), frameRate(r)));
        if (r.size() > 0) {
            Recording.Entry first = r.entry(0);
            boolean bayer = first.format().name().startsWith("Bayer");
            fields.add("image", first.width() + " x " + first.height() + " " + first.format() + ", "
                    + first.bitDepth() + " bits" + (bayer ? ", " + first.bayerPattern() : ""));
            fields.add("frame counter", Long.toUnsignedString(first.frameCount()) + " to "
                    + Long.toUnsignedString(r.entry(r.size() - 1).frameCount()));
        }
        fields.add("bytes", String.format(Locale.ROOT, "%.2f MiB", bytes / (1024.0 * 1024.0)));
        fields.add("dropped", r.droppedFrames() + " by the recorder");
        fields.add("state", r.isCut() ? "cut short: the last frame was incomplete and is left out" : "complete");
        fields.print(out);
    }
}
