package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Range;
import quillaxon.sim.SimulatedCameras;

/** The viewer's calls without a browser: every pixel format, two clients at once, writes and their refusals. */
@Timeout(60)
class ViewerHttpTest {
    private CameraSystem system;
    private Viewer viewer;
    private int port;
    private String prefix; // the token's path segment
    private String tokenHeader;
    private String host;

    @BeforeEach
    void start() throws IOException {
        SimulatedCameras.reset();
        system = CameraSystem.start();
        viewer = new Viewer(system, null, 0, 4);
        Matcher m = Pattern.compile("http://127\\.0\\.0\\.1:(\\d+)/([A-Za-z0-9_-]+)/").matcher(viewer.address());
        assertTrue(m.matches(), viewer.address());
        port = Integer.parseInt(m.group(1));
        host = "127.0.0.1:" + port;
        prefix = "/" + m.group(2);
        tokenHeader = ViewServer.TOKEN_HEADER + ": " + m.group(2);
    }

    @AfterEach
    void stop() {
        try {
            viewer.close();
        } finally {
            system.close();
        }
    }

    private HttpProbe.Answer get(String target) throws IOException {
        return HttpProbe.send(port, "GET", prefix + target, host, null);
    }

    private HttpProbe.Answer post(String path, JsonObject body) throws IOException {
        return HttpProbe.send(port, "POST", prefix + path, host, body.toString(), tokenHeader);
    }

    private HttpProbe.Answer setAttribute(String name, String value) throws IOException {
        JsonObject body = new JsonObject();
        body.addProperty("name", name);
        body.addProperty("value", value);
        return post("/api/attribute", body);
    }

    private static String header(HttpProbe.Answer a, String name) {
        for (String line : a.head().split("\r\n")) {
            int colon = line.indexOf(':');
            if (colon > 0 && line.substring(0, colon).equalsIgnoreCase(name)) {
                return line.substring(colon + 1).trim();
            }
        }
        return null;
    }

    /** The next frame whose format is {@code format}, skipping older ones. */
    private HttpProbe.Answer frameIn(String format) throws IOException {
        long after = 0;
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (System.nanoTime() < deadline) {
            HttpProbe.Answer a = get("/frame.jpg?after=" + after);
            if (a.status() == 200) {
                after = Long.parseLong(header(a, "X-Frame-Sequence"));
                if (format.equals(header(a, "X-Frame-Format"))) {
                    return a;
                }
            }
        }
        throw new AssertionError("no " + format + " frame within 20 s");
    }

    private HttpProbe.Answer record(boolean start) throws IOException {
        JsonObject body = new JsonObject();
        body.addProperty("start", start);
        return post("/api/record", body);
    }

    /**
     * Region and record requests while the viewed camera is unplugged and
     * plugged in again, round after round: each is answered (done, or
     * refused with why), never as a fault of the viewer.
     */
    @Test
    void regionAndRecordRacingAnUnplugAreNeverAFaultOfTheViewer(@org.junit.jupiter.api.io.TempDir java.nio.file.Path into)
            throws Exception {
        viewer.recordInto(into);
        long colour = 0x00001A2B00000101L;
        JsonObject full = new JsonObject();
        full.addProperty("full", true);
        List<String> faults = new ArrayList<>();
        int rounds = 0;
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(20); // rounds for a while, well within the timeout
        while (System.nanoTime() < end && faults.isEmpty()) {
            rounds++;
            CompletableFuture<Void> link = CompletableFuture.runAsync(() -> {
                SimulatedCameras.unplug(colour);
                SimulatedCameras.plug(colour);
            });
            for (int k = 0; k < 20 && !link.isDone(); k++) {
                for (HttpProbe.Answer a : List.of(post("/api/region", full), record(true), record(false))) {
                    if (a.status() >= 500) {
                        faults.add(a.status() + " " + a.text());
                    }
                }
            }
            link.get(20, TimeUnit.SECONDS);
        }
        assertTrue(faults.isEmpty(), "after " + rounds + " rounds: " + faults);
        System.out.println("region and record racing an unplug: " + rounds + " rounds");
    }

    /** Record, stop and record again within one second: two recordings, in folders of their own. */
    @Test
    void recordStopRecordWithinOneSecondMakesTwoRecordings(@org.junit.jupiter.api.io.TempDir java.nio.file.Path into)
            throws Exception {
        viewer.recordInto(into);
        for (int k = 0; k < 2; k++) {
            HttpProbe.Answer started = record(true);
            assertEquals(200, started.status(), started.text());
            HttpProbe.Answer stopped = record(false);
            assertEquals(200, stopped.status(), stopped.text());
        }
        try (java.util.stream.Stream<java.nio.file.Path> made = java.nio.file.Files.list(into)) {
            assertEquals(2, made.count());
        }
    }

    /** Snapshots requested many at once and never read: a few are made, the others refused at once. */
    @Test
    void snapshotsAreBoundedWhileTheirRepliesWait() throws Exception {
        assertEquals(200, get("/snapshot.png").status());
        List<java.net.Socket> unread = new ArrayList<>();
        try {
            for (int k = 0; k < 50; k++) {
                java.net.Socket s = new java.net.Socket("127.0.0.1", port);
                s.setReceiveBufferSize(1024);
                s.getOutputStream().write(("GET " + prefix + "/snapshot.png HTTP/1.1\r\nHost: " + host + "\r\n\r\n")
                        .getBytes(java.nio.charset.StandardCharsets.US_ASCII));
                unread.add(s);
            }
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
            HttpProbe.Answer a;
            do {
                a = get("/snapshot.png");
            } while (a.status() != 503 && System.nanoTime() < deadline);
            assertEquals(503, a.status(), "snapshots are not bounded");
            assertTrue(a.text().contains("other snapshots are being made or sent"), a.text());
        } finally {
            for (java.net.Socket s : unread) {
                s.close();
            }
        }
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (get("/snapshot.png").status() != 200) {
            assertTrue(System.nanoTime() < deadline, "snapshots never came back once the readers went");
        }
    }

    @Test
    void everyPixelFormatOfEveryCameraReachesThePage() throws IOException {
        for (String serial : List.of("KU1240C-0101", "KU2048M-0042", "KU640Y-0303")) {
            JsonObject change = new JsonObject();
            change.addProperty("camera", serial);
            assertEquals(200, post("/api/camera", change).status(), serial);
            List<String> formats;
            long width;
            long height;
            try (Camera camera = system.open(system.find(serial), Access.MONITOR)) {
                formats = ((Range.Names) camera.attribute("PixelFormat").range()).names();
                width = camera.getInt("Width");
                height = camera.getInt("Height");
            }
            for (String format : formats) {
                HttpProbe.Answer set = setAttribute("PixelFormat", format);
                assertEquals(200, set.status(), serial + " " + format + ": " + set.text());
                HttpProbe.Answer frame = frameIn(format);
                assertEquals(serial, header(frame, "X-Camera-Serial"));
                BufferedImage image = ImageIO.read(new ByteArrayInputStream(frame.body()));
                assertEquals(width, image.getWidth(), serial + " " + format);
                assertEquals(height, image.getHeight(), serial + " " + format);
                JsonObject state = JsonParser.parseString(get("/api/state").text()).getAsJsonObject();
                long pixels = 0;
                for (var v : state.getAsJsonObject("histogram").getAsJsonArray("green")) {
                    pixels += v.getAsLong();
                }
                assertEquals(width * height, pixels, "histogram of " + serial + " " + format);
            }
        }
    }

    private String problem() throws IOException {
        var p = JsonParser.parseString(get("/api/state").text()).getAsJsonObject().get("problem");
        return p == null || p.isJsonNull() ? null : p.getAsString();
    }

    /**
     * A change that needs the stream stopped, whose restart fails: the value
     * is reported applied, the page is told why the stream stopped, and the
     * stream comes back with the next change.
     */
    @Test
    void aFailedRestartIsShownAndTheNextChangeBringsTheStreamBack() throws IOException {
        frameIn("Bayer8");
        SimulatedCameras.failNext("KuCaptureStart", quillaxon.Ku.tError.InternalFault);
        HttpProbe.Answer changed = setAttribute("PixelFormat", "Mono8");
        assertEquals(200, changed.status(), changed.text());
        assertEquals("Mono8", JsonParser.parseString(changed.text()).getAsJsonObject().get("value").getAsString());
        String shown = problem();
        assertTrue(shown != null && shown.contains("could not start again") && shown.contains("InternalFault"),
                String.valueOf(shown));
        HttpProbe.Answer next = setAttribute("Gain", "2");
        assertEquals(200, next.status(), next.text());
        frameIn("Mono8");
        assertEquals(null, problem());
    }

    @Test
    void aChangeOfSizeRestartsTheStreamWithBuffersThatFit() throws IOException {
        HttpProbe.Answer set = setAttribute("Width", "320");
        assertEquals(200, set.status(), set.text());
        assertEquals("320", JsonParser.parseString(set.text()).getAsJsonObject().get("value").getAsString());
        long after = 0;
        for (int i = 0; i < 3; i++) { // frames keep coming at the new size
            HttpProbe.Answer frame;
            do {
                frame = get("/frame.jpg?after=" + after);
            } while (frame.status() == 204);
            after = Long.parseLong(header(frame, "X-Frame-Sequence"));
            if (i > 0) {
                assertEquals("320", header(frame, "X-Frame-Width"));
            }
        }
        JsonObject stats = JsonParser.parseString(get("/api/state").text()).getAsJsonObject().getAsJsonObject("stats");
        assertEquals(0, stats.get("failed").getAsLong(), stats.toString());
    }

    @Test
    void twoClientsAtOnceEachSeeTheStreamAdvance() throws Exception {
        List<CompletableFuture<List<Long>>> clients = new ArrayList<>();
        for (int c = 0; c < 2; c++) {
            clients.add(CompletableFuture.supplyAsync(() -> {
                List<Long> counters = new ArrayList<>();
                long after = 0;
                try {
                    while (counters.size() < 10) {
                        HttpProbe.Answer a = get("/frame.jpg?after=" + after);
                        if (a.status() == 200) {
                            after = Long.parseLong(header(a, "X-Frame-Sequence"));
                            counters.add(Long.parseLong(header(a, "X-Frame-Count")));
                        }
                    }
                } catch (IOException e) {
                    throw new IllegalStateException(e);
                }
                return counters;
            }));
        }
        for (CompletableFuture<List<Long>> client : clients) {
            List<Long> counters = client.get(60, TimeUnit.SECONDS);
            for (int i = 1; i < counters.size(); i++) {
                assertTrue(counters.get(i) > counters.get(i - 1), "frame counters " + counters);
            }
        }
    }

    record Refusal(String what, String name, String value, int status, String says) {}

    @Test
    void refusedWritesSayWhyAndLeaveTheCameraAsItWas() throws IOException {
        List<Refusal> refusals = List.of(
                new Refusal("out of range", "Width", "5000", 422, "OutOfRange"),
                new Refusal("not a number", "Gain", "loud", 422, "Gain"),
                new Refusal("read-only", "SensorWidth", "10", 422, "SensorWidth"),
                new Refusal("unknown name", "<script>", "1", 422, "UnknownAttribute"),
                new Refusal("not a name of the enumeration", "PixelFormat", "Mono99", 422, "PixelFormat"));
        String before = get("/api/attributes").text();
        for (Refusal r : refusals) {
            HttpProbe.Answer a = setAttribute(r.name(), r.value());
            assertEquals(r.status(), a.status(), r.what() + ": " + a.text());
            String error = JsonParser.parseString(a.text()).getAsJsonObject().get("error").getAsString();
            assertTrue(error.contains(r.says()), r.what() + ": " + error);
        }
        JsonObject run = new JsonObject();
        run.addProperty("name", "NoSuchCommand");
        assertEquals(422, post("/api/command", run).status());
        // A write without the token header, as another site's page would send it, never reaches the camera.
        HttpProbe.Answer forged = HttpProbe.send(port, "POST", prefix + "/api/attribute", host,
                "{\"name\":\"Gain\",\"value\":\"9\"}");
        assertEquals(403, forged.status());
        assertEquals(405, get("/api/attribute?name=Gain&value=9").status());
        assertEquals(stripVolatile(before), stripVolatile(get("/api/attributes").text()));
    }

    /** The attribute list without the values that change by themselves. */
    private static String stripVolatile(String json) {
        JsonObject all = JsonParser.parseString(json).getAsJsonObject();
        all.getAsJsonArray("attributes").forEach(a -> {
            if (a.getAsJsonObject().get("volatile").getAsBoolean()) {
                a.getAsJsonObject().remove("value");
            }
        });
        return all.toString().toLowerCase(Locale.ROOT);
    }

    /** Parts, clipping, profiles and grid tiles asked for with odd arguments: clamped to the frame, or refused by name. */
    @Test
    void theSetUpPicturesTakeOddArgumentsSafely() throws IOException {
        frameIn("Bayer8");
        record Case(String target, int status, String crop) {}
        List<Case> cases = List.of(
                new Case("/frame.jpg?after=0&x=600&y=400&w=100&h=100", 200, "600,400,40,80"),
                new Case("/frame.jpg?after=0&x=-50&y=-9&w=99999999&h=3", 200, "0,0,640,3"),
                new Case("/frame.jpg?after=0&x=9999&y=9999&w=10&h=10", 200, "639,479,1,1"),
                new Case("/frame.jpg?after=0&clip=1", 200, "0,0,640,480"),
                new Case("/frame.jpg?after=0&x=1&y=1&w=abc&h=2", 400, null),
                new Case("/api/profile?x0=-5&y0=0&x1=100000&y1=0", 200, null),
                new Case("/api/profile?x0=1", 200, null),
                new Case("/api/profile?x0=zz", 400, null),
                new Case("/grid/frame.jpg?after=0", 400, null),
                new Case("/grid/frame.jpg?after=0&camera=0x00001A2B00000404", 404, null), // seen, not reachable
                new Case("/grid/frame.jpg?after=0&camera=../../etc", 404, null),
                new Case("/grid/frame.jpg?after=0&camera=0x00001A2B00000101", 200, null)); // the viewed camera
        for (Case c : cases) {
            HttpProbe.Answer a = get(c.target());
            assertEquals(c.status(), a.status(), c + ": " + a.head());
            assertEquals(c.crop(), header(a, "X-Crop"), c.toString());
            if (c.status() == 200 && c.target().startsWith("/frame") || c.target().startsWith("/grid")) {
                if (c.status() == 200) {
                    BufferedImage image = ImageIO.read(new ByteArrayInputStream(a.body()));
                    String[] crop = c.crop() == null ? new String[] {"0", "0", "640", "480"} : c.crop().split(",");
                    assertEquals(Integer.parseInt(crop[2]), image.getWidth(), c.toString());
                    assertEquals(Integer.parseInt(crop[3]), image.getHeight(), c.toString());
                }
            }
        }
        JsonObject line = JsonParser.parseString(get("/api/profile?x0=-5&y0=0&x1=100000&y1=0").text()).getAsJsonObject();
        assertEquals(640, line.getAsJsonArray("x").size(), "a line across the frame, clamped to it");
        assertEquals(255, line.get("fullScale").getAsInt());
        JsonObject grid = JsonParser.parseString(get("/api/grid").text()).getAsJsonObject();
        assertEquals(1, grid.getAsJsonArray("tiles").size(), "only the viewed camera: no tile opened for it: " + grid);
    }
}
