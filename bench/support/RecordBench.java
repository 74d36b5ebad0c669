package quillaxon.bench;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Stream;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.camera.recording.Recorder;
import quillaxon.camera.recording.Recording;

/**
 * Recording the big-sensor scenario's 2448 x 2048 Bayer8 camera to this
 * machine's disk, in two parts:
 *
 * <ol>
 * <li>At a frame rate (100 fps, 500 MB/s, unless told): frames written,
 * frames dropped by the recorder and by the camera, the rate, the process's
 * CPU time per frame and the writer thread's; then the recording is read back
 * to check its frame count.
 * <li>The ceiling: pairs of the camera in free run (frames as fast as
 * buffers come back) recorded for a number of frames, and a plain
 * {@code FileChannel} loop writing as many frames of the same bytes into a
 * file in the same folder. Both clocks stop once the bytes are on the disk
 * (a forced write), so the page cache does not stand in for the disk; each
 * side starts with the other's files deleted and the kernel's writeback
 * drained. Pairs alternate which goes first; each prints both rates and the
 * recorder's share of the loop's, and the summary gives the median of those
 * shares, and of each order's.
 * </ol>
 *
 * Everything written is deleted afterwards. Figures, not checks.
 */
public final class RecordBench {
    private RecordBench() {}

    public static void main(String[] args) throws Exception {
        List<String> positional = new ArrayList<>();
        double fps = 100;
        int pairs = 6;
        int roundFrames = 800;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--fps" -> fps = Double.parseDouble(args[++i]);
                case "--free-run" -> pairs = Integer.parseInt(args[++i]);
                case "--round-frames" -> roundFrames = Integer.parseInt(args[++i]);
                case "--help", "-h" -> {
                    System.out.println("bench_record [SECONDS [FOLDER [BUFFERS]]] [--fps F] [--free-run PAIRS]"
                            + " [--round-frames N]\n  SECONDS at F fps (0: skip), then PAIRS of N frames recorded"
                            + " from the camera in free run and a plain FileChannel loop of N frames (0: skip),"
                            + "\n  in a new folder of its own inside FOLDER (default: the build folder, which a relative FOLDER starts from), deleted afterwards");
                    return;
                }
                default -> positional.add(args[i]);
            }
        }
        double seconds = positional.size() > 0 ? Double.parseDouble(positional.get(0)) : 10;
        // Everything is written into a new folder of the bench's own inside
        // FOLDER, and only that folder is deleted: FOLDER's own files stay.
        Path place = Path.of(positional.size() > 1 ? positional.get(1) : ".");
        int buffers = positional.size() > 2 ? Integer.parseInt(positional.get(2)) : 32; // as ku record's default
        Path work = Files.createTempDirectory(place, "bench-recording-");
        Path folder = work.resolve("recording");
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.cameras().get(0), quillaxon.camera.Access.CONTROL)) {
            camera.set("PixelFormat", "Bayer8");
            if (seconds > 0) {
                paced(camera, folder, seconds, fps, buffers);
            }
            if (pairs > 0) {
                ceiling(camera, folder, pairs, roundFrames, buffers);
            }
        } finally {
            deleteRecording(work);
        }
    }

    /** Records at the given frame rate and reports what reached the disk. */
    private static void paced(Camera camera, Path folder, double seconds, double fps, int buffers) throws Exception {
        com.sun.management.OperatingSystemMXBean os =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        camera.set("FreeRun", false);
        camera.set("FrameRate", (float) fps);
        System.out.printf(Locale.ROOT, "recording %s, %d x %d %s at %.0f fps for %.0f s, %d recorder buffers, into %s%n",
                camera.info().serial(), camera.getInt("Width"), camera.getInt("Height"),
                camera.getString("PixelFormat"), camera.getFloat("FrameRate"), seconds, buffers,
                folder.toAbsolutePath());
        long cpu0 = os.getProcessCpuTime();
        long t0 = System.nanoTime();
        long writerCpu;
        Recorder.Stats stats;
        FrameStream.Stats streamed;
        try (Recorder recorder = Recorder.create(folder, camera, buffers, false)) {
            try (FrameStream stream = camera.stream(Math.min(buffers, 8), recorder)) {
                Thread.sleep((long) (seconds * 1000));
                streamed = stream.stats();
            }
            writerCpu = writerCpuTime(threads);
            recorder.close();
            stats = recorder.stats();
        }
        double wall = (System.nanoTime() - t0) / 1e9;
        long cpu = os.getProcessCpuTime() - cpu0;
        long frames = Math.max(1, stats.written());
        System.out.printf(Locale.ROOT, "written          %d frames in %.2f s (%.1f fps), %.1f MiB/s%n",
                stats.written(), wall, stats.written() / wall, stats.bytes() / wall / (1 << 20));
        System.out.printf(Locale.ROOT, "dropped          %d by the recorder, %d by the camera (gaps), %d failed%n",
                stats.dropped(), streamed.dropped(), streamed.failed());
        System.out.printf(Locale.ROOT, "cpu per frame    %.2f ms in the process (simulator's rendering included),"
                + " %.2f ms in the writer thread%n", cpu / 1e6 / frames, writerCpu / 1e6 / frames);
        try (Recording recording = Recording.open(folder)) {
            System.out.printf(Locale.ROOT, "read back        %d frames, %d marked dropped%n",
                    recording.size(), recording.droppedFrames());
        }
        deleteRecording(folder);
    }

    /**
     * Free-run pairs: the recorder taking a number of frames from the camera
     * in free run, and a plain loop writing as many frames of the same size,
     * in alternating order.
     */
    private static void ceiling(Camera camera, Path folder, int pairs, int frames, int buffers) throws Exception {
        camera.set("FreeRun", true);
        ByteBuffer sample = sampleFrame(camera);
        System.out.printf(Locale.ROOT, "ceiling: %d pairs, each the camera in free run recorded for %d frames"
                + " (%d buffers) and a plain FileChannel loop writing %d %d-byte frames, in turn first%n",
                pairs, frames, buffers, frames, sample.remaining());
        hugeKib = 0;
        double[] ratios = new double[pairs];
        double[] recorded = new double[pairs];
        double[] looped = new double[pairs];
        for (int p = 0; p < pairs; p++) {
            boolean loopFirst = p % 2 == 1;
            double loopRate = loopFirst ? loop(folder, sample, frames) : 0;
            double recorderRate = recordFreeRun(camera, folder, frames, buffers);
            if (!loopFirst) {
                loopRate = loop(folder, sample, frames);
            }
            recorded[p] = recorderRate / (1 << 20);
            looped[p] = loopRate / (1 << 20);
            ratios[p] = recorderRate / loopRate;
            System.out.printf(Locale.ROOT, "pair %d           recorder %.0f MiB/s, loop %.0f MiB/s: %.2f of the loop%s%n",
                    p + 1, recorded[p], looped[p], ratios[p], loopFirst ? " (loop first)" : "");
        }
        System.out.printf(Locale.ROOT, "ceiling          recorder %.0f MiB/s (%.0f-%.0f), %.0f fps; loop %.0f MiB/s (%.0f-%.0f);"
                + " recorder/loop %.2f (%.2f-%.2f) over the pairs%n",
                median(recorded), min(recorded), max(recorded), median(recorded) * (1 << 20) / sample.remaining(),
                median(looped), min(looped), max(looped), median(ratios), min(ratios), max(ratios));
        // Direct writes carry a bounded number of memory pieces per request: in
        // huge pages a frame is a few, in 4 KiB pages one per page.
        String tunables = System.getenv("GLIBC_TUNABLES");
        System.out.printf(Locale.ROOT, "buffers          %d MiB of the process in huge pages with a recorder open"
                + " (transparent huge pages: %s; GLIBC_TUNABLES=%s)%n", hugeKib >> 10, hugePageMode(),
                tunables == null ? "" : tunables);
        if (pairs > 1) {
            System.out.printf(Locale.ROOT, "by order         recorder first %.2f, loop first %.2f (medians of the pairs' ratios)%n",
                    median(everyOther(ratios, 0)), median(everyOther(ratios, 1)));
        }
        camera.set("FreeRun", false);
    }

    /** One frame's bytes, taken from the camera, in a direct buffer as the recorder's are. */
    private static ByteBuffer sampleFrame(Camera camera) throws Exception {
        AtomicReference<ByteBuffer> copy = new AtomicReference<>();
        try (FrameStream stream = camera.stream(2, (Frame frame) -> {
            if (copy.get() == null && frame.status() == quillaxon.Ku.tError.Success) {
                ByteBuffer pixels = frame.pixels();
                ByteBuffer b = ByteBuffer.allocateDirect(pixels.remaining());
                b.put(pixels).flip();
                copy.compareAndSet(null, b);
            }
        })) {
            long deadline = System.nanoTime() + 10_000_000_000L;
            while (copy.get() == null && System.nanoTime() < deadline) {
                Thread.sleep(10);
            }
        }
        if (copy.get() == null) {
            throw new IllegalStateException("no frame came in 10 s");
        }
        return copy.get();
    }

    /**
     * Bytes per second of the recorder taking the given number of frames
     * from the free-running camera, from the stream's start until the
     * recorder is closed and its bytes are on the disk (the recording's
     * creation, which reads every camera setting, is left out).
     */
    private static double recordFreeRun(Camera camera, Path folder, int frames, int buffers) throws Exception {
        deleteRecording(folder);
        settle();
        Recorder.Stats stats;
        long t0;
        try (Recorder recorder = Recorder.create(folder, camera, buffers, false)) {
            hugeKib = Math.max(hugeKib, hugePagesKib());
            recorder.limitFrames(frames);
            t0 = System.nanoTime();
            try (FrameStream stream = camera.stream(Math.min(buffers, 8), recorder)) {
                if (!recorder.awaitLimit(java.time.Duration.ofSeconds(120))) {
                    throw new IllegalStateException("the recorder wrote " + recorder.stats().written() + " of "
                            + frames + " frames in 120 s");
                }
            }
            recorder.close();
            stats = recorder.stats();
        }
        onDisk(folder.resolve("frames.raw"));
        long nanos = System.nanoTime() - t0;
        deleteRecording(folder);
        return stats.bytes() / (nanos / 1e9);
    }

    /** The most memory in huge pages seen while a recorder was open, in KiB. */
    private static long hugeKib;

    /** This process's anonymous memory in huge pages, in KiB (0 where /proc does not say). */
    private static long hugePagesKib() {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/smaps_rollup"))) {
                if (line.startsWith("AnonHugePages:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
        } catch (IOException | NumberFormatException e) {
            // not Linux, or an older kernel
        }
        return 0;
    }

    /**
     * Bytes per second of a plain loop writing the frame the given number of
     * times into a new file, until the bytes are on the disk. The loop writes
     * through the page cache, whose new pages are cheap only in memory freed
     * a moment before (this VM's kernel prepares memory that has lain free for
     * a few seconds again, at a fraction of the disk's rate): an untimed pass
     * of the same bytes, deleted just before, gives the loop that memory every
     * time, its best case, whichever side ran before it.
     */
    private static double loop(Path folder, ByteBuffer frame, long frames) throws IOException {
        Files.createDirectories(folder);
        Path file = folder.resolve("loop.raw");
        writeFrames(file, frame, frames);
        Files.delete(file);
        settle();
        long t0 = System.nanoTime();
        writeFrames(file, frame, frames);
        long nanos = System.nanoTime() - t0;
        Files.delete(file);
        return (double) frames * frame.remaining() / (nanos / 1e9);
    }

    private static void writeFrames(Path file, ByteBuffer frame, long frames) throws IOException {
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
            for (long i = 0; i < frames; i++) {
                ByteBuffer b = frame.duplicate();
                while (b.hasRemaining()) {
                    channel.write(b);
                }
            }
            channel.force(false);
        }
    }

    /**
     * Writes out whatever the file systems still hold (the other side's
     * deletions, their discards) and waits until the kernel has no dirty or
     * in-flight pages left, so that neither side starts behind the other.
     */
    private static void settle() throws IOException {
        try {
            new ProcessBuilder("sync").inheritIO().start().waitFor();
            long deadline = System.nanoTime() + 30_000_000_000L;
            while (pendingKib() > 1024 && System.nanoTime() < deadline) {
                Thread.sleep(20);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Dirty and writeback pages of the whole system, in KiB (0 where /proc/meminfo is not). */
    private static long pendingKib() {
        try {
            long kib = 0;
            for (String line : Files.readAllLines(Path.of("/proc/meminfo"))) {
                if (line.startsWith("Dirty:") || line.startsWith("Writeback:")) {
                    kib += Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
            return kib;
        } catch (IOException | NumberFormatException e) {
            return 0;
        }
    }

    /** Waits until the file's bytes are on the disk, as the loop does before its clock stops. */
    private static void onDisk(Path file) throws IOException {
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.WRITE)) {
            channel.force(false);
        }
    }

    /** The system's setting for transparent huge pages: always, madvise or never. */
    private static String hugePageMode() {
        try {
            String text = Files.readString(Path.of("/sys/kernel/mm/transparent_hugepage/enabled"));
            int open = text.indexOf('['), close = text.indexOf(']');
            return open >= 0 && close > open ? text.substring(open + 1, close) : text.trim();
        } catch (IOException e) {
            return "unknown";
        }
    }

    private static double[] everyOther(double[] v, int from) {
        double[] out = new double[Math.max(0, (v.length - from + 1) / 2)];
        for (int i = 0; i < out.length; i++) {
            out[i] = v[from + 2 * i];
        }
        return out;
    }

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    private static double min(double[] v) {
        return Arrays.stream(v).min().orElse(0);
    }

    private static double max(double[] v) {
        return Arrays.stream(v).max().orElse(0);
    }

    /** CPU time of the recorder's writer thread, read before it ends. */
    private static long writerCpuTime(ThreadMXBean threads) {
        long total = 0;
        for (ThreadInfo info : threads.getThreadInfo(threads.getAllThreadIds())) {
            if (info != null && info.getThreadName().startsWith("ku-recorder")) {
                total += Math.max(0, threads.getThreadCpuTime(info.getThreadId()));
            }
        }
        return total;
    }

    private static void deleteRecording(Path folder) throws IOException {
        if (!Files.isDirectory(folder)) {
            return;
        }
        try (Stream<Path> files = Files.walk(folder)) {
            for (Path p : (Iterable<Path>) files.sorted(Comparator.reverseOrder())::iterator) {
                Files.delete(p);
            }
        }
    }
}
