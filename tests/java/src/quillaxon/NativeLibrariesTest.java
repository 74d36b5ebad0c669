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
import quillaxon.testing.LoadProbe;

/**
 * The bridge and the simulator carried inside the jars: copied out at first
 * use to a private folder, reused, never loaded from a folder another user
 * could have planted, and never preferred to a bridge or a camera library
 * that is installed. Each case is a program of its own (LoadProbe) on copies
 * of the jars in a folder without libraries, with -Xcheck:jni.
 */
class NativeLibrariesTest {
    static final Path BUILD_LIB = jarOf(Ku.class).getParent();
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

    /** LoadProbe with the given class path (the copied jars by default), library path and environment. */
    Run probe(String classPath, String libraryPath, Map<String, String> env) throws Exception {
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-XX:-UsePerfData", "-Djava.library.path=" + libraryPath,
                "-cp", classPath + File.pathSeparator + jarOf(LoadProbe.class), LoadProbe.class.getName()));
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
     * Files changed or folders loosened after extraction: changed bytes are
     * written again; a folder that is not private is never loaded from, a
     * fresh temporary folder of the process's own is used instead.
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

        List<Runnable> loosen = new ArrayList<>();
        loosen.add(() -> chmod(bridge.getParent(), "rwxrwxrwx"));
        loosen.add(() -> chmod(natives(), "rwxr-xr-x"));
        loosen.add(() -> chmod(bridge, "rwxrwxrwx"));
        if ("root".equals(System.getProperty("user.name"))) {
            loosen.add(() -> chown(bridge.getParent(), 65534));
            loosen.add(() -> chown(bridge, 65534));
        }
        for (Runnable change : loosen) {
            deleteTree(natives());
            assertEquals(0, probe().code);
            change.run();
            Run r = probe();
            assertEquals(0, r.code, r.toString());
            Path used = Path.of(r.loaded("libKuJNI.so"));
            if (used.equals(bridge)) {
                // A file of the user's folder with loose bits is written again (private) before it is used.
                assertEquals("rwx------", mode(used.getParent()), r.toString());
                assertEquals(Files.getAttribute(Path.of("/proc/self"), "unix:uid"), Files.getAttribute(used, "unix:uid"));
                assertFalse(mode(used).matches(".*w.*w.*"), r.toString());
            } else {
                assertTrue(used.getParent().getFileName().toString().startsWith("ku-natives-"), r.toString());
                assertEquals(Path.of(System.getProperty("java.io.tmpdir")), used.getParent().getParent(), r.toString());
                assertFalse(Files.exists(used.getParent()), "the temporary folder goes at exit");
            }
        }
        // A link in place of the folder is not followed.
        deleteTree(natives());
        assertEquals(0, probe().code);
        Path elsewhere = Files.createDirectories(dir.resolve("elsewhere"));
        Files.move(bridge.getParent(), elsewhere.resolve("moved"));
        Files.createSymbolicLink(bridge.getParent(), elsewhere.resolve("moved"));
        Run linked = probe();
        assertEquals(0, linked.code, linked.toString());
        assertFalse(linked.loaded("libKuJNI.so").startsWith(natives().toString()), linked.toString());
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

    /** Without the simulator's jar and without a camera library the error names what is missing. */
    @Test
    void noCameraLibraryAnywhereSaysSo() throws Exception {
        Run r = probe(jars.resolve("ku.jar").toString(), noLibraries.toString(), Map.of());
        assertTrue(r.code != 0, r.toString());
        assertTrue(r.err.contains("UnsatisfiedLinkError") && r.err.contains("libKuAPI.so"), r.toString());
    }
}
