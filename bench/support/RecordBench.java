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
 * <li>The ceiling: the camera in free run (frames as fast as buffers come
 * back) recorded for a few seconds, and in the same round a plain
 * {@code FileChannel} loop writing as many frames of the same bytes into a
 * file in the same folder. Both clocks stop once the bytes are on the disk
 * (a forced write), so the page cache does not stand in for the disk. Rounds
 * alternate which goes first; each prints both rates and the recorder's
 * share of the loop's.
 * </ol>
 *
 * Everything written is deleted afterwards. Figures, not checks.
 */
public final class RecordBench {
    private RecordBench() {}

    public static void main(String[] args) throws Exception {
        List<String> positional = new ArrayList<>();
        double fps = 100;
        int rounds = 4;
        double roundSeconds = 3;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--fps" -> fps = Double.parseDouble(args[++i]);
                case "--free-run" -> rounds = Integer.parseInt(args[++i]);
                case "--round-seconds" -> roundSeconds = Double.parseDouble(args[++i]);
                case "--help", "-h" -> {
                    System.out.println("bench_record [SECONDS [FOLDER [BUFFERS]]] [--fps F] [--free-run ROUNDS]"
                            + " [--round-seconds S]\n  SECONDS at F fps (0: skip), then ROUNDS free-run rounds of"
                            + " S seconds against a plain FileChannel loop (0: skip)");
                    return;
                }
                default -> positional.add(args[i]);
            }
        }
        double seconds = positional.size() > 0 ? Double.parseDouble(positional.get(0)) : 20;
        Path folder = Path.of(positional.size() > 1 ? positional.get(1) : "bench-recording");
        int buffers = positional.size() > 2 ? Integer.parseInt(positional.get(2)) : 32; // as ku record's default
        deleteRecording(folder);
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.cameras().get(0), quillaxon.camera.Access.CONTROL)) {
            camera.set("PixelFormat", "Bayer8");
            if (seconds > 0) {
                paced(camera, folder, seconds, fps, buffers);
            }
            if (rounds > 0) {
                ceiling(camera, folder, rounds, roundSeconds, buffers);
            }
        } finally {
            deleteRecording(folder);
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
     * Free-run rounds: the recorder against a plain loop writing the same
     * number of frames of the same size, alternating which goes first.
     */
    private static void ceiling(Camera camera, Path folder, int rounds, double seconds, int buffers) throws Exception {
        camera.set("FreeRun", true);
        ByteBuffer sample = sampleFrame(camera);
        System.out.printf(Locale.ROOT, "ceiling: %d rounds, each the camera in free run recorded for %.1f s"
                + " (%d buffers) and a plain FileChannel loop writing as many %d-byte frames%n",
                rounds, seconds, buffers, sample.remaining());
        double[] ratios = new double[rounds];
        double[] recorded = new double[rounds];
        double[] looped = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            long frames;
            double recorderRate;
            double loopRate;
            if (r % 2 == 0) {
                long[] result = recordFreeRun(camera, folder, seconds, buffers);
                frames = result[0];
                recorderRate = result[1] / (result[2] / 1e9);
                loopRate = loop(folder, sample, frames);
            } else {
                // The loop goes first and writes as many frames as the last round's recorder.
                frames = Math.max(1, Math.round(recorded[r - 1] * seconds * (1 << 20) / sample.remaining()));
                loopRate = loop(folder, sample, frames);
                long[] result = recordFreeRun(camera, folder, seconds, buffers);
                recorderRate = result[1] / (result[2] / 1e9);
            }
            recorded[r] = recorderRate / (1 << 20);
            looped[r] = loopRate / (1 << 20);
            ratios[r] = recorderRate / loopRate;
            System.out.printf(Locale.ROOT, "round %d          recorder %.0f MiB/s, loop %.0f MiB/s (%d frames), %.2f of the loop%s%n",
                    r + 1, recorded[r], looped[r], frames, ratios[r], r % 2 == 0 ? "" : " (loop first)");
        }
        // Whichever side goes second in a round may pay for the disk's backlog of the
        // first, so the sides are also given as they ran first (alternate rounds).
        double[] recorderFirst = everyOther(recorded, 0);
        double[] loopFirst = everyOther(looped, 1);
        System.out.printf(Locale.ROOT, "ceiling          recorder %.0f MiB/s (%.0f-%.0f), loop %.0f MiB/s (%.0f-%.0f):"
                + " recorder/loop %.2f of the medians, rounds %.2f-%.2f%n",
                median(recorded), min(recorded), max(recorded), median(looped), min(looped), max(looped),
                median(recorded) / median(looped), min(ratios), max(ratios));
        if (loopFirst.length > 0) {
            System.out.printf(Locale.ROOT, "first in round   recorder %.0f MiB/s, loop %.0f MiB/s: %.2f%n",
                    median(recorderFirst), median(loopFirst), median(recorderFirst) / median(loopFirst));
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

    /** Frames written, bytes written and nanoseconds from the start to the recorder's close. */
    private static long[] recordFreeRun(Camera camera, Path folder, double seconds, int buffers) throws Exception {
        deleteRecording(folder);
        settle();
        Recorder.Stats stats;
        long t0 = System.nanoTime();
        try (Recorder recorder = Recorder.create(folder, camera, buffers, false)) {
            try (FrameStream stream = camera.stream(Math.min(buffers, 8), recorder)) {
                Thread.sleep((long) (seconds * 1000));
            }
            recorder.close();
            stats = recorder.stats();
        }
        onDisk(folder.resolve("frames.raw"));
        long nanos = System.nanoTime() - t0;
        deleteRecording(folder);
        return new long[] {stats.written(), stats.bytes(), nanos};
    }

    /** Bytes per second of a plain loop writing the frame the given number of times into a new file. */
    private static double loop(Path folder, ByteBuffer frame, long frames) throws IOException {
        Files.createDirectories(folder);
        Path file = folder.resolve("loop.raw");
        Files.deleteIfExists(file);
        settle();
        long t0 = System.nanoTime();
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
            for (long i = 0; i < frames; i++) {
                ByteBuffer b = frame.duplicate();
                while (b.hasRemaining()) {
                    channel.write(b);
                }
            }
            channel.force(false);
        }
        long nanos = System.nanoTime() - t0;
        Files.delete(file);
        return (double) frames * frame.remaining() / (nanos / 1e9);
    }

    /**
     * Writes out whatever the file systems still hold (the other side's
     * deletions, or a disk cache the forced write left to the next), so that
     * neither side of a round starts behind the one before it.
     */
    private static void settle() throws IOException {
        try {
            new ProcessBuilder("sync").inheritIO().start().waitFor();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Waits until the file's bytes are on the disk, as the loop does before its clock stops. */
    private static void onDisk(Path file) throws IOException {
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.WRITE)) {
            channel.force(false);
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
