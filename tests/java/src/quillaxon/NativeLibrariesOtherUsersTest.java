package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarFile;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.CRC32C;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.testing.FolderSwapper;
import quillaxon.testing.LoadProbe;

/**
 * Native loading with other local users about: a victim's program (a
 * process of the victim's, user {@link #VICTIM}) never runs a library that
 * another user ({@link #ATTACKER}) planted beside the jar or swapped into a
 * folder, and loads under a strict umask. The test acts as root to be both
 * users (setpriv); without root it is skipped.
 */
class NativeLibrariesOtherUsersTest {
    static final int VICTIM = 64301;
    static final int ATTACKER = 64302;
    static final Path BUILD_LIB = NativeLibrariesTest.BUILD_LIB;
    static final Path PLANTED = NativeLibrariesTest.PLANTED.resolve("libKuPlanted.so");

    Path base;
    Path victimHome;
    Path marker;

    @BeforeEach
    void twoUsers() throws Exception {
        boolean root = "root".equals(System.getProperty("user.name"));
        if (!root) {
            System.out.println("skipped: acting as two other local users needs root");
        }
        Assumptions.assumeTrue(root, "needs root to act as two other local users");
        base = Files.createTempDirectory("ku-users-");
        chmod(base, "rwxr-xr-x");
        victimHome = Files.createDirectory(base.resolve("victim"));
        chown(victimHome, VICTIM);
        chmod(victimHome, "rwx------");
        marker = victimHome.resolve("planted-ran");
    }

    @AfterEach
    void removeTree() throws Exception {
        if (base != null) {
            NativeLibrariesTest.deleteTree(base);
        }
    }

    record Run(int code, String out) {
        String loaded(String library) {
            return out.lines().filter(l -> l.startsWith("loaded ") && l.endsWith("/" + library))
                    .map(l -> l.substring(7)).findFirst()
                    .orElseThrow(() -> new AssertionError(library + " not loaded\n" + out));
        }
    }

    static List<String> as(int uid, List<String> command) {
        List<String> all = new ArrayList<>(List.of("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--"));
        all.addAll(command);
        return all;
    }

    static List<String> probeCommand(String classPath, String... args) {
        List<String> command = new ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-XX:-UsePerfData", "-Djava.library.path=/nonexistent",
                "-cp", classPath + File.pathSeparator + NativeLibrariesTest.jarOf(LoadProbe.class),
                LoadProbe.class.getName()));
        command.addAll(List.of(args));
        return command;
    }

    /** The victim's program, with its cache where given and the planted library's marker in its home. */
    Run victim(List<String> command, Map<String, String> env) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(as(VICTIM, command)).directory(victimHome.toFile())
                .redirectErrorStream(true);
        builder.environment().remove("LD_LIBRARY_PATH");
        builder.environment().remove("XDG_CACHE_HOME");
        builder.environment().put("KU_PLANTED_MARKER", marker.toString());
        builder.environment().putAll(env);
        Path out = base.resolve("out.txt");
        Files.deleteIfExists(out);
        Process p = builder.redirectOutput(out.toFile()).start();
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            fail("the program hung\n" + Files.readString(out));
        }
        Run r = new Run(p.exitValue(), Files.readString(out, StandardCharsets.UTF_8));
        assertFalse(NativeLibrariesTest.JNI_WARNING.matcher(r.out).find(), r.out);
        return r;
    }

    /** A folder of the jars (and maybe a library beside them), owned and moded as given. */
    Path appFolder(String name, int owner, String mode, Path besideTheJars) throws Exception {
        Path app = Files.createDirectory(base.resolve(name));
        for (String jar : new String[] {"ku.jar", "ku-simulator.jar"}) {
            Files.copy(BUILD_LIB.resolve(jar), app.resolve(jar));
        }
        if (besideTheJars != null) {
            Files.copy(besideTheJars, app.resolve("libKuJNI.so"));
            chown(app.resolve("libKuJNI.so"), owner);
        }
        chown(app, owner);
        chmod(app, mode);
        return app;
    }

    static String classPath(Path app) {
        return app.resolve("ku.jar") + File.pathSeparator + app.resolve("ku-simulator.jar");
    }

    /**
     * A library planted beside the jar, in a folder another user can write
     * or that is another user's, is not loaded: the copy inside the jar is,
     * and a note says why; beside the jar in a folder of the victim's own,
     * the bridge there is loaded.
     */
    @Test
    void aLibraryPlantedBesideTheJarIsNotLoaded() throws Exception {
        Object[][] cases = {
            {"shared", 0, "rwxrwxrwx", " is writable by other users (mode 777)"},
            {"attackers", ATTACKER, "rwxr-xr-x", " belongs to another user (uid " + ATTACKER + ")"},
        };
        for (Object[] c : cases) {
            Path app = appFolder((String) c[0], (Integer) c[1], (String) c[2], PLANTED);
            Path cache = victimHome.resolve("cache-" + c[0]);
            Run r = victim(probeCommand(classPath(app)), Map.of("XDG_CACHE_HOME", cache.toString()));
            assertFalse(Files.exists(marker), "the planted library ran in the victim's VM\n" + r.out);
            assertEquals(0, r.code, r.out);
            assertTrue(r.loaded("libKuJNI.so").startsWith(cache + "/ku/natives/"), r.out);
            String why = "not loading " + app.resolve("libKuJNI.so") + " (beside the jar): " + app + c[3] + "\n";
            assertTrue(r.out.contains("note " + why), r.out);
            // The tool says so with --debug.
            Run tool = victim(probeCommand(classPath(app) + File.pathSeparator + NativeLibrariesTest.TOOL_JARS,
                    "ku", "--debug", "version"), Map.of("XDG_CACHE_HOME", cache.toString()));
            assertFalse(Files.exists(marker), "the planted library ran in the victim's VM\n" + tool.out);
            assertEquals(0, tool.code, tool.out);
            assertTrue(tool.out.contains("ku: " + why), tool.out);
        }
        Path own = appFolder("own", VICTIM, "rwxr-xr-x", BUILD_LIB.resolve("libKuJNI.so"));
        Run r = victim(probeCommand(classPath(own)), Map.of("XDG_CACHE_HOME", victimHome.resolve("cache").toString()));
        assertEquals(0, r.code, r.out);
        assertEquals(own.resolve("libKuJNI.so").toString(), r.loaded("libKuJNI.so"), r.out);
    }

    /**
     * The victim's cache in a folder that another user can write
     * (XDG_CACHE_HOME in a shared folder): that user exchanges the cache for
     * a look-alike holding their library, every few hundred microseconds,
     * while the victim's programs start one after another. None may load
     * it. Bounded: a number of starts, or a deadline, whichever is first;
     * the swapper is ended by its process.
     */
    @Test
    void aFolderSwappedBetweenCheckAndLoadIsNeverLoaded() throws Exception {
        Path shared = Files.createDirectory(base.resolve("shared"));
        chmod(shared, "rwxrwxrwx");
        Path cache = Files.createDirectory(shared.resolve("cache"));
        chown(cache, VICTIM);
        chmod(cache, "rwx------");
        // The look-alike: the attacker's own folders, named as the victim's copy of the bridge would be.
        Path lookAlike = shared.resolve("look-alike");
        Path planted = Files.createDirectories(lookAlike.resolve("ku/natives").resolve(nameOfBridgeCopy()));
        Files.copy(PLANTED, planted.resolve("libKuJNI.so"));
        Files.setPosixFilePermissions(planted.resolve("libKuJNI.so"), PosixFilePermissions.fromString("rwxr-xr-x"));
        try (Stream<Path> all = Files.walk(lookAlike)) {
            for (Path p : all.collect(Collectors.toList())) {
                chown(p, ATTACKER);
            }
        }
        Path app = appFolder("app", 0, "rwxr-xr-x", null);
        Path markerInShared = shared.resolve("planted-ran");
        Map<String, String> env = Map.of("XDG_CACHE_HOME", cache.toString(), "KU_PLANTED_MARKER", markerInShared.toString());
        Run before = victim(probeCommand(classPath(app)), env); // copies made (or not) before the attack
        assertEquals(0, before.code, before.out);
        ProcessBuilder swap = new ProcessBuilder(as(ATTACKER, List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-XX:-UsePerfData",
                "-cp", NativeLibrariesTest.jarOf(FolderSwapper.class).toString(), FolderSwapper.class.getName(),
                cache.toString(), lookAlike.toString()))).redirectErrorStream(true);
        Process swapper = swap.start();
        int rounds = 0;
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(90);
        try {
            try (InputStream in = swapper.getInputStream()) {
                BufferedReader lines = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
                assertEquals("swapping", lines.readLine());
                for (; rounds < 25 && System.nanoTime() < deadline; rounds++) {
                    Run r = victim(probeCommand(classPath(app)), env);
                    if (Files.exists(markerInShared)) {
                        fail("the attacker's library ran in the victim's VM (start " + (rounds + 1) + "): "
                                + Files.readString(markerInShared) + r.out);
                    }
                    assertEquals(0, r.code, r.out);
                    assertTrue(swapper.isAlive(), "the swapper is still at it");
                }
            }
        } finally {
            swapper.destroyForcibly();
            swapper.waitFor(60, TimeUnit.SECONDS);
        }
        System.out.println(rounds + " starts while the cache folder was swapped, none loaded the look-alike");
        assertTrue(rounds >= 5, "too few starts before the deadline: " + rounds);
    }

    /** The folder name of the victim's copy of the bridge: the CRC-32C and length of the jar's. */
    static String nameOfBridgeCopy() throws Exception {
        try (JarFile jar = new JarFile(BUILD_LIB.resolve("ku.jar").toFile())) {
            byte[] bytes = jar.getInputStream(jar.getEntry("quillaxon/natives/linux-x86_64/libKuJNI.so")).readAllBytes();
            CRC32C crc = new CRC32C();
            crc.update(bytes);
            return Long.toHexString(crc.getValue()) + "-" + bytes.length;
        }
    }

    /**
     * Under umask 0277 (folders made r-x, files r--) the copies out of the
     * jars are still made and loaded: in the user's cache, and in a
     * temporary folder when there is no cache.
     */
    @Test
    void underAStrictUmaskTheCopiesStillLoad() throws Exception {
        Path app = appFolder("app", 0, "rwxr-xr-x", null);
        Path temporary = Files.createDirectory(victimHome.resolve("tmp"));
        chown(temporary, VICTIM);
        Object[][] cases = {
            {Map.of("XDG_CACHE_HOME", victimHome.resolve("cache").toString()), victimHome.resolve("cache/ku/natives")},
            {Map.of("XDG_CACHE_HOME", "relative"), temporary},
        };
        for (Object[] c : cases) {
            List<String> command = new ArrayList<>(List.of("sh", "-c", "umask 0277 && exec \"$@\"", "sh"));
            List<String> probe = probeCommand(classPath(app));
            probe.add(1, "-Djava.io.tmpdir=" + temporary);
            command.addAll(probe);
            @SuppressWarnings("unchecked")
            Map<String, String> env = (Map<String, String>) c[0];
            Run r = victim(command, env);
            assertEquals(0, r.code, r.out);
            assertTrue(r.out.contains("initialize Success\nsimulated true\n"), r.out);
            assertTrue(r.loaded("libKuJNI.so").startsWith(c[1] + "/"), r.out);
        }
    }

    static void chmod(Path path, String mode) throws Exception {
        Files.setPosixFilePermissions(path, PosixFilePermissions.fromString(mode));
    }

    static void chown(Path path, int uid) throws Exception {
        Files.setAttribute(path, "unix:uid", uid, LinkOption.NOFOLLOW_LINKS);
        Files.setAttribute(path, "unix:gid", uid, LinkOption.NOFOLLOW_LINKS);
    }
}
