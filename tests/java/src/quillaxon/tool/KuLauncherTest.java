package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The ku launcher as users start it, in processes of their own: Ctrl-C,
 * file systems that refuse, an install into a prefix (DebianPackagesTest has
 * the packages).
 * Every VM it starts runs with -Xcheck:jni, and a JNI warning fails the test.
 */
class KuLauncherTest {
    /** The build tree: the parent of the folder the bridge is loaded from. */
    static final Path BUILD = Paths.get(System.getProperty("java.library.path").split(File.pathSeparator)[0])
            .toAbsolutePath().getParent();
    static final Path KU = BUILD.resolve("bin/ku");
    static final Pattern JNI_WARNING = Pattern.compile(
            "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs");
    static final boolean ROOT = "root".equals(System.getProperty("user.name"));

    @TempDir
    Path dir;

    /** Exit code and both streams of a finished process. */
    record Run(int code, String out, String err) {
        @Override
        public String toString() {
            return "exit " + code + "\n--- out\n" + out + "--- err\n" + err;
        }
    }

    /** A process with the launcher's VM options for tests, in the given folder. */
    static ProcessBuilder process(Path workingDir, List<String> command) {
        ProcessBuilder builder = new ProcessBuilder(command).directory(workingDir.toFile());
        Map<String, String> env = builder.environment();
        env.put("KU_JAVA_OPTS", "-Xcheck:jni -XX:-UsePerfData");
        return builder;
    }

    /** Runs to the end (a minute at most), then checks the output for JNI warnings. */
    static Run run(ProcessBuilder builder) throws IOException, InterruptedException {
        Path out = Files.createTempFile("ku-out", ".txt");
        Path err = Files.createTempFile("ku-err", ".txt");
        try {
            Process p = builder.redirectOutput(out.toFile()).redirectError(err.toFile()).start();
            return finish(p, out, err);
        } finally {
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
        }
    }

    static Run finish(Process p, Path out, Path err) throws IOException, InterruptedException {
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.descendants().forEach(ProcessHandle::destroyForcibly);
            p.destroyForcibly();
            fail("no end within a minute: " + String.join(" ", p.info().arguments().orElse(new String[0])));
        }
        Run r = new Run(p.exitValue(), Files.readString(out), Files.readString(err));
        assertFalse(JNI_WARNING.matcher(r.out + r.err).find(), r.toString());
        return r;
    }

    static Run ku(Path workingDir, Path launcher, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(launcher.toString()));
        command.addAll(Arrays.asList(args));
        return run(process(workingDir, command));
    }

    /** Tools that build and unpack run without the sanitizer runtime the test VM may preload. */
    static Run tool(String... command) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");
        Run r = run(builder);
        assertEquals(0, r.code, String.join(" ", command) + "\n" + r);
        return r;
    }

    static void assertListsTheCameras(Run r) {
        assertEquals(0, r.code, r.toString());
        assertTrue(r.out.startsWith("ID "), r.toString());
        assertTrue(r.out.contains("KU1240C-0101  Bench colour camera"), r.toString());
        assertEquals(5, r.out.lines().count(), r.toString());
    }

    @Test
    void recordAloneAsksTheCLibraryForHugePagesAndKeepsTheUsersTunables() throws Exception {
        Path java = dir.resolve("java");
        Files.writeString(java, "#!/bin/sh\necho \"[${GLIBC_TUNABLES-unset}]\"\n");
        Files.setPosixFilePermissions(java, PosixFilePermissions.fromString("rwx------"));
        String huge = "glibc.malloc.hugetlb=1";
        // the user's GLIBC_TUNABLES (null: unset), the arguments, what the VM gets
        String[][] cases = {
            {null, "record --out clip", "[" + huge + "]"},
            {null, "--debug --scenario big-sensor record --seconds 1", "[" + huge + "]"},
            {null, "--scenario=big-sensor record", "[" + huge + "]"},
            {"glibc.malloc.check=3", "record", "[glibc.malloc.check=3:" + huge + "]"},
            {"glibc.malloc.hugetlb=0", "record", "[glibc.malloc.hugetlb=0]"},
            {null, "list", "[unset]"},
            {null, "--scenario record list", "[unset]"},
            {null, "snap --out record", "[unset]"},
            {"glibc.malloc.check=3", "list", "[glibc.malloc.check=3]"},
        };
        for (String[] c : cases) {
            List<String> command = new ArrayList<>(List.of(KU.toString()));
            command.addAll(Arrays.asList(c[1].split(" ")));
            ProcessBuilder builder = process(dir, command);
            builder.environment().put("JAVA", java.toString());
            if (c[0] == null) {
                builder.environment().remove("GLIBC_TUNABLES");
            } else {
                builder.environment().put("GLIBC_TUNABLES", c[0]);
            }
            Run r = run(builder);
            assertEquals(0, r.code, c[1] + "\n" + r);
            assertEquals(c[2], r.out.strip(), c[0] + " / " + c[1]);
        }
    }

    @Test
    void ctrlCDuringSnapLeavesWholeFilesAndPrintsTheSummary() throws Exception {
        Path shots = dir.resolve("shots");
        Path out = dir.resolve("out.txt");
        Path err = dir.resolve("err.txt");
        // env restores the default action of SIGINT, which a shell ignores in background jobs.
        Process p = process(dir, List.of("env", "--default-signal=INT", KU.toString(), "snap", "-n", "1000",
                "--out", shots.toString())).redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (pngs(shots).size() < 3) {
            assertTrue(p.isAlive() && System.nanoTime() < deadline, "snap did not write: " + Files.readString(err));
            Thread.sleep(20);
        }
        tool("kill", "-INT", Long.toString(p.pid()));
        Run r = finish(p, out, err);
        assertEquals(ToolCommand.EXIT_INTERRUPTED, r.code, r.toString());
        Matcher summary = Pattern.compile("snap: interrupted after (\\d+) of 1000 frames").matcher(r.err);
        assertTrue(summary.find(), r.toString());
        int frames = Integer.parseInt(summary.group(1));
        assertTrue(r.out.startsWith("wrote " + frames + " files:"), r.toString());
        try (Stream<Path> all = Files.list(shots)) {
            assertEquals(pngs(shots), all.sorted().collect(Collectors.toList()), "only PNG files");
        }
        assertEquals(frames, pngs(shots).size(), r.toString());
        for (Path png : pngs(shots)) {
            assertNotNull(ImageIO.read(png.toFile()), png + " is not a whole PNG");
        }
    }

    static List<Path> pngs(Path folder) throws IOException {
        if (!Files.isDirectory(folder)) {
            return List.of();
        }
        try (Stream<Path> files = Files.list(folder)) {
            return files.filter(f -> f.getFileName().toString().matches("[^.].*\\.png")).sorted()
                    .collect(Collectors.toList());
        }
    }

    /**
     * A folder that refuses, each way users meet it: one line with the
     * operating system's reason, exit 1, and nothing partial left behind.
     */
    @Test
    void foldersThatRefuseGiveTheReasonAndLeaveNoPartialFile() throws Exception {
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path locked = Files.createDirectory(dir.resolve("locked"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("r-xr-xr-x")));
        Path file = Files.writeString(dir.resolve("file"), "x");
        Path small = Files.createDirectory(dir.resolve("small"));
        List<String> asUser = ROOT ? List.of("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--")
                : List.of();
        // A 600 kB file system: the 16-bit image fits, the raw frame of 960000 bytes does not.
        String fill = "mount -t tmpfs -o size=600k tmpfs \"$0\" && \"$@\"; rc=$?; echo \"files: $(ls -A \"$0\")\"; exit $rc";
        Object[][] cases = {
            {asUser, locked, "writing " + locked + "/KU2048M-0042-Mono16.png: permission denied"},
            {List.of(), file.resolve("sub"), "creating folder " + file.resolve("sub") + ": not a directory"},
            {List.of(), Paths.get("/dev/null"), "creating folder /dev/null: not a directory"},
            {List.of("unshare", "-rm", "sh", "-c", fill, small.toString()), small,
                "writing " + small + "/KU2048M-0042-Mono16.raw: no space left on device"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            List<String> command = new ArrayList<>((List<String>) c[0]);
            command.addAll(List.of(KU.toString(), "snap", "KU2048M-0042", "--depth", "16", "--raw",
                    "--out", c[1].toString()));
            Run r = run(process(dir, command));
            if (command.get(0).equals("unshare") && r.err.contains("unshare:")) {
                continue; // no mount namespaces here
            }
            assertEquals(KuTool.EXIT_FAILED, r.code, r.toString());
            assertEquals("ku snap: " + c[2] + "\n", r.err, r.toString());
            if (command.get(0).equals("unshare")) {
                assertTrue(r.out.endsWith("files: KU2048M-0042-Mono16.png\n"), "only the whole image\n" + r);
            }
        }
        try (Stream<Path> left = Files.list(locked)) {
            assertEquals(0, left.count());
        }
    }

    @Test
    void installedToolRunsFromAnyFolderThroughLinks() throws Exception {
        Path prefix = dir.resolve("prefix");
        tool("cmake", "--install", BUILD.toString(), "--prefix", prefix.toString());
        for (String installed : new String[] {"bin/ku", "lib/ku/jni/libKuJNI.so", "lib/ku/simulator/libKuAPI.so",
            "lib/ku/simulator/libKuSimCameras.so",
            "share/java/ku.jar", "share/bash-completion/completions/ku"}) {
            assertTrue(Files.isRegularFile(prefix.resolve(installed)), installed);
        }
        Path links = Files.createDirectories(dir.resolve("home/bin"));
        Path elsewhere = Files.createDirectories(dir.resolve("elsewhere"));
        Files.createSymbolicLink(links.resolve("ku"), prefix.resolve("bin/ku"));
        Files.createSymbolicLink(links.resolve("ku-again"), Paths.get("ku")); // a relative link to a link
        Files.createSymbolicLink(links.resolve("ku-build"), KU);
        for (String link : new String[] {"ku", "ku-again", "ku-build"}) {
            assertListsTheCameras(ku(elsewhere, links.resolve(link), "list"));
        }
        String completion = Files.readString(prefix.resolve("share/bash-completion/completions/ku"));
        assertTrue(completion.contains("complete -F") && completion.contains("snap"), "a bash completion script");
    }

    @Test
    void completionScriptNamesEveryCommand() throws Exception {
        Run r = ku(dir, KU, "completion", "bash");
        assertEquals(0, r.code, r.toString());
        for (String command : new String[] {"list", "info", "ip", "attrs", "get", "set", "run", "snap", "stream",
            "watch", "version", "completion"}) {
            assertTrue(r.out.contains(command), command);
        }
        Path script = Files.writeString(dir.resolve("ku.bash"), r.out, StandardCharsets.UTF_8);
        tool("bash", "-n", script.toString());
    }
}
