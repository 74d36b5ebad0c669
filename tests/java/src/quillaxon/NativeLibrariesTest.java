package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.camera.CameraLibrary;
import quillaxon.camera.CameraSystem;
import quillaxon.testing.LoadProbe;
import quillaxon.testing.TwoLoaders;

/**
 * The bridge and the simulator carried inside the jars: copied out at first
 * use to a private folder, reused, never loaded from a folder another user
 * could have planted, and never preferred to a bridge or a camera library
 * that is installed. Each case is a program of its own (LoadProbe) on copies
 * of the jars in a folder without libraries, with -Xcheck:jni.
 */
class NativeLibrariesTest {
    static final Path BUILD_LIB = jarOf(Ku.class).getParent();
    /** The test libraries: libKuPlanted.so (leaves a marker when loaded), libKuNeedsGone.so (needs a missing one). */
    static final Path PLANTED = jarOf(LoadProbe.class).getParent().resolve("planted");
    static final String TOOL_JARS = jarOf(picocli.CommandLine.class) + File.pathSeparator
            + jarOf(com.google.gson.Gson.class);
    static final Pattern JNI_WARNING = Pattern.compile(
            "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs");

    @TempDir
    Path dir;
    Path jars;
    Path cache;
    Path noLibraries;

    static Path jarOf(Class<?> type) {
        try {
            return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI());
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    @BeforeEach
    void copyTheJars() throws Exception {
        jars = Files.createDirectories(dir.resolve("app"));
        for (String jar : new String[] {"ku.jar", "ku-simulator.jar"}) {
            Files.copy(BUILD_LIB.resolve(jar), jars.resolve(jar));
        }
        cache = dir.resolve("cache");
        noLibraries = Files.createDirectories(dir.resolve("no-libraries"));
    }

    record Run(int code, String out, String err) {
        List<String> loaded() {
            return out.lines().filter(l -> l.startsWith("loaded ")).map(l -> l.substring(7)).distinct().sorted()
                    .collect(Collectors.toList());
        }

        String loaded(String library) {
            return loaded().stream().filter(l -> l.endsWith("/" + library)).findFirst()
                    .orElseThrow(() -> new AssertionError(library + " not loaded\n" + this));
        }

        @Override
        public String toString() {
            return "exit " + code + "\n--- out\n" + out + "--- err\n" + err;
        }
    }

    /** LoadProbe with the given class path (the copied jars by default), library path, environment and arguments. */
    Run probe(String classPath, String libraryPath, Map<String, String> env, String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-XX:-UsePerfData", "-Djava.library.path=" + libraryPath,
                "-cp", classPath + File.pathSeparator + jarOf(LoadProbe.class), LoadProbe.class.getName()));
        command.addAll(List.of(args));
        return run(command, env);
    }

    /** A program in the test's folder, with the test's cache folder and no LD_LIBRARY_PATH. */
    Run run(List<String> command, Map<String, String> env) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(command).directory(dir.toFile());
        builder.environment().put("XDG_CACHE_HOME", cache.toString());
        builder.environment().remove("LD_LIBRARY_PATH");
        builder.environment().putAll(env);
        Path out = dir.resolve("out.txt");
        Path err = dir.resolve("err.txt");
        Process p = builder.redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            fail("the program hung\n" + Files.readString(out) + Files.readString(err));
        }
        Run r = new Run(p.exitValue(), Files.readString(out, StandardCharsets.UTF_8),
                Files.readString(err, StandardCharsets.UTF_8));
        assertFalse(JNI_WARNING.matcher(r.out + r.err).find(), r.toString());
        return r;
    }

    Run probe() throws Exception {
        return probe(jars.resolve("ku.jar") + File.pathSeparator + jars.resolve("ku-simulator.jar"),
                noLibraries.toString(), Map.of());
    }

    Path natives() {
        return cache.resolve("ku/natives");
    }

    static String mode(Path path) throws Exception {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(path, LinkOption.NOFOLLOW_LINKS));
    }

    @Test
    void firstUseExtractsToAPrivateFolderAndLaterUsesReuseIt() throws Exception {
        Run first = probe();
        assertEquals(0, first.code, first.toString());
        assertTrue(first.out.contains("initialize Success\nsimulated true\n"), first.toString());
        Path bridge = Path.of(first.loaded("libKuJNI.so"));
        Path simulator = Path.of(first.loaded("libKuAPI.so"));
        for (Path library : List.of(bridge, simulator, Path.of(first.loaded("libKuSimCameras.so")))) {
            assertEquals(natives(), library.getParent().getParent(), first.toString());
            assertEquals("rwx------", mode(library.getParent()), library.toString());
            assertFalse(mode(library).matches(".*w.*w.*"), library.toString());
        }
        assertEquals("rwx------", mode(natives()));
        Object inode = Files.getAttribute(bridge, "unix:ino");
        long modified = Files.getLastModifiedTime(bridge).toMillis();

        Run again = probe();
        assertEquals(0, again.code, again.toString());
        assertEquals(first.loaded(), again.loaded(), "the same files");
        assertEquals(inode, Files.getAttribute(bridge, "unix:ino"), "not written again");
        assertEquals(modified, Files.getLastModifiedTime(bridge).toMillis(), "not written again");
        System.out.println("first load (extraction) " + line(first, "load-ms") + " ms, later load "
                + line(again, "load-ms") + " ms, ku.jar " + Files.size(jars.resolve("ku.jar")) + " bytes");
    }

    static String line(Run r, String key) {
        return r.out.lines().filter(l -> l.startsWith(key + " ")).findFirst().orElse("? ").substring(key.length() + 1);
    }

    /**
     * Files changed or folders loosened after extraction: a file of the
     * user's private folder with other bytes, loose bits or another owner is
     * written again (private) before it is used; a folder that is not the
     * user's own with mode 0700, or a link in place of one, is never loaded
     * from: a fresh temporary folder of the process's own is used instead.
     */
    @Test
    void aFolderOrFileAnotherUserCouldHavePlantedIsNotLoadedFrom() throws Exception {
        Run first = probe();
        assertEquals(0, first.code, first.toString());
        Path bridge = Path.of(first.loaded("libKuJNI.so"));
        byte[] good = Files.readAllBytes(bridge);

        Files.write(bridge, new byte[] {1, 2, 3});
        Run rewritten = probe();
        assertEquals(0, rewritten.code, rewritten.toString());
        assertEquals(bridge.toString(), rewritten.loaded("libKuJNI.so"));
        assertTrue(java.util.Arrays.equals(good, Files.readAllBytes(bridge)), "the bytes of the jar again");

        boolean root = "root".equals(System.getProperty("user.name"));
        // what is changed, and whether the file is then written again in place (else a temporary folder is used)
        List<Object[]> cases = new ArrayList<>();
        cases.add(new Object[] {"folder 0777", (Runnable) () -> chmod(bridge.getParent(), "rwxrwxrwx"), false});
        cases.add(new Object[] {"natives 0755", (Runnable) () -> chmod(natives(), "rwxr-xr-x"), false});
        cases.add(new Object[] {"file 0777", (Runnable) () -> chmod(bridge, "rwxrwxrwx"), true});
        if (root) {
            cases.add(new Object[] {"folder of another user", (Runnable) () -> chown(bridge.getParent(), 65534), false});
            cases.add(new Object[] {"natives of another user", (Runnable) () -> chown(natives(), 65534), false});
            cases.add(new Object[] {"file of another user", (Runnable) () -> chown(bridge, 65534), true});
        } else {
            System.out.println("not root: the cases of another user's folder and file are left out");
        }
        Path elsewhere = Files.createDirectories(dir.resolve("elsewhere"));
        cases.add(new Object[] {"folder a link", (Runnable) () -> {
            try {
                Files.move(bridge.getParent(), elsewhere.resolve("moved"));
                Files.createSymbolicLink(bridge.getParent(), elsewhere.resolve("moved"));
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        }, false});
        for (Object[] c : cases) {
            deleteTree(natives());
            deleteTree(elsewhere.resolve("moved"));
            assertEquals(0, probe().code);
            ((Runnable) c[1]).run();
            Run r = probe();
            assertEquals(0, r.code, c[0] + "\n" + r);
            Path used = Path.of(r.loaded("libKuJNI.so"));
            if ((Boolean) c[2]) {
                assertEquals(bridge, used, c[0] + "\n" + r);
                assertEquals("rwx------", mode(used.getParent()), r.toString());
                assertEquals(Files.getAttribute(Path.of("/proc/self"), "unix:uid"), Files.getAttribute(used, "unix:uid"));
                assertFalse(mode(used).matches(".*w.*w.*"), r.toString());
            } else {
                assertTrue(used.getParent().getFileName().toString().startsWith("ku-natives-"), c[0] + "\n" + r);
                assertEquals(Path.of(System.getProperty("java.io.tmpdir")), used.getParent().getParent(), r.toString());
                assertFalse(Files.exists(used.getParent()), "the temporary folder is gone");
                assertTrue(("\n" + r.out).contains("\nnote copies not kept in " + cache + ": "), c[0] + "\n" + r);
            }
        }
    }

    /**
     * The documented order: java.library.path, then beside the jar, then the
     * jar's installed tree (PREFIX/lib/ku/jni/ for PREFIX/share/java/ku.jar),
     * then the copy inside the jar.
     */
    @Test
    void theJarsOwnFolderIsSearchedBeforeItsInstalledTree() throws Exception {
        Path prefix = dir.resolve("prefix");
        Path share = Files.createDirectories(prefix.resolve("share/java"));
        Path jni = Files.createDirectories(prefix.resolve("lib/ku/jni"));
        Path simulator = Files.createDirectories(prefix.resolve("lib/ku/simulator"));
        Files.copy(BUILD_LIB.resolve("ku.jar"), share.resolve("ku.jar"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), simulator.resolve("libKuAPI.so"));
        Files.copy(BUILD_LIB.resolve("libKuSimCameras.so"), simulator.resolve("libKuSimCameras.so"));
        Files.copy(BUILD_LIB.resolve("libKuJNI.so"), jni.resolve("libKuJNI.so"));
        String classPath = share.resolve("ku.jar").toString();

        Run installed = probe(classPath, noLibraries.toString(), Map.of());
        assertEquals(0, installed.code, installed.toString());
        assertEquals(jni.resolve("libKuJNI.so").toString(), installed.loaded("libKuJNI.so"));
        assertEquals(simulator.resolve("libKuAPI.so").toString(), installed.loaded("libKuAPI.so"));
        assertTrue(installed.out.contains("simulated true\n"), installed.toString());

        Files.copy(BUILD_LIB.resolve("libKuJNI.so"), share.resolve("libKuJNI.so"));
        Run beside = probe(classPath, noLibraries.toString(), Map.of());
        assertEquals(0, beside.code, beside.toString());
        assertEquals(share.resolve("libKuJNI.so").toString(), beside.loaded("libKuJNI.so"), beside.toString());

        Run onPath = probe(classPath, BUILD_LIB.toString(), Map.of());
        assertEquals(0, onPath.code, onPath.toString());
        assertEquals(BUILD_LIB.resolve("libKuJNI.so").toString(), onPath.loaded("libKuJNI.so"), onPath.toString());
    }

    /**
     * A temporary copy (the user's cache cannot be used) goes once it is
     * loaded, so a VM killed with kill -9 leaves none behind.
     */
    @Test
    void aKilledVmLeavesNoTemporaryCopies() throws Exception {
        Path temporary = Files.createDirectories(dir.resolve("tmp"));
        Path notAFolder = Files.writeString(dir.resolve("cache-file"), "x");
        List<String> command = List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-XX:-UsePerfData", "-Djava.library.path=" + noLibraries,
                "-Djava.io.tmpdir=" + temporary, "-cp", jars.resolve("ku.jar") + File.pathSeparator
                        + jars.resolve("ku-simulator.jar") + File.pathSeparator + jarOf(LoadProbe.class),
                LoadProbe.class.getName(), "hold");
        ProcessBuilder builder = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true);
        builder.environment().put("XDG_CACHE_HOME", notAFolder.toString());
        Process p = builder.start();
        StringBuilder out = new StringBuilder();
        try (java.io.BufferedReader lines = new java.io.BufferedReader(
                new java.io.InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line = lines.readLine(); line != null && !line.equals("holding"); line = lines.readLine()) {
                out.append(line).append('\n');
            }
            assertTrue(out.toString().contains("simulated true\n"), out.toString());
            assertTrue(out.toString().contains("loaded " + temporary + "/ku-natives-"), out.toString());
            p.destroyForcibly(); // SIGKILL: no shutdown hook runs
            assertTrue(p.waitFor(60, TimeUnit.SECONDS));
        } finally {
            p.destroyForcibly();
        }
        try (Stream<Path> left = Files.list(temporary)) {
            assertEquals(List.of(), left.collect(Collectors.toList()));
        }
    }

    static void chmod(Path path, String mode) {
        try {
            Files.setPosixFilePermissions(path, PosixFilePermissions.fromString(mode));
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    static void chown(Path path, int uid) {
        try {
            Files.setAttribute(path, "unix:uid", uid, LinkOption.NOFOLLOW_LINKS);
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    static void deleteTree(Path root) throws Exception {
        if (!Files.exists(root, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try (Stream<Path> all = Files.walk(root)) {
            for (Path p : all.sorted((a, b) -> b.compareTo(a)).collect(Collectors.toList())) {
                Files.delete(p);
            }
        }
    }

    /**
     * What is installed wins over what the jars carry: a bridge on
     * java.library.path, a bridge beside the jar, and a camera library the
     * system's loader finds (here through LD_LIBRARY_PATH).
     */
    @Test
    void installedLibrariesWinOverTheJars() throws Exception {
        String classPath = jars.resolve("ku.jar") + File.pathSeparator + jars.resolve("ku-simulator.jar");
        Run onPath = probe(classPath, BUILD_LIB.toString(), Map.of());
        assertEquals(0, onPath.code, onPath.toString());
        assertEquals(BUILD_LIB.resolve("libKuJNI.so").toString(), onPath.loaded("libKuJNI.so"));
        assertEquals(BUILD_LIB.resolve("libKuAPI.so").toString(), onPath.loaded("libKuAPI.so"));

        Run beside = probe(BUILD_LIB.resolve("ku.jar").toString(), noLibraries.toString(), Map.of());
        assertEquals(0, beside.code, beside.toString());
        assertEquals(BUILD_LIB.resolve("libKuJNI.so").toString(), beside.loaded("libKuJNI.so"));

        Path installed = Files.createDirectories(dir.resolve("system-lib"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), installed.resolve("libKuAPI.so"), StandardCopyOption.COPY_ATTRIBUTES);
        Run real = probe(classPath, noLibraries.toString(), Map.of("LD_LIBRARY_PATH", installed.toString()));
        assertEquals(0, real.code, real.toString());
        assertTrue(real.loaded("libKuJNI.so").startsWith(natives().toString()), real.toString());
        assertEquals(installed.resolve("libKuAPI.so").toString(), real.loaded("libKuAPI.so"), real.toString());
        assertEquals(1, real.loaded().stream().filter(l -> l.endsWith("/libKuAPI.so")).count(), real.toString());
        try (Stream<Path> all = Files.walk(natives())) {
            assertFalse(all.anyMatch(p -> p.endsWith("libKuAPI.so")), "the simulator was not even copied out");
        }
    }

    /** The first line of a failure ("failure CLASS: MESSAGE"): exactly one line, the message. */
    static String failure(Run r) {
        assertEquals(2, r.code, r.toString());
        List<String> lines = r.out.lines().filter(l -> l.startsWith("failure ")).collect(Collectors.toList());
        assertEquals(1, lines.size(), r.toString());
        int next = r.out.indexOf(lines.get(0)) + lines.get(0).length() + 1;
        assertTrue(r.out.startsWith("suppressed ", next), "the message is one line\n" + r);
        return lines.get(0).substring("failure java.lang.UnsatisfiedLinkError: ".length());
    }

    /**
     * Whatever cannot be loaded (the camera library, the bridge, a library
     * the bridge needs, a camera library that was chosen) is named first, in
     * one line, with where it was looked for and what to install; what each
     * place said stays in suppressed errors.
     */
    @Test
    void loadingFailuresNameTheirCauseFirstInOneLine() throws Exception {
        Path classesOnly = BUILD_LIB.getParent().resolve("java/ku-classes.jar");
        Path brokenBridge = Files.createDirectories(dir.resolve("broken"));
        Files.copy(jars.resolve("ku.jar"), brokenBridge.resolve("ku.jar"));
        Files.copy(PLANTED.resolve("libKuNeedsGone.so"), brokenBridge.resolve("libKuJNI.so"));
        String kuJar = jars.resolve("ku.jar").toString();
        Path noSoname = Files.createDirectories(dir.resolve("no-soname")).resolve("libKuAPI.so");
        Files.copy(PLANTED.resolve("libKuPlanted.so"), noSoname);
        Object[][] cases = {
            // class path, environment, the start of the line, and what it must also say
            {kuJar, Map.of(), "no camera library libKuAPI.so for the bridge " + natives(),
                List.of("LD_LIBRARY_PATH", "no ku-simulator.jar on the class path",
                        ": install a camera library or put ku-simulator.jar on the class path")},
            {classesOnly.toString(), Map.of(), "no libKuJNI.so for linux-x86_64: java.library.path (" + noLibraries + ")",
                List.of(classesOnly.getParent().resolve("libKuJNI.so") + " (none)",
                        "no jar on the class path with quillaxon/natives/linux-x86_64/libKuJNI.so",
                        ": put ku.jar (which carries the bridge) on the class path or install the ku package")},
            {brokenBridge.resolve("ku.jar").toString(), Map.of(),
                "the bridge " + brokenBridge.resolve("libKuJNI.so") + " cannot be loaded: it (or the camera library) "
                        + "needs libKuGone.so, which the system's loader did not find",
                List.of(": install the package that provides libKuGone.so")},
            {kuJar, Map.of("KU_CAMERA_LIBRARY", dir.resolve("none/libKuAPI.so").toString()),
                "no camera library for KU_CAMERA_LIBRARY=" + dir.resolve("none/libKuAPI.so") + ": tried "
                        + dir.resolve("none/libKuAPI.so") + " (none)", List.of()},
            {BUILD_LIB.resolve("ku.jar").toString(), Map.of("KU_CAMERA_LIBRARY", noSoname.toString()),
                "the bridge took " + BUILD_LIB.resolve("libKuAPI.so") + " for its camera library instead of "
                        + noSoname + ", the chosen one: the chosen file must have the SONAME libKuAPI.so", List.of()},
            {kuJar, Map.of("KU_CAMERA_LIBRARY", "simulatr"), "KU_CAMERA_LIBRARY=simulatr names no camera library: "
                + "give simulator, aravis or the path of a camera library file (libKuAPI.so)", List.of()},
            {kuJar, Map.of("KU_CAMERA_LIBRARY", "simulator"), "no camera library for KU_CAMERA_LIBRARY=simulator: tried ",
                List.of("no jar on the class path with quillaxon/natives/linux-x86_64/simulator/libKuAPI.so",
                        ": install ku-simulator or put ku-simulator.jar on the class path")},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Map<String, String> env = (Map<String, String>) c[1];
            Run r = probe((String) c[0], noLibraries.toString(), env);
            String line = failure(r);
            assertTrue(line.startsWith((String) c[2]), line + "\n" + r);
            @SuppressWarnings("unchecked")
            List<String> also = (List<String>) c[3];
            for (String part : also) {
                assertTrue(line.contains(part), part + " in\n" + line);
            }
        }
        // The tool says the same in its one line.
        Run tool = probe(kuJar + File.pathSeparator + TOOL_JARS, noLibraries.toString(), Map.of(), "ku", "version");
        assertEquals(1, tool.code, tool.toString());
        assertTrue(tool.err.startsWith("ku version: loading the camera bridge: no camera library libKuAPI.so for the bridge "),
                tool.toString());
        assertEquals(1, tool.err.lines().count(), tool.toString());
    }

    /**
     * Two class loaders of one VM (parent: the platform class loader): the
     * second is refused in one line that names the cause and the fix,
     * whether the loader's check or the VM's own refusal sees it first; the
     * first goes on working, and once it is gone (collected) a new one loads.
     */
    @Test
    void aSecondClassLoaderIsRefusedInOneLine() throws Exception {
        List<String> command = List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-XX:-UsePerfData", "-Djava.library.path=" + noLibraries,
                "-cp", jarOf(LoadProbe.class).toString(), TwoLoaders.class.getName(),
                BUILD_LIB.resolve("ku.jar").toString(), BUILD_LIB.resolve("ku-simulator.jar").toString(), "--",
                jars.resolve("ku.jar").toString(), jars.resolve("ku-simulator.jar").toString());
        Run r = run(command, Map.of());
        assertEquals(0, r.code, r.toString());
        assertTrue(r.out.contains("first Success\n"), r.toString());
        for (String name : List.of("second", "third")) {
            assertTrue(r.out.contains("\n" + name + " refused java.lang.UnsatisfiedLinkError: the bridge libKuJNI.so is "
                    + "loaded already by another class loader of this VM"), r.toString());
            assertTrue(r.out.contains("and one camera library cannot serve two: load ku.jar from one class loader "
                    + "that the applications share (an application server's own library folder, or the application "
                    + "class path)\n" + name + " lines 1\n"), r.toString());
        }
        assertTrue(r.out.contains("\nfirst again 4\nfirst collected true\nnext Success\n"), r.toString());
    }

    /**
     * The camera library chosen by the system property ku.camera.library or
     * the variable KU_CAMERA_LIBRARY (the property wins): a file by its
     * path, the simulator, or the Aravis library beside the bridge's folder
     * or in the installed tree. It is loaded before the bridge and is the
     * one the bridge uses, even where the system's loader would find
     * another; a file in a folder others can write is refused.
     */
    @Test
    void theCameraLibraryIsChosenByPropertyOrVariable() throws Exception {
        Path mine = Files.createDirectories(dir.resolve("mine"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), mine.resolve("libKuAPI.so"));
        Files.copy(BUILD_LIB.resolve("libKuSimCameras.so"), mine.resolve("libKuSimCameras.so"));
        Path other = Files.createDirectories(dir.resolve("other"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), other.resolve("libKuAPI.so"));
        // Beside a bridge's folder (a build tree) and in an installed tree.
        Path built = Files.createDirectories(dir.resolve("built"));
        Files.copy(BUILD_LIB.resolve("ku.jar"), built.resolve("ku.jar"));
        Files.copy(BUILD_LIB.resolve("libKuJNI.so"), built.resolve("libKuJNI.so"));
        Files.createDirectories(built.resolve("aravis"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), built.resolve("aravis/libKuAPI.so"));
        Path prefix = dir.resolve("prefix");
        Files.createDirectories(prefix.resolve("share/java"));
        Files.copy(BUILD_LIB.resolve("ku.jar"), prefix.resolve("share/java/ku.jar"));
        Files.createDirectories(prefix.resolve("lib/ku/jni"));
        Files.copy(BUILD_LIB.resolve("libKuJNI.so"), prefix.resolve("lib/ku/jni/libKuJNI.so"));
        Files.createDirectories(prefix.resolve("lib/ku/aravis"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), prefix.resolve("lib/ku/aravis/libKuAPI.so"));
        String kuJar = jars.resolve("ku.jar").toString();
        String bothJars = kuJar + File.pathSeparator + jars.resolve("ku-simulator.jar");
        String mineFile = mine.resolve("libKuAPI.so").toString();
        Object[][] cases = {
            // class path, property (or null), environment, the camera library loaded, simulated
            {kuJar, null, Map.of("KU_CAMERA_LIBRARY", mineFile), mineFile, true},
            {kuJar, null, Map.of("KU_CAMERA_LIBRARY", mineFile, "LD_LIBRARY_PATH", other.toString()), mineFile, true},
            {kuJar, mineFile, Map.of("KU_CAMERA_LIBRARY", "/nowhere/libKuAPI.so"), mineFile, true},
            {bothJars, "simulator", Map.of("KU_CAMERA_LIBRARY", "/nowhere/libKuAPI.so",
                "LD_LIBRARY_PATH", other.toString()), natives() + "/", true},
            {kuJar, null, Map.of("KU_CAMERA_LIBRARY", other.resolve("libKuAPI.so").toString()),
                other.resolve("libKuAPI.so").toString(), false},
            {built.resolve("ku.jar").toString(), null, Map.of("KU_CAMERA_LIBRARY", "aravis"),
                built.resolve("aravis/libKuAPI.so").toString(), false},
            {prefix.resolve("share/java/ku.jar").toString(), "aravis", Map.of(),
                prefix.resolve("lib/ku/aravis/libKuAPI.so").toString(), false},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Map<String, String> env = (Map<String, String>) c[2];
            Run r = c[1] == null ? probe((String) c[0], noLibraries.toString(), env)
                    : probeWith("-Dku.camera.library=" + c[1], (String) c[0], env);
            String what = c[1] + " " + env + "\n" + r;
            assertEquals(0, r.code, what);
            List<String> cameraLibraries = r.loaded().stream().filter(l -> l.endsWith("/libKuAPI.so"))
                    .collect(Collectors.toList());
            assertEquals(1, cameraLibraries.size(), what);
            assertTrue(cameraLibraries.get(0).startsWith((String) c[3]), what);
            assertTrue(r.out.contains("\ncamera-library " + cameraLibraries.get(0) + "\n"), what);
            assertTrue(r.out.contains("\nsimulated " + c[4] + "\n"), what);
        }

        // A file in a folder others can write is not loaded.
        Path loose = Files.createDirectories(dir.resolve("loose"));
        Files.copy(BUILD_LIB.resolve("libKuAPI.so"), loose.resolve("libKuAPI.so"));
        chmod(loose, "rwxrwxrwx");
        Run refused = probe(kuJar, noLibraries.toString(), Map.of("KU_CAMERA_LIBRARY", loose.resolve("libKuAPI.so").toString()));
        assertEquals("no camera library for KU_CAMERA_LIBRARY=" + loose.resolve("libKuAPI.so") + ": tried "
                + loose.resolve("libKuAPI.so") + " (not loaded: " + loose + " is writable by other users (mode 777)): "
                + "give the path of a camera library file of yours", failure(refused));

        // The tool in the build tree says which one runs.
        Path ku = BUILD_LIB.getParent().resolve("bin/ku");
        Run version = run(List.of(ku.toString(), "version", "--json"), Map.of("KU_CAMERA_LIBRARY", mineFile));
        assertEquals(0, version.code, version.toString());
        com.google.gson.JsonObject library = com.google.gson.JsonParser.parseString(version.out).getAsJsonObject()
                .getAsJsonObject("cameraLibrary");
        assertEquals(mineFile, library.get("file").getAsString(), version.toString());
        assertTrue(library.get("simulator").getAsBoolean(), version.toString());
        Run plain = run(List.of(ku.toString(), "version"), Map.of("KU_CAMERA_LIBRARY", "simulator"));
        assertEquals(0, plain.code, plain.toString());
        assertTrue(plain.out.contains("\ncamera library 2.7 (the simulator)\nlibrary file   "
                + BUILD_LIB.resolve("libKuAPI.so") + "\n"), plain.toString());
    }

    /** LoadProbe with one more VM option. */
    Run probeWith(String option, String classPath, Map<String, String> env) throws Exception {
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-XX:-UsePerfData", "-Djava.library.path=" + noLibraries, option,
                "-cp", classPath + File.pathSeparator + jarOf(LoadProbe.class), LoadProbe.class.getName()));
        return run(command, env);
    }

    /** The API names the camera library this VM runs: here the simulator beside the bridge. */
    @Test
    void theApiNamesTheCameraLibrary() {
        try (CameraSystem system = CameraSystem.start()) {
            CameraLibrary library = system.cameraLibrary();
            assertEquals(new CameraLibrary("2.7", BUILD_LIB.resolve("libKuAPI.so"), null, true), library);
        }
    }
}
