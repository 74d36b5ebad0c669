package quillaxon.tool;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Path;
import java.util.Locale;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.function.Supplier;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.FrameStream;
import quillaxon.camera.ReconnectEvent;
import quillaxon.camera.ReconnectingStream;
import quillaxon.camera.recording.Recorder;

/** ku record: a stream written to a recording folder at the camera's rate. */
@Command(name = "record", mixinStandardHelpOptions = true,
        description = {"Records frames exactly as the camera sends them into a new folder "
                + "(recording.json, frames.raw, index.jsonl; the user guide, README.md, describes the format: "
                + "/usr/share/doc/ku/README.md.gz where ku is installed as a package).",
            "Without --seconds or --frames it records until Ctrl-C.",
            "Progress goes to the error stream; a summary follows at the end and after Ctrl-C (exit 130).",
            "Frames the recorder drops because the disk falls behind are counted and marked in the index."},
        footer = {"", "Examples:",
            "  ku record --frames 10 --out out/clip",
            "  ku record KU2048M-0042 --seconds 0.5 --out out/mono-clip --buffers 16",
            "  ku record --seconds 2 --reconnect --out out/long-clip"})
final class RecordCommand extends ToolCommand {
    @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
            description = "Identifier, IP address or serial (default: the first reachable camera).")
    String camera;

    static final class Length {
        @Option(names = "--seconds", paramLabel = "S", required = true,
                description = "How long to record (default: until Ctrl-C).")
        Double seconds;

        @Option(names = "--frames", paramLabel = "N", required = true, description = "How many frames to record.")
        Long frames;
    }

    @ArgGroup(exclusive = true, multiplicity = "0..1")
    Length length = new Length();

    @Option(names = "--out", paramLabel = "PATH", required = true, description = "The recording's folder (new, or empty).")
    Path out;

    @Option(names = "--buffers", paramLabel = "K", defaultValue = "32",
            description = "Frames that may wait for the disk (default: ${DEFAULT-VALUE}); up to 8 more are queued "
                + "with the camera.")
    int buffers;

    /** Frames queued with the camera at most: the recorder's buffers absorb the disk's pauses. */
    static final int CAMERA_BUFFERS = 8;

    @Option(names = "--overwrite", description = "Replace a recording that is already in the folder.")
    boolean overwrite;

    @Option(names = "--reconnect", description = "When the camera goes away, wait for it to come back and "
            + "record on: it is opened again with the values written before, and each gap is reported.")
    boolean reconnect;

    @Override
    protected int execute() throws ToolException {
        if (buffers < 1 || buffers > 1000) {
            throw new ToolException(Ku.tError.InvalidArgument, "recording with " + buffers + " buffers", "K must be 1 to 1000");
        }
        if (length.seconds != null && !(length.seconds > 0 && length.seconds <= 86400 * 365)) {
            throw new ToolException(Ku.tError.InvalidArgument, "recording for " + length.seconds + " s", "S must be positive");
        }
        if (length.frames != null && length.frames < 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "recording " + length.frames + " frames", "N must be at least 1");
        }
        StopSignal stop = stopSignal();
        String recording = "recording to " + out;
        try (CameraSystem system = CameraSystem.start();
             Camera open = system.open(system.find(camera), Access.CONTROL)) {
            String mode = open.getString("AcquisitionMode");
            if (!mode.equals("Continuous")) {
                throw new CameraException(Ku.tError.InvalidArgument, "recording from camera " + Text.label(open.info()),
                        "its AcquisitionMode is " + mode + "; set it to Continuous");
            }
            Recorder recorder; // the folder is claimed (or refused) before anything is announced
            try {
                recorder = Recorder.create(out, open, buffers, overwrite);
            } catch (FileAlreadyExistsException e) {
                String why = e.getReason() == null ? "it exists" : e.getReason();
                throw new ToolException(recording, why + (why.contains("recording already")
                        ? " (--overwrite replaces it)" : ""), e);
            } catch (IOException e) {
                throw SafeFiles.failure(recording, e);
            }
            long startNanos;
            Streamed streamed;
            CameraException ended;
            IOException failure;
            try {
                err().println("recording " + Text.label(open.info()) + ", " + open.getInt("Width") + " x "
                        + open.getInt("Height") + " " + open.getString("PixelFormat") + " at "
                        + Text.number(open.getFloat("FrameRate")) + " fps into " + out
                        + (length.seconds == null && length.frames == null ? "; Ctrl-C to stop" : ""));
                startNanos = System.nanoTime();
                if (length.frames != null) {
                    recorder.limitFrames(length.frames);
                }
                int queued = Math.min(buffers, CAMERA_BUFFERS);
                if (reconnect) {
                    Queue<ReconnectEvent> events = new ConcurrentLinkedQueue<>();
                    try (ReconnectingStream stream = open.reconnectingStream(queued, recorder, events::add)) {
                        run(recorder, () -> stream.endCause().orElse(null), events, stop, startNanos);
                        ReconnectingStream.Stats st = stream.stats();
                        streamed = new Streamed(st.failed(), st.dropped(), st.reconnects(), st.timeAway().toNanos() / 1e9,
                                st.framesLost(), stream.away());
                        ended = stream.endCause().orElse(null);
                    }
                } else {
                    try (FrameStream stream = open.stream(queued, recorder)) {
                        run(recorder, () -> stream.endCause().orElse(null), null, stop, startNanos);
                        FrameStream.Stats st = stream.stats();
                        streamed = new Streamed(st.failed(), st.dropped(), -1, 0, 0, false);
                        ended = stream.endCause().orElse(null);
                    }
                }
            } finally {
                try {
                    recorder.close();
                } catch (IOException e) {
                    // reported below, after the summary of what was written
                }
            }
            Recorder.Stats stats = recorder.stats();
            failure = stats.failure();
            summary(open, stats, streamed, System.nanoTime() - startNanos);
            if (failure != null) {
                throw new ToolException("writing " + out, SafeFiles.reason(failure) + "; the "
                        + stats.written() + " frames before stay readable", failure);
            }
            if (ended != null) {
                throw new ToolException(ended); // the camera went away: what came before is written
            }
            if (streamed.awayAtEnd() && !stop.requested()) {
                throw new ToolException(Ku.tError.CameraGone, "recording from " + open.info().serial(),
                        "the camera went away and was not back by the end, after " + stats.written() + " frames");
            }
            if (stats.written() == 0 && !stop.requested()) {
                throw new ToolException(Ku.tError.Timeout, recording, "no frame came");
            }
        }
        return stop.requested() ? EXIT_INTERRUPTED : 0;
    }

    /** What the stream counted: failed and dropped frames, and with --reconnect the gaps (reconnects -1 without). */
    private record Streamed(long failed, long dropped, int reconnects, double secondsAway, long framesLost,
                            boolean awayAtEnd) {
    }

    /**
     * Waits for the end (time, frames, a write failure, the camera gone or
     * Ctrl-C), printing progress and, with --reconnect, each gap as it comes.
     */
    private void run(Recorder recorder, Supplier<CameraException> ended, Queue<ReconnectEvent> events, StopSignal stop,
                     long startNanos) {
        long end = length.seconds == null ? Long.MAX_VALUE : startNanos + (long) (length.seconds * 1e9);
        long step = terminal ? 250 : 1000;
        long nextStatus = startNanos + step * 1_000_000;
        while (true) {
            Recorder.Stats s = recorder.stats();
            if (s.failure() != null || (length.frames != null && s.written() >= length.frames) || ended.get() != null) {
                break;
            }
            long now = System.nanoTime();
            for (ReconnectEvent e; events != null && (e = events.poll()) != null; ) {
                if (terminal) {
                    err().print("\r");
                }
                err().println(String.format(Locale.ROOT, "record: %6.1f s  ", (now - startNanos) / 1e9) + e.message());
            }
            if (now >= end) {
                break;
            }
            if (now >= nextStatus) {
                progress(s, now - startNanos);
                nextStatus += step * 1_000_000;
            }
            if (stop.await(Math.min(20, Math.max(1, (end - now) / 1_000_000)))) {
                break;
            }
        }
        if (terminal) {
            err().println();
        }
    }

    private void progress(Recorder.Stats s, long nanos) {
        String line = String.format(Locale.ROOT, "record: %6.1f s  %d frames  %.1f MiB  dropped %d",
                nanos / 1e9, s.written(), s.bytes() / (1024.0 * 1024.0), s.dropped());
        if (terminal) {
            err().print("\r" + line + "  ");
            err().flush();
        } else {
            err().println(line);
        }
    }

    private void summary(Camera open, Recorder.Stats s, Streamed streamed, long nanos) {
        double seconds = nanos / 1e9;
        Text.Fields fields = new Text.Fields();
        fields.add("recording", out.toString());
        fields.add("camera", Text.label(open.info()));
        fields.add("frames", s.written() + " in " + String.format(Locale.ROOT, "%.2f s", seconds));
        fields.add("written", String.format(Locale.ROOT, "%.2f MiB, %.2f MiB/s", s.bytes() / (1024.0 * 1024.0),
                seconds > 0 ? s.bytes() / seconds / (1024.0 * 1024.0) : 0));
        fields.add("dropped", s.dropped() + " by the recorder, " + streamed.dropped() + " by the camera");
        fields.add("failed", Long.toString(streamed.failed()));
        if (streamed.reconnects() >= 0) {
            fields.add("reconnects", streamed.reconnects() + (streamed.awayAtEnd() ? " (the camera is away at the end)" : ""));
            fields.add("away", String.format(Locale.ROOT, "%.2f s, about %d frames lost", streamed.secondsAway(),
                    streamed.framesLost()));
        }
        out().println("summary");
        fields.print(out());
    }
}
