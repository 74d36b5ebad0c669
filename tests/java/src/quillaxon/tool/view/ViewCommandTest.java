package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;

/** ku view as a user runs it: a process that prints its address once and stops cleanly on Ctrl-C. */
@Timeout(60)
class ViewCommandTest {
    static final Pattern ADDRESS = Pattern.compile("open (http://127\\.0\\.0\\.1:(\\d+)/([A-Za-z0-9_-]{43})/)  \\(Ctrl-C to stop\\)");
    static final String JNI_WARNINGS = "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs";

    @TempDir
    Path dir;

    private Process ku(Path output, String... args) throws IOException {
        List<String> command = new java.util.ArrayList<>(List.of(
                Path.of(System.getProperty("java.home"), "bin", "java").toString(), "-Xcheck:jni",
                "-Djava.awt.headless=true", "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), "quillaxon.tool.KuTool"));
        command.addAll(List.of(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(output.toFile());
        return builder.start();
    }

    @Test
    void printsItsAddressOnceServesThePageAndStopsOnCtrlC() throws Exception {
        Path output = dir.resolve("out.txt");
        Process view = ku(output, "view", "KU640Y-0303");
        try {
            Matcher address = awaitAddress(view, output);
            int port = Integer.parseInt(address.group(2));
            HttpProbe.Answer page = HttpProbe.send(port, "GET", "/" + address.group(3) + "/", "127.0.0.1:" + port, null);
            assertEquals(200, page.status(), page.head());
            assertTrue(page.text().contains("<canvas id=\"histogram\""), "the page");
            Process interrupt = new ProcessBuilder("kill", "-INT", Long.toString(view.pid())).start();
            assertTrue(interrupt.waitFor(30, TimeUnit.SECONDS));
            assertTrue(view.waitFor(30, TimeUnit.SECONDS), "ku view did not stop on SIGINT");
            String out = Files.readString(output, StandardCharsets.UTF_8);
            assertEquals(130, view.exitValue(), out);
            assertTrue(out.contains("summary"), out);
            assertEquals(1, out.split(Pattern.quote(address.group(3)), -1).length - 1, "the token is printed once: " + out);
            assertFalse(Pattern.compile(JNI_WARNINGS).matcher(out).find(), out);
        } finally {
            view.destroyForcibly();
        }
    }

    record Run(String[] args, int exit, String says) {}

    @Test
    void anUnknownCameraATakenPortOrABadOptionFailsWithOneLine() throws Exception {
        try (java.net.ServerSocket taken = new java.net.ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            String port = Integer.toString(taken.getLocalPort());
            for (Run r : List.of(new Run(new String[] {"view", "NO-SUCH-CAMERA"}, 1, "NO-SUCH-CAMERA"),
                    new Run(new String[] {"view", "--port", port}, 1, "127.0.0.1:" + port),
                    new Run(new String[] {"view", "--port", "70000"}, 2, "--port"),
                    new Run(new String[] {"view", "--buffers", "1"}, 2, "--buffers"))) {
                Path output = dir.resolve("fail.txt");
                Process view = ku(output, r.args());
                try {
                    assertTrue(view.waitFor(30, TimeUnit.SECONDS), String.join(" ", r.args()));
                    String out = Files.readString(output, StandardCharsets.UTF_8);
                    assertEquals(r.exit(), view.exitValue(), out);
                    assertTrue(out.startsWith("ku view: ") && out.contains(r.says()), out);
                    assertEquals(1, out.strip().lines().count(), out);
                } finally {
                    view.destroyForcibly();
                }
            }
        }
    }

    /** The address line, once the process has printed it. */
    private static Matcher awaitAddress(Process view, Path output) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (System.nanoTime() < deadline) {
            try (BufferedReader in = new BufferedReader(new InputStreamReader(Files.newInputStream(output), StandardCharsets.UTF_8))) {
                for (String line = in.readLine(); line != null; line = in.readLine()) {
                    Matcher m = ADDRESS.matcher(line);
                    if (m.matches()) {
                        return m;
                    }
                }
            }
            if (!view.isAlive()) {
                throw new AssertionError("ku view ended: " + Files.readString(output, StandardCharsets.UTF_8));
            }
            Thread.sleep(100);
        }
        throw new AssertionError("ku view printed no address: " + Files.readString(output, StandardCharsets.UTF_8));
    }
}
