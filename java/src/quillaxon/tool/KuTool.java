package quillaxon.tool;

import java.io.PrintStream;
import java.io.PrintWriter;
import java.nio.charset.Charset;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;
import quillaxon.Ku;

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
            quillaxon.tool.view.ViewCommand.class,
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
        CommandLine line = new CommandLine(new KuTool());
        line.setOut(outWriter);
        line.setErr(errWriter);
        line.setExecutionExceptionHandler((ex, cmd, parsed) -> report(cmd, ex));
        line.setParameterExceptionHandler((ex, args2) -> {
            CommandLine cmd = ex.getCommandLine();
            String name = cmd.getCommandSpec().qualifiedName();
            cmd.getErr().println(name + ": " + ex.getMessage() + " (see '" + name + " --help')");
            return EXIT_USAGE;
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
