package quillaxon.tool;

import com.google.gson.JsonObject;
import java.time.Instant;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.util.HashMap;
import java.util.Locale;
import java.util.List;
import java.util.Map;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import quillaxon.Ku;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.LinkEvent;

/** ku watch: link events as cameras appear and disappear. */
@Command(name = "watch", mixinStandardHelpOptions = true,
        description = {"Prints link events as cameras appear and disappear.",
            "At the end, it prints the number of events.",
            "Runs for --seconds, or until Ctrl-C (which prints the count and exits with 130).",
            "--json prints one JSON object per event and a summary object, one per line."},
        footer = {"", "Examples:", "  ku watch --seconds 1", "  ku watch --seconds 0.5 --json"})
final class WatchCommand extends ToolCommand {
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");

    @Option(names = "--seconds", paramLabel = "S", description = "How long to watch (default: until Ctrl-C).")
    Double seconds;

    @Option(names = "--json", description = "JSON Lines instead of text.")
    boolean json;

    /** One event as the listener received it. */
    private static final class Event {
        final LinkEvent kind;
        final long uid;
        final Instant time = Instant.now();

        Event(LinkEvent kind, long uid) {
            this.kind = kind;
            this.uid = uid;
        }
    }

    @Override
    protected int execute() throws ToolException {
        if (seconds != null && !(seconds > 0)) {
            throw new ToolException(Ku.tError.InvalidArgument, "watching for " + seconds + " s", "S must be positive");
        }
        LinkedBlockingQueue<Event> events = new LinkedBlockingQueue<>();
        int seen = 0;
        StopSignal stop = stopSignal();
        try (CameraSystem system = CameraSystem.start()) {
            Map<Long, CameraInfo> known = new HashMap<>();
            remember(known, system.cameras());
            remember(known, system.unreachableCameras());
            // The listener only hands events over; they are printed on this thread. It ends with the system.
            system.onLinkEvent((kind, uid) -> events.add(new Event(kind, uid)));
            try {
                if (!json) {
                    out().println("watching link events" + (seconds == null ? "; Ctrl-C to stop" : " for "
                            + Text.number(seconds.floatValue()) + " s"));
                }
                long end = seconds == null ? Long.MAX_VALUE : System.nanoTime() + (long) (seconds * 1e9);
                while (!stop.requested()) {
                    long left = (end - System.nanoTime()) / 1_000_000;
                    if (left <= 0) {
                        break;
                    }
                    Event event = events.poll(Math.min(left, 200), TimeUnit.MILLISECONDS);
                    if (event != null) {
                        print(system, event, known);
                        seen++;
                    }
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            for (Event event = events.poll(); event != null; event = events.poll()) {
                print(system, event, known);
                seen++;
            }
        }
        if (json) {
            JsonObject summary = new JsonObject();
            summary.addProperty("type", "summary");
            summary.addProperty("events", seen);
            out().println(Json.line(summary));
        } else {
            out().println(seen + (seen == 1 ? " event" : " events"));
        }
        return stop.requested() ? EXIT_INTERRUPTED : 0;
    }

    private static void remember(Map<Long, CameraInfo> known, List<CameraInfo> cameras) {
        for (CameraInfo info : cameras) {
            known.put(info.id(), info);
        }
    }

    /** Prints the event with the camera's serial and name, looked up now or remembered. */
    private void print(CameraSystem system, Event event, Map<Long, CameraInfo> known) {
        CameraInfo info;
        try {
            info = system.find(Text.uid(event.uid));
            known.put(event.uid, info);
        } catch (CameraException e) {
            info = known.get(event.uid); // gone since: as it was last seen
        }
        String kind = event.kind == null ? "event" : event.kind.name().toLowerCase(Locale.ROOT);
        if (json) {
            JsonObject o = new JsonObject();
            o.addProperty("type", "event");
            o.addProperty("time", event.time.toString());
            o.addProperty("event", kind);
            o.add("camera", Json.id(event.uid));
            o.addProperty("serial", info == null ? null : info.serial());
            o.addProperty("name", info == null ? null : info.name());
            out().println(Json.line(o));
            return;
        }
        String camera = info == null ? "(unknown camera)" : info.serial() + "  " + info.name();
        out().println(CLOCK.format(event.time.atZone(ZoneId.systemDefault())) + "  " + String.format("%-9s", kind)
                + "  " + Text.uid(event.uid) + "  " + camera);
    }
}
