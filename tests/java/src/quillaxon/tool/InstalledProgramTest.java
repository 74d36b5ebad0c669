package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * A user's program (tests/consumer's StreamTen) against an installed tree:
 * compiled and run with only the installed ku.jar on the class path, from a
 * folder of its own, with the VM's default library path. It finds the
 * installed bridge and camera library, and copies nothing out of the jar.
 */
class InstalledProgramTest {
    static final Path SOURCE = Path.of(System.getProperty("ku.scenarios")).getParent().getParent();
    static final Path PROGRAM = SOURCE.resolve("tests/consumer/src/main/java/example/StreamTen.java");

    @TempDir
    Path dir;

    /** Compiles StreamTen against the jar into a folder of its own. */
    static Path compiled(Path jar, Path into) throws Exception {
        KuLauncherTest.tool(Path.of(System.getProperty("java.home"), "bin", "javac").toString(),
                "-cp", jar.toString(), "-d", into.toString(), PROGRAM.toString());
        return into;
    }

    /** StreamTen with the jar and its classes only, in a folder away from both; its loaded libraries. */
    static List<String> runStreamTen(Path jar, Path classes, Path workingDir, Path cache) throws Exception {
        List<String> command = new ArrayList<>(List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-XX:-UsePerfData", "-cp", jar + File.pathSeparator + classes, "example.StreamTen"));
        ProcessBuilder builder = new ProcessBuilder(command).directory(workingDir.toFile());
        builder.environment().put("XDG_CACHE_HOME", cache.toString());
        builder.environment().remove("LD_LIBRARY_PATH");
        Run r = KuLauncherTest.run(builder);
        assertEquals(0, r.code(), r.toString());
        assertTrue(r.out().startsWith("10 frames ("), r.toString());
        assertFalse(Files.exists(cache.resolve("ku")), "nothing copied out of the jar\n" + r);
        return r.out().lines().filter(l -> l.startsWith("loaded ")).map(l -> l.substring(7)).distinct().sorted()
                .collect(Collectors.toList());
    }

    @Test
    void aProgramWithOnlyTheInstalledJarFindsTheInstalledLibraries() throws Exception {
        Path prefix = dir.resolve("prefix");
        KuLauncherTest.tool("cmake", "--install", KuLauncherTest.BUILD.toString(), "--prefix", prefix.toString());
        Path jar = prefix.resolve("share/java/ku.jar");
        Path classes = compiled(jar, dir.resolve("classes"));
        List<String> loaded = runStreamTen(jar, classes, Files.createDirectories(dir.resolve("elsewhere")),
                dir.resolve("cache"));
        assertEquals(List.of(prefix.resolve("lib/ku/jni/libKuJNI.so").toString(),
                prefix.resolve("lib/ku/simulator/libKuAPI.so").toString()), loaded);
    }
}
