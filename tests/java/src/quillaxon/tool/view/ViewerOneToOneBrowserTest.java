package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.google.gson.JsonObject;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;

/**
 * The zoom of the viewer in camera pixels on a 2448 x 2048 camera: the
 * figure at Fit and at 1:1, and the part shown at 1:1 compared pixel by
 * pixel with the camera's frame (its full-resolution snapshot).
 */
@Timeout(120)
class ViewerOneToOneBrowserTest {
    static CameraSystem system;
    static Viewer viewer;
    static Chromium browser;
    static BrowserSession session;

    @org.junit.jupiter.api.io.TempDir
    static Path profile;

    @BeforeAll
    static void start() throws Exception {
        SimulatedCameras.load(Path.of(System.getProperty("ku.scenarios"), "big-sensor.json"));
        session = BrowserSession.start("KU5000C-0505", profile, "chromium-1to1.log");
        system = session.system;
        viewer = session.viewer;
        browser = session.browser;
        ViewerControlsBrowserTest.browser = browser;
    }

    @AfterAll
    static void stop() {
        try {
            if (session != null) {
                session.close();
            }
        } finally {
            SimulatedCameras.reset();
        }
    }

    @Test
    void oneToOneShowsTheCamerasOwnPixelsOfABigSensor() throws Exception {
        ViewerControlsBrowserTest.open(viewer);
        ViewerControlsBrowserTest.freeze();
        try {
            JsonObject fit = browser.evaluate("(() => { const img = document.getElementById('live');"
                    + " return {text: document.getElementById('zoom-level').textContent, natural: img.naturalWidth,"
                    + " scale: Math.min(img.clientWidth / 2448, img.clientHeight / 2048)}; })()").getAsJsonObject();
            assertEquals(1224, fit.get("natural").getAsInt(), "the fitted picture is the halved frame");
            assertEquals(fit.get("scale").getAsDouble() * 100, Double.parseDouble(fit.get("text").getAsString()
                    .replace(" %", "")), 0.05, "Fit in camera pixels: " + fit);

            ViewerControlsBrowserTest.key("1", 0);
            assertEquals("100 % (1:1)", browser.evaluate("document.getElementById('zoom-level').textContent").getAsString());
            browser.waitFor("!document.getElementById('crop').hidden && kuSetup.tools.crop"
                    + " && document.getElementById('crop').naturalWidth === kuSetup.tools.crop.width", 20,
                    "the visible part at full resolution");
            JsonObject crop = browser.evaluate("kuSetup.tools.crop").getAsJsonObject();
            System.out.println("1:1 crop: " + crop);
            Path shotFile = ViewerBrowserTest.SHOTS.resolve("viewer-one-to-one.png");
            browser.viewportScreenshot(shotFile);
            BufferedImage shot = ImageIO.read(shotFile.toFile());
            BufferedImage frame = snapshot();
            assertEquals(2448, frame.getWidth());

            // The part itself, pixel by pixel, against the frame.
            com.google.gson.JsonArray some = browser.evaluate("(() => { const img = document.getElementById('crop');"
                    + " const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;"
                    + " const g = c.getContext('2d'); g.drawImage(img, 0, 0); const d = g.getImageData(0, 0, c.width, c.height).data;"
                    + " const out = []; for (let y = 0; y < c.height; y += 50) for (let x = 0; x < c.width; x += 50)"
                    + " { const i = (y * c.width + x) * 4; out.push([x, y, d[i], d[i + 1], d[i + 2]]); } return out; })()")
                    .getAsJsonArray();
            long partTotal = 0;
            for (var e : some) {
                var v = e.getAsJsonArray();
                int b = frame.getRGB(crop.get("x").getAsInt() + v.get(0).getAsInt(), crop.get("y").getAsInt() + v.get(1).getAsInt());
                partTotal += Math.abs(v.get(3).getAsInt() - (b >> 8 & 255));
            }
            System.out.println("the part against the frame: mean green difference " + (double) partTotal / some.size()
                    + " over " + some.size() + " pixels; placed at " + browser.evaluate("(() => { const s = document.getElementById('crop').style;"
                    + " return s.left + ' ' + s.top + ' ' + s.width + ' ' + s.height; })()") + ", origin " + browser.evaluate("kuSetup.clientPoint(0, 0)")
                    + ", crop origin " + browser.evaluate("kuSetup.clientPoint(" + crop.get("x") + ", " + crop.get("y") + ")")
                    + ", picture " + browser.evaluate("(() => { const r = document.querySelector('.picture').getBoundingClientRect(); return r.left + ' ' + r.top; })()")
                    + ", crop box " + browser.evaluate("(() => { const r = document.getElementById('crop').getBoundingClientRect(); return r.left + ' ' + r.top + ' ' + r.width; })()"));
            // Every fourth screen pixel of the picture against the camera pixel it shows.
            JsonObject box = browser.evaluate("(() => { const r = document.querySelector('.picture').getBoundingClientRect();"
                    + " return {left: r.left + 1, top: r.top + 24, right: r.right - 1, bottom: r.bottom - 1}; })()")
                    .getAsJsonObject();
            JsonObject origin = browser.evaluate("kuSetup.clientPoint(0, 0)").getAsJsonObject();
            double ox = origin.get("x").getAsDouble();
            double oy = origin.get("y").getAsDouble();
            long total = 0;
            long points = 0;
            int far = 0;
            for (int sy = (int) box.get("top").getAsDouble(); sy < box.get("bottom").getAsDouble() - 1; sy += 4) {
                for (int sx = (int) box.get("left").getAsDouble(); sx < box.get("right").getAsDouble() - 1; sx += 4) {
                    int cx = (int) Math.floor(sx + 0.5 - ox);
                    int cy = (int) Math.floor(sy + 0.5 - oy);
                    if (cx < 0 || cy < 0 || cx >= 2448 || cy >= 2048) {
                        continue;
                    }
                    int a = shot.getRGB(sx, sy);
                    int b = frame.getRGB(cx, cy);
                    int d = 0;
                    for (int shift = 0; shift <= 16; shift += 8) {
                        d = Math.max(d, Math.abs((a >> shift & 255) - (b >> shift & 255)));
                    }
                    total += d;
                    points++;
                    far += d > 40 ? 1 : 0;
                }
            }
            double mean = (double) total / points;
            if (mean >= 6) { // where the picture lies instead, for the message
                double best = Double.MAX_VALUE;
                String where = "";
                for (int dy = -12; dy <= 12; dy++) {
                    for (int dx = -12; dx <= 12; dx++) {
                        long t = 0;
                        long n = 0;
                        for (int sy = (int) box.get("top").getAsDouble(); sy < box.get("bottom").getAsDouble() - 1; sy += 16) {
                            for (int sx = (int) box.get("left").getAsDouble(); sx < box.get("right").getAsDouble() - 1; sx += 16) {
                                int cx = (int) Math.floor(sx + 0.5 - ox) + dx;
                                int cy = (int) Math.floor(sy + 0.5 - oy) + dy;
                                if (cx >= 0 && cy >= 0 && cx < 2448 && cy < 2048) {
                                    int a = shot.getRGB(sx, sy);
                                    int b = frame.getRGB(cx, cy);
                                    t += Math.abs((a >> 8 & 255) - (b >> 8 & 255));
                                    n++;
                                }
                            }
                        }
                        if ((double) t / n < best) {
                            best = (double) t / n;
                            where = dx + ", " + dy;
                        }
                    }
                }
                System.out.println("1:1: the best match is " + best + " shifted by " + where);
            }
            System.out.println("1:1 against the frame: " + points + " pixels, mean difference " + mean + ", " + far + " over 40");
            assertTrue(points > 10_000, "pixels compared: " + points);
            assertTrue(partTotal < 6L * some.size(), "the part itself differs from the frame");
            // JPEG's edges: a few pixels differ more; a part misplaced by a pixel or scaled differs everywhere.
            assertTrue(mean < 6 && far < points / 20, "mean " + mean + ", " + far + " of " + points + " far off");

            // Panning with the keyboard asks for the part that comes into view.
            int x = crop.get("x").getAsInt();
            for (int k = 0; k < 5; k++) {
                ViewerControlsBrowserTest.key("ArrowRight", 0);
            }
            ViewerControlsBrowserTest.trigger();
            browser.waitFor("kuSetup.tools.crop && kuSetup.tools.crop.x > " + x, 20, "a part further right");
            assertEquals(List.of(), browser.events("Runtime.exceptionThrown"), "the page threw");
        } finally {
            ViewerControlsBrowserTest.unfreeze();
        }
    }

    /** The camera's frame at full resolution, as the page's snapshot button downloads it. */
    static BufferedImage snapshot() throws Exception {
        HttpResponse<byte[]> r = HttpClient.newHttpClient().send(
                HttpRequest.newBuilder(URI.create(viewer.address() + "snapshot.png")).build(),
                HttpResponse.BodyHandlers.ofByteArray());
        assertEquals(200, r.statusCode());
        System.out.println("snapshot " + r.headers().firstValue("Content-Disposition").orElse("") + ", page shows frame "
                + browser.evaluate("document.getElementById('frame-count').textContent").getAsString());
        return ImageIO.read(new ByteArrayInputStream(r.body()));
    }
}
