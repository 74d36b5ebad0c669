package quillaxon.camera.recording;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;

/** Replays that keep what they replay: 16-bit samples of each mosaic site, and the recorded pace. */
class ReplayFidelityTest {
    static final String REPLAY = "0x00001A2B00000909";
    static final Duration WAIT = Duration.ofSeconds(20);

    @TempDir
    Path dir;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void back() {
        Ku.UnInitialize();
        SimulatedCameras.reset();
    }

    private static String json(Path p) {
        return "\"" + p.toString().replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
    }

    /** A 16-bit RGB image of random samples. */
    private static BufferedImage deepImage(int w, int h, Random random) {
        ComponentColorModel model = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB),
                new int[] {16, 16, 16}, false, false, Transparency.OPAQUE, DataBuffer.TYPE_USHORT);
        WritableRaster raster = Raster.createInterleavedRaster(DataBuffer.TYPE_USHORT, w, h, 3, null);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                for (int k = 0; k < 3; k++) {
                    raster.setSample(x, y, k, random.nextInt(1 << 16));
                }
            }
        }
        return new BufferedImage(model, raster, false, null);
    }

    /**
     * An images camera in Bayer16 takes each pixel's sample from the PNG's
     * 16-bit channel of that pixel's site in the mosaic (GRBG: green, red on
     * even lines, blue, green on odd ones), little-endian.
     */
    @Test
    void bayer16FromDeepImagesTakesEachSitesOwnChannel() throws IOException {
        Path folder = Files.createDirectories(dir.resolve("deep"));
        BufferedImage png = deepImage(32, 8, new Random(41));
        ImageIO.write(png, "png", folder.resolve("only.png").toFile());
        Raster written = ImageIO.read(folder.resolve("only.png").toFile()).getRaster();
        assertEquals(65535, (1 << written.getSampleModel().getSampleSize(0)) - 1, "the PNG keeps 16 bits");
        Files.writeString(dir.resolve("scenario.json"), "{\"cameras\": [{\"id\": \"" + REPLAY
                + "\", \"serial\": \"KU-DEEP\", \"images\": " + json(folder) + ", \"formats\": [\"Bayer16\"],"
                + " \"bayerPattern\": \"GRBG\", \"bitDepth\": 16, \"attributes\": {\"FrameRate\": 200}}]}");
        SimulatedCameras.load(dir.resolve("scenario.json"));
        int[][] grbg = {{1, 0}, {2, 1}}; // channel (0 red, 1 green, 2 blue) by (y & 1, x & 1)
        byte[] want = new byte[32 * 8 * 2];
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 32; x++) {
                int v = written.getSample(x, y, grbg[y & 1][x & 1]);
                want[(y * 32 + x) * 2] = (byte) v;
                want[(y * 32 + x) * 2 + 1] = (byte) (v >> 8);
            }
        }
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(REPLAY);
             FrameStream stream = camera.stream(2)) {
            for (int i = 0; i < 2; i++) {
                try (Frame f = stream.take(WAIT)) {
                    assertEquals(Ku.tImageFormat.Bayer16, f.format());
                    byte[] got = new byte[f.pixels().remaining()];
                    f.pixels().get(got);
                    assertArrayEquals(want, got, "frame " + i);
                }
            }
        }
    }

    /**
     * A recording replays at its recorded pace, each frame after the one
     * before it by the recorded gap: after a gap of a second come ten frames
     * 10 ms apart, well within a few seconds (each would wait more than a
     * second if timed from the first frame).
     */
    @Test
    void aRecordingReplaysEachGapFromTheFrameBefore() throws IOException {
        Path clip = dir.resolve("clip");
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open("0x00001A2B00000101")) {
            camera.set("Width", 64L);
            camera.set("Height", 16L);
            camera.set("FrameRate", 200f);
            RecordingTest.record(camera, clip, 12);
        }
        Ku.UnInitialize();
        // Recorded at 0 s, 1 s, then every 10 ms.
        Path index = clip.resolve(RecordingFormat.INDEX);
        List<String> lines = Files.readAllLines(index, StandardCharsets.UTF_8);
        assertEquals(12, lines.size());
        List<String> retimed = new ArrayList<>();
        for (int i = 0; i < lines.size(); i++) {
            double time = i == 0 ? 0 : 1.0 + 0.01 * (i - 1);
            String line = lines.get(i).replaceFirst("\"time\":[-+0-9.eE]+", "\"time\":" + String.format(java.util.Locale.ROOT, "%.2f", time));
            assertTrue(!line.equals(lines.get(i)) || i == 0, line);
            retimed.add(line);
        }
        Files.writeString(index, String.join("\n", retimed) + "\n");
        Files.writeString(dir.resolve("scenario.json"), "{\"cameras\": [{\"id\": \"" + REPLAY
                + "\", \"serial\": \"KU-REPLAY\", \"recording\": " + json(clip)
                + ", \"replay\": {\"timing\": \"recorded\", \"atEnd\": \"unplug\"}}]}");
        SimulatedCameras.load(dir.resolve("scenario.json"));
        long[] arrived = new long[12];
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(REPLAY);
             FrameStream stream = camera.stream(4)) {
            for (int i = 0; i < 12; i++) {
                stream.take(WAIT).close();
                arrived[i] = System.nanoTime();
            }
        }
        double tail = (arrived[11] - arrived[1]) / 1e9;
        assertTrue(tail < 5, "ten frames recorded 10 ms apart took " + tail + " s");
    }
}
