package quillaxon.testing;

import java.nio.file.Files;
import java.nio.file.Path;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;

/**
 * A user's program in a process of its own: loads quillaxon.Ku, starts the
 * camera library, and prints how long loading took and which libKu*.so files
 * the process mapped ("loaded PATH"), for the tests of native loading.
 */
public final class LoadProbe {
    private LoadProbe() {}

    public static void main(String[] args) throws Exception {
        long start = System.nanoTime();
        Class.forName("quillaxon.Ku");
        long loaded = System.nanoTime();
        System.out.printf("load-ms %.2f%n", (loaded - start) / 1e6);
        System.out.println("initialize " + Ku.Initialize());
        System.out.println("simulated " + SimulatedCameras.isSimulated());
        Ku.UnInitialize();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int path = line.indexOf('/');
            if (path > 0 && line.contains("/libKu") && line.contains(" 00000000 ")) {
                System.out.println("loaded " + line.substring(path));
            }
        }
    }
}
