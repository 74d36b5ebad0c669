package example;

import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Set;
import java.util.TreeSet;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;

/** A user's program: streams 10 frames from the first camera and says where the native libraries came from. */
public final class StreamTen {
    private StreamTen() {}

    public static void main(String[] args) throws Exception {
        try (CameraSystem system = CameraSystem.start();
             Camera camera = system.open(system.cameras().get(0), Access.CONTROL);
             FrameStream stream = camera.stream(4)) {
            int frames = 0;
            long bytes = 0;
            for (; frames < 10; frames++) {
                try (Frame frame = stream.take(Duration.ofSeconds(5))) {
                    bytes += frame.pixels().remaining();
                }
            }
            System.out.println(frames + " frames (" + bytes + " bytes) from " + camera.info().serial());
        }
        Set<String> loaded = new TreeSet<>();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int path = line.indexOf('/');
            if (path > 0 && line.contains("/libKu")) {
                loaded.add(line.substring(path));
            }
        }
        loaded.forEach(library -> System.out.println("loaded " + library));
    }
}
