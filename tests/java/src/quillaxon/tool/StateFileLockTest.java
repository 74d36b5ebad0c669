package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;
import static quillaxon.tool.KuLauncherTest.KU;
import static quillaxon.tool.KuLauncherTest.process;
import static quillaxon.tool.KuLauncherTest.run;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * Two processes saving the simulator's state file at once: while one holds
 * the file's lock, the other does not write the file. The first is stopped
 * (SIGSTOP) at a moment the system's lock table shows it holding a lock on
 * the file, its folder or a file beside it, whichever the library locks.
 */
class StateFileLockTest {
    @TempDir
    Path dir;

    Path state() {
        return dir.resolve("state.json");
    }

    ProcessBuilder ku(String... args) {
        List<String> command = new ArrayList<>(List.of(KU.toString()));
        command.addAll(List.of(args));
        ProcessBuilder builder = process(dir, command);
        builder.environment().put("KU_SIM_STATE", state().toString());
        return builder;
    }

    /** "major:minor:inode" as the lock table writes them, of the folder and everything in it. */
    Set<String> lockableFiles() throws IOException {
        Set<String> ids = new HashSet<>();
        List<Path> paths = new ArrayList<>(List.of(dir));
        try (Stream<Path> entries = Files.list(dir)) {
            entries.forEach(paths::add);
        }
        for (Path p : paths) {
            try {
                long dev = (Long) Files.getAttribute(p, "unix:dev");
                long ino = (Long) Files.getAttribute(p, "unix:ino");
                long major = ((dev >>> 8) & 0xfff) | ((dev >>> 32) & ~0xfffL);
                long minor = (dev & 0xff) | ((dev >>> 12) & ~0xffL);
                ids.add(String.format("%02x:%02x:%d", major, minor, ino));
            } catch (IOException gone) {
                // a temporary file renamed meanwhile
            }
        }
        return ids;
    }

    /** True when the lock table lists a lock on the folder or a file in it. */
    boolean locked() throws IOException {
        Set<String> ours = lockableFiles();
        for (String line : Files.readAllLines(Path.of("/proc/locks"))) {
            String[] f = line.trim().split("\\s+");
            for (String field : f) {
                if (ours.contains(field)) {
                    return true;
                }
            }
        }
        return false;
    }

    static void signal(Process p, String signal) throws IOException, InterruptedException {
        Process kill = new ProcessBuilder("kill", "-" + signal, Long.toString(p.pid())).inheritIO().start();
        assertEquals(0, kill.waitFor(), "kill -" + signal);
    }

    @Test
    void whileOneProcessHoldsTheLockAnotherDoesNotWriteTheFile() throws Exception {
        // A large file keeps a save's time under the lock long enough to stop it there.
        Files.writeString(state(), StateFileTest.manyCamerasState());

        Process first = null;
        for (int attempt = 0; attempt < 10 && first == null; attempt++) {
            Path out = dir.resolve("first.out");
            Process p = ku("set", "Width=320").redirectErrorStream(true).redirectOutput(out.toFile()).start();
            boolean stopped = false;
            while (p.isAlive() && !stopped) {
                if (locked()) {
                    signal(p, "STOP");
                    stopped = true;
                }
            }
            if (stopped && locked()) {
                first = p; // stopped while it holds the lock
            } else {
                if (stopped) {
                    signal(p, "CONT");
                }
                assertTrue(p.waitFor(60, TimeUnit.SECONDS), "the first process did not end");
                assertEquals(0, p.exitValue(), Files.readString(out));
            }
        }
        assertTrue(first != null, "the first process was never seen holding the lock");
        Process second = null;
        try {
            Path out = dir.resolve("second.out");
            second = ku("set", "Gain=3").redirectErrorStream(true).redirectOutput(out.toFile()).start();
            boolean ended = second.waitFor(40, TimeUnit.SECONDS);
            if (ended) {
                String said = Files.readString(out);
                assertTrue(second.exitValue() != 0, "the second process saved while the first held the lock: " + said);
                assertTrue(said.contains("settings not kept"), said);
            }
            signal(first, "CONT");
            assertTrue(first.waitFor(60, TimeUnit.SECONDS), "the first process did not end");
            assertEquals(0, first.exitValue(), Files.readString(dir.resolve("first.out")));
            if (!ended) { // it waits for the lock: it saves once the first is done
                assertTrue(second.waitFor(60, TimeUnit.SECONDS), "the second process did not end");
                assertEquals(0, second.exitValue(), Files.readString(out));
            }
            Run get = run(ku("get", "Width", "Gain"));
            assertTrue(get.out().startsWith("Width = 320 px\n"), get.toString());
            assertEquals(!ended, get.out().contains("Gain = 3 dB\n"), get.toString());
        } finally {
            if (first.isAlive()) {
                signal(first, "CONT");
                first.destroyForcibly();
            }
            if (second != null) {
                second.destroyForcibly();
            }
        }
    }
}
