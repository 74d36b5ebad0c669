package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.google.gson.JsonObject;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;

/**
 * The viewer's set-up tools in headless Chromium, driven by real mouse and
 * wheel events: zoom and pan, the pixel under the pointer in the camera's
 * units, and a region drawn on the image that becomes the camera's.
 */
@Timeout(60)
class ViewerSetupBrowserTest {
    static final Path SHOTS = Path.of("view-screenshots").toAbsolutePath();

    static CameraSystem system;
    static Viewer viewer;
    static Chromium browser;

    @TempDir
    static Path profile;

    @BeforeAll
    static void start() throws Exception {
        Path chromium = Chromium.find();
        assumeTrue(chromium != null, "no chromium found (on the PATH, -Dku.chromium or KU_CHROMIUM): browser tests skipped");
        SimulatedCameras.reset();
        system = CameraSystem.start();
        viewer = new Viewer(system, "KU1240C-0101", 0, 4);
        Files.createDirectories(SHOTS);
        browser = new Chromium(chromium, profile.resolve("profile"), SHOTS.resolve("chromium-setup.log"));
    }

    @AfterAll
    static void stop() {
        try {
            if (browser != null) {
                browser.close();
            }
        } finally {
            if (viewer != null) {
                viewer.close();
            }
            if (system != null) {
                system.close();
            }
        }
    }

    @BeforeEach
    void load() throws Exception {
        browser.viewport(1280, 900, false);
        browser.open(viewer.address());
        browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 20, "a first frame");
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
        browser.evaluate("document.getElementById('zoom-in').click()"); // the readout follows the zoom
        mouse("mouseMoved", at(101.5, 50.5), 0);
        browser.waitFor("document.getElementById('pixel-readout').textContent.startsWith('x 101  y 50')", 10,
                "the readout of pixel (101, 50)");
        String readout = browser.evaluate("document.getElementById('pixel-readout').textContent").getAsString();
        System.out.println("readout: " + readout);
        // Bayer RGGB: (101, 50) is a green site, green = y = 50 (205 inside the moving band).
        assertTrue(readout.matches("x 101  y 50   Bayer8 \\(8 bits\\): G (50|205)   shown R \\d+ G \\d+ B \\d+"), readout);
        browser.waitFor("/^[0-9.]+ \\(whole image\\)$/.test(document.getElementById('focus-figure').textContent)", 10,
                "a focus figure");
    }

    @Test
    void aRegionDrawnOnTheImageBecomesTheCamerasRegion() throws Exception {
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
        Thread.sleep(300);
        browser.screenshot(SHOTS.resolve("viewer-setup.png"));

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
}
