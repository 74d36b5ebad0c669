package quillaxon.camera.recording;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;

/**
 * Replay cameras of the simulator: recordings made by the recorder, read by
 * the simulator's own reader, and folders of PNG files.
 */
class ReplayTest {
    static final String REPLAY = "0x00001A2B00000909";
    static final Duration WAIT = Duration.ofSeconds(10);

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

    /** Records n frames of 64 x 16 Bayer16 at (8, 4) from the colour camera. */
    private List<RecordingTest.Seen> recordColour(Path folder, int n) throws IOException {
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open("0x00001A2B00000101")) {
            camera.set("PixelFormat", "Bayer16");
            camera.set("Width", 64L);
            camera.set("Height", 16L);
            camera.set("RegionX", 8L);
            camera.set("RegionY", 4L);
            camera.set("FrameRate", 200f);
            return RecordingTest.record(camera, folder, n);
        }
    }

    private Path scenario(String camera, String timeline) throws IOException {
        return Files.writeString(dir.resolve("scenario.json"), "{\"cameras\": [{\"id\": \"" + REPLAY
                + "\", \"serial\": \"KU-REPLAY\", " + camera + "}], \"timeline\": [" + timeline + "]}");
    }

    private static String json(Path p) {
        return "\"" + p.toString().replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
    }

    @Test
    void aRecordingReplaysByteForByteWithTheTimelinesFaultsThenEndsWithAnUnplug() throws IOException {
        Path clip = dir.resolve("clip");
        List<RecordingTest.Seen> recorded = recordColour(clip, 6);
        SimulatedCameras.load(scenario("\"recording\": " + json(clip) + ", \"replay\": {\"atEnd\": \"unplug\"}",
                "{\"afterFrames\": 2, \"camera\": \"" + REPLAY + "\", \"event\": \"failFrames\", \"count\": 1}"));
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(REPLAY)) {
            assertEquals("Bayer16", camera.getString("PixelFormat"));
            assertEquals("Bench colour camera", camera.info().name()); // what the scenario leaves out
            assertEquals(1240, camera.info().partNumber());
            assertEquals("KU-1240C", camera.getString("DeviceModel"));
            assertEquals(64, camera.getInt("Width"));
            assertEquals(8, camera.getInt("RegionX"));
            List<RecordingTest.Seen> replayed = new ArrayList<>();
            try (FrameStream stream = camera.stream(4, true, null)) {
                CameraException end = assertThrows(CameraException.class, () -> {
                    while (true) {
                        try (Frame f = stream.take(WAIT)) {
                            replayed.add(RecordingTest.Seen.of(f));
                        }
                    }
                });
                assertEquals(Ku.tError.CameraGone, end.error(), end.getMessage());
            }
            assertEquals(6, replayed.size());
            for (int i = 0; i < 6; i++) {
                RecordingTest.Seen want = recorded.get(i);
                RecordingTest.Seen got = replayed.get(i);
                if (i == 2) { // the timeline's failed frame takes the third frame's place
                    assertEquals(Ku.tError.FrameIncomplete, got.status());
                    assertEquals(want.frameCount(), got.frameCount());
                    continue;
                }
                assertArrayEquals(want.bytes(), got.bytes(), "frame " + i);
                assertEquals(want, new RecordingTest.Seen(want.bytes(), got.width(), got.height(), got.regionX(),
                        got.regionY(), got.format(), got.bitDepth(), got.bayer(), got.frameCount(), got.timestamp(),
                        got.status()), "frame " + i);
            }
        }
    }

    @Test
    void aLoopingReplayCarriesItsCounterOnAndKeepsTheRecordedPace() throws IOException {
        Path clip = dir.resolve("clip");
        List<RecordingTest.Seen> recorded = recordColour(clip, 3);
        SimulatedCameras.load(scenario("\"recording\": " + json(clip), ""));
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(REPLAY);
             FrameStream stream = camera.stream(4)) {
            long span = recorded.get(2).frameCount() - recorded.get(0).frameCount() + 1;
            for (int i = 0; i < 7; i++) {
                try (Frame f = stream.take(WAIT)) {
                    RecordingTest.Seen got = RecordingTest.Seen.of(f);
                    assertArrayEquals(recorded.get(i % 3).bytes(), got.bytes(), "frame " + i);
                    assertEquals(recorded.get(i % 3).frameCount() + (i / 3) * span, got.frameCount(), "frame " + i);
                }
            }
            assertEquals(0, stream.stats().dropped());
        }
    }

    @Test
    void anImagesCameraStreamsItsPngsConvertedIntoItsPixelFormat() throws IOException {
        Path colour = Files.createDirectories(dir.resolve("colour"));
        Path grey = Files.createDirectories(dir.resolve("grey"));
        Random random = new Random(23);
        List<BufferedImage> colours = new ArrayList<>();
        List<BufferedImage> greys = new ArrayList<>();
        for (int k = 0; k < 2; k++) {
            BufferedImage c = new BufferedImage(32, 8, BufferedImage.TYPE_3BYTE_BGR);
            BufferedImage g = new BufferedImage(32, 8, BufferedImage.TYPE_BYTE_GRAY);
            for (int y = 0; y < 8; y++) {
                for (int x = 0; x < 32; x++) {
                    c.setRGB(x, y, random.nextInt(1 << 24));
                    g.getRaster().setSample(x, y, 0, random.nextInt(256));
                }
            }
            ImageIO.write(c, "png", colour.resolve("shot-" + k + ".png").toFile());
            ImageIO.write(g, "png", grey.resolve("shot-" + k + ".png").toFile());
            colours.add(c);
            greys.add(g);
        }
        Files.writeString(dir.resolve("scenario.json"), "{\"cameras\": ["
                + "{\"id\": \"" + REPLAY + "\", \"serial\": \"KU-COLOUR\", \"images\": " + json(colour)
                + ", \"formats\": [\"Bayer8\", \"Rgb24\"], \"bayerPattern\": \"GRBG\", \"attributes\": {\"FrameRate\": 200}},"
                + "{\"id\": \"0x00001A2B0000090A\", \"serial\": \"KU-GREY\", \"images\": " + json(grey)
                + ", \"formats\": [\"Mono8\"], \"attributes\": {\"FrameRate\": 200}}]}");
        SimulatedCameras.load(dir.resolve("scenario.json"));
        int[][] grbg = {{1, 0}, {2, 1}}; // channel (0 red, 1 green, 2 blue) by (y & 1, x & 1)
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(REPLAY);
             Camera mono = system.open("0x00001A2B0000090A")) {
            assertEquals(32, camera.getInt("Width"));
            for (String format : new String[] {"Bayer8", "Rgb24"}) {
                camera.set("PixelFormat", format);
                try (FrameStream stream = camera.stream(2)) {
                    // The images follow each other; where a stream starts depends on the frames
                    // the last one rendered before it closed.
                    int first = -1;
                    for (int i = 0; i < 4; i++) {
                        try (Frame f = stream.take(WAIT)) {
                            byte[] got = new byte[f.pixels().remaining()];
                            f.pixels().get(got);
                            if (first < 0) {
                                first = Arrays.equals(got, converted(colours.get(0), format, grbg)) ? 0 : 1;
                            }
                            assertArrayEquals(converted(colours.get((first + i) % 2), format, grbg), got,
                                    format + " frame " + i);
                        }
                    }
                }
            }
            try (FrameStream stream = mono.stream(2)) {
                for (int i = 0; i < 3; i++) {
                    try (Frame f = stream.take(WAIT)) {
                        byte[] want = new byte[32 * 8];
                        greys.get(i % 2).getRaster().getDataElements(0, 0, 32, 8, want);
                        byte[] got = new byte[want.length];
                        f.pixels().get(got);
                        assertArrayEquals(want, got, "grey frame " + i);
                    }
                }
            }
        }
    }

    /** The PNG's colours through the GRBG mosaic (Bayer8) or as red, green, blue bytes (Rgb24). */
    private static byte[] converted(BufferedImage png, String format, int[][] sites) {
        int w = png.getWidth();
        int h = png.getHeight();
        boolean bayer = format.equals("Bayer8");
        byte[] out = new byte[w * h * (bayer ? 1 : 3)];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int rgb = png.getRGB(x, y);
                int[] c = {(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255};
                if (bayer) {
                    out[y * w + x] = (byte) c[sites[y & 1][x & 1]];
                } else {
                    for (int k = 0; k < 3; k++) {
                        out[(y * w + x) * 3 + k] = (byte) c[k];
                    }
                }
            }
        }
        return out;
    }

    @Test
    void malformedReplaysAreRefusedInOneLine() throws IOException {
        Path clip = dir.resolve("clip");
        recordColour(clip, 2);
        Path bad = Files.createDirectories(dir.resolve("bad"));
        for (String name : new String[] {"recording.json", "frames.raw"}) {
            Files.copy(clip.resolve(name), bad.resolve(name));
        }
        Files.writeString(bad.resolve("index.jsonl"), Files.readAllLines(clip.resolve("index.jsonl")).get(0)
                .replace("\"Bayer16\"", "\"Bayer9\"") + "\n");
        Path gap = Files.createDirectories(dir.resolve("gap"));
        for (String name : new String[] {"recording.json", "frames.raw"}) {
            Files.copy(clip.resolve(name), gap.resolve(name));
        }
        List<String> lines = Files.readAllLines(clip.resolve("index.jsonl"));
        Files.writeString(gap.resolve("index.jsonl"), lines.get(0) + "\n"
                + lines.get(1).replaceAll("\"time\":[0-9.eE-]+", "\"time\":9.2e9") + "\n");
        Path empty = Files.createDirectories(dir.resolve("empty"));
        String[][] cases = {
            {"\"recording\": " + json(gap), gap + "/index.jsonl line 2: \"time\" is more than 1000000000 seconds"},
            {"\"recording\": " + json(bad), "$.cameras[0].recording: " + bad + "/index.jsonl line 1: unknown format \"Bayer9\""},
            {"\"recording\": " + json(dir.resolve("none")), "$.cameras[0].recording: " + dir.resolve("none") + ": No such file"},
            {"\"recording\": " + json(empty), "recording.json: cannot be read"},
            {"\"images\": " + json(empty), "$.cameras[0].images: " + empty + ": no PNG files in the folder"},
            {"\"recording\": " + json(clip) + ", \"format\": \"Mono8\"", "$.cameras[0].format: a recording's camera takes"},
            {"\"recording\": " + json(clip) + ", \"replay\": {\"atEnd\": \"stop\"}", "$.cameras[0].replay.atEnd: unknown end \"stop\""},
        };
        for (String[] c : cases) {
            Path file = scenario(c[0], "");
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.load(file), c[1]);
            assertTrue(e.getMessage().contains(c[1]), e.getMessage());
            assertFalse(e.getMessage().contains("\n"), e.getMessage());
        }
    }

    /**
     * Relative paths in a scenario start from the scenario file's folder, whatever the working folder;
     * a folder that is not there is named as it was tried.
     */
    @Test
    void relativePathsStartFromTheScenariosFolder() throws IOException {
        Path scenarios = Files.createDirectories(dir.resolve("scen"));
        recordColour(scenarios.resolve("clip"), 2);
        Path file = scenarios.resolve("replay.json");
        String[][] cases = {
            {"\"recording\": \"clip\"", null},
            {"\"recording\": \"./clip\"", null},
            {"\"recording\": \"nothere\"", "$.cameras[0].recording: " + scenarios + "/nothere: No such file"},
            {"\"images\": \"../pictures\"", "$.cameras[0].images: " + scenarios + "/../pictures: No such file"},
        };
        for (String[] c : cases) {
            Files.writeString(file, "{\"cameras\": [{\"id\": \"" + REPLAY + "\", \"serial\": \"KU-REPLAY\", " + c[0] + "}]}");
            if (c[1] == null) {
                SimulatedCameras.load(file);
                try (CameraSystem system = CameraSystem.start(); Camera camera = system.open(REPLAY)) {
                    assertEquals("Bayer16", camera.getAsText("PixelFormat"), c[0]);
                    assertEquals(64, camera.getInt("Width"), c[0]);
                }
            } else {
                IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> SimulatedCameras.load(file));
                assertTrue(e.getMessage().contains(c[1]), e.getMessage());
            }
            SimulatedCameras.reset();
        }
    }

    /**
     * A recording's camera refuses, at the write and with the one value it can show, the geometry,
     * binning, region and format its recorded frames cannot fill (the value it has stays accepted);
     * a recorded frame bigger than the buffer comes back BufferTooSmall, not as an unexplained failure.
     */
    @Test
    void aReplayRefusesWhatItsFramesCannotFill() throws IOException {
        Path clip = dir.resolve("clip");
        recordColour(clip, 2);
        // a third frame recorded twice as wide (as after a change of Width while recording)
        List<String> index = Files.readAllLines(clip.resolve("index.jsonl"));
        long size = Files.size(clip.resolve("frames.raw"));
        Files.write(clip.resolve("frames.raw"), new byte[(int) (2 * size / 2)], java.nio.file.StandardOpenOption.APPEND);
        Files.writeString(clip.resolve("index.jsonl"), index.get(1).replace("\"frame\":1", "\"frame\":2")
                .replaceFirst("\"offset\":\\d+", "\"offset\":" + size).replaceFirst("\"bytes\":\\d+", "\"bytes\":" + size)
                .replace("\"width\":64", "\"width\":128") + "\n", java.nio.file.StandardOpenOption.APPEND);
        SimulatedCameras.load(scenario("\"recording\": " + json(clip) + ", \"replay\": {\"atEnd\": \"unplug\"}", ""));
        try (CameraSystem system = CameraSystem.start(); Camera camera = system.open(REPLAY)) {
            String[][] refused = {
                {"Width", "32", "accepted only 64"},
                {"Height", "8", "accepted only 16"},
                {"RegionX", "0", "accepted only 8"},
                {"RegionY", "2", "accepted only 4"},
                {"BinningHorizontal", "2", "accepted only 1"},
                {"BinningVertical", "2", "accepted only 1"},
                {"PixelFormat", "Mono8", "accepted Bayer16"},
            };
            for (String[] r : refused) {
                CameraException e = assertThrows(CameraException.class, () -> camera.setFromText(r[0], r[1]), r[0]);
                assertEquals(Ku.tError.OutOfRange, e.error(), e.getMessage());
                assertTrue(e.getMessage().endsWith(r[2]), e.getMessage());
                String now = camera.getAsText(r[0]);
                camera.setFromText(r[0], now); // what it shows stays writable (a saved file loads)
            }
            try (FrameStream stream = camera.stream(4, true, null)) {
                List<Ku.tError> statuses = new ArrayList<>();
                assertThrows(CameraException.class, () -> {
                    while (true) {
                        try (Frame f = stream.take(WAIT)) {
                            statuses.add(f.status());
                        }
                    }
                });
                assertEquals(List.of(Ku.tError.Success, Ku.tError.Success, Ku.tError.BufferTooSmall), statuses);
            }
        }
    }
}
