package quillaxon.tool.view;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.tool.StopSignal;

/** ku view: the live viewer, a page served on the loopback address until Ctrl-C. */
@Command(name = "view", mixinStandardHelpOptions = true,
        description = {"Serves a live view of the camera on 127.0.0.1 until Ctrl-C.",
            "Prints the address to open; it carries the access token (keep it to yourself).",
            "From another machine: ssh -L PORT:127.0.0.1:PORT HOST, then open the address there."},
        footer = {"", "Examples:", "  ku view", "  ku view KU2048M-0042 --port 8090"})
public final class ViewCommand implements Callable<Integer> {
    /** Exit code after Ctrl-C, as a shell reports a command stopped by SIGINT. */
    static final int EXIT_INTERRUPTED = 130;
    static final int EXIT_FAILED = 1;
    static final int EXIT_USAGE = 2;

    @Spec
    CommandSpec commandSpec;

    @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
            description = "Identifier, IP address or serial (default: the first reachable camera).")
    String camera;

    @Option(names = "--port", paramLabel = "N", defaultValue = "0",
            description = "Port on 127.0.0.1 (default: a free port).")
    int port;

    @Option(names = "--buffers", paramLabel = "N", defaultValue = "4",
            description = "Frames in circulation (default: ${DEFAULT-VALUE}).")
    int buffers;

    @Option(names = "--record-to", paramLabel = "DIR", defaultValue = ".",
            description = "Where the page's Record button makes its recordings, each in a new folder"
                    + " named by the camera's serial and the time (default: the current folder).")
    Path recordTo;

    @Override
    public Integer call() {
        PrintWriter out = commandSpec.commandLine().getOut();
        PrintWriter err = commandSpec.commandLine().getErr();
        String name = commandSpec.qualifiedName();
        if (port < 0 || port > 65535 || buffers < 2 || buffers > 1000) {
            err.println(name + ": --port must be 0 to 65535 and --buffers 2 to 1000 (see '" + name + " --help')");
            return EXIT_USAGE;
        }
        long[] counts;
        try (StopSignal stop = new StopSignal()) {
            try (CameraSystem system = CameraSystem.start();
                 Viewer viewer = new Viewer(system, camera, port, buffers)) {
                viewer.recordInto(recordTo);
                out.println("open " + viewer.address() + "  (Ctrl-C to stop)");
                out.flush();
                while (!stop.await(1000)) {
                    // serving on the server's threads
                }
                counts = viewer.handoffCounts();
            } // stream, camera and library closed here, before the summary
            out.println();
            out.println("summary");
            out.println("frames     " + counts[0] + " from the camera");
            out.println("shown      " + counts[2]);
            out.println("not shown  " + counts[1] + " (a newer frame came first)");
            out.flush();
            return EXIT_INTERRUPTED;
        } catch (CameraException e) {
            err.println(name + ": " + e.getMessage());
            return EXIT_FAILED;
        } catch (IOException e) {
            err.println(name + ": serving on 127.0.0.1:" + port + ": " + e.getMessage());
            return EXIT_FAILED;
        }
    }
}
