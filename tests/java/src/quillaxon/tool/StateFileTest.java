package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillaxon.tool.KuLauncherTest.KU;
import static quillaxon.tool.KuLauncherTest.process;
import static quillaxon.tool.KuLauncherTest.run;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * The simulator's state file (KU_SIM_STATE) under files and texts a program
 * should never have given it: ku in processes of its own, so that a crash of
 * the VM is a failed test and not a lost test run.
 */
class StateFileTest {
    @TempDir
    Path dir;

    Path state() {
        return dir.resolve("state.json");
    }

    /** ku with KU_SIM_STATE and the given extra environment (name, value, ...). */
    Run ku(List<String> environment, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(KU.toString()));
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = process(dir, command);
        Map<String, String> env = builder.environment();
        env.put("KU_SIM_STATE", state().toString());
        for (int k = 0; k + 1 < environment.size(); k += 2) {
            env.put(environment.get(k), environment.get(k + 1));
        }
        return run(builder);
    }

    Run ku(String... args) throws IOException, InterruptedException {
        return ku(List.of(), args);
    }

    static void assertOneLineFailure(Run r, String expected) {
        assertEquals(1, r.code(), r.toString());
        assertTrue(r.err().contains(expected), r.toString());
        assertTrue(r.err().lines().count() <= 2, "one line from the library, one from ku: " + r);
    }

    @Test
    void filesOfAnotherShapeAreRefusedWithOneLine() throws Exception {
        String deep = "[".repeat(10_000) + "]".repeat(10_000);
        String[][] cases = {
            {"{\"cameras\": [{\"id\": \"0x999\", \"attributes\": {\"X\": " + deep + "}}]}", "nested deeper than 32"},
            {"{\"cameras\": [{\"id\": \"0x999\", \"attributes\": {\"X\": {\"a\": 1}}}]}",
                "$.cameras[0].attributes.X: expected a number, a boolean or a text"},
            {"{\"cameras\": [{\"id\": \"0x999\", \"extra\": 1}]}", "$.cameras[0]"},
            {"{\"cameras\": [], \"cameras\": []}", "the key \"cameras\" appears twice"},
            {"{\"cameras\": [\n  {\"id\": 1e400}]}", "line 2, column 10: number overflow parsing '1e400'"},
        };
        for (String[] c : cases) {
            Files.writeString(state(), c[0]);
            assertOneLineFailure(ku("get", "Width"), c[1]);
        }
    }

    /** A state file of 1,024 cameras the scenario lacks, 256 values each: 15 MB flat. */
    static String manyCamerasState() {
        StringBuilder text = new StringBuilder("{\"cameras\":[");
        for (int c = 0; c < 1024; c++) {
            text.append(c == 0 ? "" : ",").append("{\"id\":\"0x7").append(String.format("%015X", c))
                    .append("\",\"attributes\":{");
            for (int v = 0; v < 256; v++) {
                text.append(v == 0 ? "" : ",").append("\"Value").append(v).append("\":\"")
                        .append("x".repeat(30)).append('"');
            }
            text.append("}}");
        }
        return text.append("]}").toString();
    }

    @Test
    void aRewriteNeverGrowsPastWhatTheNextStartReads() throws Exception {
        // 1,024 cameras the scenario lacks, 256 values each: 15 MB flat,
        // more than 16 MiB once indented.
        Files.writeString(state(), manyCamerasState());
        Run set = ku("set", "Width=320");
        assertEquals(0, set.code(), set.toString());
        assertTrue(Files.size(state()) <= 16L << 20, "state file of " + Files.size(state()) + " bytes");
        Run get = ku("get", "Width");
        assertEquals(0, get.code(), get.toString());
        assertEquals("320", get.out().strip());
    }

    @Test
    void twoProcessesSharingTheFileKeepEachOthersChanges() throws Exception {
        assertEquals(0, ku("set", "Gain=3").code());
        List<String> command = List.of(KU.toString(), "stream", "--seconds", "4");
        ProcessBuilder streaming = process(dir, command);
        streaming.environment().put("KU_SIM_STATE", state().toString());
        Path out = dir.resolve("stream.out");
        Process first = streaming.redirectErrorStream(true).redirectOutput(out.toFile()).start();
        try {
            long deadline = System.nanoTime() + 30_000_000_000L;
            while (Files.size(out) == 0 && first.isAlive() && System.nanoTime() < deadline) {
                Thread.sleep(50); // the stream has started, its settings read
            }
            Run set = ku("set", "Width=320");
            assertEquals(0, set.code(), set.toString());
            assertTrue(first.waitFor(30, java.util.concurrent.TimeUnit.SECONDS), "the stream did not end");
        } finally {
            first.destroyForcibly();
        }
        assertEquals(0, first.exitValue(), Files.readString(out));
        Run get = ku("get", "Width", "Gain");
        assertEquals("Width = 320 px\nGain = 3 dB\n", get.out(), get.toString());
    }

    /** Starts a command that holds a lock (flock) and waits until it says so; ended by the caller. */
    static Process holding(List<String> command) throws IOException {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        java.io.BufferedReader said = new java.io.BufferedReader(
                new java.io.InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        String line = said.readLine(); // the holder prints once the lock is its own, or fails and ends
        assertEquals("held", line, "the lock holder " + command);
        return p;
    }

    static boolean isRoot() {
        return new com.sun.security.auth.module.UnixSystem().getUid() == 0;
    }

    static void end(Process p) {
        if (p != null) {
            p.descendants().forEach(ProcessHandle::destroyForcibly);
            p.destroyForcibly();
        }
    }

    /**
     * Writers that reach the file through a link in another folder take the
     * same lock as writers of the file itself: while it is held, a save
     * through the link waits, then gives up in one line.
     */
    @Test
    void writersThroughALinkTakeTheLockWhereTheFileReallyIs() throws Exception {
        Path real = Files.createDirectories(dir.resolve("real"));
        Path elsewhere = Files.createDirectories(dir.resolve("elsewhere"));
        Path file = real.resolve("state.json");
        Path link = Files.createSymbolicLink(elsewhere.resolve("state.json"), file);
        ProcessBuilder first = process(dir, List.of(KU.toString(), "set", "Gain=3"));
        first.environment().put("KU_SIM_STATE", file.toString());
        assertEquals(0, run(first).code()); // the lock file is the library's own
        Process holder = holding(List.of("flock", "-x", real.resolve(".state.json.lock").toString(),
                "sh", "-c", "echo held; exec sleep 300"));
        try {
            ProcessBuilder builder = process(dir, List.of(KU.toString(), "set", "Width=320"));
            builder.environment().put("KU_SIM_STATE", link.toString());
            Run r = run(builder);
            assertEquals(1, r.code(), r.toString());
            assertTrue(r.err().contains("is locked by another process"), r.toString());
        } finally {
            end(holder);
        }
        ProcessBuilder builder = process(dir, List.of(KU.toString(), "set", "Width=320"));
        builder.environment().put("KU_SIM_STATE", link.toString());
        assertEquals(0, run(builder).code());
        assertTrue(Files.readString(file).contains("\"Width\": 320"), Files.readString(file));
        assertTrue(Files.readString(file).contains("\"Gain\": 3"), Files.readString(file));
        assertTrue(Files.isSymbolicLink(link));
    }

    /**
     * Another local user who can read the file and its folder (0755, 0644)
     * holds shared locks on both: saves go on all the same, and the lock
     * file beside the state file is not theirs to open.
     */
    @Test
    void anotherUserCannotStopSettingsBeingKept() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(isRoot(),
                "skipped: a second local user is made only when the test runs as root");
        String user = "kut" + ProcessHandle.current().pid() % 100000;
        Run made = run(new ProcessBuilder("useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", user));
        assertEquals(0, made.code(), made.toString());
        Process onFolder = null;
        Process onFile = null;
        try {
            Files.setPosixFilePermissions(dir, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
            assertEquals(0, ku("set", "Gain=3").code());
            Files.setPosixFilePermissions(state(), java.nio.file.attribute.PosixFilePermissions.fromString("rw-r--r--"));
            List<String> as = List.of("setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups");
            List<String> folder = new ArrayList<>(as);
            folder.addAll(List.of("flock", "-s", dir.toString(), "sh", "-c", "echo held; exec sleep 300"));
            onFolder = holding(folder);
            List<String> file = new ArrayList<>(as);
            file.addAll(List.of("flock", "-s", state().toString(), "sh", "-c", "echo held; exec sleep 300"));
            onFile = holding(file);
            List<String> lockFile = new ArrayList<>(as);
            lockFile.addAll(List.of("flock", "-s", dir.resolve(".state.json.lock").toString(), "true"));
            assertEquals(false, run(new ProcessBuilder(lockFile)).code() == 0, "the other user opened the lock file");

            Run set = ku("set", "Width=320");
            assertEquals(0, set.code(), set.toString());
            Run get = ku("get", "Width", "Gain");
            assertEquals("Width = 320 px\nGain = 3 dB\n", get.out(), get.toString());
        } finally {
            end(onFolder);
            end(onFile);
            run(new ProcessBuilder("userdel", user));
        }
    }

    @Test
    void settingsAppliedButNotKeptFailTheCommand() throws Exception {
        ProcessBuilder builder = process(dir, List.of(KU.toString(), "set", "Width=320"));
        Path unwritable = dir.resolve("no-such-folder/state.json");
        builder.environment().put("KU_SIM_STATE", unwritable.toString());
        Run r = run(builder);
        assertEquals(1, r.code(), r.toString());
        assertTrue(r.err().contains("state " + unwritable + ": cannot be written (settings not kept): "
                + "No such file or directory"), r.toString());
    }

    @Test
    void textsInAnotherCharsetAreKeptWithReplacementsAndTheVmLives() throws Exception {
        Run set = ku(List.of("KU_JAVA_OPTS", "-Xcheck:jni -XX:-UsePerfData -Dfile.encoding=ISO-8859-1"),
                "set", "DeviceName=caf\u00e9");
        assertEquals(0, set.code(), set.toString());
        String saved = Files.readString(state(), StandardCharsets.UTF_8);
        assertTrue(saved.contains("\"DeviceName\": \"caf\ufffd\""), saved);
    }

    @Test
    void theLauncherPassesUtf8WithoutALocale() throws Exception {
        ProcessBuilder builder = new ProcessBuilder("env", "-i", "PATH=/usr/bin:/bin",
                "KU_SIM_STATE=" + state(), "KU_JAVA_OPTS=-Xcheck:jni -XX:-UsePerfData", KU.toString(), "set",
                "DeviceName=caf\u00e9 \u2713").directory(dir.toFile());
        for (String sanitizer : List.of("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")) {
            if (System.getenv(sanitizer) != null) {
                builder.command().add(3, sanitizer + "=" + System.getenv(sanitizer));
            }
        }
        Run set = run(builder);
        assertEquals(0, set.code(), set.toString());
        String saved = Files.readString(state(), StandardCharsets.UTF_8);
        assertTrue(saved.contains("\"DeviceName\": \"caf\u00e9 \u2713\""), saved);
    }
}
