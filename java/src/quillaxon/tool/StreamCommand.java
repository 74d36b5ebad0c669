package quillaxon.tool;

import com.google.gson.JsonObject;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicLong;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.FrameStream;

/** ku stream: K frames in circulation, each handed back to the camera as soon as it is counted. */
@Command(name = "stream", mixinStandardHelpOptions = true,
        description = {"Streams frames with live statistics, then prints a summary.",
            "The status line shows frames per second, MiB/s, and the completed, failed and dropped "
                + "frames (dropped: gaps in the frame counter).",
            "Runs for --seconds, or until Ctrl-C (which prints the summary and exits with 130).",
            "--json prints one JSON object per line: a start object, one status object a second "
                + "and a summary object."},
        footer = {"", "Examples:",
            "  ku stream --seconds 1 --rate 60",
            "  ku stream KU640Y-0303 --seconds 1 --buffers 8 --json"})
final class StreamCommand extends ToolCommand {
    @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
            description = "Identifier, IP address or serial (default: the first reachable camera).")
    String camera;

    @Option(names = "--seconds", paramLabel = "S", description = "How long to stream (default: until Ctrl-C).")
    Double seconds;

    @Option(names = "--buffers", paramLabel = "K", defaultValue = "4", description = "Frames queued at once (default: ${DEFAULT-VALUE}).")
    int buffers;

    @Option(names = "--rate", paramLabel = "FPS", description = "Frame rate to set for the stream (restored afterwards).")
    Float rate;

    @Option(names = "--json", description = "JSON Lines instead of text.")
    boolean json;

    @Override
    protected int execute() throws ToolException {
        if (buffers < 1 || buffers > 1000) {
            throw new ToolException(Ku.tError.InvalidArgument, "streaming with " + buffers + " buffers", "K must be 1 to 1000");
        }
        if (seconds != null && !(seconds > 0 && seconds <= 86400 * 365)) {
            throw new ToolException(Ku.tError.InvalidArgument, "streaming for " + seconds + " s", "S must be positive");
        }
        Figures figures;
        StopSignal stop = stopSignal();
        try (CameraSystem system = CameraSystem.start();
             Camera open = system.open(system.find(camera), Access.CONTROL)) {
            Float originalRate = null;
            try {
                if (rate != null) {
                    originalRate = open.getFloat("FrameRate");
                    open.set("FrameRate", rate);
                }
                figures = stream(open, stop);
            } finally {
                if (originalRate != null) {
                    open.set("FrameRate", originalRate);
                }
            }
            printSummary(figures, open.info());
        }
        if (stop.requested()) {
            return EXIT_INTERRUPTED;
        }
        if (figures.completed == 0) {
            throw new ToolException(figures.failed > 0 ? Ku.tError.FrameIncomplete : Ku.tError.Timeout,
                    "streaming", "no frame completed");
        }
        return 0;
    }

    /** Triggers a line-triggered camera missed while streaming, or null for other cameras. */
    private Long missedTriggers;

    private Figures stream(Camera open, StopSignal stop) {
        String mode = open.getString("AcquisitionMode");
        // A camera triggered by an input line streams as the line triggers it.
        String line = mode.equals("Triggered") && !open.triggersBySoftware() ? open.getString("TriggerSource") : null;
        if (!mode.equals("Continuous") && line == null) {
            throw new CameraException(Ku.tError.InvalidArgument, "streaming from camera " + Text.label(open.info()),
                    "its AcquisitionMode is " + mode + "; set it to Continuous, or its TriggerSource to a line");
        }
        long width = open.getInt("Width");
        long height = open.getInt("Height");
        String format = open.getString("PixelFormat");
        float frameRate = open.getFloat("FrameRate");
        if (json) {
            JsonObject start = new JsonObject();
            start.addProperty("type", "start");
            start.add("camera", Json.id(open.info().id()));
            start.addProperty("serial", open.info().serial());
            start.addProperty("width", width);
            start.addProperty("height", height);
            start.addProperty("pixelFormat", format);
            start.add("frameRate", Json.number(frameRate));
            start.addProperty("buffers", buffers);
            out().println(Json.line(start));
        } else {
            out().println("streaming from " + Text.label(open.info()) + ", " + width + " x " + height + " " + format
                    + (line == null ? " at " : " triggered by " + line + ", at most ") + Text.number(frameRate)
                    + " fps, " + buffers + " buffers"
                    + (seconds == null ? "; Ctrl-C to stop" : ""));
        }
        AtomicLong bytes = new AtomicLong();
        long startNanos = System.nanoTime();
        Figures figures;
        try (FrameStream stream = open.stream(buffers, frame -> bytes.addAndGet(frame.pixels().remaining()))) {
            long end = seconds == null ? Long.MAX_VALUE : startNanos + (long) (seconds * 1e9);
            long step = terminal && !json ? 250 : 1000;
            while (true) {
                long left = (end - System.nanoTime()) / 1_000_000;
                if (left <= 0 || stop.await(Math.min(step, left))) {
                    break;
                }
                if (System.nanoTime() < end) {
                    status(new Figures(stream.stats(), bytes.get(), System.nanoTime() - startNanos));
                }
            }
            figures = new Figures(stream.stats(), bytes.get(), System.nanoTime() - startNanos);
        }
        if (line != null) {
            missedTriggers = open.getInt("StatTriggersMissed");
        }
        if (terminal && !json) {
            out().println();
        }
        return figures;
    }

    private void status(Figures f) {
        if (json) {
            JsonObject status = counts(f);
            status.addProperty("type", "status");
            out().println(Json.line(status));
            return;
        }
        String line = String.format(Locale.ROOT, "%6.1f s  %6.1f fps  %7.2f MiB/s  completed %d  failed %d  dropped %d",
                f.seconds, f.fps(), f.mibPerSecond(), f.completed, f.failed, f.dropped);
        if (terminal) {
            out().print("\r" + line + "  ");
            out().flush();
        } else {
            out().println(line);
        }
    }

    /** The figures of a status line, in a JSON object of its own ("type" comes first). */
    private static JsonObject counts(Figures f) {
        JsonObject o = new JsonObject();
        o.addProperty("type", "");
        o.add("seconds", Json.number(Math.round(f.seconds * 1000) / 1000.0));
        o.add("fps", Json.number(Math.round(f.fps() * 100) / 100.0));
        o.add("mibPerSecond", Json.number(Math.round(f.mibPerSecond() * 1000) / 1000.0));
        o.addProperty("completed", f.completed);
        o.addProperty("failed", f.failed);
        o.addProperty("dropped", f.dropped);
        return o;
    }

    private void printSummary(Figures f, CameraInfo camera) {
        if (json) {
            JsonObject summary = counts(f);
            summary.addProperty("type", "summary");
            summary.add("camera", Json.id(camera.id()));
            summary.addProperty("serial", camera.serial());
            out().println(Json.line(summary));
            return;
        }
        Text.Fields fields = new Text.Fields();
        fields.add("camera", Text.label(camera));
        fields.add("frames", f.completed + " in " + String.format(Locale.ROOT, "%.2f s", f.seconds));
        fields.add("rate", String.format(Locale.ROOT, "%.1f fps, %.2f MiB/s", f.fps(), f.mibPerSecond()));
        fields.add("completed", Long.toString(f.completed));
        fields.add("failed", Long.toString(f.failed));
        fields.add("dropped", Long.toString(f.dropped));
        if (missedTriggers != null) {
            fields.add("missed", missedTriggers + " triggers (too early for the camera)");
        }
        out().println("summary");
        fields.print(out());
    }

    /** The counts of a stream at one moment, with the bytes received and the time since it started. */
    static final class Figures {
        final long completed;
        final long failed;
        final long dropped;
        final long bytes;
        final double seconds;

        Figures(FrameStream.Stats stats, long bytes, long nanos) {
            this.completed = stats.completed();
            this.failed = stats.failed();
            this.dropped = stats.dropped();
            this.bytes = bytes;
            this.seconds = Math.max(0, nanos) / 1e9;
        }

        double fps() {
            return seconds > 0 ? completed / seconds : 0;
        }

        double mibPerSecond() {
            return seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
        }
    }
}
