package quillaxon.tool;

import com.google.gson.JsonObject;
import java.util.Locale;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;

/** ku stream: K frames in circulation, each queued again by the listener when it completes. */
@Command(name = "stream", mixinStandardHelpOptions = true,
        description = {"Streams frames with live statistics, then prints a summary.",
            "The status line shows frames per second, MiB/s, and the completed, failed and dropped "
                + "frames (dropped: gaps in the frame counter).",
            "Runs for --seconds, or until Ctrl-C (which prints the summary and exits with 130).",
            "--json prints one JSON object per line: a start object, one status object a second "
                + "and a summary object."},
        footer = {"", "Examples:",
            "  ku stream --seconds 2 --rate 60",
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
        Statistics stats;
        StopSignal stop = stopSignal();
        try (Session session = Session.start()) {
            Session.OpenCamera open = session.open(camera, Ku.ACCESS_CONTROL);
            Attributes attrs = new Attributes(open.handle());
            Float originalRate = null;
            try {
                if (rate != null) {
                    originalRate = attrs.real("FrameRate");
                    attrs.setReal("FrameRate", rate);
                }
                stats = stream(open, attrs, stop);
            } finally {
                if (originalRate != null) {
                    Ku.AttrFloat32Set(open.handle(), "FrameRate", originalRate);
                }
            }
            printSummary(stats, open.info());
        }
        if (stop.requested()) {
            return EXIT_INTERRUPTED;
        }
        if (stats.completed == 0) {
            throw new ToolException(stats.failed > 0 ? Ku.tError.FrameIncomplete : Ku.tError.Timeout,
                    "streaming", "no frame completed");
        }
        return 0;
    }

    private Statistics stream(Session.OpenCamera open, Attributes attrs, StopSignal stop) throws ToolException {
        String mode = attrs.enumValue("AcquisitionMode");
        if (!mode.equals("Continuous")) {
            throw new ToolException(Ku.tError.InvalidArgument, "streaming from camera " + open.label(),
                    "its AcquisitionMode is " + mode + "; set it to Continuous");
        }
        Statistics stats = new Statistics();
        Ku.tFrame[] frames = new Ku.tFrame[buffers];
        try (Capture capture = Capture.start(open.handle())) {
            int size = capture.payloadSize();
            Requeue listener = new Requeue(open.handle(), stats);
            for (int i = 0; i < buffers; i++) {
                frames[i] = new Ku.tFrame(size);
                capture.queue(frames[i], listener);
            }
            long width = attrs.uint("Width");
            long height = attrs.uint("Height");
            String format = attrs.enumValue("PixelFormat");
            float frameRate = attrs.real("FrameRate");
            if (json) {
                JsonObject start = new JsonObject();
                start.addProperty("type", "start");
                start.add("camera", Json.id(open.info().UniqueId));
                start.addProperty("serial", open.info().SerialString);
                start.addProperty("width", width);
                start.addProperty("height", height);
                start.addProperty("pixelFormat", format);
                start.add("frameRate", Json.number(frameRate));
                start.addProperty("buffers", buffers);
                out().println(Json.line(start));
            } else {
                out().println("streaming from " + open.label() + ", " + width + " x " + height + " " + format + " at "
                        + Text.number(frameRate) + " fps, " + buffers + " buffers"
                        + (seconds == null ? "; Ctrl-C to stop" : ""));
            }
            stats.start();
            capture.acquisitionStart();
            long end = seconds == null ? Long.MAX_VALUE : stats.startNanos + (long) (seconds * 1e9);
            long step = terminal && !json ? 250 : 1000;
            while (true) {
                long left = (end - System.nanoTime()) / 1_000_000;
                if (left <= 0 || stop.await(Math.min(step, left))) {
                    break;
                }
                if (System.nanoTime() < end) {
                    status(stats.snapshot());
                }
            }
            stats.stop();
            capture.acquisitionStop();
        }
        // The queue is cleared: wait briefly for completions still on their way.
        long deadline = System.nanoTime() + 2_000_000_000L;
        for (Ku.tFrame frame : frames) {
            while (frame != null && frame.isQueued() && System.nanoTime() < deadline) {
                pause(1);
            }
        }
        if (terminal && !json) {
            out().println();
        }
        return stats.snapshot();
    }

    private static void pause(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void status(Statistics s) {
        if (json) {
            JsonObject status = counts(s);
            status.addProperty("type", "status");
            out().println(Json.line(status));
            return;
        }
        String line = String.format(Locale.ROOT, "%6.1f s  %6.1f fps  %7.2f MiB/s  completed %d  failed %d  dropped %d",
                s.elapsedSeconds(), s.fps(), s.mibPerSecond(), s.completed, s.failed, s.dropped);
        if (terminal) {
            out().print("\r" + line + "  ");
            out().flush();
        } else {
            out().println(line);
        }
    }

    /** The figures of a status line, in a JSON object of its own ("type" comes first). */
    private static JsonObject counts(Statistics s) {
        JsonObject o = new JsonObject();
        o.addProperty("type", "");
        o.add("seconds", Json.number(Math.round(s.elapsedSeconds() * 1000) / 1000.0));
        o.add("fps", Json.number(Math.round(s.fps() * 100) / 100.0));
        o.add("mibPerSecond", Json.number(Math.round(s.mibPerSecond() * 1000) / 1000.0));
        o.addProperty("completed", s.completed);
        o.addProperty("failed", s.failed);
        o.addProperty("dropped", s.dropped);
        return o;
    }

    private void printSummary(Statistics s, Ku.tCameraInfo camera) {
        if (json) {
            JsonObject summary = counts(s);
            summary.addProperty("type", "summary");
            summary.add("camera", Json.id(camera.UniqueId));
            summary.addProperty("serial", camera.SerialString);
            summary.addProperty("notRequeued", s.requeueFailures);
            out().println(Json.line(summary));
            return;
        }
        Text.Fields fields = new Text.Fields();
        fields.add("camera", Session.label(camera));
        fields.add("frames", s.completed + " in " + String.format(Locale.ROOT, "%.2f s", s.elapsedSeconds()));
        fields.add("rate", String.format(Locale.ROOT, "%.1f fps, %.2f MiB/s", s.fps(), s.mibPerSecond()));
        fields.add("completed", Long.toString(s.completed));
        fields.add("failed", Long.toString(s.failed));
        fields.add("dropped", Long.toString(s.dropped));
        if (s.requeueFailures > 0) {
            fields.add("not requeued", Long.toString(s.requeueFailures));
        }
        out().println("summary");
        fields.print(out());
    }

    /** The listener: counts the frame and queues it again while the stream runs. */
    static final class Requeue implements Ku.FrameListener {
        private final Ku.tCamera camera;
        private final Statistics stats;

        Requeue(Ku.tCamera camera, Statistics stats) {
            this.camera = camera;
            this.stats = stats;
        }

        @Override
        public void onFrameEvent(Ku.tFrame frame) {
            synchronized (stats) {
                stats.count(frame);
                if (stats.running && Ku.CaptureQueueFrame(camera, frame, this) != Ku.tError.Success) {
                    stats.requeueFailures++;
                }
            }
        }
    }

    /**
     * Counts of a stream. Completions arrive on the camera library's thread;
     * every field is read and written under the object's monitor.
     */
    static final class Statistics {
        boolean running;
        long startNanos;
        long stopNanos;
        long completed;
        long failed;
        long cancelled;
        long dropped;
        long bytes;
        long requeueFailures;
        private boolean counted;
        private long lastCount;

        synchronized void start() {
            startNanos = System.nanoTime();
            running = true;
        }

        synchronized void stop() {
            stopNanos = System.nanoTime();
            running = false;
        }

        synchronized void count(Ku.tFrame frame) {
            if (frame.Status == Ku.tError.Cancelled) {
                cancelled++;
                return;
            }
            if (frame.Status == Ku.tError.Success) {
                completed++;
                bytes += frame.ImageSize;
            } else {
                failed++;
            }
            if (counted) {
                dropped += gap(lastCount, frame.FrameCount);
            }
            counted = true;
            lastCount = frame.FrameCount;
        }

        synchronized Statistics snapshot() {
            Statistics s = new Statistics();
            s.running = running;
            s.startNanos = startNanos;
            s.stopNanos = running ? System.nanoTime() : stopNanos;
            s.completed = completed;
            s.failed = failed;
            s.cancelled = cancelled;
            s.dropped = dropped;
            s.bytes = bytes;
            s.requeueFailures = requeueFailures;
            return s;
        }

        double elapsedSeconds() {
            return Math.max(0, stopNanos - startNanos) / 1e9;
        }

        double fps() {
            double t = elapsedSeconds();
            return t > 0 ? completed / t : 0;
        }

        double mibPerSecond() {
            double t = elapsedSeconds();
            return t > 0 ? bytes / t / (1024.0 * 1024.0) : 0;
        }

        /**
         * Frames missing between two consecutive frame counters, counted
         * modulo 2^64. A counter that went backwards wrapped at 16 or 32 bits
         * when the previous value fits those bits, or at 64 bits when it is
         * near the top; otherwise it restarted and no gap is counted.
         */
        static long gap(long previous, long current) {
            if (current == previous) {
                return 0;
            }
            if (Long.compareUnsigned(current, previous) > 0) {
                return current - previous - 1; // modulo 2^64
            }
            if (Long.compareUnsigned(previous, 0xFFFFL) <= 0) {
                return (current - previous - 1) & 0xFFFFL;
            }
            if (Long.compareUnsigned(previous, 0xFFFFFFFFL) <= 0) {
                return (current - previous - 1) & 0xFFFFFFFFL;
            }
            long wrapped = current - previous - 1; // modulo 2^64
            return Long.compareUnsigned(wrapped, 0xFFFFFFFFL) <= 0 ? wrapped : 0;
        }
    }
}
