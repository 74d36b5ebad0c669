package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BooleanSupplier;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import quillaxon.Ku;
import quillaxon.tool.KuTool;

/**
 * The Java API and the ku tool on the camera library on libaravis, against
 * Aravis's fake GigE Vision camera: each test in a network namespace of its
 * own with one fake camera, whose process id, program and serial come in
 * KU_FAKE_CAMERA_PID, KU_FAKE_CAMERA_PROGRAM and KU_FAKE_CAMERA_SERIAL.
 */
class AravisCamerasTest {
    private static final Duration DEADLINE = Duration.ofSeconds(60); // generous: the machine is shared

    @TempDir
    Path dir;

    private final List<Process> started = new ArrayList<>();
    private String serial;

    @BeforeEach
    void inCameraNamespace() {
        Assumptions.assumeTrue(System.getenv("KU_FAKE_CAMERA_PID") != null, "not inside a fake camera's namespace");
        serial = System.getenv("KU_FAKE_CAMERA_SERIAL");
    }

    @AfterEach
    void endStartedCameras() throws InterruptedException {
        for (Process p : started) {
            p.destroy();
            p.waitFor(30, TimeUnit.SECONDS);
        }
    }

    private static void eventually(String what, BooleanSupplier condition) throws InterruptedException {
        long end = System.nanoTime() + DEADLINE.toNanos();
        while (!condition.getAsBoolean()) {
            assertTrue(System.nanoTime() < end, what);
            Thread.sleep(20);
        }
    }

    private static String ku(int expectedExit, String... args) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int code = KuTool.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
                new PrintStream(err, true, StandardCharsets.UTF_8));
        String text = out.toString(StandardCharsets.UTF_8);
        assertEquals(expectedExit, code, () -> String.join(" ", args) + "\n" + text + err.toString(StandardCharsets.UTF_8));
        return text;
    }

    private void killFakeCamera() {
        long pid = Long.parseLong(System.getenv("KU_FAKE_CAMERA_PID"));
        ProcessHandle camera = ProcessHandle.of(pid).orElseThrow();
        assertTrue(camera.destroyForcibly());
    }

    /** Another fake camera with the same serial, ended after the test. */
    private void startFakeCamera() throws IOException {
        started.add(new ProcessBuilder(System.getenv("KU_FAKE_CAMERA_PROGRAM"), "lo", serial).inheritIO().start());
    }

    private static void fastest(Camera camera) {
        Range.FloatBounds bounds = (Range.FloatBounds) camera.attribute("FrameRate").range();
        camera.set("FrameRate", bounds.max());
    }

    private static String field(String json, String name) {
        Matcher m = Pattern.compile("\"" + name + "\": \"?([^\",\\n]*)").matcher(json);
        assertTrue(m.find(), name + " in " + json);
        return m.group(1);
    }

    /**
     * ku list names the camera; ku snap writes every pixel format the camera
     * offers, each PNG being the conversion of the frame's own bytes, as the
     * sidecar describes them.
     */
    @Test
    void toolListsTheCameraAndSnapsEveryFormatAsTheConversionDoes() throws IOException {
        String list = ku(0, "list");
        assertTrue(list.contains(serial) && list.contains("127.0.0.1") && list.contains("Aravis Fake"), list);
        String info = ku(0, "info", serial);
        assertTrue(info.contains("sensor       2048 x 2048"), info);

        ku(0, "snap", "--all-formats", "--raw", "--out", dir.toString(), serial);
        Map<String, String> expectedFormats = Map.of("Mono8", "Mono8", "Mono16", "Mono16", "RGB8", "Rgb24",
                "BayerRG8", "Bayer8", "BayerGB8", "Bayer8", "BayerGR8", "Bayer8", "BayerBG8", "Bayer8");
        Map<String, String> patterns = Map.of("BayerRG8", "RGGB", "BayerGB8", "GBRG", "BayerGR8", "GRBG",
                "BayerBG8", "BGGR");
        for (Map.Entry<String, String> format : expectedFormats.entrySet()) {
            String base = serial + "-" + format.getKey();
            String json = Files.readString(dir.resolve(base + ".json"));
            assertEquals(format.getValue(), field(json, "format"), base);
            if (patterns.containsKey(format.getKey())) {
                assertEquals(patterns.get(format.getKey()), field(json, "bayerPattern"), base);
            }
            byte[] raw = Files.readAllBytes(dir.resolve(base + ".raw"));
            Ku.tFrame record = new Ku.tFrame();
            record.ImageBuffer = ByteBuffer.allocateDirect(raw.length).put(raw).flip();
            record.ImageSize = raw.length;
            record.Width = Long.parseLong(field(json, "width"));
            record.Height = Long.parseLong(field(json, "height"));
            record.Format = Ku.tImageFormat.valueOf(field(json, "format"));
            record.BitDepth = Integer.parseInt(field(json, "bitDepth"));
            record.BayerPattern = patterns.containsKey(format.getKey())
                    ? Ku.tBayerPattern.valueOf(field(json, "bayerPattern")) : Ku.tBayerPattern.RGGB;
            int w = (int) record.Width, h = (int) record.Height;
            assertEquals((long) w * h * (format.getValue().equals("Mono16") ? 2 : format.getValue().equals("Rgb24") ? 3 : 1),
                    raw.length, base);
            ByteBuffer bgr = ByteBuffer.allocateDirect(w * h * 3);
            assertEquals(Ku.tError.Success, Ku.FrameToBGRBuffer(record, bgr), base);
            BufferedImage png = ImageIO.read(dir.resolve(base + ".png").toFile());
            assertNotNull(png, base);
            assertEquals(w, png.getWidth());
            assertEquals(h, png.getHeight());
            int differing = 0;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    int i = (y * w + x) * 3;
                    int expected = ((bgr.get(i + 2) & 0xFF) << 16) | ((bgr.get(i + 1) & 0xFF) << 8) | (bgr.get(i) & 0xFF);
                    // Grey files hold one sample (getRGB would map it through a colour space).
                    int rgb = png.getType() == BufferedImage.TYPE_BYTE_GRAY ? png.getRaster().getSample(x, y, 0) * 0x010101
                            : png.getRGB(x, y) & 0xFFFFFF;
                    if (rgb != expected) {
                        differing++;
                    }
                }
            }
            assertEquals(0, differing, base + ": pixels unlike the conversion of the frame's bytes");
            // A picture, not a blank: the fake camera's pattern has many values.
            long distinct = java.util.stream.IntStream.range(0, raw.length).map(i -> raw[i] & 0xFF).distinct().count();
            assertTrue(distinct > 16, base);
        }
    }

    /**
     * The library is the one chosen: in this VM by -Dku.camera.library=aravis,
     * and in the ku launcher by KU_CAMERA_LIBRARY=aravis, where ku version
     * names it and ku list finds the fake camera (that VM also under
     * -Xcheck:jni, its warnings failing the test).
     */
    @Test
    void theChosenLibraryIsLoadedHereAndThroughTheLauncher() throws Exception {
        Path aravis = Path.of(System.getProperty("java.library.path"), "aravis", "libKuAPI.so").toRealPath();
        try (CameraSystem system = CameraSystem.start()) {
            assertEquals(aravis, system.cameraLibrary().file().toRealPath());
            assertFalse(system.cameraLibrary().simulator());
        }
        String version = launcher("version");
        assertTrue(version.contains("(not the simulator)\nlibrary file   " + aravis + "\n"), version);
        String list = launcher("list");
        assertTrue(list.contains(serial) && list.contains("127.0.0.1") && list.contains("Aravis Fake"), list);
    }

    /**
     * Aravis's sockets ignore SIGPIPE process-wide when they are first made;
     * the VM's own handler is back once the library has started (else
     * -Xcheck:jni reports it as modified). Read from the kernel's view.
     */
    @Test
    void theVmKeepsItsSigpipeHandler() throws IOException {
        try (CameraSystem system = CameraSystem.start()) {
            assertFalse(system.cameras().isEmpty());
            long sigpipe = 1L << (13 - 1);
            assertEquals(0, signalMask("SigIgn") & sigpipe, "SIGPIPE is ignored");
            assertEquals(sigpipe, signalMask("SigCgt") & sigpipe, "SIGPIPE has no handler");
        }
    }

    private static long signalMask(String name) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(name + ":")) {
                return Long.parseUnsignedLong(line.substring(name.length() + 1).trim(), 16);
            }
        }
        throw new AssertionError(name + " not in /proc/self/status");
    }

    /** The ku launcher with KU_CAMERA_LIBRARY=aravis; its output, stderr after stdout. */
    private String launcher(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of(System.getProperty("ku.test.launcher")));
        command.addAll(List.of(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().put("KU_CAMERA_LIBRARY", "aravis");
        builder.environment().put("KU_JAVA_OPTS", "-Xcheck:jni -XX:-UsePerfData");
        builder.environment().put("JAVA", Path.of(System.getProperty("java.home"), "bin", "java").toString());
        Process process = builder.start();
        process.getOutputStream().close();
        String text = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(process.waitFor(DEADLINE.toSeconds(), TimeUnit.SECONDS), "ku " + String.join(" ", args));
        assertEquals(0, process.exitValue(), () -> "ku " + String.join(" ", args) + "\n" + text);
        assertFalse(JNI_WARNING.matcher(text).find(), text);
        return text;
    }

    private static final Pattern JNI_WARNING =
            Pattern.compile("WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs");

    /** 300 frames through take and 300 through the callback form, in order, none failed. */
    @Test
    void streamsThreeHundredFramesInBothForms() throws InterruptedException {
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.find(serial), Access.CONTROL)) {
            fastest(camera);
            camera.set("PixelFormat", "Mono8");
            long last = -1;
            try (FrameStream stream = camera.stream(8)) {
                for (int i = 0; i < 300; i++) {
                    try (Frame frame = stream.take(DEADLINE)) {
                        assertEquals(Ku.tError.Success, frame.status());
                        assertEquals(512, frame.width());
                        assertEquals(Ku.tImageFormat.Mono8, frame.format());
                        assertEquals(512 * 512, frame.pixels().remaining());
                        assertTrue(frame.frameCount() > last, frame.frameCount() + " after " + last);
                        last = frame.frameCount();
                    }
                }
            }
            AtomicInteger received = new AtomicInteger();
            AtomicInteger wrong = new AtomicInteger();
            AtomicLong previous = new AtomicLong(-1);
            try (FrameStream stream = camera.stream(8, frame -> {
                if (frame.width() != 512 || frame.frameCount() <= previous.getAndSet(frame.frameCount())) {
                    wrong.incrementAndGet();
                }
                received.incrementAndGet();
            })) {
                eventually("300 frames by callback", () -> received.get() >= 300);
            }
            assertEquals(0, wrong.get());
        }
    }

    /**
     * A callback stream's frames all come on one daemon Java thread, attached
     * for the stream's length: it has ended once the stream is closed, and the
     * next stream has a thread of its own.
     */
    @Test
    void aStreamsThreadIsAttachedForTheStreamAndEndsWithIt() throws InterruptedException {
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.find(serial), Access.CONTROL)) {
            fastest(camera);
            Thread first = null;
            for (int round = 0; round < 2; round++) {
                Map<Thread, Boolean> threads = new ConcurrentHashMap<>();
                AtomicInteger received = new AtomicInteger();
                try (FrameStream stream = camera.stream(8, frame -> {
                    threads.put(Thread.currentThread(), true);
                    received.incrementAndGet();
                })) {
                    eventually("50 frames by callback", () -> received.get() >= 50);
                }
                assertEquals(1, threads.size(), threads.toString());
                Thread thread = threads.keySet().iterator().next();
                assertEquals("ku-aravis-stream", thread.getName());
                assertTrue(thread.isDaemon());
                assertTrue(first != thread, "the second stream on the first one's thread");
                thread.join(DEADLINE.toMillis());
                assertFalse(thread.isAlive(), "the stream's thread is still attached after its end");
                first = thread;
            }
        }
    }

    /**
     * A program may end while a stream runs: by System.exit, or by returning
     * from main (each with a fresh camera: one left streaming to a program
     * that is gone does not stream to the next at once).
     */
    @Test
    void aProgramEndsByExitWhileItStreams() throws Exception {
        endWhileStreaming("exit");
    }

    @Test
    void aProgramEndsByReturningFromMainWhileItStreams() throws Exception {
        endWhileStreaming("return");
    }

    private void endWhileStreaming(String mode) throws Exception {
        {
            List<String> command = List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                    "-Xcheck:jni", "-XX:-UsePerfData", "-Djava.awt.headless=true",
                    "-Djava.library.path=" + System.getProperty("java.library.path"), "-Dku.camera.library=aravis",
                    "-cp", System.getProperty("java.class.path"), AravisExitWhileStreaming.class.getName(), mode);
            Path output = dir.resolve(mode + ".out");
            Process process = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(output.toFile())
                    .directory(dir.toFile()).start();
            process.getOutputStream().close();
            boolean ended = process.waitFor(DEADLINE.toSeconds(), TimeUnit.SECONDS);
            if (!ended) {
                process.destroyForcibly().waitFor();
            }
            String text = Files.readString(output);
            assertTrue(ended, mode + ": the program did not end\n" + text);
            assertEquals(0, process.exitValue(), mode + "\n" + text);
            assertTrue(text.contains("streaming"), mode + "\n" + text);
            assertFalse(JNI_WARNING.matcher(text).find(), mode + "\n" + text);
            try (var files = Files.list(dir)) {
                assertFalse(files.anyMatch(f -> f.getFileName().toString().startsWith("hs_err")), mode + ": the VM crashed");
            }
        }
    }

    /** One controller at a time; a monitor reads, and its writes are refused at once. */
    @Test
    void aSecondControlOpenIsRefused() {
        try (CameraSystem system = CameraSystem.start();
             Camera control = system.open(system.find(serial), Access.CONTROL)) {
            CameraException refused = assertThrows(CameraException.class,
                    () -> system.open(system.find(serial), Access.CONTROL));
            assertEquals(Ku.tError.AccessDenied, refused.error());
            try (Camera monitor = system.open(system.find(serial), Access.MONITOR)) {
                assertEquals(control.getInt("Width"), monitor.getInt("Width"));
                CameraException write = assertThrows(CameraException.class, () -> monitor.set("Width", 256));
                assertEquals(Ku.tError.AccessDenied, write.error());
            }
            control.set("Width", 256);
            assertEquals(256, control.getInt("Width"));
        }
    }

    /**
     * The fake camera killed mid-stream: Unplugged is heard once, the stream
     * ends as gone, no buffer stays lent.
     */
    @Test
    void killedMidStreamTheStreamEndsGoneAndUnpluggedIsHeard() throws InterruptedException {
        try (CameraSystem system = CameraSystem.start()) {
            CameraInfo info = system.find(serial);
            List<LinkEvent> heard = new CopyOnWriteArrayList<>();
            system.onLinkEvent((event, id) -> {
                if (id == info.id()) {
                    heard.add(event);
                }
            });
            try (Camera camera = system.open(info, Access.CONTROL)) {
                fastest(camera);
                AtomicInteger received = new AtomicInteger();
                try (FrameStream stream = camera.stream(8, frame -> received.incrementAndGet())) {
                    eventually("frames before the kill", () -> received.get() >= 20);
                    killFakeCamera();
                    assertTrue(stream.awaitEnd(DEADLINE), "the stream did not end");
                    assertEquals(Ku.tError.CameraGone, stream.endCause().orElseThrow().error());
                }
                eventually("Unplugged heard", () -> heard.contains(LinkEvent.UNPLUGGED));
                CameraException gone = assertThrows(CameraException.class, () -> camera.getInt("Width"));
                assertEquals(Ku.tError.CameraGone, gone.error());
            }
            Thread.sleep(3000); // more discovery rounds: still one event
            assertEquals(List.of(LinkEvent.UNPLUGGED), heard);
        }
    }

    /** A reconnecting stream goes on once a new fake camera with the same serial answers. */
    @Test
    void aReconnectingStreamResumesOnANewCameraWithTheSameSerial() throws Exception {
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.find(serial), Access.CONTROL)) {
            camera.set("Width", 256);
            List<ReconnectEvent> events = new CopyOnWriteArrayList<>();
            Map<Long, Boolean> afterReconnect = new ConcurrentHashMap<>();
            AtomicInteger received = new AtomicInteger();
            try (ReconnectingStream stream = camera.reconnectingStream(8, frame -> {
                received.incrementAndGet();
                if (events.stream().anyMatch(e -> e.kind() == ReconnectEvent.Kind.RECONNECTED)) {
                    afterReconnect.put(frame.frameCount(), frame.width() == 256);
                }
            }, events::add)) {
                eventually("frames before the kill", () -> received.get() >= 10);
                killFakeCamera();
                eventually("went away", () -> events.stream().anyMatch(e -> e.kind() == ReconnectEvent.Kind.WENT_AWAY));
                startFakeCamera();
                eventually("reconnected", () -> events.stream().anyMatch(e -> e.kind() == ReconnectEvent.Kind.RECONNECTED));
                eventually("frames after the reconnection", () -> afterReconnect.size() >= 10);
                assertFalse(afterReconnect.containsValue(false), "the width written before was not written again");
                assertEquals(1, stream.stats().reconnects());
            }
        }
    }
}
