package quillaxon.tool;

import com.google.gson.JsonObject;
import java.util.Locale;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;
import java.util.function.Supplier;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.camera.ReconnectEvent;
import quillaxon.camera.ReconnectingStream;

/** ku stream: K frames in circulation, each handed back to the camera as soon as it is counted. */
@Command(name = "stream", mixinStandardHelpOptions = true,
        description = {"Streams frames with live statistics, then prints a summary.",
            "The status line shows frames per second, MiB/s, and the completed, failed and dropped "
                + "frames (dropped: gaps in the frame counter).",
            "The rates of the status line are over the last second, those of the summary over the run.",
            "Runs for --seconds, or until Ctrl-C (which prints the summary and exits with 130). A camera "
                + "that goes away ends the stream: the summary, then a line saying so, and exit code 1; "
                + "with --reconnect the stream waits for it and goes on, and says when it went and came back.",
            "--json prints one JSON object per line: a start object, one status object a second "
                + "and a summary object."},
        footer = {"", "Examples:",
            "  ku stream --seconds 1 --rate 60",
            "  ku stream KU640Y-0303 --seconds 1 --buffers 8 --json",
            "  ku stream KU1240C-0101 --seconds 1 --reconnect"})
final class StreamCommand extends ToolCommand {
    /** The serial of the camera streamed from, for the last line. */
    private String streamed;

    /** How often the loop looks whether the stream ended, in milliseconds. */
    private static final long SLICE_MILLIS = 50;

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

    @Option(names = "--reconnect", description = "When the camera goes away, wait for it to come back and "
            + "stream on: it is opened again with the values written before, and each gap is reported.")
    boolean reconnect;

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
                figures = stream(open, stop, originalRate);
            } finally {
                if (originalRate != null) {
                    restoreRate(open, originalRate);
                }
            }
            printSummary(figures, open.info());
            streamed = open.info().serial();
        }
        if (stop.requested()) {
            return EXIT_INTERRUPTED;
        }
        if (figures.ended != null) {
            throw new ToolException(figures.ended);
        }
        if (figures.awayAtEnd) {
            throw new ToolException(Ku.tError.CameraGone, "streaming from " + streamed,
                    "the camera went away and was not back by the end, after " + figures.completed + " frames");
        }
        if (figures.completed == 0) {
            throw new ToolException(figures.failed > 0 ? Ku.tError.FrameIncomplete : Ku.tError.Timeout,
                    "streaming", "no frame completed");
        }
        return 0;
    }

    /** Triggers a line-triggered camera missed while streaming, or null for other cameras. */
    private Long missedTriggers;

    /** Sets the frame rate back; a camera that went away keeps what it has. */
    private static void restoreRate(Camera open, float originalRate) {
        try {
            open.set("FrameRate", originalRate);
        } catch (CameraException e) {
            if (e.error() != Ku.tError.CameraGone) {
                throw e;
            }
        }
    }

    private Figures stream(Camera open, StopSignal stop, Float originalRate) {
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
        Consumer<Frame> count = frame -> bytes.addAndGet(frame.pixels().remaining());
        long startNanos = System.nanoTime();
        RecentRate recent = new RecentRate();
        Queue<ReconnectEvent> events = new ConcurrentLinkedQueue<>();
        Figures figures;
        if (reconnect) {
            try (ReconnectingStream stream = open.reconnectingStream(buffers, count, events::add)) {
                figures = run(() -> new Figures(stream.stats(), bytes.get(), System.nanoTime() - startNanos),
                        () -> stream.endCause().orElse(null), events, recent, stop, startNanos);
                if (originalRate != null && stream.camera() != open) {
                    restoreRate(stream.camera(), originalRate); // before the stream closes the camera it opened
                }
                figures.awayAtEnd = stream.away();
            }
        } else {
            try (FrameStream stream = open.stream(buffers, count)) {
                figures = run(() -> new Figures(stream.stats(), bytes.get(), System.nanoTime() - startNanos),
                        () -> stream.endCause().orElse(null), events, recent, stop, startNanos);
            }
        }
        if (line != null) {
            try {
                missedTriggers = open.getInt("StatTriggersMissed");
            } catch (CameraException e) {
                // gone with the camera: no count to give
            }
        }
        if (terminal && !json) {
            out().println();
        }
        return figures;
    }

    /**
     * Prints a status line each step and the events as they come, until the
     * time is up, Ctrl-C, or the stream ends; the figures at the end.
     */
    private Figures run(Supplier<Figures> now, Supplier<CameraException> ended, Queue<ReconnectEvent> events,
                        RecentRate recent, StopSignal stop, long startNanos) {
        boolean timed = seconds != null;
        long end = timed ? startNanos + (long) (seconds * 1e9) : 0;
        long step = terminal && !json ? 250 : 1000;
        long nextStatus = startNanos + step * 1_000_000;
        recent.add(startNanos, 0, 0);
        while (true) {
            long left = (timed && end - nextStatus < 0 ? end : nextStatus) - System.nanoTime();
            if (left > 0 && !stop.await(Math.min(SLICE_MILLIS, left / 1_000_000 + 1)) && ended.get() == null) {
                printEvents(events, startNanos);
                continue;
            }
            printEvents(events, startNanos);
            long at = System.nanoTime();
            if (stop.requested() || ended.get() != null || (timed && at - end >= 0)) {
                break;
            }
            Figures f = now.get();
            recent.add(at, f.completed, f.bytes);
            status(f, recent);
            nextStatus += step * 1_000_000;
        }
        Figures last = now.get();
        last.ended = ended.get();
        return last;
    }

    /** The reconnecting stream's events, each on a line of its own. */
    private void printEvents(Queue<ReconnectEvent> events, long startNanos) {
        for (ReconnectEvent e; (e = events.poll()) != null; ) {
            double at = (System.nanoTime() - startNanos) / 1e9;
            if (json) {
                JsonObject o = new JsonObject();
                o.addProperty("type", switch (e.kind()) {
                    case WENT_AWAY -> "gone";
                    case RECONNECTED -> "reconnected";
                    case REOPEN_FAILED -> "reopenFailed";
                });
                o.add("seconds", Json.number(Math.round(at * 1000) / 1000.0));
                o.addProperty("completed", e.framesBefore());
                if (e.kind() == ReconnectEvent.Kind.RECONNECTED) {
                    o.add("awaySeconds", Json.number(Math.round(e.timeAway().toNanos() / 1e6) / 1000.0));
                    o.addProperty("framesLost", e.framesLost());
                }
                if (e.kind() != ReconnectEvent.Kind.WENT_AWAY && e.problem() != null) {
                    o.addProperty("problem", e.problem().getMessage());
                }
                out().println(Json.line(o));
            } else {
                out().println((terminal ? "\r" : "") + String.format(Locale.ROOT, "%6.1f s  ", at) + e.message()
                        + (terminal ? "          " : ""));
            }
        }
        out().flush();
    }

    private void status(Figures f, RecentRate recent) {
        if (json) {
            JsonObject status = counts(f, recent.framesPerSecond(), recent.mibPerSecond());
            status.addProperty("type", "status");
            out().println(Json.line(status));
            return;
        }
        String line = String.format(Locale.ROOT, "%6.1f s  %6.1f fps  %7.2f MiB/s  completed %d  failed %d  dropped %d",
                f.seconds, recent.framesPerSecond(), recent.mibPerSecond(), f.completed, f.failed, f.dropped);
        if (terminal) {
            out().print("\r" + line + "  ");
            out().flush();
        } else {
            out().println(line);
        }
    }

    /** The figures of a status line, in a JSON object of its own ("type" comes first). */
    private static JsonObject counts(Figures f, double fps, double mibPerSecond) {
        JsonObject o = new JsonObject();
        o.addProperty("type", "");
        o.add("seconds", Json.number(Math.round(f.seconds * 1000) / 1000.0));
        o.add("fps", Json.number(Math.round(fps * 100) / 100.0));
        o.add("mibPerSecond", Json.number(Math.round(mibPerSecond * 1000) / 1000.0));
        o.addProperty("completed", f.completed);
        o.addProperty("failed", f.failed);
        o.addProperty("dropped", f.dropped);
        return o;
    }

    private void printSummary(Figures f, CameraInfo camera) {
        if (json) {
            JsonObject summary = counts(f, f.fps(), f.mibPerSecond());
            summary.addProperty("type", "summary");
            summary.add("camera", Json.id(camera.id()));
            summary.addProperty("serial", camera.serial());
            if (f.reconnects >= 0) {
                summary.addProperty("reconnects", f.reconnects);
                summary.add("awaySeconds", Json.number(Math.round(f.secondsAway * 1000) / 1000.0));
                summary.addProperty("framesLost", f.framesLost);
                summary.addProperty("awayAtEnd", f.awayAtEnd);
            }
            if (f.ended != null) {
                summary.addProperty("end", f.ended.error().name());
            }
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
        if (f.reconnects >= 0) {
            fields.add("reconnects", f.reconnects + (f.awayAtEnd ? " (the camera is away at the end)" : ""));
            fields.add("away", String.format(Locale.ROOT, "%.2f s, about %d frames lost", f.secondsAway, f.framesLost));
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
        /** Of a reconnecting stream: the gaps, or -1 for a plain stream. */
        final int reconnects;
        final long framesLost;
        final double secondsAway;
        /** Why the stream ended on its own, or null. */
        CameraException ended;
        /** A reconnecting stream whose camera was away when it ended. */
        boolean awayAtEnd;

        Figures(FrameStream.Stats stats, long bytes, long nanos) {
            this.completed = stats.completed();
            this.failed = stats.failed();
            this.dropped = stats.dropped();
            this.bytes = bytes;
            this.seconds = Math.max(0, nanos) / 1e9;
            this.reconnects = -1;
            this.framesLost = 0;
            this.secondsAway = 0;
        }

        Figures(ReconnectingStream.Stats stats, long bytes, long nanos) {
            this.completed = stats.completed();
            this.failed = stats.failed();
            this.dropped = stats.dropped();
            this.bytes = bytes;
            this.seconds = Math.max(0, nanos) / 1e9;
            this.reconnects = stats.reconnects();
            this.framesLost = stats.framesLost();
            this.secondsAway = stats.timeAway().toNanos() / 1e9;
        }

        double fps() {
            return seconds > 0 ? completed / seconds : 0;
        }

        double mibPerSecond() {
            return seconds > 0 ? bytes / seconds / (1024.0 * 1024.0) : 0;
        }
    }
}
