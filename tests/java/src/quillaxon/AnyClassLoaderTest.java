package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.testing.IsolatedLoader;
import quillaxon.testing.IsolatedStreaming;

/**
 * Frames and link events reach a program whose jars were loaded by a class
 * loader of its own (a URLClassLoader under the platform class loader, as
 * application servers and nested-jar launchers load them), not by the
 * application class loader that the camera library's threads see. The
 * program runs in a VM of its own, with -Xcheck:jni.
 */
class AnyClassLoaderTest {
    static final Pattern JNI_WARNING = Pattern.compile(
            "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs");

    @TempDir
    Path dir;

    static Path jarOf(Class<?> type) {
        try {
            return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI());
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    @Test
    void framesTakenAndCalledBackAndAnUnplugReachAProgramInItsOwnClassLoader() throws Exception {
        Path lib = jarOf(Ku.class).getParent();
        Path tests = jarOf(IsolatedLoader.class);
        ProcessBuilder builder = new ProcessBuilder(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-XX:-UsePerfData", "-Djava.library.path=" + lib,
                // Only the launcher's jar on the application class path; the binding comes through the loader.
                "-cp", tests.toString(), IsolatedLoader.class.getName(), IsolatedStreaming.class.getName(),
                lib.resolve("ku.jar").toString(), lib.resolve("ku-simulator.jar").toString(), tests.toString()))
                .directory(dir.toFile());
        builder.environment().put("XDG_CACHE_HOME", dir.resolve("cache").toString());
        Path out = dir.resolve("out.txt");
        Process child = builder.redirectErrorStream(true).redirectOutput(out.toFile()).start();
        if (!child.waitFor(240, TimeUnit.SECONDS)) {
            child.destroyForcibly().waitFor(10, TimeUnit.SECONDS);
            fail("the program hung\n" + Files.readString(out, StandardCharsets.UTF_8));
        }
        String output = Files.readString(out, StandardCharsets.UTF_8);
        assertFalse(JNI_WARNING.matcher(output).find(), output);
        List<String> lines = output.lines().toList();
        assertTrue(lines.contains("peer class loader isolated"), output);
        assertTrue(lines.contains("take 10"), output);
        assertTrue(lines.contains("callback 10"), output);
        assertTrue(lines.contains("unplugged 1a2b00000101"), output);
        assertEquals(0, child.exitValue(), output);
    }
}
