package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;

/** ku stream and ku snap on scenarios whose camera goes away (and comes back). */
class KuComesAndGoesTest {
    static final Pattern WENT_AWAY = Pattern.compile("the camera went away after (\\d+) frames?");

    @TempDir
    Path dir;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize();
    }

    static String scenario(String name) {
        return Path.of(System.getProperty("ku.scenarios"), name).toString();
    }

    /** The camera goes away 1.5 s in: both commands say so with the frame count, list what they wrote, exit 1. */
    @Test
    void aCameraThatGoesAwayEndsTheCommandWithExitCode1() throws Exception {
        String unplug = scenario("unplug-while-streaming.json");
        String[][] cases = {
            {"--scenario", unplug, "stream", "--seconds", "4"},
            {"--scenario", unplug, "stream", "--seconds", "4", "--json"},
            {"--scenario", unplug, "snap", "-n", "200", "--out", dir.toString()},
        };
        for (String[] args : cases) {
            KuToolTest.Result r = KuToolTest.ku(args);
            String what = String.join(" ", args) + "\n" + r;
            assertEquals(KuTool.EXIT_FAILED, r.code, what);
            List<String> errors = r.err.lines().filter(l -> l.startsWith("ku ")).collect(Collectors.toList());
            assertEquals(1, errors.size(), what);
            Matcher m = WENT_AWAY.matcher(errors.get(0));
            assertTrue(errors.get(0).contains("CameraGone") && m.find(), what);
            long frames = Long.parseLong(m.group(1));
            assertTrue(frames > 0 && frames < 100, what); // the camera goes at 1.5 s, at most 30 frames a second
            if (args[2].equals("snap")) {
                List<Path> files;
                try (Stream<Path> listed = Files.list(dir)) {
                    files = listed.sorted().collect(Collectors.toList());
                }
                assertEquals(frames, files.size(), what);
                for (Path file : files) {
                    assertTrue(r.out.contains("  " + file + "\n"), "listed: " + file + "\n" + what);
                }
            } else if (args.length > 5) {
                String summary = r.out.lines().reduce((a, b) -> b).orElse("");
                assertTrue(summary.contains("\"type\":\"summary\"") && summary.contains("\"completed\":" + frames)
                        && summary.contains("\"end\":\"CameraGone\""), what);
            } else {
                assertTrue(r.out.contains("\ncompleted  " + frames + "\n"), what);
                assertTrue(!r.out.contains("\nfailed     0\n"), "the frames lost with the camera count: " + what);
            }
            SimulatedCameras.reset();
        }
    }

    /** With --reconnect the commands wait for the camera, go on, and say when it went and came back. */
    @Test
    void withReconnectTheCommandsGoOnThroughTheGap() throws Exception {
        String unplug = scenario("unplug-while-streaming.json");
        Pattern back = Pattern.compile("KU1240C-0101 is back after \\d+\\.\\d\\d s, about \\d+ frames lost");
        String[][] cases = {
            // The camera is back at 3 s: two more seconds for a loaded machine to reopen it.
            {"--scenario", unplug, "stream", "--seconds", "5", "--reconnect"},
            {"--scenario", unplug, "stream", "--seconds", "5", "--reconnect", "--json"},
            {"--scenario", unplug, "snap", "-n", "60", "--format", "Mono8", "--reconnect", "--out", dir.toString()},
        };
        for (String[] args : cases) {
            KuToolTest.Result r = KuToolTest.ku(args);
            String what = String.join(" ", args) + "\n" + r;
            assertEquals(0, r.code, what);
            boolean json = args[args.length - 1].equals("--json");
            String said = args[2].equals("snap") ? r.err : r.out;
            if (json) {
                List<String> types = r.out.lines().map(l -> l.replaceAll("^\\{\"type\":\"(\\w+)\".*", "$1"))
                        .filter(t -> !t.equals("status")).collect(Collectors.toList());
                assertEquals(List.of("start", "gone", "reconnected", "summary"), types, what);
                assertTrue(r.out.contains("\"reconnects\":1,"), what);
            } else {
                assertTrue(WENT_AWAY.matcher(said).find() || said.contains("went away after"), what);
                assertTrue(back.matcher(said).find(), what);
            }
            if (args[2].equals("snap")) {
                try (Stream<Path> listed = Files.list(dir)) {
                    assertEquals(60, listed.count(), what);
                }
                assertTrue(r.out.startsWith("wrote 60 files:"), what);
            } else if (!json) {
                assertTrue(r.out.contains("\nreconnects  1\n"), what);
                assertTrue(Pattern.compile("\naway        \\d+\\.\\d\\d s, about \\d+ frames lost\n").matcher(r.out).find(), what);
            }
            SimulatedCameras.reset();
        }
    }

    /**
     * A camera that goes away 0.5 s in and never comes back: the summary says it is away at the end and
     * counts the gap still open in the time away and the frames lost, then one line, and exit code 1.
     */
    @Test
    void aCameraStillAwayAtTheEndFailsTheReconnectingStream() throws Exception {
        Path gone = dir.resolve("gone-for-good.json");
        Files.writeString(gone, """
                {"cameras": [{"id": "0x00001A2B00000101", "serial": "KU1240C-0101", "attributes": {"FrameRate": 30}}],
                 "timeline": [{"at": 0.5, "event": "unplug", "camera": "0x00001A2B00000101"}]}
                """);
        KuToolTest.Result r = KuToolTest.ku("--scenario", gone.toString(), "stream", "--seconds", "2", "--reconnect");
        assertEquals(KuTool.EXIT_FAILED, r.code, r.toString());
        assertTrue(r.out.contains("\nreconnects  0 (the camera is away at the end)\n"), r.toString());
        assertTrue(r.err.startsWith("ku stream: streaming from KU1240C-0101: CameraGone (error 21), "
                + "the camera went away and was not back by the end"), r.toString());
        Matcher away = Pattern.compile("\naway        (\\d+\\.\\d\\d) s, about (\\d+) frames lost\n").matcher(r.out);
        assertTrue(away.find(), r.toString());
        double seconds = Double.parseDouble(away.group(1));
        assertTrue(seconds > 0.2 && seconds <= 2.0, r.toString());
        assertEquals(seconds * 30, Long.parseLong(away.group(2)), 1.5, r.toString());
    }

        /** The status line's rate is over the last second: a stream that stalls shows 0, not the run's average. */
    @Test
    void theRecentRateSpansTheLastSecond() {
        RecentRate recent = new RecentRate();
        long frames = 0;
        for (int tenth = 0; tenth <= 30; tenth++) {
            if (tenth > 0 && tenth <= 20) {
                frames += 3; // 30 frames a second for 2 s, then none
            }
            recent.add(tenth * 100_000_000L, frames, frames * 1024 * 1024);
            if (tenth == 20) {
                assertEquals(30, recent.framesPerSecond(), 1e-9);
                assertEquals(30, recent.mibPerSecond(), 1e-9);
            }
        }
        assertEquals(0, recent.framesPerSecond(), 1e-9);
    }
}
