package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * The arm64 Debian packages that the cross build in linux-aarch64/ makes
 * from its natives and this build's platform-independent files: their
 * architecture and dependencies, arm64 libraries stripped in the same places
 * as the amd64 packages', and lintian's verdict. Skipped where the cross
 * build was not made.
 */
class ArmDebianPackagesTest {
    static final Path CROSS_BUILD = KuLauncherTest.BUILD.resolve("linux-aarch64");

    @TempDir
    static Path dir;
    static Path ku;
    static Path simulator;

    @BeforeAll
    static void buildThePackages() throws Exception {
        assumeTrue(new File("/usr/bin/dpkg-deb").canExecute(), "dpkg-deb is not installed");
        assumeTrue(Files.isRegularFile(CROSS_BUILD.resolve("CPackConfig.cmake")),
                "no linux-aarch64 cross build: the arm64 packages were not made");
        Path packages = dir.resolve("packages");
        Run r = KuLauncherTest.tool("cpack", "--config", CROSS_BUILD.resolve("CPackConfig.cmake").toString(),
                "-B", packages.toString());
        ku = packages.resolve("ku_1.0_arm64.deb");
        simulator = packages.resolve("ku-simulator_1.0_arm64.deb");
        assertTrue(Files.isRegularFile(ku) && Files.isRegularFile(simulator), "both packages\n" + r);
    }

    static String field(Path deb, String name) throws Exception {
        return KuLauncherTest.tool("dpkg-deb", "-f", deb.toString(), name).out().strip();
    }

    static int elfMachine(Path library) throws Exception {
        try (InputStream in = Files.newInputStream(library)) {
            byte[] header = in.readNBytes(20);
            return (header[18] & 0xff) | (header[19] & 0xff) << 8;
        }
    }

    @Test
    void arm64PackagesCarryStrippedArm64LibrariesAndTheirDependencies() throws Exception {
        assertEquals("arm64", field(ku, "Architecture"));
        assertEquals("arm64", field(simulator, "Architecture"));
        String depends = field(ku, "Depends");
        for (String dependency : new String[] {"java17-runtime-headless", "ku-simulator | ku-camera-library",
            "libc6 (>=", "libstdc++6 (>="}) {
            assertTrue(depends.contains(dependency), dependency + " in " + depends);
        }
        String simulatorDepends = field(simulator, "Depends");
        assertTrue(simulatorDepends.contains("libc6 (>=") && simulatorDepends.contains("libpng16-16"), simulatorDepends);
        assertEquals("ku-camera-library", field(simulator, "Provides"));

        Path root = dir.resolve("root");
        for (Path deb : List.of(ku, simulator)) {
            KuLauncherTest.tool("dpkg-deb", "-x", deb.toString(), root.toString());
        }
        for (String library : new String[] {"usr/lib/ku/jni/libKuJNI.so", "usr/lib/ku/simulator/libKuAPI.so",
            "usr/lib/ku/simulator/libKuSimCameras.so"}) {
            Path file = root.resolve(library);
            assertEquals(183, elfMachine(file), library + " is an AArch64 library");
            String sections = KuLauncherTest.tool("readelf", "-S", file.toString()).out();
            assertFalse(sections.contains(".symtab") || sections.contains(".debug_"), library + " is stripped");
        }
        for (String file : new String[] {"usr/bin/ku", "usr/share/java/ku-1.0.jar", "usr/share/java/ku.jar",
            "usr/share/bash-completion/completions/ku", "usr/share/doc/ku/copyright"}) {
            assertTrue(Files.exists(root.resolve(file)), file);
        }
    }

    /** lintian on both packages: no error and no warning. */
    @Test
    void lintianFindsNoErrorAndNoWarning() throws Exception {
        assumeTrue(new File("/usr/bin/lintian").canExecute(), "lintian is not installed: the packages were not checked");
        ProcessBuilder builder = new ProcessBuilder("lintian", "--info", "--display-info", ku.toString(),
                simulator.toString());
        builder.environment().remove("LD_PRELOAD");
        Run r = KuLauncherTest.run(builder);
        System.out.println("lintian:\n" + r.out() + r.err());
        List<String> complaints;
        try (Stream<String> lines = (r.out() + r.err()).lines()) {
            complaints = lines.filter(l -> l.startsWith("E: ") || l.startsWith("W: ")).collect(Collectors.toList());
        }
        assertEquals(List.of(), complaints, r.toString());
        assertEquals(0, r.code(), r.toString());
    }
}
