package quillaxon.testing;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import quillaxon.Ku;
import quillaxon.NativeLibraries;
import quillaxon.sim.SimulatedCameras;

/**
 * A user's program in a process of its own: loads quillaxon.Ku, starts the
 * camera library, and prints how long loading took and which libKu*.so files
 * the process mapped ("loaded PATH"), the camera library it names
 * ("camera-library PATH") and the loader's notes ("note TEXT"), for the
 * tests of native loading.
 */
public final class LoadProbe {
    private LoadProbe() {}

    /** Kept: the logging framework holds its loggers weakly. */
    private static Logger notes;

    /** The native loader's notes (places passed over, and why) as "note TEXT" lines. */
    private static void showLoaderNotes() {
        notes = Logger.getLogger("quillaxon.natives");
        notes.setLevel(Level.FINE);
        notes.setUseParentHandlers(false);
        notes.addHandler(new Handler() {
            @Override
            public void publish(LogRecord record) {
                System.out.println("note " + record.getMessage());
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        });
    }

    public static void main(String[] args) throws Exception {
        showLoaderNotes();
        long start = System.nanoTime();
        Class.forName("quillaxon.Ku");
        long loaded = System.nanoTime();
        System.out.printf("load-ms %.2f%n", (loaded - start) / 1e6);
        System.out.println("initialize " + Ku.Initialize());
        System.out.println("simulated " + SimulatedCameras.isSimulated());
        System.out.println("camera-library " + NativeLibraries.cameraLibraryFile());
        Ku.UnInitialize();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int path = line.indexOf('/');
            if (path > 0 && line.contains("/libKu") && line.contains(" 00000000 ")) {
                // A temporary copy is removed once loaded: the maps call it deleted.
                System.out.println("loaded " + line.substring(path).replace(" (deleted)", ""));
            }
        }
    }
}
