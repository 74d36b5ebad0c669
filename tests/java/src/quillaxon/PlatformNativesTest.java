package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.testing.LoadProbe;

/**
 * The jars carry the natives of every platform the build made, each built
 * for its processor, and a VM of a platform they lack is told so in one line
 * with the platforms they carry.
 */
class PlatformNativesTest {
    static final Path BUILD_LIB = NativeLibrariesTest.BUILD_LIB;
    /** ELF machine numbers of the platforms' processors. */
    static final Map<String, Integer> MACHINES = Map.of("linux-x86_64", 62, "linux-aarch64", 183);

    @TempDir
    Path dir;

    /** Platform folder to the ELF machine of each .so under quillaxon/natives/ of the jar. */
    static Map<String, Integer> natives(Path jar, List<String> names) throws Exception {
        Map<String, Integer> found = new TreeMap<>();
        try (JarFile file = new JarFile(jar.toFile())) {
            for (JarEntry entry : java.util.Collections.list(file.entries())) {
                String name = entry.getName();
                if (!name.startsWith("quillaxon/natives/") || !name.endsWith(".so")) {
                    continue;
                }
                byte[] header;
                try (InputStream in = file.getInputStream(entry)) {
                    header = in.readNBytes(20);
                }
                assertTrue(header.length == 20 && header[0] == 0x7f && header[1] == 'E', name + " is not ELF");
                found.put(name, (header[18] & 0xff) | (header[19] & 0xff) << 8);
                names.add(name);
            }
        }
        return found;
    }

    @Test
    void bothJarsCarryEveryBuiltPlatformEachForItsProcessor() throws Exception {
        TreeSet<String> platforms = new TreeSet<>(List.of("linux-x86_64"));
        // The host build makes the arm64 natives in linux-aarch64/ beside lib/ when the cross tools are there.
        if (Files.isDirectory(BUILD_LIB.resolveSibling("linux-aarch64").resolve("java/natives"))) {
            platforms.add("linux-aarch64");
        }
        List<String> names = new ArrayList<>();
        Map<String, Integer> machines = natives(BUILD_LIB.resolve("ku.jar"), names);
        machines.putAll(natives(BUILD_LIB.resolve("ku-simulator.jar"), names));
        for (String platform : platforms) {
            for (String library : List.of("libKuJNI.so", "simulator/libKuAPI.so", "simulator/libKuSimCameras.so")) {
                String name = "quillaxon/natives/" + platform + "/" + library;
                assertEquals(MACHINES.get(platform), machines.get(name), name + " in " + names);
            }
        }
        assertEquals(3 * platforms.size(), machines.size(), names.toString());
    }

    @Test
    void aPlatformTheJarLacksIsNamedWithThoseItCarries() throws Exception {
        Path jars = Files.createDirectories(dir.resolve("app"));
        for (String jar : new String[] {"ku.jar", "ku-simulator.jar"}) {
            Files.copy(BUILD_LIB.resolve(jar), jars.resolve(jar));
        }
        TreeSet<String> carried = new TreeSet<>();
        for (String name : natives(jars.resolve("ku.jar"), new ArrayList<>()).keySet()) {
            carried.add(name.split("/")[2]);
        }
        List<String> command = List.of(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-XX:-UsePerfData", "-Dos.arch=riscv64",
                "-Djava.library.path=" + Files.createDirectories(dir.resolve("no-libraries")),
                "-cp", jars.resolve("ku.jar") + File.pathSeparator + jars.resolve("ku-simulator.jar")
                        + File.pathSeparator + NativeLibrariesTest.jarOf(LoadProbe.class),
                LoadProbe.class.getName());
        ProcessBuilder builder = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true);
        builder.environment().put("XDG_CACHE_HOME", dir.resolve("cache").toString());
        builder.environment().remove("LD_LIBRARY_PATH");
        Path out = dir.resolve("out.txt");
        Process p = builder.redirectOutput(out.toFile()).start();
        if (!p.waitFor(60, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            fail("the program hung\n" + Files.readString(out));
        }
        String output = Files.readString(out, StandardCharsets.UTF_8);
        assertTrue(p.exitValue() != 0, output);
        String expected = "no libKuJNI.so for linux-riscv64, a platform the jar does not carry (it carries natives for "
                + String.join(", ", carried) + ")";
        assertTrue(output.lines().anyMatch(line -> line.contains(expected)), expected + "\n" + output);
        assertTrue(!NativeLibrariesTest.JNI_WARNING.matcher(output).find(), output);
    }
}
