package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Locale;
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
 * JPEG). Figures,
 * not checks.
 */
public final class ViewerBench {
    static final long COLOUR = 0x00001A2B00000101L;

    private ViewerBench() {}

    public static void main(String[] args) throws Exception {
        double seconds = args.length > 0 ? Double.parseDouble(args[0]) : 5;
        Path chromium = Chromium.find();
        if (chromium == null) {
            System.out.println("bench_viewer: no chromium found (PATH, -Dku.chromium or KU_CHROMIUM); skipped");
            return;
        }
        Path work = Files.createTempDirectory("ku-bench-viewer");
        System.out.println("bench_viewer: one headless tab, " + seconds + " s per case");
        System.out.println("case                      camera fps  shown fps  not shown  CPU ms/frame (process, viewer threads)");
        try (Chromium browser = new Chromium(chromium, work.resolve("profile"), work.resolve("chromium.log"))) {
            run(browser, "640x480 Bayer8 30 fps", 640, 480, false, seconds);
            run(browser, "640x480 Bayer8 free run", 640, 480, true, seconds);
            run(browser, "2448x2048 Bayer8 30 fps", 2448, 2048, false, seconds);
        }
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
                System.out.println(String.format(Locale.ROOT, "%-25s %10.1f %10.1f %10d  %8.2f %8.2f",
                        label, taken / elapsed, shown / elapsed, after[1] - before[1],
                        shown > 0 ? cpu / shown : 0, shown > 0 ? viewerCpu / shown : 0));
            }
        }
    }

    /** Milliseconds of one frame's conversion, histogram and JPEG, averaged over a few frames. */
    private static void encodingCost(int width, int height) {
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start()) {
            SimControl.captureConfigure(COLOUR, width, height, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
            SimControl.freeRun(COLOUR, true);
            try (Camera camera = system.open("KU1240C-0101"); FrameStream stream = camera.stream(4)) {
                long convert = 0;
                long histogram = 0;
                long jpeg = 0;
                int rounds = 20;
                for (int i = 0; i < rounds + 3; i++) {
                    try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                        long t0 = System.nanoTime();
                        BufferedImage image = frame.toImage();
                        long t1 = System.nanoTime();
                        Histogram.of(image);
                        long t2 = System.nanoTime();
                        Viewer.jpeg(DisplayImage.fit(image));
                        long t3 = System.nanoTime();
                        if (i >= 3) { // after the warm-up
                            convert += t1 - t0;
                            histogram += t2 - t1;
                            jpeg += t3 - t2;
                        }
                    }
                }
                System.out.println(String.format(Locale.ROOT,
                        "encoding %dx%d Bayer8: conversion %.2f ms, histogram %.2f ms, display size and JPEG %.2f ms per frame",
                        width, height, convert / 1e6 / rounds, histogram / 1e6 / rounds, jpeg / 1e6 / rounds));
            }
        }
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
