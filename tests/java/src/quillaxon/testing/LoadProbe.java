package quillaxon.testing;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import quillaxon.Ku;
import quillaxon.NativeLibraries;
import quillaxon.sim.SimulatedCameras;
import quillaxon.tool.KuTool;

/**
 * A user's program in a process of its own: loads quillaxon.Ku, starts the
 * camera library, and prints how long loading took and which libKu*.so files
 * the process mapped ("loaded PATH"), the camera library it names
 * ("camera-library PATH") and the loader's notes ("note TEXT"), for the
 * tests of native loading. A failure to load is printed as "failure
 * MESSAGE" (exit 2); "hold" waits for its input to close after loading;
 * "ku ARGS" runs the tool instead.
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
        if (args.length > 0 && args[0].equals("ku")) {
            System.exit(KuTool.run(Arrays.copyOfRange(args, 1, args.length), System.out, System.err));
        }
        long start = System.nanoTime();
        try {
            Class.forName("quillaxon.Ku");
        } catch (Throwable t) {
            System.out.println("failure " + t.getClass().getName() + ": " + t.getMessage());
            System.out.println("suppressed " + t.getSuppressed().length);
            for (Throwable s : t.getSuppressed()) {
                System.out.println("  " + s);
            }
            System.exit(2);
        }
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
        if (args.length > 0 && args[0].equals("hold")) {
            System.out.println("holding");
            System.out.flush();
            System.in.read(); // until the test ends the process
        }
    }
}
