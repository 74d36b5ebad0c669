package quillaxon.tool;

import java.io.PrintStream;
import java.io.PrintWriter;
import java.nio.charset.Charset;
import java.nio.file.Path;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ScopeType;
import picocli.CommandLine.Spec;
import quillaxon.Ku;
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
            SnapCommand.class,
            StreamCommand.class,
            WatchCommand.class,
            KuTool.VersionCommand.class
        },
        footer = {"", "CAMERA is a unique identifier (decimal or 0x-hex), an IP address or a serial;",
                  "omitted, the first reachable camera."})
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

    @Option(names = "--scenario", paramLabel = "FILE", scope = ScopeType.INHERIT,
            description = "Simulated cameras of this scenario file (as KU_SIM_SCENARIO=FILE does).")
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
            SimulatedCameras.load(file);
            return 0;
        } catch (UnsupportedOperationException e) {
            err.println("ku: --scenario needs the simulated camera library");
            return EXIT_USAGE;
        } catch (IllegalArgumentException | IllegalStateException e) {
            err.println("ku: " + e.getMessage());
            return EXIT_FAILED;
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
        line.setExecutionExceptionHandler((ex, cmd, parsed) -> report(cmd, ex));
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
            int problem = tool.loadScenario(line.getErr());
            return problem != 0 ? problem : new CommandLine.RunLast().execute(parsed);
        });
        ToolCommand.terminal = terminal;
        try {
            return line.execute(args);
        } finally {
            outWriter.flush();
            errWriter.flush();
        }
    }

    /** One line on the error stream for a failure, never a stack trace. */
    private static int report(CommandLine cmd, Exception ex) {
        String name = cmd.getCommandSpec().qualifiedName();
        PrintWriter err = cmd.getErr();
        if (ex instanceof ToolException) {
            err.println(name + ": " + ex.getMessage());
            return EXIT_FAILED;
        }
        err.println(name + ": internal fault of the tool: " + ex);
        return EXIT_FAULT;
    }

    /** The tool's and the camera library's versions. */
    static final class Version implements CommandLine.IVersionProvider {
        @Override
        public String[] getVersion() {
            return new String[] {"ku " + TOOL_VERSION};
        }
    }

    @Command(name = "version", mixinStandardHelpOptions = true,
            description = "Shows the versions of the tool, the camera library and Java.")
    static final class VersionCommand extends ToolCommand {
        @Override
        protected int execute() throws ToolException {
            Session session = Session.start();
            try {
                Ku.tVersion version = new Ku.tVersion();
                Ku.Version(version);
                out().println("ku             " + TOOL_VERSION);
                out().println("camera library " + version.Major + "." + version.Minor);
                out().println("cameras seen   " + Ku.CameraCount());
                out().println("java           " + System.getProperty("java.version"));
            } finally {
                session.close();
            }
            return 0;
        }
    }
}
