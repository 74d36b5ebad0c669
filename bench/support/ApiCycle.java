package quillaxon.bench;

import java.lang.management.ManagementFactory;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;

/**
 * The capture benchmark's cycle through the public API: one stream per
 * camera, frames taken and closed by a thread per camera, or handed to an
 * empty consumer on the library's thread. Driven by bench_capture, which
 * counts the frames.
 */
public final class ApiCycle {
    private static CameraSystem system;
    private static final List<Camera> cameras = new ArrayList<>();
    private static final List<FrameStream> streams = new ArrayList<>();
    private static final List<Thread> takers = new ArrayList<>();
    private static volatile boolean running;

    private ApiCycle() {}

    /** Starts the camera library. */
    public static void startSystem() {
        system = CameraSystem.start();
    }

    /**
     * Opens the cameras, makes their frames 64 x 8 Mono8 as fast as the
     * camera can, and starts one stream of {@code buffers} buffers on each.
     */
    public static void start(long[] ids, int buffers, boolean callback) {
        running = true;
        for (long id : ids) {
            Camera camera = system.open(String.format("0x%016X", id));
            cameras.add(camera);
            camera.set("PixelFormat", "Mono8");
            camera.set("Width", 64L);
            camera.set("Height", 8L);
            camera.set("FreeRun", true);
            if (callback) {
                streams.add(camera.stream(buffers, frame -> { }));
            } else {
                FrameStream stream = camera.stream(buffers);
                streams.add(stream);
                Thread taker = new Thread(() -> take(stream), "taker " + camera.info().serial());
                takers.add(taker);
                taker.start();
            }
        }
    }

    private static void take(FrameStream stream) {
        Duration timeout = Duration.ofSeconds(5);
        try {
            while (running) {
                Frame frame = stream.take(timeout);
                frame.close();
            }
        } catch (IllegalStateException closed) {
            // the stream was closed under the taker: the run is over
        } catch (CameraException e) {
            System.err.println("bench: " + e.getMessage());
        }
    }

    /** Stops the takers, closes the streams and cameras and the library. */
    public static void stop() throws InterruptedException {
        running = false;
        for (Thread taker : takers) {
            taker.join();
        }
        for (FrameStream stream : streams) {
            stream.close();
        }
        system.close();
        takers.clear();
        streams.clear();
        cameras.clear();
    }

    /** Bytes allocated on the Java heap by every thread so far. */
    public static long allocatedBytes() {
        return ((com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean()).getTotalThreadAllocatedBytes();
    }
}
