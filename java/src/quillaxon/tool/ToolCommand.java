package quillaxon.tool;

import java.io.PrintWriter;
import java.util.concurrent.Callable;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;
import quillaxon.Ku;
import quillaxon.NativeLibraries;
import quillaxon.camera.CameraException;

/**
 * Base of the subcommands: output streams, and the bridge's link errors
 * (a native method this build lacks, a bridge that cannot be loaded) turned
 * into one-line failures.
 */
abstract class ToolCommand implements Callable<Integer> {
    /** True when output goes to a terminal, so a status line may update in place. */
    static volatile boolean terminal;

    /** Exit code of a command stopped by Ctrl-C, as a shell reports a SIGINT. */
    static final int EXIT_INTERRUPTED = 130;

    @Spec
    CommandSpec commandSpec;

    private StopSignal stop;

    /** Runs the command; returns the exit code. */
    protected abstract int execute() throws ToolException;

    @Override
    public final Integer call() throws ToolException {
        try {
            return execute();
        } catch (CameraException e) {
            throw new ToolException(e);
        } catch (UnsatisfiedLinkError e) {
            if (loading(e)) {
                throw new ToolException("loading the camera bridge", e.getMessage(), e);
            }
            throw new ToolException(Ku.tError.NotSupported, "calling the camera bridge", linkProblem(e));
        } catch (OutOfMemoryError e) {
            // What a command holds at once is bounded; what is left (a frame of
            // a very large sensor as an image, say) is one line like any failure.
            throw ToolException.outOfMemory(e);
        } catch (NoClassDefFoundError | ExceptionInInitializerError e) {
            throw new ToolException("loading the camera bridge libKuJNI.so", "it could not be loaded ("
                    + e.getClass().getSimpleName() + ")", e);
        }
    }

    /** True for a failure to load the libraries (not a native method this bridge lacks). */
    private static boolean loading(UnsatisfiedLinkError e) {
        for (StackTraceElement at : e.getStackTrace()) {
            if (at.getClassName().equals(NativeLibraries.class.getName())) {
                return true;
            }
        }
        return false;
    }

    private static String linkProblem(UnsatisfiedLinkError e) {
        String message = String.valueOf(e.getMessage());
        if (message.contains("java.library.path") || message.contains(".so")) {
            return "the bridge library could not be loaded (" + message + ")";
        }
        return "this build of the bridge lacks the native method " + message;
    }

    /**
     * Ctrl-C for this command: from the first call on, an interrupt asks the
     * command to stop instead of ending the VM at once. It is released by
     * {@link #releaseStop} once everything the command prints is out; the VM
     * then ends with exit code 130, as for any SIGINT.
     */
    StopSignal stopSignal() {
        if (stop == null) {
            stop = new StopSignal();
        }
        return stop;
    }

    /** Lets a pending Ctrl-C end the VM; called after the command's last output. */
    void releaseStop() {
        if (stop != null) {
            stop.close();
            stop = null;
        }
    }

    PrintWriter out() {
        return commandSpec.commandLine().getOut();
    }

    PrintWriter err() {
        return commandSpec.commandLine().getErr();
    }
}
