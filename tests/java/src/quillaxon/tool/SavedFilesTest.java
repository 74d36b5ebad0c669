package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static quillaxon.tool.KuLauncherTest.KU;
import static quillaxon.tool.KuLauncherTest.ROOT;
import static quillaxon.tool.KuLauncherTest.process;
import static quillaxon.tool.KuLauncherTest.run;
import static quillaxon.tool.KuLauncherTest.tool;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * Saving never destroys what stands at the path, for both writers: ku save
 * (Camera.saveSettings) and the simulator's state file (written when ku set
 * stops the library): links keep leading where they led, devices and pipes
 * are written as streams, modes stay, new files follow the umask.
 */
class SavedFilesTest {
    @TempDir
    Path dir;

    /** The two ways a file gets written, each as a shell command line writing to $1. */
    static final String[] WRITERS = {
        "exec \"$KU\" save \"$1\"",
        "KU_SIM_STATE=\"$1\" exec \"$KU\" set Width=320",
    };

    /** What stands in a file before it is written: a state file with no camera. */
    static final String OLD = "{\"cameras\": []}";

    /** Runs a writer under a umask of 027 to target. */
    Run write(String writer, Path target) throws IOException, InterruptedException {
        ProcessBuilder builder = process(dir, List.of("sh", "-c", "umask 027; " + writer, "sh", target.toString()));
        builder.environment().put("KU", KU.toString());
        return run(builder);
    }

    static String mode(Path p) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(p, LinkOption.NOFOLLOW_LINKS));
    }

    @Test
    void linksStayAndTheirTargetsAreWritten() throws Exception {
        for (String writer : WRITERS) {
            Path target = Files.writeString(dir.resolve("target-" + writer.length()), OLD);
            Path link = Files.createSymbolicLink(dir.resolve("link-" + writer.length()), target.getFileName());
            Run r = write(writer, link);
            assertEquals(0, r.code(), writer + "\n" + r);
            assertTrue(Files.isSymbolicLink(link), writer);
            String written = Files.readString(target);
            assertTrue(written.contains("Width") && !written.contains(OLD), writer + " wrote " + written);
        }
    }

    @Test
    void anExistingFileKeepsItsModeAndANewOneFollowsTheUmask() throws Exception {
        for (String writer : WRITERS) {
            Path existing = Files.writeString(dir.resolve("existing-" + writer.length()), OLD);
            Files.setPosixFilePermissions(existing, PosixFilePermissions.fromString("rw-rw-r--"));
            assertEquals(0, write(writer, existing).code(), writer);
            assertEquals("rw-rw-r--", mode(existing), writer);
            Path fresh = dir.resolve("fresh-" + writer.length());
            assertEquals(0, write(writer, fresh).code(), writer);
            assertEquals("rw-r-----", mode(fresh), writer);
        }
        try (Stream<Path> left = Files.list(dir)) {
            assertEquals(List.of(), left.filter(p -> p.getFileName().toString().endsWith(".tmp")).toList());
        }
    }

    @Test
    void temporaryFilesThatKilledWritersLeftAreRemoved() throws Exception {
        Process gone = new ProcessBuilder("true").start();
        gone.waitFor();
        for (String writer : WRITERS) {
            Path file = dir.resolve("kept-" + writer.length());
            Path stale = Files.writeString(dir.resolve("." + file.getFileName() + "." + gone.pid() + ".1f2e3d.tmp"), "x");
            Path live = Files.writeString(dir.resolve("." + file.getFileName() + "." + ProcessHandle.current().pid()
                    + ".1f2e3d.tmp"), "x");
            Path other = Files.writeString(dir.resolve("." + file.getFileName() + ".notes.tmp"), "x");
            assertEquals(0, write(writer, file).code(), writer);
            assertTrue(!Files.exists(stale), writer + " left " + stale);
            assertTrue(Files.exists(live) && Files.exists(other), writer + " removed a file not its own to remove");
        }
    }

    @Test
    void pipesAndDescriptorsAreWrittenAsStreams() throws Exception {
        Path fifo = dir.resolve("fifo");
        tool("mkfifo", fifo.toString());
        Path received = dir.resolve("received");
        Process reader = new ProcessBuilder("cat", fifo.toString()).redirectOutput(received.toFile()).start();
        try {
            Run r = write(WRITERS[0], fifo);
            assertEquals(0, r.code(), r.toString());
            assertTrue(reader.waitFor(30, TimeUnit.SECONDS));
        } finally {
            reader.destroyForcibly();
        }
        assertTrue(Files.readString(received).contains("Width = "), Files.readString(received));
        Run stdout = write(WRITERS[0], Path.of("/dev/stdout"));
        assertEquals(0, stdout.code(), stdout.toString());
        assertTrue(stdout.out().contains("Width = "), stdout.toString());
    }

    @Test
    void devicesAreWrittenAsStreamsOrRefused() throws Exception {
        assumeTrue(ROOT, "making device nodes needs root");
        Path nul = dir.resolve("null");
        Path full = dir.resolve("full");
        tool("mknod", nul.toString(), "c", "1", "3");
        tool("mknod", full.toString(), "c", "1", "7");
        assertEquals(0, write(WRITERS[0], nul).code());
        Run refused = write(WRITERS[0], full);
        assertEquals(1, refused.code(), refused.toString());
        assertTrue(refused.err().contains("no space left on device"), refused.toString());
        // A state file is read first: a device is refused before anything is written.
        Run state = write(WRITERS[1], nul);
        assertEquals(1, state.code(), state.toString());
        assertTrue(state.err().contains("not a regular file"), state.toString());
        for (Path device : new Path[] {nul, full}) {
            assertTrue(Files.exists(device) && !Files.isRegularFile(device), device + " was replaced");
        }
    }
}
