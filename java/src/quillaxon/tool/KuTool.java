package quillaxon.tool;

import com.google.gson.JsonObject;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.nio.charset.Charset;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import picocli.AutoComplete;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.ParseResult;
import picocli.CommandLine.ScopeType;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;
import quillaxon.camera.CameraLibrary;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;

/** The ku command-line tool: cameras, attributes, images and streams. */
@Command(name = "ku", mixinStandardHelpOptions = true, versionProvider = KuTool.Version.class,
        description = "Lists, configures and captures from the cameras of the camera library.",
        subcommands = {
            CameraCommands.ListCommand.class,
            CameraCommands.InfoCommand.class,
            CameraCommands.IpCommand.class,
            AttributeCommands.AttrsCommand.class,
            AttributeCommands.GetCommand.class,
            AttributeCommands.SetCommand.class,
            AttributeCommands.RunCommand.class,
            AttributeCommands.SaveCommand.class,
            AttributeCommands.LoadCommand.class,
            SnapCommand.class,
            StreamCommand.class,
            RecordCommand.class,
            ExportCommand.class,
            WatchCommand.class,
            quillaxon.tool.view.ViewCommand.class,
            KuTool.VersionCommand.class,
            KuTool.CompletionCommand.class,
            CompletionWords.class
        },
        footer = {"", "CAMERA is a unique identifier (decimal or 0x hex), an IP address or a serial; "
                + "left out, it is the first reachable camera. Every command takes --help."})
public final class KuTool implements Callable<Integer> {
    /** Exit code of a failure reported by the camera library or the tool. */
    static final int EXIT_FAILED = 1;
    /** Exit code of a command line that cannot be understood. */
    static final int EXIT_USAGE = 2;
    /** Exit code of a fault of the tool itself. */
    static final int EXIT_FAULT = 3;

    static final String TOOL_VERSION = "1.0";

    @Spec
    CommandSpec commandSpec;

    @Option(names = "--debug", scope = ScopeType.INHERIT,
            description = "On a failure, also print the stack trace of its cause; and say which places the "
                    + "native libraries were not loaded from, and why.")
    boolean debug;

    @Option(names = "--scenario", paramLabel = "FILE", scope = ScopeType.INHERIT,
            description = "Simulated cameras of this scenario file (as KU_SIM_SCENARIO=FILE does); a bare name "
                + "such as light-barrier is one of the scenarios installed with ku.")
    Path scenario;

    /**
     * Powers the simulated cameras up with --scenario's file, else with
     * KU_SIM_SCENARIO's, so that a malformed one is reported as one line
     * before any command runs; an exit code, 0 to go on.
     */
    private int loadScenario(PrintWriter err) {
        String variable = System.getenv("KU_SIM_SCENARIO");
        Path file = scenario != null ? scenario : variable == null || variable.isEmpty() ? null : Path.of(variable);
        if (file == null || (scenario == null && !SimulatedCameras.isSimulated())) {
            return 0; // the variable means nothing to a real camera library
        }
        try {
            SimulatedCameras.load(shippedScenario(file));
            return 0;
        } catch (UnsupportedOperationException e) {
            err.println("ku: --scenario needs the simulated camera library");
            return EXIT_USAGE;
        } catch (IllegalArgumentException | IllegalStateException e) {
            err.println("ku: " + e.getMessage());
            return EXIT_FAILED;
        }
    }

    /**
     * A bare name (no folder) that names no file here is taken from the
     * scenarios installed with the tool, with or without its ".json": the
     * folder the launcher names in ku.scenarioFolder, else share/ku/scenarios
     * beside the jar's share/java. Anything else is the path as given.
     */
    static Path shippedScenario(Path given) {
        if (given.getParent() != null || java.nio.file.Files.exists(given)) {
            return given;
        }
        Path folder = shippedScenarioFolder();
        if (folder == null) {
            return given;
        }
        for (String name : new String[] {given.toString(), given + ".json"}) {
            Path candidate = folder.resolve(name);
            if (java.nio.file.Files.isRegularFile(candidate)) {
                return candidate;
            }
        }
        return given;
    }

    /** The folder of the scenarios installed with the tool, or null when there is none. */
    static Path shippedScenarioFolder() {
        String named = System.getProperty("ku.scenarioFolder");
        if (named != null && !named.isEmpty()) {
            return Path.of(named);
        }
        try {
            Path jar = Path.of(KuTool.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            Path share = jar.toRealPath().getParent().getParent(); // share/java/ku-1.0.jar
            return share == null ? null : share.resolve("ku/scenarios");
        } catch (java.net.URISyntaxException | java.io.IOException | SecurityException | NullPointerException e) {
            return null; // no jar to go by
        }
    }

    @Override
    public Integer call() {
        commandSpec.commandLine().usage(commandSpec.commandLine().getErr());
        return EXIT_USAGE;
    }

    public static void main(String[] args) {
        System.exit(run(args, System.out, System.err));
    }

    /**
     * Runs the tool with the arguments and returns its exit code; output goes
     * to {@code out}, messages to {@code err}. Status lines update in place
     * only when {@code out} is the terminal.
     */
    public static int run(String[] args, PrintStream out, PrintStream err) {
        PrintWriter outWriter = new PrintWriter(new java.io.OutputStreamWriter(out, Charset.defaultCharset()), true);
        PrintWriter errWriter = new PrintWriter(new java.io.OutputStreamWriter(err, Charset.defaultCharset()), true);
        boolean terminal = out == System.out && System.console() != null;
        KuTool tool = new KuTool();
        CommandLine line = new CommandLine(tool);
        line.setOut(outWriter);
        line.setErr(errWriter);
        line.setExecutionExceptionHandler((ex, cmd, parsed) -> report(cmd, ex, debugAsked(parsed)));
        line.setParameterExceptionHandler((ex, args2) -> {
            CommandLine cmd = ex.getCommandLine();
            String name = cmd.getCommandSpec().qualifiedName();
            cmd.getErr().println(name + ": " + ex.getMessage() + " (see '" + name + " --help')");
            return EXIT_USAGE;
        });
        line.setExecutionStrategy(parsed -> {
            Integer help = CommandLine.executeHelpRequest(parsed);
            if (help != null) {
                return help;
            }
            if (debugAsked(parsed)) {
                showLoaderNotes(line.getErr());
            }
            int problem = tool.loadScenario(line.getErr());
            return problem != 0 ? problem : new CommandLine.RunLast().execute(parsed);
        });
        ToolCommand.terminal = terminal;
        try {
            int code = line.execute(args);
            // Settings applied but not kept (the library said why) are a failure.
            return code == 0 && SimulatedCameras.isSimulated() && SimulatedCameras.settingsNotKept() != null
                    ? EXIT_FAILED : code;
        } finally {
            outWriter.flush();
            errWriter.flush();
            releaseStop(line.getParseResult());
        }
    }

    /** Releases the Ctrl-C handling of the command that ran, now that all its output is out. */
    private static void releaseStop(ParseResult parsed) {
        for (ParseResult p = parsed; p != null; p = p.subcommand()) {
            if (p.commandSpec().userObject() instanceof ToolCommand) {
                ((ToolCommand) p.commandSpec().userObject()).releaseStop();
            }
        }
    }

    /** Kept: the logging framework holds its loggers weakly. */
    private static java.util.logging.Logger loaderNotes;

    /** Prints the native loader's notes (places passed over, and why) as lines of the tool's. */
    private static void showLoaderNotes(PrintWriter err) {
        loaderNotes = java.util.logging.Logger.getLogger("quillaxon.natives");
        loaderNotes.setLevel(java.util.logging.Level.FINE);
        loaderNotes.setUseParentHandlers(false);
        loaderNotes.addHandler(new java.util.logging.Handler() {
            @Override
            public void publish(java.util.logging.LogRecord record) {
                err.println("ku: " + record.getMessage());
            }

            @Override
            public void flush() {
                err.flush();
            }

            @Override
            public void close() {}
        });
    }

    /** True when --debug was given before or after the subcommand's name. */
    private static boolean debugAsked(ParseResult parsed) {
        for (ParseResult p = parsed; p != null; p = p.subcommand()) {
            if (p.hasMatchedOption("--debug")) {
                return true;
            }
        }
        return false;
    }

    /** One line on the error stream for a failure; the stack trace only with --debug. */
    private static int report(CommandLine cmd, Exception ex, boolean debug) {
        String name = cmd.getCommandSpec().qualifiedName();
        PrintWriter err = cmd.getErr();
        boolean known = ex instanceof ToolException;
        err.println(name + ": " + (known ? ex.getMessage() : "internal fault of the tool: " + ex));
        if (debug) {
            ex.printStackTrace(err);
        }
        return known ? EXIT_FAILED : EXIT_FAULT;
    }

    /** The tool's and the camera library's versions. */
    static final class Version implements CommandLine.IVersionProvider {
        @Override
        public String[] getVersion() {
            return new String[] {"ku " + TOOL_VERSION};
        }
    }

    @Command(name = "version", mixinStandardHelpOptions = true,
            description = {"Shows the versions of the tool, the camera library and Java, and which camera "
                + "library file runs and whether it is the simulator.",
                "The camera library is chosen by KU_CAMERA_LIBRARY (or -Dku.camera.library in KU_JAVA_OPTS): "
                + "simulator, aravis or the path of a camera library file."},
            footer = {"", "Examples:", "  ku version", "  ku version --json", "  ku version --debug",
                "", "With --debug it also says which places the libraries were not loaded from, and why."})
    static final class VersionCommand extends ToolCommand {
        @Option(names = "--json", description = "A JSON document instead of text.")
        boolean json;

        @Override
        protected int execute() {
            try (CameraSystem system = CameraSystem.start()) {
                CameraLibrary library = system.cameraLibrary();
                int seen = system.cameras().size() + system.unreachableCameras().size();
                String file = library.file() == null ? null : library.file().toString();
                if (json) {
                    JsonObject camera = new JsonObject();
                    camera.addProperty("version", library.version());
                    camera.addProperty("file", file);
                    camera.addProperty("copiedFrom", library.copiedFrom());
                    camera.addProperty("simulator", library.simulator());
                    JsonObject document = new JsonObject();
                    document.addProperty("ku", TOOL_VERSION);
                    document.add("cameraLibrary", camera);
                    document.addProperty("camerasSeen", seen);
                    document.addProperty("java", System.getProperty("java.version"));
                    out().println(Json.document(document));
                } else {
                    out().println("ku             " + TOOL_VERSION);
                    out().println("camera library " + library.version()
                            + (library.simulator() ? " (the simulator)" : " (not the simulator)"));
                    out().println("library file   " + (file == null ? "unknown" : file)
                            + (library.copiedFrom() == null ? "" : " (copied from " + library.copiedFrom() + ")"));
                    out().println("cameras seen   " + seen);
                    out().println("java           " + System.getProperty("java.version"));
                }
            }
            return 0;
        }
    }

    @Command(name = "completion", mixinStandardHelpOptions = true,
            description = {"Prints a shell completion script for ku: commands, options, and the cameras, "
                + "attribute names, commands and pixel formats of the cameras at hand.",
                "Load it in the current shell with: source <(ku completion bash)"},
            footer = {"", "Examples:", "  ku completion bash",
                "  (then: source <(ku completion bash), or save it in ~/.local/share/bash-completion/completions/ku)"})
    static final class CompletionCommand extends ToolCommand {
        @Parameters(paramLabel = "SHELL", description = "The shell: bash.")
        String shell;

        @Override
        protected int execute() throws ToolException {
            if (!shell.equals("bash")) {
                throw new ToolException("writing a completion script for " + shell, "only bash is supported");
            }
            out().print(AutoComplete.bash("ku", commandSpec.root().commandLine()));
            out().print(CompletionWords.BASH);
            out().flush();
            return 0;
        }
    }
}
