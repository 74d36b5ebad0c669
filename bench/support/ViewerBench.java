package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Locale;
import javax.imageio.ImageIO;
import quillaxon.Ku;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/**
 * The viewer's delivery to one headless browser tab: frames per second shown
 * against the camera's, and CPU time per delivered frame (the whole process,
 * and the viewer's own threads), for 640 x 480 and 2448 x 2048 Bayer8; then
 * where the time of one frame goes (conversion, histogram, display size and
 * JPEG), before and now. With {@code --soak SECONDS}: two tabs for that long
 * at each size, with resident memory. Figures, not checks.
 */
public final class ViewerBench {
    static final long COLOUR = 0x00001A2B00000101L;

    private ViewerBench() {}

    public static void main(String[] args) throws Exception {
        boolean soak = args.length > 1 && args[0].equals("--soak");
        double seconds = soak ? Double.parseDouble(args[1]) : args.length > 0 ? Double.parseDouble(args[0]) : 5;
        Path chromium = Chromium.find();
        if (chromium == null) {
            System.out.println("bench_viewer: no chromium found (PATH, -Dku.chromium or KU_CHROMIUM); skipped");
            return;
        }
        Path work = Files.createTempDirectory("ku-bench-viewer");
        if (soak) {
            soak(chromium, work, 640, 480, seconds);
            soak(chromium, work, 2448, 2048, seconds);
            return;
        }
        System.out.println("bench_viewer: one headless tab, " + seconds + " s per case");
        System.out.println("case                      camera fps  shown fps  not shown  CPU ms/frame (process, viewer threads)"
                + "  viewer threads, % of a core");
        try (Chromium browser = new Chromium(chromium, work.resolve("profile"), work.resolve("chromium.log"))) {
            run(browser, "640x480 Bayer8 30 fps", 640, 480, false, seconds);
            run(browser, "640x480 Bayer8 free run", 640, 480, true, seconds);
            run(browser, "2448x2048 Bayer8 30 fps", 2448, 2048, false, seconds);
            oneToOnePanning(browser, seconds);
            grid(browser, seconds);
        }
        System.out.println("(goal: a 2448x2048 camera at 30 fps shown at 30 fps, the viewer threads within one core;"
                + " a loaded machine starves the browser and the camera's own thread first)");
        encodingCost(640, 480);
        encodingCost(2448, 2048);
    }

    private static void run(Chromium browser, String label, int width, int height, boolean freeRun, double seconds)
            throws Exception {
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start()) {
            SimControl.captureConfigure(COLOUR, width, height, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
            SimControl.freeRun(COLOUR, freeRun);
            try (Viewer viewer = new Viewer(system, "KU1240C-0101", 0, 4)) {
                browser.open(viewer.address());
                browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 30, "a frame");
                Thread.sleep(1000); // settle
                long[] before = viewer.handoffCounts();
                long cpuBefore = processCpu();
                long viewerBefore = viewerThreadsCpu();
                long start = System.nanoTime();
                Thread.sleep((long) (seconds * 1000));
                double elapsed = (System.nanoTime() - start) / 1e9;
                long[] after = viewer.handoffCounts();
                double cpu = (processCpu() - cpuBefore) / 1e6;
                double viewerCpu = (viewerThreadsCpu() - viewerBefore) / 1e6;
                long taken = after[0] - before[0];
                long shown = after[2] - before[2];
                System.out.println(String.format(Locale.ROOT, "%-25s %10.1f %10.1f %10d  %8.2f %8.2f %12.1f",
                        label, taken / elapsed, shown / elapsed, after[1] - before[1],
                        shown > 0 ? cpu / shown : 0, shown > 0 ? viewerCpu / shown : 0, viewerCpu / 10 / elapsed));
            }
        }
    }

    /** The measured figures of a case: frames shown per second, and the viewer threads' CPU. */
    private static void report(String label, double cameraFps, double shownFps, long notShown, double cpuMs,
            double viewerMs, double frames, double elapsed) {
        System.out.println(String.format(Locale.ROOT, "%-25s %10.1f %10.1f %10d  %8.2f %8.2f %12.1f", label, cameraFps,
                shownFps, notShown, frames > 0 ? cpuMs / frames : 0, frames > 0 ? viewerMs / frames : 0,
                viewerMs / 10 / elapsed));
    }

    /**
     * A 2448 x 2048 camera at 30 fps at 1:1 while the view pans (an arrow key
     * every 100 ms, to and fro): the visible part comes at full resolution.
     */
    private static void oneToOnePanning(Chromium browser, double seconds) throws Exception {
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start()) {
            SimControl.captureConfigure(COLOUR, 2448, 2048, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
            SimControl.freeRun(COLOUR, false);
            try (Viewer viewer = new Viewer(system, "KU1240C-0101", 0, 4)) {
                browser.open(viewer.address());
                browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)"
                        + " && window.kuSetup && kuSetup.clientPoint(0, 0)", 30, "a frame");
                browser.evaluate("document.dispatchEvent(new KeyboardEvent('keydown', {key: '1'}))");
                browser.waitFor("kuSetup.tools.crop !== null", 30, "the part at full resolution");
                browser.evaluate("window.benchPan = setInterval(() => { window.benchStep = (window.benchStep || 0) + 1;"
                        + " document.dispatchEvent(new KeyboardEvent('keydown',"
                        + " {key: window.benchStep % 40 < 20 ? 'ArrowRight' : 'ArrowLeft'})); }, 100)");
                Thread.sleep(1000);
                double framesBefore = browser.evaluate("framesShown").getAsDouble();
                long[] before = viewer.handoffCounts();
                long cpuBefore = processCpu();
                long viewerBefore = viewerThreadsCpu();
                long start = System.nanoTime();
                Thread.sleep((long) (seconds * 1000));
                double elapsed = (System.nanoTime() - start) / 1e9;
                double frames = browser.evaluate("framesShown").getAsDouble() - framesBefore;
                long[] after = viewer.handoffCounts();
                browser.evaluate("clearInterval(window.benchPan)");
                report("2448x2048 1:1 panning", (after[0] - before[0]) / elapsed, frames / elapsed, after[1] - before[1],
                        (processCpu() - cpuBefore) / 1e6, (viewerThreadsCpu() - viewerBefore) / 1e6, frames, elapsed);
            }
        }
    }

    /** Four 640 x 480 cameras at 30 fps in the grid of one tab: frames shown per second per tile, and the CPU. */
    private static void grid(Chromium browser, double seconds) throws Exception {
        SimulatedCameras.reset();
        long fourth = 0x00001A2B00000909L;
        SimulatedCameras.add(fourth, "KU640B-0909", "Bench fourth camera", true);
        long[] ids = {COLOUR, 0x8000000000000042L, 0x00001A2B00000303L, fourth};
        try (CameraSystem system = CameraSystem.start()) {
            for (long id : ids) {
                SimControl.captureConfigure(id, 640, 480, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
                SimControl.freeRun(id, false);
            }
            try (Viewer viewer = new Viewer(system, "KU1240C-0101", 0, 4)) {
                browser.open(viewer.address());
                browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent) && window.kuGrid", 30,
                        "a frame");
                browser.evaluate("kuGrid.setMode(true)");
                browser.waitFor("kuGrid.tiles.size === 4 && [...kuGrid.tiles.values()].every(t => t.shown > 3)", 30,
                        "four tiles streaming");
                Thread.sleep(1000);
                String count = "JSON.stringify([...kuGrid.tiles.values()].map(t => t.shown))";
                com.google.gson.JsonArray first = com.google.gson.JsonParser.parseString(
                        browser.evaluate(count).getAsString()).getAsJsonArray();
                long cpuBefore = processCpu();
                long viewerBefore = viewerThreadsCpu();
                long start = System.nanoTime();
                Thread.sleep((long) (seconds * 1000));
                double elapsed = (System.nanoTime() - start) / 1e9;
                com.google.gson.JsonArray last = com.google.gson.JsonParser.parseString(
                        browser.evaluate(count).getAsString()).getAsJsonArray();
                StringBuilder each = new StringBuilder();
                double frames = 0;
                double least = Double.MAX_VALUE;
                for (int i = 0; i < last.size(); i++) {
                    double fps = (last.get(i).getAsDouble() - first.get(i).getAsDouble()) / elapsed;
                    frames += fps * elapsed;
                    least = Math.min(least, fps);
                    each.append(String.format(Locale.ROOT, " %.1f", fps));
                }
                report("4 x 640x480 grid (least)", 30, least, 0, (processCpu() - cpuBefore) / 1e6,
                        (viewerThreadsCpu() - viewerBefore) / 1e6, frames, elapsed);
                System.out.println("  shown fps of each tile:" + each);
            }
        }
    }

    /**
     * Milliseconds per frame of the viewer's picture making, in interleaved
     * rounds: the former path (a new image per frame, every pixel in the
     * histogram, JPEG through ImageIO.write) beside the reused buffers of
     * LivePictures (conversion, display size, JPEG) and the sampled histogram.
     */
    private static void encodingCost(int width, int height) throws java.io.IOException {
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start()) {
            SimControl.captureConfigure(COLOUR, width, height, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
            SimControl.freeRun(COLOUR, true);
            try (Camera camera = system.open("KU1240C-0101"); FrameStream stream = camera.stream(4)) {
                LivePictures pictures = new LivePictures();
                int rounds = 9;
                int perRound = 4;
                double[][] figures = new double[5][rounds]; // old convert, old histogram, old fit+JPEG, new encode, new histogram
                for (int r = -1; r < rounds; r++) { // round -1 warms up
                    long[] sums = new long[5];
                    for (int i = 0; i < perRound; i++) {
                        try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                            long t0 = System.nanoTime();
                            BufferedImage image = frame.toImage();
                            long t1 = System.nanoTime();
                            Histogram.of(image);
                            long t2 = System.nanoTime();
                            ByteArrayOutputStream jpeg = new ByteArrayOutputStream();
                            ImageIO.write(DisplayImage.fit(image), "jpg", jpeg);
                            long t3 = System.nanoTime();
                            Viewer.Picture picture = pictures.encode(frame);
                            long t4 = System.nanoTime();
                            LivePictures.histogram(picture);
                            long t5 = System.nanoTime();
                            long[] t = {t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4};
                            for (int k = 0; k < 5; k++) {
                                sums[k] += t[k];
                            }
                        }
                    }
                    if (r >= 0) {
                        for (int k = 0; k < 5; k++) {
                            figures[k][r] = sums[k] / 1e6 / perRound;
                        }
                    }
                }
                System.out.println(String.format(Locale.ROOT,
                        "encoding %dx%d Bayer8, ms per frame, median ±spread of %d rounds:%n"
                                + "  before: new image %s, histogram of every pixel %s, display size and ImageIO.write JPEG %s%n"
                                + "  now:    conversion, display size and JPEG into reused buffers %s; sampled histogram %s",
                        width, height, rounds, fig(figures[0]), fig(figures[1]), fig(figures[2]), fig(figures[3]),
                        fig(figures[4])));
            }
        }
    }

    private static String fig(double[] v) {
        double[] s = v.clone();
        java.util.Arrays.sort(s);
        double median = s[s.length / 2];
        return String.format(Locale.ROOT, "%.2f ±%.2f", median, (s[s.length * 3 / 4] - s[s.length / 4]) / 2);
    }

    /**
     * Two tabs on one camera of the given size at 30 fps for {@code seconds}:
     * frames shown, the viewer's CPU and the process's resident memory and
     * heap every minute and at the end.
     */
    private static void soak(Path chromium, Path work, int width, int height, double seconds) throws Exception {
        SimulatedCameras.reset();
        System.out.println(String.format(Locale.ROOT, "bench_viewer --soak: two tabs, %dx%d Bayer8 at 30 fps, %.0f s "
                + "(VM: %s)", width, height, seconds, ManagementFactory.getRuntimeMXBean().getInputArguments()));
        try (CameraSystem system = CameraSystem.start();
                Chromium first = new Chromium(chromium, work.resolve("profile-a" + width), work.resolve("a.log"));
                Chromium second = new Chromium(chromium, work.resolve("profile-b" + width), work.resolve("b.log"))) {
            SimControl.captureConfigure(COLOUR, width, height, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
            SimControl.freeRun(COLOUR, false);
            try (Viewer viewer = new Viewer(system, "KU1240C-0101", 0, 4)) {
                for (Chromium tab : List.of(first, second)) {
                    tab.open(viewer.address());
                    tab.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 30, "a frame");
                }
                long start = System.nanoTime();
                long[] before = viewer.handoffCounts();
                long viewerBefore = viewerThreadsCpu();
                long cpuBefore = processCpu();
                double next = 0;
                while (true) {
                    double elapsed = (System.nanoTime() - start) / 1e9;
                    if (elapsed >= next || elapsed >= seconds) {
                        long[] now = viewer.handoffCounts();
                        Runtime rt = Runtime.getRuntime();
                        System.out.println(String.format(Locale.ROOT,
                                "  %5.0f s  shown %6.1f fps  viewer threads %5.1f %% of a core, process %5.1f %%  "
                                        + "resident %4d MB  heap used %4d MB of %4d MB",
                                elapsed, elapsed > 0 ? (now[2] - before[2]) / elapsed : 0,
                                elapsed > 0 ? (viewerThreadsCpu() - viewerBefore) / 1e7 / elapsed : 0,
                                elapsed > 0 ? (processCpu() - cpuBefore) / 1e7 / elapsed : 0,
                                residentMegabytes(), (rt.totalMemory() - rt.freeMemory()) >> 20, rt.maxMemory() >> 20));
                        next += 60;
                        if (elapsed >= seconds) {
                            break;
                        }
                    }
                    Thread.sleep(1000);
                }
            }
        }
    }

    /** VmRSS of this process, in MB. */
    private static long residentMegabytes() throws java.io.IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024;
            }
        }
        return -1;
    }

    private static long processCpu() {
        return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
                .getProcessCpuTime();
    }

    /** CPU time of the viewer's threads (HTTP workers and the pump); those that ended are not counted. */
    private static long viewerThreadsCpu() {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        long total = 0;
        for (ThreadInfo info : threads.getThreadInfo(threads.getAllThreadIds())) {
            if (info != null && info.getThreadName().startsWith("ku-view")) {
                total += Math.max(0, threads.getThreadCpuTime(info.getThreadId()));
            }
        }
        return total;
    }
}
