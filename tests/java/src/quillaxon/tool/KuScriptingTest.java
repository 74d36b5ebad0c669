package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillaxon.tool.KuToolTest.COLOUR;
import static quillaxon.tool.KuToolTest.MONO;
import static quillaxon.tool.KuToolTest.fails;
import static quillaxon.tool.KuToolTest.ok;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.w3c.dom.Node;
import picocli.CommandLine;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** ku for scripts: JSON output, several values at once, settings files, 16-bit and raw frames, help texts. */
class KuScriptingTest {
    @TempDir
    Path dir;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize();
    }

    static JsonObject document(String... args) {
        return JsonParser.parseString(ok(args).out).getAsJsonObject();
    }

    /** Each line of the output as a JSON object. */
    static List<JsonObject> lines(String... args) {
        return ok(args).out.lines().map(l -> JsonParser.parseString(l).getAsJsonObject()).collect(Collectors.toList());
    }

    static void assertFields(JsonObject o, String... fields) {
        for (String field : fields) {
            assertTrue(o.has(field), field + " missing from " + o);
        }
    }

    @Test
    void jsonOfEveryCommandCarriesTheDocumentedFields() {
        JsonArray cameras = document("list", "--json").getAsJsonArray("cameras");
        assertEquals(4, cameras.size());
        for (JsonElement c : cameras) {
            assertFields(c.getAsJsonObject(), "id", "serial", "name", "partNumber", "partVersion", "access",
                    "interface", "ipAddress", "reachable");
        }
        JsonObject first = cameras.get(0).getAsJsonObject();
        assertEquals(COLOUR, first.get("id").getAsString());
        assertEquals(1240, first.get("partNumber").getAsInt());
        assertEquals("169.254.10.21", first.get("ipAddress").getAsString());
        assertTrue(first.get("reachable").getAsBoolean());
        assertEquals(List.of("monitor", "control"), strings(first.getAsJsonArray("access")));
        assertFalse(cameras.get(3).getAsJsonObject().get("reachable").getAsBoolean());

        JsonObject info = document("info", MONO, "--json");
        assertFields(info, "id", "serial", "name", "reachable", "ip", "model", "firmware", "deviceName", "width",
                "height", "pixelFormat", "bitDepth", "sensorWidth", "sensorHeight", "frameRate", "acquisitionMode");
        assertEquals(800, info.get("width").getAsInt());
        assertEquals("Mono16", info.get("pixelFormat").getAsString());
        assertEquals("169.254.10.22", info.getAsJsonObject("ip").get("address").getAsString());

        JsonObject ip = document("ip", MONO, "--json");
        assertFields(ip, "camera", "serial", "mode", "modesSupported", "current", "persistent");
        assertFields(ip.getAsJsonObject("persistent"), "address", "subnet", "gateway");
        assertEquals(List.of("persistent", "dhcp", "autoip"), strings(ip.getAsJsonArray("modesSupported")));

        JsonObject attrs = document("attrs", COLOUR, "--json");
        assertEquals(COLOUR, attrs.get("camera").getAsString());
        JsonObject width = null;
        for (JsonElement a : attrs.getAsJsonArray("attributes")) {
            JsonObject o = a.getAsJsonObject();
            assertFields(o, "name", "type", "readable", "writable", "volatile", "constant", "category", "range");
            if (o.get("name").getAsString().equals("Width")) {
                width = o;
            }
        }
        assertNotNull(width);
        assertEquals(640, width.get("value").getAsLong(), "a number, not a string");
        assertEquals(4, width.getAsJsonObject("range").get("min").getAsInt());

        JsonObject values = document("get", COLOUR, "Width", "Gain", "FreeRun", "PixelFormat", "UserData", "--json")
                .getAsJsonObject("values");
        assertEquals(640, values.get("Width").getAsInt());
        assertTrue(values.get("Gain").getAsJsonPrimitive().isNumber());
        assertTrue(values.get("FreeRun").getAsJsonPrimitive().isBoolean());
        assertEquals("Bayer8", values.get("PixelFormat").getAsString());
        assertEquals("", values.get("UserData").getAsString());

        List<JsonObject> stream = lines("stream", "--seconds", "1.5", "--rate", "40", "--json");
        assertEquals("start", stream.get(0).get("type").getAsString());
        assertFields(stream.get(0), "camera", "serial", "width", "height", "pixelFormat", "frameRate", "buffers");
        JsonObject summary = stream.get(stream.size() - 1);
        assertEquals("summary", summary.get("type").getAsString());
        for (JsonObject status : stream.subList(1, stream.size())) {
            assertFields(status, "seconds", "fps", "mibPerSecond", "completed", "failed", "dropped");
        }
        assertTrue(stream.subList(1, stream.size() - 1).stream().allMatch(s -> s.get("type").getAsString()
                .equals("status")), "status objects between start and summary");
        assertTrue(summary.get("completed").getAsLong() > 0, summary.toString());
    }

    static List<String> strings(JsonArray array) {
        List<String> list = new ArrayList<>();
        array.forEach(e -> list.add(e.getAsString()));
        return list;
    }

    @Test
    void watchJsonIsOneObjectPerEvent() throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int[] code = {-1};
        Thread watcher = new Thread(() -> code[0] = KuTool.run(new String[] {"watch", "--seconds", "3", "--json"},
                new PrintStream(out, true, StandardCharsets.UTF_8), new PrintStream(new ByteArrayOutputStream())));
        watcher.start();
        // JSON mode prints nothing until an event: raise events until the watcher has seen one.
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (!out.toString(StandardCharsets.UTF_8).contains("\"event\"") && watcher.isAlive()) {
            assertTrue(System.nanoTime() < deadline, "watch saw no event");
            SimControl.raiseLinkEvent(1, 0x0000777700000001L);
            SimControl.flushLinkEvents();
            Thread.sleep(20);
        }
        watcher.join(15_000);
        assertEquals(0, code[0], out.toString(StandardCharsets.UTF_8));
        List<JsonObject> lines = out.toString(StandardCharsets.UTF_8).lines()
                .map(l -> JsonParser.parseString(l).getAsJsonObject()).collect(Collectors.toList());
        JsonObject summary = lines.get(lines.size() - 1);
        assertEquals("summary", summary.get("type").getAsString(), lines.toString());
        assertEquals(lines.size() - 1, summary.get("events").getAsInt(), lines.toString());
        for (JsonObject event : lines.subList(0, lines.size() - 1)) {
            assertFields(event, "type", "time", "event", "camera", "serial", "name");
            assertEquals("plugged", event.get("event").getAsString());
            assertEquals("0x0000777700000001", event.get("camera").getAsString());
            assertTrue(event.get("serial").isJsonNull(), "a camera never seen has no serial");
        }
    }

    @Test
    void severalValuesAtOnceStopAtTheFirstRefusal() {
        assertEquals("Width = 640 px\nHeight = 480 px\nPixelFormat = Bayer8\n", ok("get", "Width", "Height", "PixelFormat").out);
        assertEquals("Width = 640 px\nHeight = 480 px\n", ok("get", "KU1240C-0101", "Width", "Height").out,
                "a serial first is the camera");
        fails(KuTool.EXIT_FAILED, "UnknownAttribute (error 12)", "get", "Width", "Nope", "Height");
        assertEquals("Width = 320\nHeight = 240\n", ok("set", "Width=320", "Height=240").out);
        KuToolTest.Result r = fails(KuTool.EXIT_FAILED, "setting Gain to 99", "set", COLOUR, "Width=256", "Gain=99",
                "Height=200");
        assertEquals("Width = 256\n", r.out, "written up to the refusal");
        assertEquals("Width = 256 px\nHeight = 240 px\n", ok("get", "Width", "Height").out, "nothing after it");
        assertEquals("Gain = 6.5\n", ok("set", COLOUR, "Gain", "6.5").out, "the NAME VALUE form");
        assertEquals("DeviceName = a=b\n", ok("set", "DeviceName", "a=b").out, "an attribute is never a camera");
        fails(KuTool.EXIT_USAGE, "'Width' is not NAME=VALUE", "set", "Width", "320", "Height", "240");
    }

    @Test
    void theUnitsOfKnownAttributesShowInTextAndJsonAndOthersHaveNone() {
        String[][] cases = {
            {"ExposureValue", "\u00b5s"}, {"Gain", "dB"}, {"FrameRate", "Hz"}, {"Width", "px"}, {"RegionY", "px"},
            {"AutoTargetBrightness", "%"}, {"PacketSize", null}, {"DeviceName", null}, {"PixelFormat", null},
        };
        JsonObject attrs = JsonParser.parseString(ok("attrs", "--json").out).getAsJsonObject();
        java.util.Map<String, JsonObject> byName = new java.util.HashMap<>();
        attrs.getAsJsonArray("attributes").forEach(e -> byName.put(e.getAsJsonObject().get("name").getAsString(),
                e.getAsJsonObject()));
        String table = ok("attrs").out;
        assertTrue(table.startsWith("NAME "), table);
        assertTrue(table.lines().findFirst().orElse("").matches("NAME +TYPE +VALUE +UNIT +FLAGS +CATEGORY +RANGE"), table);
        for (String[] c : cases) {
            JsonObject a = byName.get(c[0]);
            assertEquals(c[1], a.has("unit") ? a.get("unit").getAsString() : null, c[0] + " in ku attrs --json");
            String row = table.lines().filter(l -> l.startsWith(c[0] + " ")).findFirst().orElseThrow();
            assertEquals(c[1] != null, row.matches(c[0] + " +\\S+ +\\S+ +" + java.util.regex.Pattern.quote(
                    c[1] == null ? "?" : c[1]) + " +.*"), c[0] + " in the table: " + row);
            String line = ok("get", c[0], "Height").out.lines().findFirst().orElseThrow();
            assertTrue(c[1] == null ? !line.matches(".* (\u00b5s|dB|Hz|px|%)$") : line.endsWith(" " + c[1]), line);
        }
        assertEquals("640\n", ok("get", "Width").out, "one value alone stays a bare number for scripts");
        JsonObject get = JsonParser.parseString(ok("get", "Gain", "DeviceName", "--json").out).getAsJsonObject();
        assertEquals("{\"Gain\":\"dB\"}", get.get("units").toString(), "no unit for an attribute the API does not know");
    }

    @Test
    void rawAttributesAreHexBytes() {
        assertEquals("(no bytes)\n", ok("get", "UserData").out);
        assertEquals("UserData = de ad be ef\n", ok("set", "UserData", "DE AD be ef").out);
        assertEquals("de ad be ef\n", ok("get", "UserData").out);
        assertEquals("UserData = 01 02\n", ok("set", "UserData=0x0102").out);
    }

    @Test
    void settingsFilesThatAreNotTextOrNotFilesAreOneLineFailures() throws Exception {
        Path fifo = dir.resolve("fifo");
        assertEquals(0, new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor());
        Path latin = Files.write(dir.resolve("latin.settings"), "Gain = 5\nDeviceName = caf\u00e9\n"
                .getBytes(StandardCharsets.ISO_8859_1));
        Object[][] refused = {
            {latin, "line 2 into KU1240C-0101: InvalidArgument (error 4), not UTF-8 text"},
            {fifo, "not a regular file"},
            {Path.of("/dev/zero"), "not a regular file"},
        };
        for (Object[] c : refused) {
            fails(KuTool.EXIT_FAILED, (String) c[1], "load", c[0].toString());
        }
        Path marked = Files.write(dir.resolve("bom.settings"), "\ufeffGain = 5\r\nWidth = 320\r\n"
                .getBytes(StandardCharsets.UTF_8));
        ok("load", marked.toString());
        assertEquals("Gain = 5 dB\nWidth = 320 px\n", ok("get", "Gain", "Width").out);
    }

    @Test
    void settingsSavedThenLoadedIntoAFreshCameraRestoreTheValues() throws Exception {
        Path file = dir.resolve("bench.settings");
        ok("set", COLOUR, "Width=320", "Height=200", "PixelFormat=Mono16", "Gain=6.5", "DeviceName=saved camera",
                "UserData=cafe");
        assertEquals("saved the settings of " + COLOUR + " (KU1240C-0101) to " + file + "\n",
                ok("save", COLOUR, file.toString()).out);
        SimulatedCameras.reset(); // a fresh power-up
        assertEquals("Width = 640\n", ok("set", "Width=640").out);
        ok("load", COLOUR, file.toString());
        assertEquals("Width = 320 px\nHeight = 200 px\nPixelFormat = Mono16\nGain = 6.5 dB\nDeviceName = saved camera\n"
                + "UserData = ca fe\n", ok("get", "Width", "Height", "PixelFormat", "Gain", "DeviceName", "UserData").out);
        Path bad = Files.writeString(dir.resolve("bad.settings"), "Width = 256\nGain = 99\nHeight = 100\n");
        fails(KuTool.EXIT_FAILED, "line 2", "load", bad.toString());
        assertEquals("Width = 320 px\nHeight = 200 px\n", ok("get", "Width", "Height").out, "lines before the refusal undone");
        fails(KuTool.EXIT_FAILED, "loading settings from " + dir.resolve("none") + " into " + COLOUR
                + " (KU1240C-0101): no such file or directory", "load", dir.resolve("none").toString());
        fails(KuTool.EXIT_FAILED, ": not a directory", "save", dir.resolve("bench.settings/x").toString());
    }

    @Test
    void sixteenBitPngAndRawFilesHoldTheFrameSamples() throws Exception {
        Object[][] cases = {
            // camera, format, --raw, PNG bands, PNG bits
            {MONO, "Mono16", true, 1, 16},
            {COLOUR, "Bayer16", true, 1, 16},   // with --raw: the mosaic in grey
            {COLOUR, "Bayer16", false, 3, 16},  // demosaicked
            {COLOUR, "Bayer8", true, 3, 8},     // an 8-bit layout stays 8-bit
        };
        for (Object[] c : cases) {
            String format = (String) c[1];
            boolean raw = (Boolean) c[2];
            Path out = Files.createDirectories(dir.resolve(format + raw));
            List<String> args = new ArrayList<>(List.of("snap", (String) c[0], "--format", format, "--depth", "16",
                    "--out", out.toString()));
            if (raw) {
                args.add("--raw");
            }
            ok(args.toArray(new String[0]));
            String base = (c[0] == MONO ? "KU2048M-0042-" : "KU1240C-0101-") + format;
            BufferedImage png = ImageIO.read(out.resolve(base + ".png").toFile());
            Raster samples = png.getRaster();
            String what = format + (raw ? " --raw" : "");
            assertEquals((int) c[3], samples.getNumBands(), what);
            assertEquals((int) c[4], png.getColorModel().getComponentSize(0), what);
            if ((int) c[4] == 16) {
                // Samples scaled to the full 16 bits; the sBIT chunk gives the camera's bits.
                assertEquals(12, significantBits(out.resolve(base + ".png")), what + ": sBIT chunk");
            }
            if (!raw) {
                assertFalse(Files.exists(out.resolve(base + ".raw")), what);
                continue;
            }
            JsonObject sidecar = JsonParser.parseString(Files.readString(out.resolve(base + ".json"))).getAsJsonObject();
            assertFields(sidecar, "width", "height", "format", "bitDepth", "bayerPattern", "frameCount", "timestamp",
                    "timestampSeconds");
            assertEquals(sidecar.get("timestamp").getAsLong() / 1e9, sidecar.get("timestampSeconds").getAsDouble(), 1e-6,
                    what + ": the simulator counts nanoseconds");
            int width = sidecar.get("width").getAsInt();
            int height = sidecar.get("height").getAsInt();
            assertEquals(png.getWidth(), width, what);
            assertEquals(png.getHeight(), height, what);
            assertEquals(format, sidecar.get("format").getAsString());
            assertEquals(format.startsWith("Bayer"), !sidecar.get("bayerPattern").isJsonNull(), what);
            boolean deep = format.endsWith("16");
            byte[] bytes = Files.readAllBytes(out.resolve(base + ".raw"));
            assertEquals(width * height * (deep ? 2 : 1), bytes.length, what);
            assertEquals(bytes.length, sidecar.get("bytes").getAsInt(), what);
            if (deep) { // the .raw file keeps the frame's samples; they are the top bits of the PNG's
                ByteBuffer le = ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
                int bits = sidecar.get("bitDepth").getAsInt();
                int maximum = 0;
                for (int y = 0; y < height; y++) {
                    for (int x = 0; x < width; x++) {
                        int sample = le.getShort((y * width + x) * 2) & 0xFFFF;
                        assertEquals(sample, samples.getSample(x, y, 0) >> (16 - bits), what + " at " + x + "," + y);
                        assertEquals(PngImages.replicate(sample, bits), samples.getSample(x, y, 0), what);
                        maximum = Math.max(maximum, sample);
                    }
                }
                assertTrue(maximum > 0 && maximum < 1 << sidecar.get("bitDepth").getAsInt(), what + ": " + maximum);
            }
        }
    }

    /** Mono frames at depth 8 are 8-bit grey PNG files, whose grey is the frame's converted image. */
    @Test
    void monoFramesAtDepthEightAreGreyPngFiles() throws Exception {
        for (String format : List.of("Mono8", "Mono16")) {
            Path out = Files.createDirectories(dir.resolve("grey" + format));
            ok("snap", MONO, "--format", format, "--out", out.toString());
            BufferedImage png = ImageIO.read(out.resolve("KU2048M-0042-" + format + ".png").toFile());
            assertEquals(BufferedImage.TYPE_BYTE_GRAY, png.getType(), format);
            assertEquals(0, significantBits(out.resolve("KU2048M-0042-" + format + ".png")), format);
            int[] range = png.getRaster().getSamples(0, 0, png.getWidth(), png.getHeight(), 0, (int[]) null);
            assertTrue(Arrays.stream(range).max().getAsInt() - Arrays.stream(range).min().getAsInt() > 200,
                    format + ": the pattern's full range of grey");
        }
        // 12 significant bits fill 16 by repeating: 4095 is white, 2048 its half, 1 the bottom step.
        assertEquals(0xFFFF, PngImages.replicate(4095, 12));
        assertEquals(0x8008, PngImages.replicate(2048, 12));
        assertEquals(0x0010, PngImages.replicate(1, 12));
        assertEquals(0xFFFF, PngImages.replicate(1023, 10));
        assertEquals(0x5555, PngImages.replicate(1, 2));
    }

    /** The significant bits of the first band that the PNG's sBIT chunk states, or 0 without one. */
    static int significantBits(Path png) throws Exception {
        ImageReader reader = ImageIO.getImageReadersByFormatName("png").next();
        try (ImageInputStream in = ImageIO.createImageInputStream(png.toFile())) {
            reader.setInput(in);
            Node tree = reader.getImageMetadata(0).getAsTree("javax_imageio_png_1.0");
            for (Node n = tree.getFirstChild(); n != null; n = n.getNextSibling()) {
                if (n.getNodeName().equals("sBIT")) {
                    Node bands = n.getFirstChild();
                    return Integer.parseInt(bands.getAttributes().item(0).getNodeValue());
                }
            }
            return 0;
        } finally {
            reader.dispose();
        }
    }

    /** Each 2x2 tile of a Bayer pattern, and the colour (0 red, 1 green, 2 blue) at each of its places. */
    @Test
    void bayerSixteenDemosaicKeepsEachSampleAndFillsTheOtherColours() {
        Object[][] patterns = {
            {Ku.tBayerPattern.RGGB, new int[] {0, 1, 1, 2}},
            {Ku.tBayerPattern.GBRG, new int[] {1, 2, 0, 1}},
            {Ku.tBayerPattern.GRBG, new int[] {1, 0, 2, 1}},
            {Ku.tBayerPattern.BGGR, new int[] {2, 1, 1, 0}},
        };
        int width = 6;
        int height = 4;
        int[] level = {1000, 2000, 3000}; // a flat scene: red, green and blue each at its own level
        for (Object[] p : patterns) {
            int[] tile = (int[]) p[1];
            ByteBuffer mosaic = ByteBuffer.allocate(width * height * 2).order(ByteOrder.LITTLE_ENDIAN);
            for (int y = 0; y < height; y++) {
                for (int x = 0; x < width; x++) {
                    mosaic.putShort((short) (level[tile[(y & 1) * 2 + (x & 1)]] + x + y));
                }
            }
            Raster rgb = DeepImages.of(mosaic, width, height, Ku.tImageFormat.Bayer16, (Ku.tBayerPattern) p[0], false)
                    .getRaster();
            for (int y = 0; y < height; y++) {
                for (int x = 0; x < width; x++) {
                    int own = tile[(y & 1) * 2 + (x & 1)];
                    assertEquals(level[own] + x + y, rgb.getSample(x, y, own), p[0] + " own sample at " + x + "," + y);
                    for (int colour = 0; colour < 3; colour++) {
                        int got = rgb.getSample(x, y, colour) - level[colour];
                        assertTrue(got >= 0 && got <= width + height, p[0] + " colour " + colour + " at " + x + ","
                                + y + " is " + rgb.getSample(x, y, colour));
                    }
                }
            }
        }
    }

    /** Every example of every help text runs as written; files go to a temporary folder. */
    @Test
    void helpExamplesRunAndLinesFitEightyColumns() {
        CommandLine root = new CommandLine(new KuTool());
        List<String> examples = new ArrayList<>();
        for (CommandLine command : root.getSubcommands().values()) {
            String help = command.getUsageMessage();
            for (String line : help.split("\n")) {
                assertTrue(line.length() <= 80, command.getCommandName() + ": " + line);
                if (line.startsWith("  ku ") && !line.startsWith("  ku view")) { // view serves until Ctrl-C
                    examples.add(line.substring(5));
                }
            }
        }
        assertTrue(examples.size() >= 20, examples.toString());
        for (String example : examples) {
            String[] args = example.replace(" out", " " + dir.resolve("out"))
                    .replace("bench.settings", dir.resolve("bench.settings").toString()).split(" ");
            ok(args);
        }
    }
}
