package quillaxon.bench;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.Locale;
import java.util.stream.Stream;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.FrameStream;
import quillaxon.camera.recording.Recorder;
import quillaxon.camera.recording.Recording;

/**
 * Recording at the camera's rate: the big-sensor scenario's 2448 x 2048
 * Bayer8 camera at 30 fps (150 MB/s) recorded for the given seconds into a
 * folder on this machine's disk. Reports frames written, frames dropped by
 * the recorder and by the camera, the rate, the process's CPU time per frame
 * and the recorder's writer thread's; then reads the recording back to check
 * its frame count and deletes it. Figures, not checks.
 */
public final class RecordBench {
    private RecordBench() {}

    public static void main(String[] args) throws Exception {
        double seconds = args.length > 0 ? Double.parseDouble(args[0]) : 60;
        Path folder = Path.of(args.length > 1 ? args[1] : "bench-recording");
        int buffers = args.length > 2 ? Integer.parseInt(args[2]) : 32; // the recorder's, as ku record's default
        deleteRecording(folder);
        com.sun.management.OperatingSystemMXBean os =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.cameras().get(0), quillaxon.camera.Access.CONTROL)) {
            camera.set("PixelFormat", "Bayer8");
            camera.set("FrameRate", 30f);
            System.out.printf(Locale.ROOT, "recording %s, %d x %d %s at %.0f fps for %.0f s, %d recorder buffers, into %s%n",
                    camera.info().serial(), camera.getInt("Width"), camera.getInt("Height"),
                    camera.getString("PixelFormat"), camera.getFloat("FrameRate"), seconds, buffers,
                    folder.toAbsolutePath());
            long cpu0 = os.getProcessCpuTime();
            long t0 = System.nanoTime();
            long writerCpu = 0;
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
        } finally {
            deleteRecording(folder);
        }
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
