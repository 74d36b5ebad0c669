package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Path;
import java.time.Duration;
import java.time.LocalTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import javax.imageio.ImageIO;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Attribute;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.LinkEvent;
import quillaxon.camera.Range;
import quillaxon.camera.ReconnectEvent;
import quillaxon.camera.ReconnectingStream;
import quillaxon.tool.Values;

/**
 * The live viewer: one camera streaming into the newest-frame hand-off, and
 * the routes of the page (frames, statistics, histogram, attributes, camera
 * list, link events, snapshot). A slow browser never holds the stream: the
 * pump thread only takes frames and offers them; browsers encode the newest.
 */
final class Viewer implements AutoCloseable {
    private static final Duration TAKE_TIMEOUT = Duration.ofMillis(200);
    private static final long FRAME_WAIT_MILLIS = 2000;
    private static final int EVENTS_KEPT = 100;
    private static final DateTimeFormatter CLOCK = DateTimeFormatter.ofPattern("HH:mm:ss.SSS");

    /**
     * A frame made ready for browsers: its full image (for snapshots and the
     * histogram; reused by a later frame, see {@link LivePictures}) and the live JPEG.
     */
    record Picture(long frameCount, int width, int height, String format, BufferedImage image, byte[] jpeg) {}

    /** A link event as the page lists it. */
    record Event(long sequence, String time, String event, String id, String serial) {}

    private final CameraSystem system;
    private final int buffers;
    private final ViewServer server;
    private final LivePictures pictures = new LivePictures();
    // The last frame shown, raw and converted, for the set-up tools (pixel readout, focus figure).
    private final RawPixels raw = new RawPixels();
    // Parts of that frame at full resolution and frames with their clipping painted, as pages ask.
    private final CropPictures crops = new CropPictures(raw);
    // The grid view's other cameras, streamed only while a page shows them.
    private final GridTiles grid;
    /** The attributes the controls beside the image set, in their order. */
    static final List<String> CONTROLS = List.of("ExposureValue", "ExposureAuto", "Gain", "GainAuto", "FrameRate",
            "PixelFormat", "TriggerSource");
    // Frames completed at the last polls of the state, for the camera's rate over the last second or two.
    private final java.util.ArrayDeque<long[]> rateSamples = new java.util.ArrayDeque<>();
    // The page's record and stop buttons; recordings go under the current folder unless told otherwise.
    private volatile PageRecording recording = new PageRecording(Path.of(""));
    private final NewestFrame<Frame, Picture> newest = new NewestFrame<>(frame -> {
        Picture picture = pictures.encode(frame);
        return raw.keep(frame, picture.image(), picture);
    }, Viewer::release);
    private final ExecutorService control = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "ku-view-control");
        t.setDaemon(true);
        return t;
    });
    private final AutoCloseable linkEvents;
    private final List<Event> events = new ArrayList<>();
    // Serials of the cameras seen, so an event of a camera already gone still names it.
    private final Map<Long, String> serials = new java.util.concurrent.ConcurrentHashMap<>();
    private long eventSequence;

    // The viewed camera, its stream and the pump; replaced together under this lock.
    // The stream reconnects on its own: camera follows it (see reconnected).
    private final Object cameraLock = new Object();
    private Camera camera; // the camera streamed from now
    private Camera firstCamera; // the one opened here, closed here
    private ReconnectingStream stream;
    private Pump pump;
    private volatile String problem;
    // Why the stream could not start again after a change (under cameraLock), or null.
    private CameraException restartProblem;
    private boolean closed; // under the camera lock: no camera is opened again after close

    private final Object histogramLock = new Object();
    private long histogramSequence;
    private int[][] histogram;

    /**
     * Opens {@code cameraName} (null: the first reachable camera) on the
     * running {@code system}, starts its stream with {@code buffers} buffers
     * and serves the page on 127.0.0.1:{@code port}.
     */
    Viewer(CameraSystem system, String cameraName, int port, int buffers) throws IOException {
        this.system = system;
        this.buffers = buffers;
        // Bound first: a port in use fails before the camera opens. Each tab holds up to
        // three requests at once (a frame wait, the state, the attributes).
        server = new ViewServer(port, 16);
        grid = new GridTiles(system, buffers);
        try {
            view(cameraName == null ? firstReachable() : system.find(cameraName));
            routes();
            linkEvents = system.onLinkEvent(this::onLinkEvent);
        } catch (RuntimeException e) {
            server.close();
            control.shutdownNow();
            grid.close();
            synchronized (cameraLock) {
                stopCamera();
            }
            throw e;
        }
        server.start();
    }

    /** The address to open, with its token. */
    String address() {
        return server.address();
    }

    /** Counts of the hand-off: frames taken from the camera, not shown, encoded. */
    long[] handoffCounts() {
        return newest.counts();
    }

    private CameraInfo firstReachable() {
        List<CameraInfo> cameras = system.cameras();
        if (cameras.isEmpty()) {
            throw new CameraException(Ku.tError.UnknownCamera, "viewing the first reachable camera", "there is none");
        }
        return cameras.get(0);
    }

    /** Opens the camera and starts its stream, closing the one viewed before. */
    private void view(CameraInfo info) {
        synchronized (cameraLock) {
            if (pump == null || pump.info.id() == info.id()) {
                stopCamera(); // the same camera cannot be opened twice for control
            }
            serials.put(info.id(), info.serial());
            Camera opened = system.open(info, Access.CONTROL);
            try {
                ReconnectingStream started = opened.reconnectingStream(buffers, this::onReconnectEvent);
                stopCamera();
                camera = opened;
                firstCamera = opened;
                stream = started;
                pump = new Pump(started, info);
                problem = null;
                restartProblem = null;
                pump.start();
            } catch (RuntimeException e) {
                opened.close();
                throw e;
            }
        }
    }

    /** Stops the pump, then closes the stream and the camera. Called under the camera lock. */
    private void stopCamera() {
        try {
            recording.stop(); // a recording ends with the stream it records
        } catch (IOException e) {
            // what was written stays readable; the failure ends the recording either way
        }
        if (pump != null) {
            pump.finish();
            pump = null;
        }
        Camera first = stream == null ? camera : firstCamera;
        try {
            if (stream != null) {
                stream.close(); // and the camera it opened again, if any
            }
        } finally {
            stream = null;
            camera = null;
            firstCamera = null;
            if (first != null) {
                first.close();
            }
        }
    }

    /** On the stream's own thread: the page hears of the gap; the control thread follows the camera. */
    private void onReconnectEvent(ReconnectEvent event) {
        String serial = event.camera().serial();
        switch (event.kind()) {
            case WENT_AWAY -> problem = "Camera " + serial + " is gone: it was unplugged.";
            case REOPEN_FAILED -> problem = "Camera " + serial + " is back but cannot be opened: "
                    + event.problem().getMessage();
            case RECONNECTED -> control.execute(() -> {
                synchronized (cameraLock) {
                    if (stream != null && pump != null && pump.info.id() == event.camera().id()) {
                        camera = stream.camera();
                        problem = null;
                    }
                }
            });
        }
    }

    /**
     * Sets an attribute that the camera locks while it acquires (geometry,
     * pixel format): the stream stops, the value is set, and the stream
     * starts again with buffers of the new size, even when the value was refused.
     */
    private void setWhileStopped(String name, String value) {
        changeWhileStopped(name + " is set", c -> c.setFromText(name, value));
    }

    /**
     * Makes a change with the stream stopped, then streams again, even when
     * the change failed. When the change holds but the stream cannot start
     * again, the page is told so and the next change starts it.
     */
    private void changeWhileStopped(String done, Consumer<Camera> change) {
        synchronized (cameraLock) {
            boolean[] applied = {false};
            try {
                stream.whileStopped(c -> {
                    change.accept(c);
                    applied[0] = true;
                });
                if (restartProblem != null) {
                    restartProblem = null;
                    problem = null;
                }
            } catch (CameraException e) {
                if (!applied[0]) {
                    throw e;
                }
                // The change holds; the stream stays stopped until the next change starts it.
                restartProblem = e;
                problem = "Camera " + camera.info().serial() + " stopped streaming: " + done
                        + ", but the stream could not start again (" + e.getMessage()
                        + "). Change a value to try again.";
            }
        }
    }

    @Override
    public void close() {
        try {
            linkEvents.close();
        } catch (Exception e) {
            // the registration is gone with the library
        }
        server.close();
        control.shutdownNow();
        grid.close();
        synchronized (cameraLock) {
            closed = true;
            stopCamera();
        }
        newest.close();
        pictures.close();
        crops.close();
    }

    /** Takes frames from the stream and offers them, until finished or the stream ends for good. */
    private final class Pump extends Thread {
        private final ReconnectingStream source;
        private final CameraInfo info;
        private volatile boolean running = true;

        Pump(ReconnectingStream source, CameraInfo info) {
            super("ku-view-pump");
            setDaemon(true);
            this.source = source;
            this.info = info;
        }

        @Override
        public void run() {
            while (running) {
                try {
                    Frame frame = source.take(TAKE_TIMEOUT);
                    recording.accept(frame);
                    newest.offer(frame);
                } catch (CameraException e) {
                    if (e.error() == Ku.tError.Timeout) {
                        continue;
                    }
                    if (running) {
                        problem = "Camera " + info.serial() + " cannot stream: " + e.getMessage();
                    }
                    return;
                } catch (IllegalStateException e) {
                    return; // the stream was closed under the pump
                }
            }
        }

        void finish() {
            running = false;
            try {
                join(10_000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    static void release(Frame frame) {
        try {
            frame.close();
        } catch (RuntimeException e) {
            // its stream is already closed: nothing is lent any more
        }
    }

    // ---- link events

    private void onLinkEvent(LinkEvent event, long cameraId) {
        // On the camera library's thread: no call into the library here, the control thread does the rest.
        control.execute(() -> afterLinkEvent(event, cameraId));
    }

    private void afterLinkEvent(LinkEvent event, long cameraId) {
        for (List<CameraInfo> list : List.of(system.cameras(), system.unreachableCameras())) {
            list.forEach(c -> serials.put(c.id(), c.serial()));
        }
        String serial = serials.get(cameraId);
        synchronized (events) {
            events.add(new Event(++eventSequence, LocalTime.now().format(CLOCK),
                    event == LinkEvent.PLUGGED ? "plugged" : "unplugged", hex(cameraId), serial));
            if (events.size() > EVENTS_KEPT) {
                events.remove(0);
            }
        }
        // The viewed camera going and coming back is the stream's to handle (onReconnectEvent).
    }

    private static String hex(long id) {
        return String.format("0x%016X", id);
    }

    // ---- routes

    private void routes() {
        server.read("/frame.jpg", this::frame);
        server.read("/snapshot.png", request -> snapshot());
        server.read("/api/state", this::state);
        server.read("/api/cameras", request -> cameras());
        server.read("/api/attributes", request -> attributes());
        server.write("/api/attribute", this::setAttribute);
        server.write("/api/command", this::runCommand);
        server.write("/api/camera", this::switchCamera);
        server.read("/api/pixel", this::pixel);
        server.read("/api/focus", this::focus);
        server.read("/api/profile", this::profile);
        server.read("/grid/frame.jpg", this::gridFrame);
        server.read("/api/grid", request -> gridState());
        server.write("/api/region", this::setRegion);
        server.read("/api/record", request -> ViewServer.Reply.json(200, recording.status()));
        server.write("/api/record", this::record);
    }

    private String viewedSerial() {
        synchronized (cameraLock) {
            return pump == null ? "" : pump.info.serial();
        }
    }

    private ViewServer.Reply frame(ViewServer.Request request) {
        NewestFrame.Numbered<Picture> p = nextPicture(request.longParameter("after", 0), FRAME_WAIT_MILLIS);
        if (p == null) {
            return ViewServer.Reply.noContent();
        }
        Picture picture = p.picture();
        Map<String, String> headers = new LinkedHashMap<>();
        byte[] jpeg = picture.jpeg();
        boolean clipping = request.longParameter("clip", 0) != 0;
        int cropWidth = (int) clampToInt(request.longParameter("w", 0));
        int cropHeight = (int) clampToInt(request.longParameter("h", 0));
        if (clipping || cropWidth > 0 && cropHeight > 0) {
            // A part at full resolution, or the frame with its clipping: made from the frame kept last,
            // which is this picture's or a newer one's.
            CropPictures.Cropped cropped = crops.picture((int) clampToInt(request.longParameter("x", 0)),
                    (int) clampToInt(request.longParameter("y", 0)), cropWidth, cropHeight, clipping);
            if (cropped != null) {
                RawPixels.Crop c = cropped.crop();
                jpeg = cropped.jpeg();
                headers.put("X-Crop", c.x() + "," + c.y() + "," + c.width() + "," + c.height());
                headers.put("X-Frame-Count", Long.toString(c.frameCount()));
                headers.put("X-Frame-Width", Integer.toString(c.frameWidth()));
                headers.put("X-Frame-Height", Integer.toString(c.frameHeight()));
            }
        }
        headers.put("X-Frame-Sequence", Long.toString(p.sequence()));
        headers.putIfAbsent("X-Frame-Count", Long.toString(picture.frameCount()));
        headers.putIfAbsent("X-Frame-Width", Integer.toString(picture.width()));
        headers.putIfAbsent("X-Frame-Height", Integer.toString(picture.height()));
        headers.put("X-Frame-Format", picture.format());
        headers.put("X-Camera-Serial", viewedSerial().replaceAll("[^\\x20-\\x7E]", "?")); // a header holds printable ASCII only
        return new ViewServer.Reply(200, "image/jpeg", jpeg, headers);
    }

    private NewestFrame.Numbered<Picture> nextPicture(long after, long millis) {
        try {
            return newest.await(after, millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return null;
        }
    }

    /** Snapshots made or being sent at once at most: each holds a copy of the frame and its PNG. */
    private final java.util.concurrent.Semaphore snapshots = new java.util.concurrent.Semaphore(2);

    private ViewServer.Reply snapshot() throws IOException {
        if (!snapshots.tryAcquire()) {
            return ViewServer.Reply.json(503, Map.of("error", "other snapshots are being made or sent; try again"));
        }
        ViewServer.afterSend(snapshots::release);
        return snapshotPng();
    }

    private ViewServer.Reply snapshotPng() throws IOException {
        NewestFrame.Numbered<Picture> p = nextPicture(0, 5000);
        if (p == null) {
            return ViewServer.Reply.json(503, Map.of("error", "no frame has arrived yet"));
        }
        ByteArrayOutputStream png = new ByteArrayOutputStream();
        ImageIO.write(LivePictures.copy(p.picture()), "png", png);
        String name = (viewedSerial() + "-" + p.picture().frameCount()).replaceAll("[^A-Za-z0-9._-]", "_") + ".png";
        return new ViewServer.Reply(200, "image/png", png.toByteArray(),
                Map.of("Content-Disposition", "attachment; filename=\"" + name + "\""));
    }

    private ViewServer.Reply state(ViewServer.Request request) {
        long after = request.longParameter("events", 0);
        Map<String, Object> state = new LinkedHashMap<>();
        Map<String, Object> stats = new LinkedHashMap<>();
        Map<String, Object> controls = new LinkedHashMap<>();
        synchronized (cameraLock) {
            long completed = 0;
            if (pump != null) {
                CameraInfo info = pump.info;
                state.put("camera", Map.of("id", info.hexId(), "serial", info.serial(), "name", info.name()));
                ReconnectingStream.Stats s = stream.stats();
                completed = s.completed();
                stats.put("completed", completed);
                stats.put("failed", s.failed());
                stats.put("counterGaps", s.dropped());
            } else {
                stats.put("completed", 0);
                stats.put("failed", 0);
                stats.put("counterGaps", 0);
            }
            stats.put("fps", recentRate(completed));
            // The camera's own count of frames it had no buffer for; null while it cannot be read (gone).
            stats.put("cameraDropped", camera == null || problem != null ? null : readInt("StatFramesDropped"));
            if (camera != null && problem == null) {
                for (String name : CONTROLS) {
                    try {
                        controls.put(name, valueText(camera, camera.attribute(name)));
                    } catch (CameraException e) {
                        // a camera without it, or one that cannot say now: the control keeps its value
                    }
                }
            }
        }
        state.put("stats", stats);
        state.put("controls", controls);
        long[] counts = newest.counts();
        state.put("viewer", Map.of("taken", counts[0], "skipped", counts[1], "encoded", counts[2]));
        state.put("problem", problem);
        int[][] h = histogram();
        if (h != null) {
            state.put("histogram", Map.of("red", h[0], "green", h[1], "blue", h[2]));
        }
        synchronized (events) {
            state.put("events", events.stream().filter(e -> e.sequence() > after).toList());
        }
        return ViewServer.Reply.json(200, state);
    }

    /** Frames per second over the last second or so of state polls: 0 once frames stop coming. */
    private double recentRate(long completed) {
        long now = System.nanoTime();
        synchronized (rateSamples) {
            if (!rateSamples.isEmpty() && rateSamples.peekLast()[1] > completed) {
                rateSamples.clear(); // another stream: its count starts again
            }
            rateSamples.addLast(new long[] {now, completed});
            while (rateSamples.size() > 2 && now - rateSamples.peekFirst()[0] > 1_500_000_000L) {
                rateSamples.removeFirst();
            }
            long[] first = rateSamples.peekFirst();
            double seconds = (now - first[0]) / 1e9;
            return seconds > 0.2 ? (completed - first[1]) / seconds : 0;
        }
    }

    /** An integer attribute of the viewed camera, or null when it cannot be read (camera lock held). */
    private Long readInt(String name) {
        try {
            return camera.getInt(name);
        } catch (CameraException e) {
            return null;
        }
    }

    /** The histogram of the last picture (from a sample of its rows), computed once per picture when the page asks for it. */
    private int[][] histogram() {
        NewestFrame.Numbered<Picture> latest = newest.latest();
        if (latest == null) {
            return null;
        }
        synchronized (histogramLock) {
            if (histogramSequence != latest.sequence()) {
                histogram = LivePictures.histogram(latest.picture());
                histogramSequence = latest.sequence();
            }
            return histogram;
        }
    }

    private ViewServer.Reply cameras() {
        List<Map<String, Object>> list = new ArrayList<>();
        for (CameraInfo c : system.cameras()) {
            serials.put(c.id(), c.serial());
            list.add(Map.of("id", c.hexId(), "serial", c.serial(), "name", c.name(), "reachable", true));
        }
        for (CameraInfo c : system.unreachableCameras()) {
            serials.put(c.id(), c.serial());
            list.add(Map.of("id", c.hexId(), "serial", c.serial(), "name", c.name(), "reachable", false));
        }
        Map<String, Object> reply = new LinkedHashMap<>();
        synchronized (cameraLock) {
            if (pump != null) {
                reply.put("current", pump.info.hexId());
                reply.put("currentSerial", pump.info.serial());
            }
        }
        reply.put("cameras", list);
        return ViewServer.Reply.json(200, reply);
    }

    private ViewServer.Reply attributes() {
        List<Map<String, Object>> list = new ArrayList<>();
        synchronized (cameraLock) {
            if (camera == null) {
                return ViewServer.Reply.json(200, Map.of("attributes", list));
            }
            for (Attribute a : camera.attributes()) {
                if (a.type() == Ku.tDatatype.Raw || a.type() == Ku.tDatatype.Unknown) {
                    continue;
                }
                Map<String, Object> m = new LinkedHashMap<>();
                m.put("name", a.name());
                m.put("type", a.type().name());
                m.put("category", a.category());
                m.put("readable", a.readable());
                m.put("writable", a.writable());
                m.put("volatile", a.isVolatile());
                if (!a.unit().isEmpty()) {
                    m.put("unit", a.unit());
                }
                describeRange(a, m);
                if (a.type() == Ku.tDatatype.Uint32 && a.writable()) {
                    Long increment = readInt(a.name() + "Increment");
                    if (increment != null && increment > 1) {
                        m.put("step", increment);
                    }
                }
                if (a.readable() && a.type() != Ku.tDatatype.Command) {
                    try {
                        m.put("value", valueText(camera, a));
                    } catch (CameraException e) {
                        m.put("error", e.getMessage());
                    }
                }
                list.add(m);
            }
        }
        return ViewServer.Reply.json(200, Map.of("attributes", list));
    }

    private static void describeRange(Attribute a, Map<String, Object> m) {
        Range range = a.range();
        if (range instanceof Range.IntBounds b) {
            m.put("min", Long.toUnsignedString(b.min()));
            m.put("max", Long.toUnsignedString(b.max()));
        } else if (range instanceof Range.FloatBounds b) {
            m.put("min", number(b.min()));
            m.put("max", number(b.max()));
        } else if (range instanceof Range.Names n) {
            m.put("names", n.names());
        }
    }

    /** The attribute's value as the page shows it and as setFromText reads it back. */
    private static String valueText(Camera camera, Attribute a) {
        return switch (a.type()) {
            case Uint32 -> Long.toString(camera.getInt(a.name()));
            case Float32 -> number(camera.getFloat(a.name()));
            case Boolean -> Boolean.toString(camera.getBoolean(a.name()));
            default -> camera.getString(a.name());
        };
    }

    private static String number(float v) {
        return v == Math.rint(v) && Math.abs(v) < 1e9 ? Long.toString((long) v) : Float.toString(v);
    }

    private ViewServer.Reply setAttribute(ViewServer.Request request) {
        String name = request.field("name");
        String value = request.field("value");
        synchronized (cameraLock) {
            if (camera == null) {
                return ViewServer.Reply.json(409, Map.of("error", problem == null ? "no camera is open" : problem));
            }
            try {
                if (restartProblem != null && stream != null) {
                    setWhileStopped(name, value); // and start the stream that stopped
                } else {
                    try {
                        camera.setFromText(name, value);
                    } catch (CameraException e) {
                        if (e.error() != Ku.tError.Busy || stream == null) {
                            throw e;
                        }
                        setWhileStopped(name, value);
                    }
                }
                Attribute a = camera.attribute(name);
                return ViewServer.Reply.json(200, Map.of("name", name, "value", valueText(camera, a)));
            } catch (CameraException e) {
                return ViewServer.Reply.json(422, Map.of("error", refusal(name, e), "code", e.error().name()));
            } catch (IllegalStateException e) {
                return away();
            }
        }
    }

    /** A refused write as the tool words it (the step or length limit of a value out of range). Camera lock held. */
    private String refusal(String name, CameraException e) {
        try {
            return Values.refusal(camera, camera.attribute(name), e);
        } catch (CameraException unknown) {
            return e.getMessage(); // no such attribute: the camera's message says so
        }
    }

    private ViewServer.Reply runCommand(ViewServer.Request request) {
        String name = request.field("name");
        synchronized (cameraLock) {
            if (camera == null) {
                return ViewServer.Reply.json(409, Map.of("error", problem == null ? "no camera is open" : problem));
            }
            try {
                camera.run(name);
                return ViewServer.Reply.json(200, Map.of("name", name));
            } catch (CameraException e) {
                return ViewServer.Reply.json(422, Map.of("error", e.getMessage(), "code", e.error().name()));
            } catch (IllegalStateException e) {
                return away();
            }
        }
    }

    private ViewServer.Reply switchCamera(ViewServer.Request request) {
        String wanted = request.field("camera");
        try {
            CameraInfo info = system.find(wanted);
            grid.reserve(info.id()); // the grid's stream of it ends before the viewer opens it
            try {
                view(info);
            } finally {
                grid.unreserve(info.id()); // viewed now, its tile is the live picture
            }
            return ViewServer.Reply.json(200, Map.of("camera", wanted));
        } catch (CameraException e) {
            return ViewServer.Reply.json(422, Map.of("error", e.getMessage(), "code", e.error().name()));
        }
    }

    // ---- the grid of cameras

    /** The reachable camera named by the query's hex identifier, or null. */
    private CameraInfo reachable(ViewServer.Request request) {
        String id = request.parameter("camera");
        if (id == null) {
            throw new ViewServer.BadRequest("the request lacks the parameter 'camera'");
        }
        for (CameraInfo c : system.cameras()) {
            if (c.hexId().equalsIgnoreCase(id)) {
                return c;
            }
        }
        return null;
    }

    private long viewedId() {
        synchronized (cameraLock) {
            return pump == null ? 0 : pump.info.id();
        }
    }

    /**
     * The newest picture of one camera of the grid after {@code after}: the
     * viewed camera's live picture, or that of the camera's tile, which opens
     * and streams from the first ask; 204 when none came in time.
     */
    private ViewServer.Reply gridFrame(ViewServer.Request request) {
        CameraInfo info = reachable(request);
        if (info == null) {
            return ViewServer.Reply.json(404, Map.of("error", "gone: no reachable camera " + request.parameter("camera")));
        }
        long after = request.longParameter("after", 0);
        NewestFrame.Numbered<Picture> p;
        if (info.id() == viewedId()) {
            p = nextPicture(after, FRAME_WAIT_MILLIS);
        } else {
            GridTiles.Tile tile;
            try {
                tile = grid.tile(info);
            } catch (CameraException e) {
                return ViewServer.Reply.json(409, Map.of("error", e.getMessage()));
            } catch (IllegalStateException e) {
                return ViewServer.Reply.json(503, Map.of("error", e.getMessage()));
            }
            try {
                p = tile.newest.await(after, FRAME_WAIT_MILLIS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                p = null;
            }
        }
        if (p == null) {
            return ViewServer.Reply.noContent();
        }
        Map<String, String> headers = new LinkedHashMap<>();
        headers.put("X-Frame-Sequence", Long.toString(p.sequence()));
        headers.put("X-Frame-Count", Long.toString(p.picture().frameCount()));
        headers.put("X-Frame-Width", Integer.toString(p.picture().width()));
        headers.put("X-Frame-Height", Integer.toString(p.picture().height()));
        headers.put("X-Frame-Format", p.picture().format());
        return new ViewServer.Reply(200, "image/jpeg", p.picture().jpeg(), headers);
    }

    /** The grid's cameras: the viewed one and the open tiles, each with its frames completed and its problem. */
    private ViewServer.Reply gridState() {
        List<Map<String, Object>> list = new ArrayList<>();
        synchronized (cameraLock) {
            if (pump != null) {
                Map<String, Object> m = new LinkedHashMap<>();
                m.put("id", pump.info.hexId());
                m.put("serial", pump.info.serial());
                m.put("completed", stream.stats().completed());
                m.put("problem", problem);
                m.put("viewed", true);
                list.add(m);
            }
        }
        list.addAll(grid.states());
        return ViewServer.Reply.json(200, Map.of("tiles", list));
    }

    // ---- set-up tools

    /** Pixel (x, y) of the last frame shown: raw samples in the camera's units and the converted colour. */
    private ViewServer.Reply pixel(ViewServer.Request request) {
        Map<String, Object> at = raw.at((int) clampToInt(request.longParameter("x", -1)),
                (int) clampToInt(request.longParameter("y", -1)));
        return at == null ? ViewServer.Reply.json(404, Map.of("error", "no frame has that pixel"))
                : ViewServer.Reply.json(200, at);
    }

    /** The focus figure over a region of the last frame shown (the whole frame without one). */
    private ViewServer.Reply focus(ViewServer.Request request) {
        BufferedImage image = raw.converted();
        if (image == null) {
            return ViewServer.Reply.json(503, Map.of("error", "no frame has arrived yet"));
        }
        int x = (int) clampToInt(request.longParameter("x", 0));
        int y = (int) clampToInt(request.longParameter("y", 0));
        int w = (int) clampToInt(request.longParameter("w", image.getWidth()));
        int h = (int) clampToInt(request.longParameter("h", image.getHeight()));
        return ViewServer.Reply.json(200, Map.of("focus", Sharpness.of(image, x, y, w, h)));
    }

    /** The raw samples along a line of the last frame shown, with the format's full scale. */
    private ViewServer.Reply profile(ViewServer.Request request) {
        Map<String, Object> line = raw.profile((int) clampToInt(request.longParameter("x0", 0)),
                (int) clampToInt(request.longParameter("y0", 0)), (int) clampToInt(request.longParameter("x1", 0)),
                (int) clampToInt(request.longParameter("y1", 0)), PROFILE_POINTS);
        return line == null ? ViewServer.Reply.json(503, Map.of("error", "no frame has arrived yet"))
                : ViewServer.Reply.json(200, line);
    }

    /** Points of a line profile at most: a line across a big sensor is sampled evenly. */
    static final int PROFILE_POINTS = 4096;

    private static long clampToInt(long v) {
        return Math.max(Integer.MIN_VALUE, Math.min(Integer.MAX_VALUE, v));
    }

    /**
     * Makes a rectangle of the current image (x, y, width, height in its
     * pixels) the camera's region, or the whole sensor with {@code full}:
     * offsets and sizes snapped down to their increments, mirroring taken
     * into account, set with the stream stopped once.
     */
    private ViewServer.Reply setRegion(ViewServer.Request request) {
        JsonFields body = new JsonFields(request);
        boolean full = body.flag("full");
        synchronized (cameraLock) {
            if (camera == null || pump == null) {
                return ViewServer.Reply.json(409, Map.of("error", problem == null ? "no camera is open" : problem));
            }
            try {
                long[] target = full ? null : regionOf(body.number("x"), body.number("y"), body.number("width"),
                        body.number("height"));
                changeWhileStopped("the region is set", c -> {
                    c.set("RegionX", 0L);
                    c.set("RegionY", 0L);
                    c.set("Width", target == null ? largest(c, "Width") : target[2]);
                    c.set("Height", target == null ? largest(c, "Height") : target[3]);
                    if (target != null) {
                        c.set("RegionX", target[0]);
                        c.set("RegionY", target[1]);
                    }
                });
                Map<String, Object> reply = new LinkedHashMap<>();
                for (String name : List.of("RegionX", "RegionY", "Width", "Height")) {
                    reply.put(name, camera.getInt(name));
                }
                return ViewServer.Reply.json(200, reply);
            } catch (CameraException e) {
                return ViewServer.Reply.json(422, Map.of("error", e.getMessage(), "code", e.error().name()));
            } catch (IllegalStateException e) {
                return away();
            }
        }
    }

    /**
     * The answer to a change that met the viewed camera closed under it (it
     * went away, and its stream opens it again when it comes back).
     */
    private ViewServer.Reply away() {
        String why = problem;
        return ViewServer.Reply.json(409, Map.of("error", why != null ? why : "the camera went away; try again once it is back"));
    }

    /** RegionX, RegionY, Width, Height of a rectangle of the current image (camera lock held). */
    private long[] regionOf(long x, long y, long width, long height) {
        long w = camera.getInt("Width");
        long h = camera.getInt("Height");
        long x0 = Math.max(0, Math.min(w, x));
        long x1 = Math.max(x0, Math.min(w, x + width));
        long y0 = Math.max(0, Math.min(h, y));
        long y1 = Math.max(y0, Math.min(h, y + height));
        if (flag("ReverseX")) { // the image's column 0 is the region's last
            long from = w - x1;
            x1 = w - x0;
            x0 = from;
        }
        if (flag("ReverseY")) {
            long from = h - y1;
            y1 = h - y0;
            y0 = from;
        }
        long stepX = step("RegionXIncrement");
        long stepY = step("RegionYIncrement");
        long stepW = step("WidthIncrement");
        long stepH = step("HeightIncrement");
        long left = camera.getInt("RegionX") + x0;
        long top = camera.getInt("RegionY") + y0;
        return new long[] {left - left % stepX, top - top % stepY,
                Math.max(stepW, (x1 - x0) - (x1 - x0) % stepW), Math.max(stepH, (y1 - y0) - (y1 - y0) % stepH)};
    }

    private boolean flag(String name) {
        try {
            return camera.getBoolean(name);
        } catch (CameraException e) {
            return false; // a camera without it does not mirror
        }
    }

    private long step(String name) {
        try {
            return Math.max(1, camera.getInt(name));
        } catch (CameraException e) {
            return 1;
        }
    }

    private static long largest(Camera c, String name) {
        return c.attribute(name).range() instanceof Range.IntBounds b ? b.max() : c.getInt(name);
    }

    /** Folder under which the page's recordings are made (each in a new folder of its own). */
    void recordInto(Path folder) {
        recording = new PageRecording(folder);
    }

    /** Starts ({"start": true}) or stops a recording of the frames streamed. */
    private ViewServer.Reply record(ViewServer.Request request) {
        boolean start = new JsonFields(request).flag("start");
        try {
            if (!start) {
                return ViewServer.Reply.json(200, recording.stop());
            }
            synchronized (cameraLock) {
                if (camera == null) {
                    return ViewServer.Reply.json(409, Map.of("error", problem == null ? "no camera is open" : problem));
                }
                return ViewServer.Reply.json(200, recording.start(camera));
            }
        } catch (IOException | CameraException e) {
            return ViewServer.Reply.json(422, Map.of("error", "recording: " + e.getMessage()));
        } catch (IllegalStateException e) {
            return away();
        }
    }

    /** Fields of a POST body: numbers and flags, a missing or malformed one a bad request. */
    private record JsonFields(ViewServer.Request request) {
        long number(String name) {
            try {
                return Long.parseLong(request.field(name));
            } catch (NumberFormatException e) {
                throw new ViewServer.BadRequest("'" + name + "' is not a whole number");
            }
        }

        boolean flag(String name) {
            return request.body() != null && request.body().has(name)
                    && request.body().get(name).isJsonPrimitive() && request.body().get(name).getAsBoolean();
        }
    }
}
