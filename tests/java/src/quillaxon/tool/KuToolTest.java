package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** The ku tool end to end on the simulator, in this VM through {@link KuTool#run}. */
class KuToolTest {
    static final String COLOUR = "0x00001A2B00000101";
    static final String MONO = "0x8000000000000042";
    static final String YUV = "0x00001A2B00000303";
    static final String FAR = "0x00001A2B00000404";

    @TempDir
    Path dir;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize(); // in case a test left the library running
    }

    /** Exit code and both streams of one run. */
    static final class Result {
        final int code;
        final String out;
        final String err;

        Result(int code, String out, String err) {
            this.code = code;
            this.out = out;
            this.err = err;
        }

        @Override
        public String toString() {
            return "exit " + code + "\n--- out\n" + out + "--- err\n" + err;
        }
    }

    static Result ku(String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int code = KuTool.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
                new PrintStream(err, true, StandardCharsets.UTF_8));
        return new Result(code, out.toString(StandardCharsets.UTF_8), err.toString(StandardCharsets.UTF_8));
    }

    static Result ok(String... args) {
        Result r = ku(args);
        assertEquals(0, r.code, () -> String.join(" ", args) + "\n" + r);
        return r;
    }

    /** A failure: the exit code, and one line on the error stream that names the command and the code. */
    static Result fails(int exit, String expected, String... args) {
        Result r = ku(args);
        String what = String.join(" ", args) + "\n" + r;
        assertEquals(exit, r.code, what);
        List<String> lines = r.err.lines().collect(Collectors.toList());
        assertEquals(1, lines.size(), what);
        assertTrue(lines.get(0).startsWith("ku " + args[0] + ": "), what);
        assertTrue(lines.get(0).contains(expected), what);
        assertFalse(r.err.contains("Exception") || r.err.contains("\tat "), what);
        return r;
    }

    /** --scenario, before the command or after it, powers up that file's cameras; a malformed file is one line. */
    @Test
    void scenarioOptionPicksTheCameras() throws IOException {
        String many = Path.of(System.getProperty("ku.scenarios"), "many-cameras.json").toString();
        for (String[] args : new String[][] {{"--scenario", many, "list"}, {"list", "--scenario", many}}) {
            Result r = ok(args);
            assertEquals(17, r.out.lines().count(), r.out);
            assertTrue(r.out.contains("Line camera 16"), r.out);
            SimulatedCameras.reset();
        }
        Path bad = Files.writeString(dir.resolve("bad.json"), "{\"cameras\": [{\"id\": 7}]}");
        Result r = ku("--scenario", bad.toString(), "list");
        assertEquals(KuTool.EXIT_FAILED, r.code, r.toString());
        assertEquals(List.of("ku: scenario " + bad + ": $.cameras[0]: missing key \"serial\""),
                     r.err.lines().collect(Collectors.toList()));
        assertEquals("", r.out);
        assertEquals(4, ok("list").out.lines().filter(l -> l.startsWith("0x")).count()); // the cameras stayed
    }

    /** Scenario files that are no files, or malformed in ways the parser let through, are one line. */
    @Test
    void scenariosThatCannotBeUsedAreOneLine() throws Exception {
        Path fifo = dir.resolve("fifo");
        assertEquals(0, new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor());
        Path twice = Files.writeString(dir.resolve("twice.json"), "{\"cameras\": [{\"id\": 7, \"id\": 8}]}");
        Path huge = Files.writeString(dir.resolve("huge.json"), "{\"cameras\": [\n  {\"id\": 7,\n   \"x\": 1e400}]}");
        String[][] cases = {
            {"/dev/zero", "cannot be read: not a regular file"},
            {fifo.toString(), "cannot be read: not a regular file"},
            {twice.toString(), ": $.cameras[0]: the key \"id\" appears twice"},
            {huge.toString(), ": line 3, column 9: number overflow parsing '1e400'"},
        };
        for (String[] c : cases) {
            Result r = ku("--scenario", c[0], "list");
            assertEquals(KuTool.EXIT_FAILED, r.code, r.toString());
            assertEquals(List.of("ku: scenario " + c[0] + (c[1].startsWith(":") ? "" : ": ") + c[1]),
                    r.err.lines().collect(Collectors.toList()));
        }
    }

    /** Texts of a camera reach the terminal with their control characters escaped, as --json has them. */
    @Test
    void controlCharactersOfCameraTextsAreShownEscaped() {
        SimulatedCameras.add(0x66L, "S\u001b[2J", "Evil\u001b]0;pwned\u0007 name\tx", true);
        String id = "0x0000000000000066";
        Result list = ok("list");
        assertTrue(list.out.contains("S\\u001b[2J    Evil\\u001b]0;pwned\\u0007 name\\tx"), list.out);
        for (Result r : new Result[] {list, ok("info", id), ok("get", id, "DeviceName"),
                ok("set", id, "DeviceName=a\u001b[31mred")}) {
            assertFalse(r.out.chars().anyMatch(c -> c < 0x20 && c != '\n'), r.out);
        }
        assertEquals("a\\u001b[31mred\n", ok("get", id, "DeviceName").out);
        assertTrue(ok("get", id, "DeviceName", "--json").out.contains("a\\u001b[31mred"));
    }

    @Test
    void listShowsEveryCameraWithItsAddress() {
        Result r = ok("list");
        assertEquals("", r.err);
        String[][] rows = {
            {COLOUR, "KU1240C-0101", "Bench colour camera", "169.254.10.21", "reachable"},
            {MONO, "KU2048M-0042", "Inspection mono camera", "169.254.10.22", "reachable"},
            {YUV, "KU640Y-0303", "Lobby YUV camera", "169.254.10.23", "reachable"},
            {FAR, "KU1240C-0404", "Yard colour camera", "192.168.1.24", "unreachable"},
        };
        List<String> lines = r.out.lines().collect(Collectors.toList());
        assertEquals(rows.length + 1, lines.size(), r.out);
        assertTrue(lines.get(0).startsWith("ID"), r.out);
        for (int i = 0; i < rows.length; i++) {
            String line = lines.get(i + 1);
            for (String cell : rows[i]) {
                assertTrue(line.contains(cell), line + " lacks " + cell);
            }
            assertTrue(line.endsWith(" " + rows[i][4]), line);
        }
    }

    @Test
    void camerasAreNamedByIdentifierAddressOrSerial() {
        String[][] cases = {
            {YUV, "KU640Y-0303"},
            {Long.toUnsignedString(0x00001A2B00000303L), "KU640Y-0303"},
            {"169.254.10.23", "KU640Y-0303"},
            {"KU640Y-0303", "KU640Y-0303"},
            {"ku640y-0303", "KU640Y-0303"},
            {MONO, "KU2048M-0042"},
            {Long.toUnsignedString(0x8000000000000042L), "KU2048M-0042"},
        };
        for (String[] c : cases) {
            assertEquals(c[1] + "\n", ok("get", c[0], "DeviceSerial").out, c[0]);
        }
        assertEquals("KU1240C-0101\n", ok("get", "DeviceSerial").out, "default camera");
    }

    @Test
    void badInputsFailWithOneLineNamingTheCode() {
        Object[][] cases = {
            {"UnknownCamera (error 6)", new String[] {"get", "0x00001A2B00009999", "Width"}},
            {"UnknownCamera (error 6)", new String[] {"info", "NO-SUCH-SERIAL"}},
            {"UnknownCamera (error 6)", new String[] {"get", "169.254.99.99", "Width"}},
            {"UnknownCamera (error 6)", new String[] {"snap", "0x99", "--out", "."}},
            {"Unreachable (error 8)", new String[] {"get", FAR, "Width"}},
            {"UnknownAttribute (error 12)", new String[] {"get", "NoSuchAttribute"}},
            {"UnknownAttribute (error 12)", new String[] {"set", "NoSuchAttribute", "1"}},
            {"UnknownAttribute (error 12)", new String[] {"run", COLOUR, "NoSuchCommand"}},
            {"UnknownAttribute (error 12)", new String[] {"attrs", "--category", "/NoSuchCategory"}},
            {"UnknownAttribute (error 12), did you mean ExposureValue (GenICam's ExposureTime)?",
                new String[] {"set", "ExposureTime=5000"}},
            {"UnknownAttribute (error 12), did you mean RegionX (GenICam's OffsetX)?", new String[] {"get", "OffsetX"}},
            {"UnknownAttribute (error 12), did you mean FrameRate (GenICam's AcquisitionFrameRate)?",
                new String[] {"get", "Width", "AcquisitionFrameRate", "--json"}},
            {"UnknownAttribute (error 12), did you mean Width?", new String[] {"set", "Widht", "320"}},
            {"OutOfRange (error 15), accepted 4..640 in steps of 4", new String[] {"set", "Width", "5000"}},
            {"OutOfRange (error 15), accepted 4..640 in steps of 4", new String[] {"set", "Width", "322"}},
            {"OutOfRange (error 15), accepted 2..480 in steps of 2", new String[] {"set", "Height=241"}},
            {"OutOfRange (error 15), at most 51 bytes", new String[] {"set", "DeviceName", "d".repeat(105)}},
            {"OutOfRange (error 15), at most 32 bytes", new String[] {"set", "UserData", "ab".repeat(33)}},
            {"OutOfRange (error 15)", new String[] {"set", "FrameRate", "5000"}},
            {"OutOfRange (error 15)", new String[] {"set", "PixelFormat", "Rgb48"}},
            {"WrongType (error 14)", new String[] {"set", "Width", "wide"}},
            {"WrongType (error 14), not hexadecimal bytes", new String[] {"set", "UserData", "zz"}},
            {"WrongType (error 14), not hexadecimal bytes", new String[] {"set", "UserData", "d"}},
            {"not a boolean (true or false; also 1/0, on/off, yes/no)", new String[] {"set", "FreeRun", "maybe"}},
            {"UnknownCamera (error 6), no camera has that address", new String[] {"info", "10.0.0.1"}},
            {"WrongType (error 14)", new String[] {"set", "Width", "-4"}},
            {"WrongType (error 14)", new String[] {"set", "Gain", "loud"}},
            {"WrongType (error 14)", new String[] {"run", "Width"}},
            {"WrongType (error 14)", new String[] {"get", "AcquisitionStart"}},
            {"WrongType (error 14)", new String[] {"get", "Width", "AcquisitionStart", "--json"}},
            {"NotWritable (error 16)", new String[] {"set", "DeviceModel", "other"}},
            {"OutOfRange (error 15)", new String[] {"snap", "--format", "NoSuchFormat", "--out", "."}},
            {"InvalidArgument (error 4)", new String[] {"ip", "--address", "300.1.2.3"}},
            {"InvalidArgument (error 4)", new String[] {"ip", "--mode", "sometimes"}},
            {"InvalidArgument (error 4)", new String[] {"snap", "-n", "0"}},
            {"InvalidArgument (error 4)", new String[] {"stream", "--buffers", "0"}},
        };
        for (Object[] c : cases) {
            Result r = fails(KuTool.EXIT_FAILED, (String) c[0], (String[]) c[1]);
            assertEquals("", r.out, r.toString());
        }
    }

    @Test
    void usageErrorsAndHelp() {
        fails(KuTool.EXIT_USAGE, "Unknown option: '--bogus'", "snap", "--bogus");
        fails(KuTool.EXIT_USAGE, "Missing required parameter", "get");
        fails(KuTool.EXIT_USAGE, "no attribute NAME after camera KU1240C-0101", "get", "KU1240C-0101");
        fails(KuTool.EXIT_USAGE, "--format", "snap", "--format", "Mono8", "--all-formats");
        for (String command : new String[] {"list", "info", "ip", "attrs", "get", "set", "run", "save", "load", "snap",
            "stream", "watch", "version", "completion"}) {
            Result r = ok(command, "--help");
            assertTrue(r.out.startsWith("Usage: ku " + command), r.toString());
            assertTrue(r.out.split("\n\n")[0].contains("[--scenario=FILE]"), "the usage lines: " + r);
            assertTrue(r.out.contains("\nExamples:\n  ku "), command + " has examples: " + r);
        }
        assertTrue(ok("--help").out.contains("stream"));
        assertEquals(KuTool.EXIT_USAGE, ku().code);
    }

    /** Bash completion offers the cameras at hand, a camera's attribute names, commands and formats, touching nothing. */
    @Test
    void completionOffersCamerasAttributesAndFormats() {
        String script = ok("completion", "bash").out;
        assertTrue(script.contains("complete -F _complete_ku_with_cameras") && script.contains("_ku_words formats"),
                script);
        assertEquals(List.of("KU1240C-0101", "KU2048M-0042", "KU640Y-0303"),
                ok("complete-words", "cameras").out.lines().collect(Collectors.toList()));
        List<String> attributes = ok("complete-words", "attributes", "KU2048M-0042").out.lines()
                .collect(Collectors.toList());
        assertTrue(attributes.contains("Width") && attributes.contains("FreeRun") && !attributes.contains("AcquisitionStart"),
                attributes.toString());
        assertTrue(ok("complete-words", "commands", "Pix").out.lines().anyMatch("TriggerSoftware"::equals),
                "a word that names no camera: the first camera's commands");
        assertEquals(List.of("Yuv422", "Yuv411", "Yuv444", "Mono8"),
                ok("complete-words", "formats", "KU640Y-0303").out.lines().collect(Collectors.toList()));
        for (String write : new String[] {"KuAttrUint32Set", "KuAttrFloat32Set", "KuAttrEnumSet", "KuAttrStringSet"}) {
            assertEquals(0, SimControl.logCount(write), write + ": completion touches no setting");
        }
        assertEquals("", ok("complete-words", "attributes", FAR).out, "an unreachable camera: no words, no error");
    }

    @Test
    void versionNamesTheLibrary() {
        assertTrue(ok("version").out.contains("camera library 2.7"));
    }

    @Test
    void setWritesByTypeAndGetReadsBack() {
        String[][] cases = {
            {"Width", "320", "320"},
            {"Width", "0x100", "256"},
            {"FrameRate", "12.5", "12.5"},
            {"PixelFormat", "Mono16", "Mono16"},
            {"DeviceName", "Bench camera two", "Bench camera two"},
            {"FreeRun", "yes", "true"}, // booleans are true/false in and out; 1/0, on/off, yes/no are taken
            {"FreeRun", "0", "false"},
        };
        for (String[] c : cases) {
            assertEquals(c[0] + " = " + c[2] + "\n", ok("set", COLOUR, c[0], c[1]).out);
            assertEquals(c[2] + "\n", ok("get", COLOUR, c[0]).out, c[0]);
        }
        assertEquals("12\n", ok("get", "BitDepth").out, "Mono16 takes the sensor's 12 bits");
        assertEquals("AcquisitionStop: done\n", ok("run", "AcquisitionStop").out);
    }

    @Test
    void attrsListsTypeValueFlagsCategoryAndRange() {
        Result all = ok("attrs", COLOUR);
        assertLine(all.out, "Width", "Uint32", "640", "rw--", "/ImageFormat", "4..640");
        assertLine(all.out, "PixelFormat", "Enum", "Bayer8", "rw--", "Bayer8|Bayer16|Mono8");
        assertLine(all.out, "FrameRate", "Float32", "30", "/Acquisition", "1..1000");
        assertLine(all.out, "DeviceModel", "String", "KU-1240C", "r--c", "/Info");
        assertLine(all.out, "AcquisitionStart", "Command", "(command)");
        assertLine(all.out, "FreeRun", "Boolean", "false", "false|true");
        assertLine(all.out, "StatFramesCompleted", "Uint32", "0..4294967295"); // a range its type holds
        Result stats = ok("attrs", "--category", "stats");
        List<String> names = stats.out.lines().skip(1).map(l -> l.split(" ")[0]).collect(Collectors.toList());
        assertEquals(List.of("StatFramesCompleted", "StatFramesDropped", "StatFramesFailed", "StatTriggersMissed"), names);
    }

    private static void assertLine(String table, String name, String... cells) {
        String line = table.lines().filter(l -> l.startsWith(name + " ")).findFirst().orElse(null);
        assertNotNull(line, name + " missing from\n" + table);
        for (String cell : cells) {
            assertTrue(line.contains(cell), line + " lacks " + cell);
        }
    }

    @Test
    void infoDescribesReachableAndUnreachableCameras() {
        Result colour = ok("info", "KU1240C-0101");
        for (String text : new String[] {"identifier   " + COLOUR, "Bench colour camera", "part         1240 rev 3",
            "state        reachable", "169.254.10.21", "model        KU-1240C", "640 x 480 Bayer8"}) {
            assertTrue(colour.out.contains(text), text + " missing from\n" + colour.out);
        }
        Result far = ok("info", FAR);
        assertTrue(far.out.contains("unreachable"), far.out);
        assertTrue(far.out.contains("192.168.1.24 / 255.255.255.0"), far.out);
        assertFalse(far.out.contains("model"), far.out);
    }

    @Test
    void ipShowsAndChangesTheConfiguration() {
        Result shown = ok("ip", MONO);
        assertTrue(shown.out.contains("current address     169.254.10.22"), shown.out);
        assertTrue(shown.out.contains("modes supported     persistent, dhcp, autoip"), shown.out);
        Result changed = ok("ip", MONO, "--address", "169.254.10.77", "--subnet", "255.255.255.0");
        assertTrue(changed.out.contains("persistent address  169.254.10.77"), changed.out);
        assertTrue(changed.out.contains("persistent subnet   255.255.255.0"), changed.out);
        assertEquals("KU2048M-0042\n", ok("get", "169.254.10.77", "DeviceSerial").out);
        assertTrue(ok("ip", MONO, "--mode", "dhcp").out.contains("mode                dhcp"));
        // An unreachable camera is configured without being opened.
        Result far = ok("ip", FAR, "--address", "169.254.10.99", "--subnet", "255.255.0.0");
        assertTrue(far.out.contains("persistent address  169.254.10.99"), far.out);
        assertTrue(far.out.contains("\nstate               reachable\n"), "into the host's network: " + far.out);
    }

    /**
     * Sample pixels, chosen four columns into an 8-column cell of the moving
     * band (so a pixel and its neighbours are all in or all out of it), on
     * even columns that start a YUV group, away from the pattern's wraps.
     */
    static final int[][] SAMPLES = {{100, 50}, {20, 400}, {300, 200}, {500, 400}, {604, 100}};

    @Test
    void snapWritesTheTestPatternInEachKindOfFormat() throws IOException {
        Object[][] cases = {
            // camera, format, serial, kind, tolerance
            {MONO, "Mono16", "KU2048M-0042", "mono", 0},
            {COLOUR, "Mono8", "KU1240C-0101", "mono", 0},
            {COLOUR, "Bayer8", "KU1240C-0101", "rgb", 3},
            {COLOUR, "Bayer16", "KU1240C-0101", "rgb", 3},
            {COLOUR, "Rgb24", "KU1240C-0101", "rgb", 0},
            {COLOUR, "Bgra32", "KU1240C-0101", "rgb", 0},
            {YUV, "Yuv422", "KU640Y-0303", "yuv", 1},
            {COLOUR, "Yuv444", "KU1240C-0101", "yuv", 1},
        };
        for (Object[] c : cases) {
            String format = (String) c[1];
            Result r = ok("snap", (String) c[0], "--format", format, "--out", dir.toString());
            Path file = dir.resolve(c[2] + "-" + format + ".png");
            assertEquals("wrote " + file + "\n", r.out);
            BufferedImage image = ImageIO.read(file.toFile());
            assertNotNull(image, file.toString());
            assertPattern(image, (String) c[3], (Integer) c[4], format);
        }
        assertEquals("Bayer8\n", ok("get", COLOUR, "PixelFormat").out, "snap restores the pixel format");
    }

    /** The image shows the pattern of some frame (the band's place depends on the frame number). */
    static void assertPattern(BufferedImage image, String kind, int tolerance, String what) {
        StringBuilder seen = new StringBuilder();
        for (int frame = 0; frame < 64; frame++) {
            boolean all = true;
            for (int[] p : SAMPLES) {
                if (p[0] >= image.getWidth() || p[1] >= image.getHeight()) {
                    continue;
                }
                int[] want = expected(kind, SimControl.patternRgb(p[0], p[1], frame));
                int rgb = image.getRGB(p[0], p[1]);
                int[] got = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
                if (image.getRaster().getNumBands() == 1) { // grey: the sample itself (getRGB would apply a gamma)
                    int grey = image.getRaster().getSample(p[0], p[1], 0);
                    got = new int[] {grey, grey, grey};
                }
                for (int k = 0; k < 3; k++) {
                    all &= Math.abs(got[k] - want[k]) <= tolerance;
                }
                if (frame == 0) {
                    seen.append(String.format(" (%d,%d)=%d,%d,%d", p[0], p[1], got[0], got[1], got[2]));
                }
            }
            if (all) {
                return;
            }
        }
        fail(what + ": no frame of the pattern matches" + seen);
    }

    /** The colour a format shows for the pattern's colour after conversion to BGR. */
    static int[] expected(String kind, int[] rgb) {
        int r = rgb[0];
        int g = rgb[1];
        int b = rgb[2];
        int y = (77 * r + 150 * g + 29 * b) >> 8;
        switch (kind) {
            case "mono":
                return new int[] {y, y, y};
            case "yuv": {
                int u = ((128 * b - 43 * r - 85 * g + 32768) >> 8) - 128;
                int v = ((128 * r - 107 * g - 21 * b + 32768) >> 8) - 128;
                return new int[] {clamp(y + 1.370705 * v), clamp((y + (-0.698001 * v)) + (-0.337633 * u)),
                    clamp(y + 1.732446 * u)};
            }
            default:
                return rgb;
        }
    }

    private static int clamp(double value) {
        int truncated = (int) value;
        return Math.max(0, Math.min(255, truncated));
    }

    @Test
    void snapOfSeveralFramesNumbersThemAndShowsProgress() throws IOException {
        Result r = ok("snap", MONO, "-n", "3", "--out", dir.toString());
        assertTrue(r.out.startsWith("wrote 3 files:"), r.out);
        for (int i = 1; i <= 3; i++) {
            Path file = dir.resolve(String.format("KU2048M-0042-Mono16-%04d.png", i));
            assertTrue(r.out.contains(file.toString()), r.out);
            BufferedImage image = ImageIO.read(file.toFile());
            assertEquals(800, image.getWidth());
            assertEquals(600, image.getHeight());
        }
        assertTrue(r.err.contains("snap: 3/3 frames"), r.err);
        for (String mode : new String[] {"SingleFrame", "Triggered"}) {
            ok("set", COLOUR, "AcquisitionMode", mode);
            Result m = ok("snap", COLOUR, "-n", "2", "--out", dir.resolve(mode).toString());
            assertTrue(m.out.startsWith("wrote 2 files:"), mode + "\n" + m);
        }
    }

    @Test
    void snapInEveryFormatWritesAContactSheet() throws IOException {
        Result r = ok("snap", COLOUR, "--all-formats", "--out", dir.toString());
        List<String> formats = List.of("Bayer8", "Bayer16", "Mono8", "Mono16", "Rgb24", "Bgr24", "Rgba32", "Bgra32",
                "Yuv411", "Yuv422", "Yuv444");
        for (String format : formats) {
            Path file = dir.resolve("KU1240C-0101-" + format + ".png");
            assertTrue(r.out.contains(file.toString()), r.out);
            assertNotNull(ImageIO.read(file.toFile()), file.toString());
        }
        BufferedImage sheet = ImageIO.read(dir.resolve("KU1240C-0101-contact-sheet.png").toFile());
        assertNotNull(sheet);
        int columns = ContactSheet.COLUMNS;
        int rows = (formats.size() + columns - 1) / columns;
        assertEquals(ContactSheet.GAP + columns * (ContactSheet.TILE_WIDTH + ContactSheet.GAP), sheet.getWidth());
        assertEquals(ContactSheet.LABEL_HEIGHT + rows * (ContactSheet.TILE_HEIGHT + ContactSheet.LABEL_HEIGHT),
                sheet.getHeight());
        // Each tile is the half-size frame: its top-left pixel is the pattern's dark corner, not the background.
        int tileLeft = ContactSheet.GAP;
        int tileTop = ContactSheet.LABEL_HEIGHT;
        assertFalse(sheet.getRGB(tileLeft + 40, tileTop + 40) == ContactSheet.BACKGROUND.getRGB());
        try (Stream<Path> files = Files.list(dir)) {
            assertEquals(formats.size() + 1, files.count());
        }
        assertEquals("Bayer8\n", ok("get", COLOUR, "PixelFormat").out, "snap restores the pixel format");
    }

    @Test
    void streamReportsFramesAndNoFailures() {
        Result r = ok("stream", YUV, "--seconds", "1.5", "--buffers", "3", "--rate", "40");
        assertTrue(r.out.startsWith("streaming from " + YUV), r.out);
        assertTrue(r.out.contains("at 40 fps, 3 buffers"), r.out);
        assertTrue(field(r.out, "completed") > 0, r.out); // how many a loaded machine delivers in 1.5 s is not the point
        assertEquals(0, field(r.out, "failed"), r.out);
        assertEquals(0, field(r.out, "dropped"), r.out);
        assertTrue(r.out.contains("summary"), r.out);
        assertEquals("30\n", ok("get", YUV, "FrameRate").out, "stream restores the frame rate");
    }

    private static long field(String out, String name) {
        Matcher m = Pattern.compile("(?m)^" + name + " +(\\d+)$").matcher(out);
        assertTrue(m.find(), name + " missing from\n" + out);
        return Long.parseLong(m.group(1));
    }

    @Test
    void watchPrintsLinkEvents() throws Exception {
        // The watcher's output is read while it runs: start it and wait for its first line.
        Result[] result = new Result[1];
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        Thread watcher = new Thread(() -> {
            int code = KuTool.run(new String[] {"watch", "--seconds", "3"},
                    new PrintStream(out, true, StandardCharsets.UTF_8), new PrintStream(err, true, StandardCharsets.UTF_8));
            result[0] = new Result(code, out.toString(StandardCharsets.UTF_8), err.toString(StandardCharsets.UTF_8));
        });
        watcher.start();
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (!out.toString(StandardCharsets.UTF_8).contains("watching link events")) {
            assertTrue(System.nanoTime() < deadline, "watch did not start: " + err.toString(StandardCharsets.UTF_8));
            Thread.sleep(10);
        }
        SimulatedCameras.unplug(0x00001A2B00000303L);
        SimulatedCameras.plug(0x00001A2B00000303L);
        SimControl.raiseLinkEvent(1, 0x0000777700000001L);
        SimControl.flushLinkEvents();
        watcher.join(15_000);
        Result r = result[0];
        assertNotNull(r, "watch did not end");
        assertEquals(0, r.code, r.toString());
        List<String> events = r.out.lines().filter(l -> l.matches("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*"))
                .collect(Collectors.toList());
        assertEquals(3, events.size(), r.toString());
        assertTrue(events.get(0).matches(".*unplugged +" + YUV + "  KU640Y-0303  Lobby YUV camera"), events.get(0));
        assertTrue(events.get(1).matches(".*plugged +" + YUV + "  KU640Y-0303  Lobby YUV camera"), events.get(1));
        assertTrue(events.get(2).matches(".*plugged +0x0000777700000001  \\(unknown camera\\)"), events.get(2));
        assertTrue(r.out.endsWith("3 events\n"), r.out);
    }

    /** A camera triggered by a line streams as the line triggers it; the summary counts the triggers it missed. */
    @Test
    void streamFollowsALineTriggeredCameraAndCountsMissedTriggers() throws IOException {
        Path barrier = dir.resolve("barrier.json");
        Files.writeString(barrier, """
                {"cameras": [{"id": 7, "serial": "S-7", "sensor": {"width": 16, "height": 4},
                  "attributes": {"AcquisitionMode": "Triggered", "TriggerSource": "Line0", "FrameRate": 50}}],
                 "timeline": [{"at": 0.5, "event": "pulses", "camera": 7, "line": "Line0", "rate": 400, "count": 400}]}
                """);
        // A second of pulses from 0.5 s on: a stream that a loaded machine starts late still sees many.
        Result r = ok("--scenario", barrier.toString(), "stream", "--seconds", "2.5");
        assertTrue(r.out.startsWith("streaming from 0x0000000000000007 (S-7), 16 x 4 Mono8 triggered by Line0, at most 50 fps"),
                r.out);
        Matcher completed = Pattern.compile("(?m)^completed +(\\d+)$").matcher(r.out);
        Matcher missed = Pattern.compile("(?m)^missed +(\\d+) triggers \\(too early for the camera\\)$").matcher(r.out);
        assertTrue(completed.find() && missed.find(), r.out);
        // 400 pulses a second against a frame every 20 ms: some frames, most triggers missed.
        assertTrue(Integer.parseInt(completed.group(1)) > 0 && Integer.parseInt(missed.group(1)) > 0, r.out);
        assertTrue(Integer.parseInt(completed.group(1)) + Integer.parseInt(missed.group(1)) <= 400, r.out);
    }
}
