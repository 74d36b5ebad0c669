package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** The viewer's pixel readout in the camera's own units, and its focus figure. */
class RawPixelsTest {
    /** Luma of the simulator's pattern, as its Mono formats carry it. */
    static int luma(int[] rgb) {
        return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8;
    }

    @Test
    void aPixelReadsAsTheCameraSentIt() {
        record Case(String serial, String format, int x, int y, List<String> names) {}
        List<Case> cases = List.of(
                new Case("KU2048M-0042", "Mono16", 5, 3, List.of("Y")),
                new Case("KU1240C-0101", "Bayer16", 7, 2, List.of("G")),
                new Case("KU1240C-0101", "Bayer8", 6, 2, List.of("R")),
                new Case("KU1240C-0101", "Bgr24", 9, 4, List.of("R", "G", "B")),
                new Case("KU640Y-0303", "Yuv422", 3, 1, List.of("Y", "U", "V")));
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start()) {
            for (Case c : cases) {
                try (Camera camera = system.open(c.serial())) {
                    camera.set("PixelFormat", c.format());
                    RawPixels raw = new RawPixels();
                    assertNull(raw.at(0, 0), "nothing before the first frame");
                    try (FrameStream stream = camera.stream(2); Frame frame = stream.take(Duration.ofSeconds(20))) {
                        BufferedImage image = frame.toImage();
                        assertEquals("picture", raw.keep(frame, image, "picture"));
                        Map<String, Object> at = raw.at(c.x(), c.y());
                        assertEquals(c.names(), at.get("names"), c.toString());
                        int[] values = (int[]) at.get("raw");
                        int[] rgb = SimControl.patternRgb(c.x(), c.y(), frame.frameCount());
                        int bits = frame.bitDepth();
                        int[] want = switch (c.format()) {
                            case "Mono16" -> new int[] {widen(luma(rgb), bits)};
                            case "Bayer16" -> new int[] {widen(rgb[1], bits)};
                            case "Bayer8" -> new int[] {rgb[0]};
                            case "Bgr24" -> rgb;
                            default -> new int[] {luma(rgb), values[1], values[2]}; // U and V of the pair's first pixel
                        };
                        assertArrayEquals(want, values, c + " frame " + frame.frameCount());
                        int shown = image.getRGB(c.x(), c.y());
                        assertArrayEquals(new int[] {(shown >> 16) & 255, (shown >> 8) & 255, shown & 255},
                                (int[]) at.get("rgb"));
                        assertEquals(bits, at.get("bitDepth"));
                        assertNull(raw.at(frame.width(), 0), "outside the frame");
                    }
                }
            }
        }
    }

    static int widen(int v, int bits) {
        return (v << (bits - 8)) | (v >> (16 - bits));
    }

    /** Keeps one frame of the camera in the format at the exposure (null: as it is) and hands it to the check. */
    static void withFrame(String serial, String format, Float exposure, java.util.function.BiConsumer<RawPixels, Frame> check) {
        try (CameraSystem system = CameraSystem.start(); Camera camera = system.open(serial)) {
            camera.set("PixelFormat", format);
            if (exposure != null) {
                camera.set("ExposureValue", exposure);
            }
            try (FrameStream stream = camera.stream(2); Frame frame = stream.take(Duration.ofSeconds(20))) {
                RawPixels raw = new RawPixels();
                raw.keep(frame, frame.toImage(), null);
                check.accept(raw, frame);
            }
        }
    }

    /** The clipping marks of the whole kept frame, as {@link RawPixels#crop} gives them. */
    static byte[] marks(RawPixels raw, Frame frame) {
        BufferedImage into = new BufferedImage(frame.width(), frame.height(), BufferedImage.TYPE_3BYTE_BGR);
        byte[] mask = new byte[frame.width() * frame.height()];
        RawPixels.Crop crop = raw.crop(0, 0, 0, 0, into, mask);
        assertEquals(frame.width(), crop.width());
        return mask;
    }

    @Test
    void clippingComesFromTheRawSamplesAtTheFormatsOwnFullScale() {
        SimulatedCameras.reset();
        record Case(String serial, String format, float exposure, int full) {}
        // Bright enough to clip an 8-bit and a 12-bit camera; then dark enough that the 12-bit one stays below 4095.
        for (Case c : List.of(new Case("KU1240C-0101", "Mono8", 40000, 255), new Case("KU2048M-0042", "Mono16", 40000, 4095),
                new Case("KU1240C-0101", "Bgr24", 40000, 255))) {
            withFrame(c.serial(), c.format(), c.exposure(), (raw, frame) -> {
                byte[] mask = marks(raw, frame);
                int full = 0;
                int zero = 0;
                for (int y = 0; y < frame.height(); y++) {
                    for (int x = 0; x < frame.width(); x++) {
                        int[] v = (int[]) raw.at(x, y).get("raw");
                        int most = java.util.Arrays.stream(v).max().getAsInt();
                        int least = java.util.Arrays.stream(v).min().getAsInt();
                        byte want = most >= c.full() ? RawPixels.FULL_SCALE : least == 0 ? RawPixels.ZERO : 0;
                        assertEquals(want, mask[y * frame.width() + x], c + " at " + x + ", " + y + ": " + java.util.Arrays.toString(v));
                        full += want == RawPixels.FULL_SCALE ? 1 : 0;
                        zero += want == RawPixels.ZERO ? 1 : 0;
                    }
                }
                assertTrue(full > 1000, c + ": clipped pixels " + full);
                assertTrue(zero > 0, c + ": pixels at zero " + zero);
            });
        }
        // Below full scale by a little: the display saturates (the top 8 bits are 255), the 12-bit samples do not.
        withFrame("KU2048M-0042", "Mono16", 9980f, (raw, frame) -> {
            byte[] mask = marks(raw, frame);
            int most = 0;
            for (int y = 0; y < frame.height(); y++) {
                for (int x = 0; x < frame.width(); x++) {
                    most = Math.max(most, ((int[]) raw.at(x, y).get("raw"))[0]);
                    assertTrue(mask[y * frame.width() + x] != RawPixels.FULL_SCALE, "marked at " + x + ", " + y);
                }
            }
            assertTrue(most >= 4080 && most < 4095, "the brightest sample " + most + " shows as 255 without clipping");
        });
    }

    @Test
    void theProfileReadsTheSamplesAlongTheLine() {
        SimulatedCameras.reset();
        withFrame("KU2048M-0042", "Mono16", null, (raw, frame) -> {
            record Line(int x0, int y0, int x1, int y1, int points) {}
            for (Line l : List.of(new Line(10, 20, 310, 20, 301), new Line(5, 5, 105, 405, 401),
                    new Line(300, 300, 300, 300, 1), new Line(-50, 10, 5000, 10, frame.width()))) {
                Map<String, Object> p = raw.profile(l.x0(), l.y0(), l.x1(), l.y1(), 4096);
                int[] xs = (int[]) p.get("x");
                int[] ys = (int[]) p.get("y");
                @SuppressWarnings("unchecked")
                List<int[]> values = (List<int[]>) p.get("raw");
                assertEquals(l.points(), xs.length, l.toString());
                assertEquals(4095, p.get("fullScale"));
                for (int i = 0; i < xs.length; i++) {
                    assertArrayEquals((int[]) raw.at(xs[i], ys[i]).get("raw"), values.get(i), l + " point " + i);
                    if (i > 0) {
                        assertTrue(Math.max(Math.abs(xs[i] - xs[i - 1]), Math.abs(ys[i] - ys[i - 1])) == 1, "one pixel a step");
                    }
                }
                int y = (77 * (xs[0] & 255) + 150 * ys[0] + 29 * ((xs[0] + ys[0]) / 2 & 255)) >> 8;
                int yBand = (77 * (255 - (xs[0] & 255)) + 150 * (255 - ys[0] & 255) + 29 * (255 - ((xs[0] + ys[0]) / 2 & 255))) >> 8;
                int first = values.get(0)[0];
                assertTrue(first == widen(y, 12) || first == widen(yBand, 12) || ys[0] > 255, l + ": " + first);
            }
            assertEquals(100, ((int[]) raw.profile(0, 0, 2000, 0, 100).get("x")).length, "at most the points asked for");
        });
    }

    @Test
    void theFocusFigureStaysWithBrightnessAndFallsWithBlur() {
        int w = 96;
        int h = 32;
        BufferedImage sharp = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        BufferedImage dim = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        BufferedImage blurred = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        int[] bars = new int[w];
        for (int x = 0; x < w; x++) {
            bars[x] = (x / 6) % 2 == 0 ? 40 : 240;
        }
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int sum = 0;
                for (int k = -3; k <= 3; k++) {
                    sum += bars[Math.max(0, Math.min(w - 1, x + k))];
                }
                sharp.setRGB(x, y, bars[x] * 0x010101);
                dim.setRGB(x, y, (bars[x] / 2) * 0x010101); // half the exposure
                blurred.setRGB(x, y, Math.round(sum / 7f) * 0x010101); // the same bars out of focus
            }
        }
        double s = Sharpness.of(sharp, 0, 0, w, h);
        double d = Sharpness.of(dim, 0, 0, w, h);
        double b = Sharpness.of(blurred, 0, 0, w, h);
        assertEquals(s, d, s * 0.02, "half the light, the same focus: sharp " + s + ", dim " + d);
        assertTrue(b < s * 0.6, "blurred " + b + " against sharp " + s);
        assertEquals(0, Sharpness.of(new BufferedImage(8, 8, BufferedImage.TYPE_3BYTE_BGR), 0, 0, 8, 8), 1e-9, "black");
    }

    @Test
    void theFocusFigureRisesWithSharperEdges() {
        BufferedImage sharp = new BufferedImage(64, 32, BufferedImage.TYPE_3BYTE_BGR);
        BufferedImage soft = new BufferedImage(64, 32, BufferedImage.TYPE_3BYTE_BGR);
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 64; x++) {
                int hard = (x / 4) % 2 == 0 ? 0 : 255;
                int ramp = (int) Math.round(127.5 + 127.5 * Math.sin(x * Math.PI / 4));
                sharp.setRGB(x, y, hard * 0x010101);
                soft.setRGB(x, y, ramp * 0x010101);
            }
        }
        double s = Sharpness.of(sharp, 0, 0, 64, 32);
        double t = Sharpness.of(soft, 0, 0, 64, 32);
        assertTrue(s > t && t > 0, "sharp " + s + ", soft " + t);
        assertEquals(0, Sharpness.of(sharp, 0, 0, 4, 32), 1e-9, "a region inside one bar has no edge");
        assertEquals(0, Sharpness.of(sharp, 100, 100, 10, 10), 1e-9, "a region outside the image");
    }
}
