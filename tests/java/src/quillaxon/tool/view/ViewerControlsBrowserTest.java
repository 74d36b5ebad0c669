package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.google.gson.JsonArray;
import com.google.gson.JsonObject;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/**
 * The viewer's controls beside the image, its clipping overlay and its line
 * profile in headless Chromium, driven by pointer and keyboard events, on
 * the simulator. Screenshots go to view-screenshots/.
 */
@Timeout(120)
class ViewerControlsBrowserTest {
    static final Path SHOTS = ViewerBrowserTest.SHOTS;

    static CameraSystem system;
    static Viewer viewer;
    static Chromium browser;
    static BrowserSession session;

    @org.junit.jupiter.api.io.TempDir
    static Path profile;

    @BeforeAll
    static void start() throws Exception {
        SimulatedCameras.reset();
        session = BrowserSession.start("KU1240C-0101", profile, "chromium-controls.log");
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
        open(viewer);
    }

    static void open(Viewer v) throws Exception {
        browser.viewport(1280, 800, false);
        browser.open(v.address());
        browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 20, "a first frame");
        browser.waitFor("document.querySelector('[data-control=\"Gain\"]') && window.kuSetup"
                + " && window.kuSetup.clientPoint(0, 0)", 20, "the controls");
    }

    // ---- real input events

    static void mouse(String type, double x, double y, int buttons) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("type", type);
        params.addProperty("x", x);
        params.addProperty("y", y);
        params.addProperty("button", type.equals("mouseMoved") && buttons == 0 ? "none" : "left");
        params.addProperty("buttons", buttons);
        params.addProperty("clickCount", type.equals("mouseMoved") ? 0 : 1);
        browser.call("Input.dispatchMouseEvent", params);
    }

    static void click(double x, double y) throws IOException {
        mouse("mouseMoved", x, y, 0);
        mouse("mousePressed", x, y, 1);
        mouse("mouseReleased", x, y, 0);
    }

    static void drag(double[] from, double[] to, int steps) throws IOException {
        mouse("mouseMoved", from[0], from[1], 0);
        mouse("mousePressed", from[0], from[1], 1);
        for (int k = 1; k <= steps; k++) {
            mouse("mouseMoved", from[0] + (to[0] - from[0]) * k / steps, from[1] + (to[1] - from[1]) * k / steps, 1);
        }
        mouse("mouseReleased", to[0], to[1], 0);
    }

    /** A key press: a printable key, or one of Enter, ArrowLeft...; modifiers as DevTools numbers them (2: Ctrl). */
    static void key(String key, int modifiers) throws IOException {
        record Named(String code, int keyCode) {}
        Named named = switch (key) {
            case "Enter" -> new Named("Enter", 13);
            case "Escape" -> new Named("Escape", 27);
            case "ArrowLeft" -> new Named("ArrowLeft", 37);
            case "ArrowRight" -> new Named("ArrowRight", 39);
            case "ArrowDown" -> new Named("ArrowDown", 40);
            default -> Character.isDigit(key.charAt(0)) ? new Named("Digit" + key, key.charAt(0))
                    : new Named("Key" + key.toUpperCase(), key.toUpperCase().charAt(0));
        };
        for (String type : List.of("keyDown", "keyUp")) {
            JsonObject params = new JsonObject();
            params.addProperty("type", type.equals("keyDown") && key.length() == 1 && modifiers == 0 ? "keyDown" : type);
            params.addProperty("key", key);
            params.addProperty("code", named.code());
            params.addProperty("windowsVirtualKeyCode", named.keyCode());
            params.addProperty("modifiers", modifiers);
            if (type.equals("keyDown") && modifiers == 0 && (key.length() == 1 || key.equals("Enter"))) {
                params.addProperty("text", key.equals("Enter") ? "\r" : key);
            }
            browser.call("Input.dispatchKeyEvent", params);
        }
    }

    static void type(String text) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("text", text);
        browser.call("Input.insertText", params);
    }

    static double[] centreOf(String selector) throws IOException {
        JsonObject r = browser.evaluate("(() => { const r = document.querySelector('" + selector
                + "').getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2,"
                + " left: r.left, right: r.right, bottom: r.bottom}; })()").getAsJsonObject();
        return new double[] {r.get("x").getAsDouble(), r.get("y").getAsDouble(), r.get("left").getAsDouble(),
            r.get("right").getAsDouble(), r.get("bottom").getAsDouble()};
    }

    static String text(String selector) throws IOException {
        return browser.evaluate("document.querySelector('" + selector + "').textContent").getAsString();
    }

    /** Replaces the value of a number field by typing, then commits it with Enter. */
    static void typeInto(String selector, String value) throws IOException {
        double[] at = centreOf(selector);
        click(at[0], at[1]);
        key("a", 2); // select what is there
        type(value);
        key("Enter", 0);
    }

    static double[] at(double x, double y) throws IOException {
        JsonObject p = browser.evaluate("kuSetup.clientPoint(" + x + ", " + y + ")").getAsJsonObject();
        return new double[] {p.get("x").getAsDouble(), p.get("y").getAsDouble()};
    }

    /** Stops the moving picture: one frame per software trigger, and one trigger. */
    static void freeze() throws Exception {
        acquire("Triggered"); // the mode holds from the next start of acquisition
        trigger();
    }

    /** One software trigger, and its frame on the page; again while the camera is not yet in triggered mode. */
    static void trigger() throws Exception {
        long deadline = System.nanoTime() + 20_000_000_000L;
        String before = text("#frame-count");
        while (!browser.evaluate("(async () => (await post('api/command', {name: 'TriggerSoftware'})).ok)()").getAsBoolean()) {
            assertTrue(System.nanoTime() < deadline, "the camera takes no software trigger");
            Thread.sleep(100);
            before = text("#frame-count");
        }
        browser.waitFor("document.getElementById('frame-count').textContent !== '" + before + "'", 20, "the triggered frame");
    }

    static void unfreeze() throws Exception {
        acquire("Continuous");
    }

    /** Acquisition stopped, set to the mode and started again, through the page's writes. */
    static void acquire(String mode) throws Exception {
        for (String step : List.of("post('api/command', {name: 'AcquisitionStop'})",
                "post('api/attribute', {name: 'AcquisitionMode', value: '" + mode + "'})",
                "post('api/command', {name: 'AcquisitionStart'})")) {
            JsonObject r = browser.evaluate("(async () => { const r = await " + step + "; return {ok: r.ok, body: r.body}; })()")
                    .getAsJsonObject();
            assertTrue(r.get("ok").getAsBoolean(), step + ": " + r);
        }
    }

    // ---- the controls

    @Test
    void theControlsBesideTheImageChangeTheCameraAsTheSliderMovesAndShowRefusals() throws Exception {
        JsonObject panel = browser.evaluate("(() => { const r = document.getElementById('controls-panel')"
                + ".getBoundingClientRect(); const p = document.querySelector('.picture').getBoundingClientRect();"
                + " return {bottom: r.bottom, left: r.left, pictureRight: p.right, pictureTop: p.top, top: r.top,"
                + " scroll: window.scrollY,"
                + " names: [...document.querySelectorAll('#controls [data-control]')].map(e => e.getAttribute('data-control'))}; })()")
                .getAsJsonObject();
        assertTrue(panel.get("bottom").getAsDouble() <= 800 && panel.get("scroll").getAsDouble() == 0,
                "the controls end below the fold: " + panel);
        assertTrue(panel.get("left").getAsDouble() >= panel.get("pictureRight").getAsDouble(), "beside the image: " + panel);
        assertEquals("[\"ExposureValue\",\"ExposureAuto\",\"Gain\",\"GainAuto\",\"FrameRate\",\"PixelFormat\",\"TriggerSource\"]",
                panel.get("names").toString());
        assertTrue(text("#controls").contains("10 \u2026 1000000 \u00b5s"), text("#controls"));
        assertTrue(text("#controls").contains("0 \u2026 24 dB"), text("#controls"));

        // A drag of the gain slider: values go out as it moves, never more than one per frame shown.
        double[] slider = centreOf("[data-control=\"Gain\"]");
        double sent = browser.evaluate("kuControls.sent").getAsDouble();
        double frames = browser.evaluate("framesShown").getAsDouble();
        drag(new double[] {slider[2] + 2, slider[1]}, new double[] {slider[2] + (slider[3] - slider[2]) * 0.75, slider[1]}, 40);
        browser.waitFor("kuControls.idle", 20, "the last write of the drag");
        double writes = browser.evaluate("kuControls.sent").getAsDouble() - sent;
        double shown = browser.evaluate("framesShown").getAsDouble() - frames;
        System.out.println("slider drag: " + writes + " writes while " + shown + " frames were shown");
        assertTrue(writes >= 1 && writes <= shown + 1, writes + " writes, " + shown + " frames shown");
        String number = browser.evaluate("document.querySelector('[data-control-number=\"Gain\"]').value").getAsString();
        try (Camera camera = system.open(system.find("KU1240C-0101"), Access.MONITOR)) {
            assertEquals(Double.parseDouble(number), camera.getFloat("Gain"), 0.01, "the camera has the slider's value");
            assertTrue(camera.getFloat("Gain") > 12, "three quarters of 0..24 dB: " + camera.getFloat("Gain"));
        }

        // Typed out of range: the camera's refusal shows under the control.
        typeInto("[data-control-number=\"ExposureValue\"]", "5");
        browser.waitFor("document.querySelector('[data-control-error=\"ExposureValue\"]').textContent !== ''", 20,
                "the refusal");
        String refusal = text("[data-control-error=\"ExposureValue\"]");
        System.out.println("refusal: " + refusal);
        assertTrue(refusal.contains("OutOfRange") && refusal.contains("10"), refusal);
        typeInto("[data-control-number=\"ExposureValue\"]", "20000");
        browser.waitFor("document.querySelector('[data-control-error=\"ExposureValue\"]').textContent === ''", 20,
                "the refusal gone with an accepted value");
        try (Camera camera = system.open(system.find("KU1240C-0101"), Access.MONITOR)) {
            assertEquals(20000, camera.getFloat("ExposureValue"), 0.5);
        }

        // The automatic mode and the format from the keyboard.
        browser.evaluate("document.querySelector('[data-control=\"ExposureAuto\"]').focus()");
        key("ArrowDown", 0);
        browser.waitFor("kuControls.idle && document.querySelector('[data-control=\"ExposureAuto\"]').value === 'Once'", 20,
                "ExposureAuto Once");
        browser.evaluate("document.querySelector('[data-control=\"PixelFormat\"]').focus()");
        String format = browser.evaluate("document.querySelector('[data-control=\"PixelFormat\"]').value").getAsString();
        key("ArrowDown", 0);
        try {
            browser.waitFor("document.getElementById('overlay-format').textContent !== '" + format + "'", 20,
                    "frames in the next format");
        } catch (AssertionError e) {
            throw new AssertionError(e.getMessage() + "; the control shows " + browser.evaluate(
                    "document.querySelector('[data-control=\"PixelFormat\"]').value + ' / '"
                    + " + document.querySelector('[data-control-error=\"PixelFormat\"]').textContent"
                    + " + ' / focus on ' + document.activeElement.outerHTML.slice(0, 80)"), e);
        }
        String now = text("#overlay-format");
        try (Camera camera = system.open(system.find("KU1240C-0101"), Access.MONITOR)) {
            assertEquals(now, camera.getString("PixelFormat"));
        }
        Thread.sleep(600); // a round of statistics before the picture
        browser.evaluate("document.activeElement.blur()");
        browser.viewportScreenshot(SHOTS.resolve("viewer-controls.png"));
        browser.evaluate("write('PixelFormat', 'Bayer8'); write('Gain', '0'); write('ExposureAuto', 'Off')");
        browser.waitFor("document.getElementById('overlay-format').textContent === 'Bayer8'", 20, "Bayer8 again");
        browser.evaluate("write('ExposureValue', '10000')");
        assertEquals(List.of(), browser.events("Runtime.exceptionThrown"), "the page threw");
    }

    @Test
    void numericFieldsStepByTheIncrementAndTheRefusalSaysTheStep() throws Exception {
        browser.waitFor("document.querySelector('[data-attr=\"Width\"]')", 20, "the attribute form");
        assertEquals("4", browser.evaluate("document.querySelector('[data-attr=\"Width\"]').step").getAsString());
        assertEquals("2", browser.evaluate("document.querySelector('[data-attr=\"RegionX\"]').step").getAsString());
        assertTrue(browser.evaluate("document.querySelector('[data-attr=\"Width\"]').closest('.attr').textContent")
                .getAsString().contains("4 \u2026 640 px, in steps of 4"));
        browser.evaluate("document.querySelector('[data-attr=\"Width\"]').scrollIntoView()");
        typeInto("[data-attr=\"Width\"]", "322");
        browser.waitFor("document.querySelector('[data-error-for=\"Width\"]').textContent !== ''", 20, "the refusal");
        String refusal = text("[data-error-for=\"Width\"]");
        System.out.println("refusal: " + refusal);
        assertTrue(refusal.endsWith("in steps of 4"), refusal);
    }

    // ---- clipping and profile

    /** Screen colours of a row of frame pixels from a screenshot of the page. */
    static int[] screenRow(BufferedImage shot, int y, int x0, int x1) throws IOException {
        int[] row = new int[x1 - x0];
        for (int x = x0; x < x1; x++) {
            double[] p = at(x + 0.5, y + 0.5);
            row[x - x0] = shot.getRGB((int) p[0], (int) p[1]);
        }
        return row;
    }

    static boolean red(int rgb) {
        int r = (rgb >> 16) & 255;
        int g = (rgb >> 8) & 255;
        int b = rgb & 255;
        return r > 180 && g < 80 && b < 80;
    }

    @Test
    void theClippingOverlayMarksTheSaturatedSamplesAndTheProfileReadsThem() throws Exception {
        browser.evaluate("write('PixelFormat', 'Mono8')");
        browser.waitFor("document.getElementById('overlay-format').textContent === 'Mono8'", 20, "Mono8 frames");
        freeze();
        try {
            // The profile of a line drawn with the pointer, against the pattern the simulator renders.
            key("p", 0);
            drag(at(100.5, 100.5), at(400.5, 300.5), 10);
            browser.waitFor("kuSetup.profile && kuSetup.profile.x.length === 301", 20, "the profile");
            JsonObject p = browser.evaluate("kuSetup.profile").getAsJsonObject();
            long frame = p.get("frame").getAsLong();
            JsonArray xs = p.getAsJsonArray("x");
            JsonArray ys = p.getAsJsonArray("y");
            JsonArray raw = p.getAsJsonArray("raw");
            assertEquals(255, p.get("fullScale").getAsInt());
            for (int i = 0; i < xs.size(); i++) {
                int x = xs.get(i).getAsInt();
                int y = ys.get(i).getAsInt();
                int want = RawPixelsTest.luma(SimControl.patternRgb(x, y, frame));
                int[] rgb = SimControl.patternRgb(x, y, frame);
                int band = RawPixelsTest.luma(new int[] {255 - rgb[0], 255 - rgb[1], 255 - rgb[2]});
                int got = raw.get(i).getAsJsonArray().get(0).getAsInt();
                assertTrue(got == want || got == band, "profile point " + i + " (" + x + ", " + y + "): " + got
                        + ", the pattern has " + want);
            }
            assertTrue(text("#profile-text").contains("301 points, Mono8 (8 bits), full scale 255"), text("#profile-text"));
            browser.viewportScreenshot(SHOTS.resolve("viewer-profile.png"));
            key("p", 0);
            key("Escape", 0); // the line goes
            assertTrue(browser.evaluate("kuSetup.tools.line === null").getAsBoolean());

            // Four times the light: the bright half of the pattern clips at 255.
            browser.evaluate("write('ExposureValue', '40000')");
            browser.waitFor("document.querySelector('[data-attr=\"ExposureValue\"]').value === '40000'", 20, "40000 us");
            trigger();
            key("k", 0);
            assertEquals("true", browser.evaluate("document.getElementById('clipping').getAttribute('aria-pressed')")
                    .getAsString());
            trigger(); // a frame with its clipping
            Thread.sleep(300);
            Path shotFile = SHOTS.resolve("viewer-clipping.png");
            browser.viewportScreenshot(shotFile);
            BufferedImage shot = ImageIO.read(shotFile.toFile());
            long shownFrame = Long.parseLong(text("#frame-count"));
            int marked = 0;
            int checked = 0;
            for (int y = 40; y < 470; y += 37) { // below the caption over the image's top
                JsonArray[] rows = new JsonArray[3];
                for (int d = 0; d < 3; d++) {
                    rows[d] = browser.evaluate("(async () => (await call('api/profile?x0=0&y0=" + (y + d - 1)
                            + "&x1=639&y1=" + (y + d - 1) + "')).body)()").getAsJsonObject().getAsJsonArray("raw");
                }
                JsonArray samples = rows[1];
                long rowFrame = browser.evaluate("(async () => (await call('api/profile?x0=0&y0=0&x1=1&y1=0')).body.frame)()")
                        .getAsLong();
                assertEquals(shownFrame, rowFrame, "the samples are of the frame shown");
                int[] screen = screenRow(shot, y, 0, 640);
                for (int x = 3; x < 637; x++) {
                    // Only where the neighbours agree: JPEG's colour is shared by 2 x 2 pixels.
                    boolean all = true;
                    boolean none = true;
                    for (JsonArray row : rows) {
                        for (int k = -3; k <= 3; k++) {
                            int v = row.get(x + k).getAsJsonArray().get(0).getAsInt();
                            all &= v == 255;
                            none &= v != 255;
                        }
                    }
                    if (!all && !none) {
                        continue;
                    }
                    checked++;
                    marked += all ? 1 : 0;
                    assertEquals(all, red(screen[x]), "pixel (" + x + ", " + y + ") sample "
                            + samples.get(x).getAsJsonArray().get(0) + ", on screen " + Integer.toHexString(screen[x]));
                }
            }
            System.out.println("clipping: " + marked + " of " + checked + " pixels checked were marked");
            assertTrue(marked > 500 && checked - marked > 500, marked + " marked of " + checked);
        } finally {
            browser.evaluate("kuSetup.tools.clipping && document.getElementById('clipping').click()");
            browser.evaluate("write('ExposureValue', '10000')");
            unfreeze();
            browser.evaluate("write('PixelFormat', 'Bayer8')");
            browser.waitFor("document.getElementById('overlay-format').textContent === 'Bayer8'", 20, "Bayer8 again");
        }
    }

    // ---- the grid

    static final long YUV = 0x00001A2B00000303L;

    /** "30.0 fps | streaming": the rate and the state a tile shows. */
    static String tileScript(String id) {
        return "(() => { const t = document.querySelector('[data-tile=\"" + id + "\"]');"
                + " return t ? t.querySelector('.rate').textContent + ' | ' + t.querySelector('.state').textContent : ''; })()";
    }

    static String tileText(String id) throws IOException {
        return browser.evaluate(tileScript(id)).getAsString();
    }

    @Test
    void theGridShowsThreeCamerasOneGoneAndOneClickSetsOneUp() throws Exception {
        key("g", 0);
        browser.waitFor("document.querySelectorAll('#grid .tile').length === 3", 20, "three tiles");
        for (String id : List.of("0x00001A2B00000101", "0x8000000000000042", "0x00001A2B00000303")) {
            browser.waitFor("/^[1-9][0-9.]* fps \\| streaming$/.test(" + tileScript(id) + ")", 30,
                    "camera " + id + " streaming in its tile");
        }
        assertTrue(browser.evaluate("document.querySelector('main').offsetParent === null").getAsBoolean(),
                "the set-up view is hidden");
        SimulatedCameras.unplug(YUV);
        try {
            browser.waitFor("/^0\\.0 fps \\| gone/.test(" + tileScript("0x00001A2B00000303") + ")", 30,
                    "the unplugged camera's tile gone at 0 fps");
            assertTrue(tileText("0x00001A2B00000101").contains("streaming"), tileText("0x00001A2B00000101"));
            assertTrue(tileText("0x8000000000000042").contains("streaming"), tileText("0x8000000000000042"));
            Thread.sleep(600);
            browser.viewportScreenshot(SHOTS.resolve("viewer-grid.png"));
        } finally {
            SimulatedCameras.plug(YUV);
        }
        // One click on a tile's button: that camera is the one set up.
        double[] button = centreOf("[data-tile=\"0x8000000000000042\"] button");
        click(button[0], button[1]);
        browser.waitFor("document.getElementById('overlay-serial').textContent === 'KU2048M-0042'"
                + " && document.getElementById('grid').hidden", 30, "the 12-bit camera set up");
        // Out of the grid, the other cameras stop streaming for it.
        long deadline = System.nanoTime() + 30_000_000_000L;
        String grid;
        do { // an answer of the server, not a promise that waitFor would take as true
            Thread.sleep(200);
            grid = browser.evaluate("(async () => JSON.stringify((await call('api/grid')).body.tiles.map(t => t.serial)))()")
                    .getAsString();
        } while (!grid.equals("[\"KU2048M-0042\"]") && System.nanoTime() < deadline);
        assertEquals("[\"KU2048M-0042\"]", grid, "the other cameras stop streaming when no tile shows them");
        browser.evaluate("post('api/camera', {camera: '0x00001A2B00000101'})");
        browser.waitFor("document.getElementById('overlay-serial').textContent === 'KU1240C-0101'", 30, "the colour camera back");
        assertEquals(List.of(), browser.events("Runtime.exceptionThrown"), "the page threw");
    }

    /** The 12-bit camera just below its full scale: its picture saturates at 255, its samples do not clip. */
    @Test
    void aTwelveBitFrameBelow4095HasNoClippingWhereItsDisplaySaturates() throws Exception {
        try (Viewer mono = new Viewer(system, "KU2048M-0042", 0, 4)) {
            open(mono);
            browser.evaluate("write('ExposureValue', '9980')");
            browser.waitFor("document.querySelector('[data-attr=\"ExposureValue\"]').value === '9980'", 20, "9980 us");
            key("k", 0);
            long after = Long.parseLong(text("#frame-count")) + 2;
            browser.waitFor("Number(document.getElementById('frame-count').textContent) > " + after, 20, "frames at 9980 us");
            Thread.sleep(300);
            Path shotFile = SHOTS.resolve("viewer-clipping-12bit.png");
            browser.viewportScreenshot(shotFile);
            BufferedImage shot = ImageIO.read(shotFile.toFile());
            int white = 0;
            for (int y = 0; y < 480; y += 3) {
                for (int x = 0; x < 640; x += 3) {
                    double[] p = at(x + 0.5, y + 0.5);
                    int rgb = shot.getRGB((int) p[0], (int) p[1]);
                    assertTrue(!red(rgb), "marked at (" + x + ", " + y + "): " + Integer.toHexString(rgb));
                    white += (rgb & 255) > 250 ? 1 : 0;
                }
            }
            JsonObject brightest = browser.evaluate("(async () => (await call('api/pixel?x=255&y=255')).body)()")
                    .getAsJsonObject();
            int sample = brightest.getAsJsonArray("raw").get(0).getAsInt();
            assertTrue(sample < 4095, "pixel (255, 255): " + brightest);
            if (sample >= 4080) {
                assertEquals(255, brightest.getAsJsonArray("rgb").get(0).getAsInt(), "shown saturated: " + brightest);
            }
            System.out.println("12-bit at 9980 us: " + white + " sampled pixels show white; pixel (255, 255): " + brightest);
            browser.evaluate("write('ExposureValue', '10000')");
        }
    }
}
