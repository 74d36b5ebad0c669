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
