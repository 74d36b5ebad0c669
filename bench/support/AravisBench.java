package quillaxon.bench;

import java.lang.management.ManagementFactory;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicLong;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.camera.Range;

/**
 * One stream of the first camera through the public API, for bench_aravis:
 * frames taken and closed on this thread (take) or handed to an empty
 * consumer on the library's thread (callback). The first second warms up;
 * then frames and the process's CPU time are counted. Prints one line as
 * bench_aravis_plain does.
 *
 * <p>Arguments: take|callback WIDTH HEIGHT SECONDS BUFFERS
 */
public final class AravisBench {
    private AravisBench() {}

    private static double cpuSeconds() {
        return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
                .getProcessCpuTime() / 1e9;
    }

    public static void main(String[] args) throws InterruptedException {
        boolean take = args[0].equals("take");
        long width = Long.parseLong(args[1]);
        long height = Long.parseLong(args[2]);
        double seconds = Double.parseDouble(args[3]);
        int buffers = Integer.parseInt(args[4]);
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.cameras().get(0), Access.CONTROL)) {
            // The registers themselves: the fake camera streams beyond its sensor.
            camera.set("WidthRegister", width);
            camera.set("HeightRegister", height);
            Range.FloatBounds rate = (Range.FloatBounds) camera.attribute("FrameRate").range();
            camera.set("FrameRate", rate.max());
            AtomicLong counted = new AtomicLong();
            long warm = System.nanoTime() + 1_000_000_000L;
            long end = warm + (long) (seconds * 1e9);
            long start;
            double cpu0;
            if (take) {
                try (FrameStream stream = camera.stream(buffers)) {
                    while (System.nanoTime() < warm) {
                        stream.take(Duration.ofSeconds(5)).close();
                    }
                    start = System.nanoTime();
                    cpu0 = cpuSeconds();
                    long now = start;
                    while (now < end) {
                        try (Frame frame = stream.take(Duration.ofSeconds(5))) {
                            counted.incrementAndGet();
                        }
                        now = System.nanoTime();
                    }
                    report(counted.get(), stream.stats().failed(), start, cpu0);
                }
            } else {
                AtomicLong after = new AtomicLong(Long.MAX_VALUE);
                try (FrameStream stream = camera.stream(buffers, frame -> {
                    if (System.nanoTime() >= after.get()) {
                        counted.incrementAndGet();
                    }
                })) {
                    Thread.sleep(Math.max(0, (warm - System.nanoTime()) / 1_000_000));
                    start = System.nanoTime();
                    cpu0 = cpuSeconds();
                    after.set(start);
                    Thread.sleep((long) (seconds * 1000));
                    report(counted.get(), stream.stats().failed(), start, cpu0);
                }
            }
        }
    }

    private static void report(long frames, long failed, long start, double cpu0) {
        double elapsed = (System.nanoTime() - start) / 1e9;
        double cpu = cpuSeconds() - cpu0;
        System.out.printf("frames %d failed %d seconds %.2f fps %.1f cpu_ms_per_frame %.4f%n", frames, failed, elapsed,
                frames / elapsed, frames > 0 ? cpu * 1000 / frames : 0.0);
    }
}
