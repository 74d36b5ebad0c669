package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.GZIPInputStream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * The Debian packages as CPack makes them from the install rules: ku (bridge,
 * jar, tool), ku-simulator (the simulated camera library) and, when it was
 * built, ku-aravis (the camera library on libaravis), their control fields,
 * their contents unpacked with dpkg -x and run from there, and lintian's
 * verdict.
 */
class DebianPackagesTest {
    @TempDir
    static Path dir;
    static Path ku;
    static Path simulator;
    static Path aravis; // null when the Aravis library was not built

    @BeforeAll
    static void buildThePackages() throws Exception {
        assumeTrue(new File("/usr/bin/dpkg-deb").canExecute(), "dpkg-deb is not installed");
        Path packages = dir.resolve("packages");
        KuLauncherTest.tool("cpack", "--config", KuLauncherTest.BUILD.resolve("CPackConfig.cmake").toString(),
                "-B", packages.toString());
        ku = packages.resolve("ku_1.0_amd64.deb");
        simulator = packages.resolve("ku-simulator_1.0_amd64.deb");
        assertTrue(Files.isRegularFile(ku) && Files.isRegularFile(simulator), "both packages");
        Path built = packages.resolve("ku-aravis_1.0_amd64.deb");
        aravis = Files.isRegularFile(built) ? built : null;
    }

    static String field(Path deb, String name) throws Exception {
        return KuLauncherTest.tool("dpkg-deb", "-f", deb.toString(), name).out().strip();
    }

    static List<String> contents(Path deb) throws Exception {
        return KuLauncherTest.tool("dpkg-deb", "-c", deb.toString()).out().lines()
                .map(l -> l.substring(l.indexOf("./") + 1)).collect(Collectors.toList());
    }

    @Test
    void controlFieldsNameTheRuntimesAndACameraLibraryEitherPackageGives() throws Exception {
        String depends = field(ku, "Depends");
        for (String dependency : new String[] {"java17-runtime-headless", "libpicocli-java", "libgoogle-gson-java",
            "ku-simulator | ku-camera-library", "libc6 (>=", "libstdc++6 (>="}) {
            assertTrue(depends.contains(dependency), dependency + " in " + depends);
        }
        assertEquals("bash-completion", field(ku, "Recommends"), "the completion loads through bash-completion");
        assertTrue(field(simulator, "Depends").contains("libc6 (>="), field(simulator, "Depends"));
        assertEquals("ku-camera-library", field(simulator, "Provides"));
        assertEquals("", field(simulator, "Conflicts"), "camera libraries are installed side by side");
        List<String> files = contents(ku);
        for (String file : new String[] {"/usr/bin/ku", "/usr/lib/ku/jni/libKuJNI.so", "/usr/share/java/ku-1.0.jar",
            "/usr/share/java/ku.jar -> ku-1.0.jar", "/usr/share/man/man1/ku.1.gz",
            "/usr/share/bash-completion/completions/ku", "/usr/share/doc/ku/copyright",
            "/usr/share/doc/ku/changelog.gz", "/usr/share/doc/ku/README.md.gz",
            "/usr/share/ku/scenarios/light-barrier.json", "/usr/share/ku/scenarios/unplug-while-streaming.json"}) {
            assertTrue(files.contains(file), file + " in " + files);
        }
        assertFalse(files.stream().anyMatch(f -> f.contains("replay-")), "no scenario that replays the source tree's out/");
        assertFalse(files.stream().anyMatch(f -> f.contains("libKuAPI")), "the simulator is a package of its own");
        List<String> simulated = contents(simulator);
        for (String file : new String[] {"/usr/lib/ku/simulator/libKuAPI.so", "/usr/lib/ku/simulator/libKuSimCameras.so",
            "/usr/share/doc/ku-simulator/copyright", "/usr/share/doc/ku-simulator/changelog.gz"}) {
            assertTrue(simulated.contains(file), file + " in " + simulated);
        }
        assertFalse(simulated.stream().anyMatch(f -> f.matches("/usr/lib/[^/]*\\.so.*")),
                "no camera library where the system's loader would take it for the real one");
    }

    @Test
    void theAravisPackageProvidesACameraLibraryInAFolderOfItsOwn() throws Exception {
        assumeTrue(aravis != null, "the Aravis library was not built (libaravis-dev missing)");
        assertEquals("ku-camera-library", field(aravis, "Provides"));
        assertEquals("", field(aravis, "Conflicts"));
        assertTrue(field(aravis, "Depends").contains("libaravis-0.8-0"), field(aravis, "Depends"));
        List<String> files = contents(aravis);
        for (String file : new String[] {"/usr/lib/ku/aravis/libKuAPI.so", "/usr/share/doc/ku-aravis/copyright",
            "/usr/share/doc/ku-aravis/changelog.gz"}) {
            assertTrue(files.contains(file), file + " in " + files);
        }
        assertFalse(files.stream().anyMatch(f -> f.matches("/usr/lib/[^/]*\\.so.*")),
                "no camera library where the system's loader would take it");
        Path root = dir.resolve("aravis-root");
        KuLauncherTest.tool("dpkg-deb", "-x", aravis.toString(), root.toString());
        String sections = KuLauncherTest.tool("readelf", "-S", root.resolve("usr/lib/ku/aravis/libKuAPI.so").toString()).out();
        assertFalse(sections.contains(".symtab") || sections.contains(".debug_"), "the library is stripped");

        // Installed beside ku and ku-simulator, KU_CAMERA_LIBRARY=aravis finds it. Its discovery
        // broadcasts, so it runs in a network namespace of its own (no camera there).
        for (Path deb : List.of(ku, simulator)) {
            KuLauncherTest.tool("dpkg-deb", "-x", deb.toString(), root.toString());
        }
        assumeTrue(new ProcessBuilder("unshare", "-rn", "true").start().waitFor() == 0,
                "cannot make a network namespace (unshare -rn failed)");
        ProcessBuilder version = KuLauncherTest.process(dir,
                List.of("unshare", "-rn", root.resolve("usr/bin/ku").toString(), "version"));
        version.environment().put("KU_CAMERA_LIBRARY", "aravis");
        Run run = KuLauncherTest.run(version);
        assertEquals(0, run.code(), run.toString());
        assertTrue(run.out().contains("(not the simulator)\nlibrary file   "
                + root.resolve("usr/lib/ku/aravis/libKuAPI.so") + "\n"), run.toString());
    }

    @Test
    void unpackedPackagesRunTheToolAndAProgramWithOnlyTheJar() throws Exception {
        Path root = dir.resolve("root");
        for (Path deb : List.of(ku, simulator)) {
            KuLauncherTest.tool("dpkg-deb", "-x", deb.toString(), root.toString());
        }
        for (String library : new String[] {"usr/lib/ku/jni/libKuJNI.so", "usr/lib/ku/simulator/libKuAPI.so"}) {
            String sections = KuLauncherTest.tool("readelf", "-S", root.resolve(library).toString()).out();
            assertFalse(sections.contains(".symtab") || sections.contains(".debug_"), library + " is stripped");
        }
        Path elsewhere = Files.createDirectories(dir.resolve("elsewhere"));
        KuLauncherTest.assertListsTheCameras(KuLauncherTest.ku(elsewhere, root.resolve("usr/bin/ku"), "list"));
        // A shipped scenario by its bare name, from any folder.
        for (String name : new String[] {"light-barrier", "unplug-while-streaming.json"}) {
            Run listed = KuLauncherTest.ku(elsewhere, root.resolve("usr/bin/ku"), "--scenario", name, "list");
            assertEquals(0, listed.code(), listed.toString());
            assertTrue(listed.out().contains(name.startsWith("light") ? "KU1240M-0505" : "KU1240C-0101"), listed.toString());
        }
        Run missing = KuLauncherTest.ku(elsewhere, root.resolve("usr/bin/ku"), "--scenario", "no-such-scenario", "list");
        assertEquals(1, missing.code(), missing.toString());
        String guide = new String(new GZIPInputStream(new ByteArrayInputStream(
                Files.readAllBytes(root.resolve("usr/share/doc/ku/README.md.gz")))).readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(guide.contains("## Using the tool") && guide.contains("## Using the Java API"), "the user guide");

        Path jar = root.resolve("usr/share/java/ku.jar");
        Path classes = InstalledProgramTest.compiled(jar, dir.resolve("classes"));
        List<String> loaded = InstalledProgramTest.runStreamTen(jar, classes, elsewhere, dir.resolve("cache"));
        assertEquals(List.of(root.resolve("usr/lib/ku/jni/libKuJNI.so").toString(),
                root.resolve("usr/lib/ku/simulator/libKuAPI.so").toString()), loaded);

        byte[] page = Files.readAllBytes(root.resolve("usr/share/man/man1/ku.1.gz"));
        String man = new String(new GZIPInputStream(new ByteArrayInputStream(page)).readAllBytes(),
                StandardCharsets.UTF_8);
        for (String part : new String[] {".SH NAME", ".SH SYNOPSIS", ".SS \"ku snap\"", ".SS \"ku stream\"", "--seconds",
            ".SH ENVIRONMENT", ".B KU_SIM_SCENARIO", ".B KU_SIM_STATE", ".B KU_JAVA_OPTS", "/usr/share/doc/ku/README.md.gz",
            // one paragraph per command, not pieces of the help's own wrapping
            "Runs a command attribute (AcquisitionStart, AcquisitionStop, TriggerSoftware)."}) {
            assertTrue(man.contains(part), part + " in the man page");
        }
        boolean preformatted = false;
        for (String line : man.lines().collect(Collectors.toList())) {
            preformatted = line.equals(".nf") || (preformatted && !line.equals(".fi"));
            assertFalse(preformatted && line.length() > 80 - 7, "wider than a terminal with the page's indent: " + line);
        }
        String completion = Files.readString(root.resolve("usr/share/bash-completion/completions/ku"));
        assertFalse(completion.startsWith("#!"), "a completion script is sourced, not run");
        assertTrue(completion.contains("complete -F"), "a bash completion script");
    }

    /** lintian on every package: no error and no warning (informational tags are printed, not failed). */
    @Test
    void lintianFindsNoErrorAndNoWarning() throws Exception {
        assumeTrue(new File("/usr/bin/lintian").canExecute(), "lintian is not installed: the packages were not checked");
        List<String> command = new java.util.ArrayList<>(List.of("lintian", "--info", "--display-info", ku.toString(),
                simulator.toString()));
        if (aravis != null) {
            command.add(aravis.toString());
        }
        ProcessBuilder builder = new ProcessBuilder(command);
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
