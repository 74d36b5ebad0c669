package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.google.gson.JsonObject;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;

/**
 * The viewer's page in headless Chromium on the simulator: the live image,
 * the attribute controls, the snapshot, the banner of an unplugged camera,
 * and the set-up tools (zoom and pan, pixel readout, a region drawn on the image).
 * Screenshots go to view-screenshots/ in the test's folder of the build tree.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
@Timeout(60)
class ViewerBrowserTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final Path SHOTS = Path.of("view-screenshots").toAbsolutePath();

    static CameraSystem system;
    static Viewer viewer;
    static Chromium browser;
    static BrowserSession session;

    @TempDir
    static Path profile;

    @BeforeAll
    static void start() throws Exception {
        SimulatedCameras.reset();
        session = BrowserSession.start("KU1240C-0101", profile, "chromium.log");
        system = session.system;
        viewer = session.viewer;
        browser = session.browser;
    }

    @AfterAll
    static void stop() {
        if (session != null) {
            session.close();
        }
    }

    @BeforeEach
    void load() throws Exception {
        browser.viewport(1280, 900, false);
        browser.open(viewer.address());
        browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 20, "a first frame");
    }

    private long frameCounter() throws IOException {
        return Long.parseLong(browser.evaluate("document.getElementById('frame-count').textContent").getAsString());
    }

    private Camera monitor() {
        return system.open(system.find("KU1240C-0101"), Access.MONITOR);
    }

    @Test
    @Order(1)
    void showsALiveImageWithItsFrameCounterAndStatistics() throws Exception {
        long first = frameCounter();
        Thread.sleep(1000);
        long second = frameCounter();
        assertTrue(second > first, "the frame counter stayed at " + first);
        JsonObject shown = browser.evaluate("({width: document.getElementById('live').naturalWidth,"
                + " height: document.getElementById('live').naturalHeight,"
                + " serial: document.getElementById('overlay-serial').textContent,"
                + " format: document.getElementById('overlay-format').textContent,"
                + " completed: Number(document.getElementById('stat-completed').textContent),"
                + " groups: document.querySelectorAll('#attributes details').length,"
                + " cameras: document.querySelectorAll('#camera-select option').length})").getAsJsonObject();
        assertEquals(640, shown.get("width").getAsInt());
        assertEquals(480, shown.get("height").getAsInt());
        assertEquals("KU1240C-0101", shown.get("serial").getAsString());
        assertEquals("Bayer8", shown.get("format").getAsString());
        assertTrue(shown.get("completed").getAsLong() > 0, shown.toString());
        assertTrue(shown.get("groups").getAsInt() >= 4, "attribute categories: " + shown);
        assertTrue(shown.get("cameras").getAsInt() >= 3, "camera list: " + shown);
        browser.waitFor("document.querySelector('[data-attr=\"Gain\"]')", 10, "the attributes");
        assertEquals(0, browser.evaluate("performance.getEntriesByType('resource')"
                + ".filter(r => new URL(r.name).origin !== location.origin).length").getAsInt(),
                "the page fetched from another host");
        assertEquals(List.of(), browser.events("Runtime.exceptionThrown"), "the page threw");
        String completed = browser.evaluate("document.querySelector('[data-attr=\"StatFramesCompleted\"]').textContent")
                .getAsString();
        browser.waitFor("document.querySelector('[data-attr=\"StatFramesCompleted\"]').textContent !== '" + completed + "'",
                10, "a volatile value refreshed");
        Thread.sleep(700); // one more round of statistics and histogram before the pictures
        browser.screenshot(SHOTS.resolve("viewer.png"));
        browser.viewport(390, 844, true);
        Thread.sleep(700);
        browser.screenshot(SHOTS.resolve("viewer-phone.png"));
        for (String name : List.of("viewer.png", "viewer-phone.png")) {
            BufferedImage shot = ImageIO.read(SHOTS.resolve(name).toFile());
            assertTrue(shot != null && shot.getWidth() > 300, name);
        }
        System.out.println("screenshots in " + SHOTS);
    }

    @Test
    @Order(2)
    void twoTabsAtOnceEachShowTheLiveImage() throws Exception {
        browser.evaluate("window.second = window.open(location.href); Boolean(window.second)");
        String counter = "Number(window.second.document.getElementById('frame-count')?.textContent)";
        browser.waitFor(counter + " > 0", 20, "a first frame in the second tab");
        long first = frameCounter();
        long second = browser.evaluate(counter).getAsLong();
        browser.waitFor(counter + " > " + second + " && Number(document.getElementById('frame-count').textContent) > "
                + first, 20, "both tabs' frame counters advancing");
        browser.evaluate("window.second.close()");
    }

    @Test
    @Order(3)
    void gainSetThroughThePageReachesTheCamera() throws Exception {
        browser.waitFor("document.querySelector('[data-attr=\"Gain\"]')", 10, "the Gain field");
        browser.evaluate("(() => { const g = document.querySelector('[data-attr=\"Gain\"]');"
                + " g.value = '7.5'; g.dispatchEvent(new Event('change')); })()");
        try (Camera camera = monitor()) {
            long deadline = System.nanoTime() + 10_000_000_000L;
            while (camera.getFloat("Gain") != 7.5f && System.nanoTime() < deadline) {
                Thread.sleep(50);
            }
            assertEquals(7.5f, camera.getFloat("Gain"), "Gain as the camera reads it");
        }
        assertEquals("", browser.evaluate("document.querySelector('[data-error-for=\"Gain\"]').textContent").getAsString());
    }

    @Test
    @Order(4)
    void anOutOfRangeValueShowsTheCamerasReasonBesideItsField() throws Exception {
        float before;
        try (Camera camera = monitor()) {
            before = camera.getFloat("Gain");
        }
        browser.waitFor("document.querySelector('[data-attr=\"Gain\"]')", 10, "the Gain field");
        browser.evaluate("(() => { const g = document.querySelector('[data-attr=\"Gain\"]');"
                + " g.value = '1000'; g.dispatchEvent(new Event('change')); })()");
        browser.waitFor("document.querySelector('[data-error-for=\"Gain\"]').textContent.includes('OutOfRange')", 10,
                "the camera's reason beside Gain");
        String reason = browser.evaluate("document.querySelector('[data-error-for=\"Gain\"]').textContent").getAsString();
        assertTrue(reason.contains("Gain"), reason);
        try (Camera camera = monitor()) {
            assertEquals(before, camera.getFloat("Gain"), "a refused value changed the camera");
        }
    }

    @Test
    @Order(5)
    void theSnapshotDownloadsAPngOfTheCamerasSize(@TempDir Path downloads) throws Exception {
        browser.downloadsTo(downloads);
        browser.evaluate("document.getElementById('snapshot').click()");
        browser.awaitEvent(e -> e.get("method").getAsString().equals("Browser.downloadProgress")
                && e.getAsJsonObject("params").get("state").getAsString().equals("completed"), 30);
        List<Path> files;
        try (Stream<Path> list = Files.list(downloads)) {
            files = list.filter(p -> p.toString().endsWith(".png")).toList();
        }
        assertEquals(1, files.size(), "downloaded: " + files);
        assertTrue(files.get(0).getFileName().toString().startsWith("KU1240C-0101-"), files.toString());
        BufferedImage snapshot = ImageIO.read(files.get(0).toFile());
        try (Camera camera = monitor()) {
            assertEquals(camera.getInt("Width"), snapshot.getWidth());
            assertEquals(camera.getInt("Height"), snapshot.getHeight());
        }
    }

    @Test
    @Order(6)
    void namesAndValuesFromTheCameraAreNeverMarkup() throws Exception {
        String hostile = "<img src=x onerror=\"window.pwned=1\">&amp;";
        String quoted = new com.google.gson.Gson().toJson(hostile);
        // A value typed into a field, stored by the camera and shown again after a reload.
        browser.waitFor("document.querySelector('[data-attr=\"DeviceName\"]')", 10, "the DeviceName field");
        browser.evaluate("(() => { const d = document.querySelector('[data-attr=\"DeviceName\"]');"
                + " d.value = " + quoted + "; d.dispatchEvent(new Event('change')); })()");
        try (Camera camera = monitor()) {
            long deadline = System.nanoTime() + 10_000_000_000L;
            while (!camera.getString("DeviceName").equals(hostile) && System.nanoTime() < deadline) {
                Thread.sleep(50);
            }
            assertEquals(hostile, camera.getString("DeviceName"));
        }
        browser.open(viewer.address());
        browser.waitFor("document.querySelector('[data-attr=\"DeviceName\"]')", 10, "the attributes");
        // A refusal that quotes the value, and a camera whose serial and name are markup, in the switcher and the events.
        browser.evaluate("write('Gain', " + quoted + ")");
        String serial = "<img src=x>"; // serials are short
        SimulatedCameras.add(0x00001A2B0000BEEFL, serial, hostile, true);
        browser.waitFor("document.querySelector('[data-error-for=\"Gain\"]').textContent.includes(" + quoted + ")", 10,
                "the refusal quoting the value");
        browser.waitFor("document.getElementById('events').textContent.includes('plugged  " + serial + "')"
                + " && [...document.getElementById('camera-select').options].some(o => o.textContent === '"
                + serial + " \u2013 ' + " + quoted + ")",
                10, "the new camera in the events and the switcher");
        JsonObject page = browser.evaluate("({value: document.querySelector('[data-attr=\"DeviceName\"]').value,"
                + " images: document.querySelectorAll('img:not(#crop)').length, pwned: window.pwned === 1})").getAsJsonObject();
        assertEquals(hostile, page.get("value").getAsString());
        assertEquals(1, page.get("images").getAsInt(), "only the live image (and the full-resolution part over it) is an image");
        assertFalse(page.get("pwned").getAsBoolean());
    }

    @Test
    @Order(7)
    void theSwitcherMovesTheViewToAnotherCameraAndBack() throws Exception {
        String choose = "(() => { const s = document.getElementById('camera-select');"
                + " s.value = [...s.options].find(o => o.textContent.startsWith('%s')).value;"
                + " s.dispatchEvent(new Event('change')); })()";
        // The switcher fills from the camera list, which may still be on its way.
        String listed = "[...document.getElementById('camera-select').options]"
                + ".some(o => o.textContent.startsWith('%s'))";
        browser.waitFor(String.format(listed, "KU2048M-0042"), 10, "the mono camera in the switcher");
        browser.evaluate(String.format(choose, "KU2048M-0042"));
        browser.waitFor("document.getElementById('overlay-serial').textContent === 'KU2048M-0042'"
                + " && document.getElementById('overlay-format').textContent === 'Mono16'", 15, "the mono camera's frames");
        browser.waitFor("document.querySelector('[data-attr=\"DeviceSerial\"]').textContent === 'KU2048M-0042'", 10,
                "the mono camera's attributes");
        browser.waitFor(String.format(listed, "KU1240C-0101"), 10, "the colour camera in the switcher");
        browser.evaluate(String.format(choose, "KU1240C-0101"));
        browser.waitFor("document.getElementById('overlay-serial').textContent === 'KU1240C-0101'", 15,
                "the colour camera's frames again");
    }

    @Test
    @Order(8)
    void anUnpluggedCameraShowsItsBannerUntilItIsBack() throws Exception {
        SimulatedCameras.unplug(COLOUR);
        browser.waitFor("!document.getElementById('banner').hidden"
                + " && document.getElementById('banner').textContent.includes('KU1240C-0101')", 15, "the banner");
        browser.waitFor("document.getElementById('events').textContent.includes('unplugged  KU1240C-0101')", 10,
                "the link event");
        browser.waitFor("document.getElementById('camera-select').selectedOptions[0].textContent === 'KU1240C-0101 (gone)'",
                10, "the gone camera in the switcher");
        browser.waitFor("document.getElementById('stat-shown').textContent === '0.0'"
                + " && document.getElementById('stat-fps').textContent === '0.0'", 15, "no frames per second while gone");
        browser.screenshot(SHOTS.resolve("viewer-unplugged.png"));
        SimulatedCameras.plug(COLOUR);
        browser.waitFor("document.getElementById('banner').hidden", 15, "the banner gone once the camera is back");
        long first = frameCounter();
        browser.waitFor("Number(document.getElementById('frame-count').textContent) !== " + first, 15,
                "frames again after the camera came back");
    }

    /** Frames the camera had no buffer for and gaps in the frame counters are two figures, each named. */
    @Test
    @Order(9)
    void theDroppedCountersHaveOneMeaningEach() throws Exception {
        SimulatedCameras.dropFrames(COLOUR, 7);
        long dropped;
        long deadline = System.nanoTime() + 20_000_000_000L;
        do {
            Thread.sleep(200);
            try (Camera camera = monitor()) {
                dropped = camera.getInt("StatFramesDropped");
            }
        } while (dropped < 7 && System.nanoTime() < deadline);
        assertTrue(dropped >= 7, "the camera counts the frames it lost: " + dropped);
        browser.waitFor("Number(document.getElementById('stat-camera-dropped').textContent) >= 7"
                + " && Number(document.getElementById('stat-gaps').textContent) >= 7", 20,
                "the camera's count and the gaps in the counters");
        JsonObject named = browser.evaluate("(() => { const dl = document.querySelector('.stats');"
                + " return {labels: [...dl.querySelectorAll('dt')].map(d => d.textContent).join('|'),"
                + " camera: Number(document.getElementById('stat-camera-dropped').textContent),"
                + " attribute: Number(document.querySelector('[data-attr=\"StatFramesDropped\"]').textContent)}; })()")
                .getAsJsonObject();
        assertEquals("camera fps|shown fps|completed|failed|camera dropped|counter gaps|not shown",
                named.get("labels").getAsString());
        try (Camera camera = monitor()) {
            assertTrue(named.get("camera").getAsLong() <= camera.getInt("StatFramesDropped"), named.toString());
        }
    }

    // ---- the set-up tools, driven by real mouse and wheel events

    private void awaitSetupTools() throws IOException, InterruptedException {
        browser.waitFor("window.kuSetup && window.kuSetup.clientPoint(0, 0)", 10, "the set-up tools");
    }

    /** Where frame pixel (x, y) lies on the page, in CSS pixels. */
    private double[] at(double x, double y) throws IOException {
        JsonObject p = browser.evaluate("kuSetup.clientPoint(" + x + ", " + y + ")").getAsJsonObject();
        return new double[] {p.get("x").getAsDouble(), p.get("y").getAsDouble()};
    }

    private void mouse(String type, double[] p, int buttons) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("type", type);
        params.addProperty("x", p[0]);
        params.addProperty("y", p[1]);
        params.addProperty("button", type.equals("mouseMoved") && buttons == 0 ? "none" : "left");
        params.addProperty("buttons", buttons);
        params.addProperty("clickCount", type.equals("mouseMoved") ? 0 : 1);
        browser.call("Input.dispatchMouseEvent", params);
    }

    private void wheel(double[] p, double deltaY) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("type", "mouseWheel");
        params.addProperty("x", p[0]);
        params.addProperty("y", p[1]);
        params.addProperty("deltaX", 0);
        params.addProperty("deltaY", deltaY);
        browser.call("Input.dispatchMouseEvent", params);
    }

    private void drag(double[] from, double[] to) throws IOException {
        mouse("mouseMoved", from, 0);
        mouse("mousePressed", from, 1);
        for (int k = 1; k <= 4; k++) {
            mouse("mouseMoved", new double[] {from[0] + (to[0] - from[0]) * k / 4, from[1] + (to[1] - from[1]) * k / 4}, 1);
        }
        mouse("mouseReleased", to, 0);
    }

    private double zoom() throws IOException {
        return browser.evaluate("kuSetup.view.z").getAsDouble();
    }

    @Test
    void theWheelAndTheButtonsZoomAndADragPans() throws Exception {
        awaitSetupTools();
        double[] centre = at(320, 240);
        double[] pixel = at(200, 100);
        wheel(pixel, -400);
        double zoomed = zoom();
        assertTrue(zoomed > 1.5, "zoom after the wheel: " + zoomed);
        double[] still = at(200, 100);
        assertEquals(pixel[0], still[0], 1.0, "the pixel under the pointer stays there");
        assertEquals(pixel[1], still[1], 1.0);

        drag(centre, new double[] {centre[0] - 120, centre[1] - 60});
        double[] moved = at(200, 100);
        assertEquals(still[0] - 120, moved[0], 1.5, "a drag pans by as much");
        assertEquals(still[1] - 60, moved[1], 1.5);

        browser.evaluate("document.getElementById('zoom-one').click()");
        double[] a = at(100, 100);
        double[] b = at(300, 100);
        assertEquals(200, b[0] - a[0], 0.01, "1:1 shows one camera pixel per CSS pixel");
        assertTrue(browser.evaluate("document.getElementById('zoom-level').textContent").getAsString().contains("1:1"));
        browser.evaluate("document.getElementById('zoom-fit').click()");
        assertEquals(1.0, zoom(), 1e-9);
        browser.evaluate("document.getElementById('zoom-in').click()");
        assertEquals(1.25, zoom(), 1e-9);
        assertEquals(List.of(), browser.events("Runtime.exceptionThrown"), "the page threw");
    }

    @Test
    void thePixelUnderThePointerReadsInTheCamerasUnits() throws Exception {
        awaitSetupTools();
        browser.evaluate("write('Gain', '0')"); // the pattern as it is (earlier tests raise the gain)
        long after = frameCounter() + 2;
        browser.waitFor("Number(document.getElementById('frame-count').textContent) > " + after, 10, "frames at 0 dB");
        browser.evaluate("document.getElementById('zoom-in').click()"); // the readout follows the zoom
        // Bayer RGGB: (101, 50) is a green site, green = y = 50 (205 inside the moving band). The
        // readout is asked for at each pointer move, and a frame taken before the gain came down
        // may still be the one shown, so the pointer moves again until the value comes.
        String expected = "x 101  y 50   Bayer8 \\(8 bits\\): G (50|205)   shown R \\d+ G \\d+ B \\d+";
        String readout = "";
        long deadline = System.nanoTime() + 10_000_000_000L;
        for (int move = 0; move == 0 || !readout.matches(expected) && System.nanoTime() < deadline; move++) {
            mouse("mouseMoved", at(move % 2 == 0 ? 101.4 : 101.6, 50.5), 0);
            Thread.sleep(200);
            readout = browser.evaluate("document.getElementById('pixel-readout').textContent").getAsString();
        }
        System.out.println("readout: " + readout);
        assertTrue(readout.matches(expected), readout);
        browser.waitFor("/^[0-9.]+ \\(whole image\\)$/.test(document.getElementById('focus-figure').textContent)", 10,
                "a focus figure");
    }

    @Test
    void aRegionDrawnOnTheImageBecomesTheCamerasRegion() throws Exception {
        awaitSetupTools();
        browser.evaluate("document.getElementById('crosshair').click()");
        browser.evaluate("document.getElementById('region-tool').click()");
        drag(at(101.2, 51.2), at(300.8, 250.8));
        JsonObject region = browser.evaluate("kuSetup.tools.region").getAsJsonObject();
        assertEquals(101, region.get("x").getAsInt(), region.toString());
        assertEquals(51, region.get("y").getAsInt(), region.toString());
        assertEquals(200, region.get("width").getAsInt(), region.toString());
        assertEquals(200, region.get("height").getAsInt(), region.toString());
        browser.waitFor("document.getElementById('focus-figure').textContent.endsWith('(region)')", 10,
                "the focus figure of the region");

        browser.evaluate("document.getElementById('region-apply').click()");
        browser.waitFor("document.getElementById('overlay-size').textContent === '200 \u00d7 200'", 20,
                "frames of the new region");
        try (Camera camera = system.open(system.find("KU1240C-0101"), Access.MONITOR)) {
            // Offsets snap to their increment of 2, sizes to 4 and 2.
            assertEquals(100, camera.getInt("RegionX"));
            assertEquals(50, camera.getInt("RegionY"));
            assertEquals(200, camera.getInt("Width"));
            assertEquals(200, camera.getInt("Height"));
        }
        browser.evaluate("document.getElementById('region-full').click()");
        browser.waitFor("document.getElementById('overlay-size').textContent === '640 \u00d7 480'", 20,
                "frames of the whole sensor");
        assertEquals(List.of(), browser.events("Runtime.exceptionThrown"), "the page threw");
    }

    @Test
    void recordAndStopMakeARecordingOfTheStream(@TempDir Path recordings) throws Exception {
        viewer.recordInto(recordings);
        browser.waitFor("document.getElementById('record') && !document.getElementById('record').disabled", 10,
                "the record button");
        browser.evaluate("document.getElementById('record').click()");
        browser.waitFor("/^recording ([3-9]|[1-9][0-9]+) frames/.test(document.getElementById('record-status').textContent)",
                20, "a few frames recorded");
        browser.evaluate("document.getElementById('record-stop').click()");
        browser.waitFor("document.getElementById('record-status').textContent.startsWith('recorded ')", 10,
                "the recording ended");
        List<Path> made;
        try (Stream<Path> list = Files.list(recordings)) {
            made = list.toList();
        }
        assertEquals(1, made.size(), made.toString());
        assertTrue(made.get(0).getFileName().toString().startsWith("KU1240C-0101-"), made.toString());
        try (quillaxon.camera.recording.Recording r = quillaxon.camera.recording.Recording.open(made.get(0))) {
            assertTrue(r.size() >= 3, "frames in the recording: " + r.size());
        }
        assertTrue(browser.evaluate("document.getElementById('record-status').textContent").getAsString()
                .contains(made.get(0).toString()));
    }

    /** The 12-bit camera in a viewer of its own: its samples read as it sends them; the page's set-up screenshot. */
    @Test
    void aDeepCameraReadsInItsOwnBitsAndTheSetUpToolsArePictured() throws Exception {
        try (Viewer mono = new Viewer(system, "KU2048M-0042", 0, 4)) {
            browser.open(mono.address());
            browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 20, "a first frame");
            awaitSetupTools();
            browser.evaluate("document.getElementById('crosshair').click()");
            drag(at(200, 150), at(600, 450)); // no region tool: the image pans only when zoomed
            assertTrue(browser.evaluate("kuSetup.tools.region").isJsonNull(), "a plain drag draws nothing");
            browser.evaluate("document.getElementById('region-tool').click()");
            drag(at(200, 150), at(600, 450));
            mouse("mouseMoved", at(420.5, 210.5), 0);
            browser.waitFor("document.getElementById('pixel-readout').textContent.startsWith('x 420  y 210')", 10,
                    "the readout of pixel (420, 210)");
            String readout = browser.evaluate("document.getElementById('pixel-readout').textContent").getAsString();
            System.out.println("readout: " + readout);
            Matcher m = Pattern.compile("x 420  y 210   Mono16 \\(12 bits\\): Y (\\d+)   shown R (\\d+) G \\d+ B \\d+")
                    .matcher(readout);
            assertTrue(m.matches(), readout);
            // Luma of the pattern widened to 12 bits; the band may be on the pixel (255 - each channel).
            int[] plain = {420 & 255, 210, (420 + 210) / 2 & 255};
            int y = (77 * plain[0] + 150 * plain[1] + 29 * plain[2]) >> 8;
            int yBand = (77 * (255 - plain[0]) + 150 * (255 - plain[1]) + 29 * (255 - plain[2])) >> 8;
            int sample = Integer.parseInt(m.group(1));
            assertTrue(sample == (y << 4 | y >> 4) || sample == (yBand << 4 | yBand >> 4), readout);
            assertEquals(sample >> 4, Integer.parseInt(m.group(2)), readout); // shown as its top 8 bits
            browser.waitFor("document.getElementById('focus-figure').textContent.endsWith('(region)')", 10,
                    "the focus figure of the region");
            Thread.sleep(600);
            browser.screenshot(SHOTS.resolve("viewer-setup.png"));
        }
    }
}
