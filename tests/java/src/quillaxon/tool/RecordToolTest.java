package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillaxon.tool.KuToolTest.ku;
import static quillaxon.tool.KuToolTest.ok;

import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.camera.Frame;
import quillaxon.camera.recording.Recording;
import quillaxon.sim.SimulatedCameras;

/** ku record, ku info PATH and ku export on the simulator. */
class RecordToolTest {
    @TempDir
    Path dir;

    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize();
        ExportCommand.searchPath = null;
    }

    @Test
    void recordThenDescribeThenExportEachFrameAsItsPng() throws Exception {
        Path clip = dir.resolve("clip");
        KuToolTest.Result recorded = ok("record", "--frames", "4", "--out", clip.toString());
        assertTrue(recorded.out.startsWith("summary\nrecording  " + clip + "\n"), recorded.toString());
        assertTrue(recorded.out.contains("frames     4 in "), recorded.toString());
        assertTrue(recorded.out.contains("dropped    0 by the recorder"), recorded.toString());
        assertTrue(recorded.err.startsWith("recording 0x00001A2B00000101 (KU1240C-0101), 640 x 480 Bayer8"), recorded.toString());

        JsonObject info = JsonParser.parseString(ok("info", clip.toString(), "--json").out).getAsJsonObject();
        assertEquals(4, info.get("frames").getAsInt());
        assertEquals("Bayer8", info.get("pixelFormat").getAsString());
        assertEquals("KU1240C-0101", info.getAsJsonObject("camera").get("serial").getAsString());
        assertEquals(false, info.get("cut").getAsBoolean());

        Path png = dir.resolve("png");
        assertEquals("wrote 4 PNG files to " + png + "\n", ok("export", clip.toString(), "--png", png.toString()).out);
        try (Recording recording = Recording.open(clip)) {
            for (int i = 0; i < 4; i++) {
                BufferedImage written = ImageIO.read(new File(png.toFile(), String.format("frame-%06d.png", i)));
                try (Frame frame = recording.frame(i)) {
                    BufferedImage expected = frame.toImage();
                    assertArrayEquals(expected.getRGB(0, 0, 640, 480, null, 0, 640),
                            written.getRGB(0, 0, 640, 480, null, 0, 640), "frame " + i);
                }
            }
        }
        if (ExportCommand.findOnPath("ffmpeg") != null) { // Debian's ffmpeg is optional
            Path video = dir.resolve("clip.mp4");
            KuToolTest.Result exported = ok("export", clip.toString(), "--video", video.toString());
            assertTrue(exported.out.startsWith("wrote " + video + ": 4 frames at "), exported.toString());
            assertTrue(Files.size(video) > 0);
        }
    }

    @Test
    void aReplayRecordedAgainIsTheSameFramesAndEndsWhenTheCameraGoes() throws Exception {
        Path clip = dir.resolve("clip");
        ok("record", "--frames", "5", "--out", clip.toString());
        Path scenario = Files.writeString(dir.resolve("replay.json"), "{\"cameras\": [{\"id\": \"0x909\", "
                + "\"serial\": \"KU-REPLAY\", \"recording\": \"" + clip + "\", \"replay\": {\"atEnd\": \"unplug\"}}]}");
        Path again = dir.resolve("again");
        KuToolTest.Result r = ku("--scenario", scenario.toString(), "record", "--seconds", "30", "--out", again.toString());
        assertEquals(1, r.code, r.toString());
        assertTrue(r.err.endsWith("ku record: streaming from KU-REPLAY: CameraGone (error 21), "
                + "the camera went away after 5 frames\n"), r.toString());
        try (Recording first = Recording.open(clip); Recording second = Recording.open(again)) {
            assertEquals(5, second.size());
            for (int i = 0; i < 5; i++) {
                try (Frame a = first.frame(i); Frame b = second.frame(i)) {
                    assertEquals(a.pixels(), b.pixels(), "frame " + i);
                    assertEquals(a.frameCount(), b.frameCount());
                    assertEquals(a.timestamp(), b.timestamp());
                }
            }
        }
    }

    /**
     * Two ku record into one new folder at once, round after round: one
     * records, the other is refused in one line, and the folder holds the
     * winner's frames (the launcher's minute is each process's watchdog).
     */
    @Test
    void twoRecordersStartedAtOnceLeaveOneWholeRecording() throws Exception {
        for (int round = 0; round < 10; round++) {
            Path clip = dir.resolve("race-" + round);
            java.util.List<java.util.concurrent.CompletableFuture<KuLauncherTest.Run>> runs = new java.util.ArrayList<>();
            for (int k = 0; k < 2; k++) {
                boolean overwrite = k == 1;
                runs.add(java.util.concurrent.CompletableFuture.supplyAsync(() -> {
                    java.util.List<String> command = new java.util.ArrayList<>(java.util.List.of(
                            KuLauncherTest.KU.toString(), "record", "--frames", "5", "--out", clip.toString()));
                    if (overwrite) {
                        command.add("--overwrite");
                    }
                    try {
                        return KuLauncherTest.run(KuLauncherTest.process(dir, command));
                    } catch (java.io.IOException | InterruptedException e) {
                        throw new java.util.concurrent.CompletionException(e);
                    }
                }));
            }
            int recorded = 0;
            for (java.util.concurrent.CompletableFuture<KuLauncherTest.Run> f : runs) {
                KuLauncherTest.Run r = f.get(120, java.util.concurrent.TimeUnit.SECONDS);
                if (r.code() == 0) {
                    recorded++;
                    assertTrue(r.out().contains("frames     5 in "), r.toString());
                } else {
                    assertEquals(1, r.code(), r.toString());
                    assertTrue(r.err().endsWith(": a recording is in progress in it\n")
                            || r.err().endsWith(": it holds a recording already (--overwrite replaces it)\n"), r.toString());
                    assertEquals(1, r.err().lines().count(), r.toString());
                }
            }
            assertTrue(recorded >= 1, "round " + round + ": no recorder recorded");
            try (Recording kept = Recording.open(clip)) {
                assertEquals(5, kept.size(), "round " + round);
            }
        }
    }

    /**
     * A {@code ku record} of two minutes into {@code clip}, returned once its
     * first frame is in the index (the process is ended by the caller).
     */
    Process recordingUntilKilled(Path clip) throws Exception {
        Process recorder = KuLauncherTest.process(dir, java.util.List.of(KuLauncherTest.KU.toString(), "record",
                "--seconds", "120", "--out", clip.toString()))
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        try {
            Path index = clip.resolve("index.jsonl");
            long deadline = System.nanoTime() + 60_000_000_000L;
            while (!(Files.exists(index) && Files.size(index) > 0)) {
                assertTrue(recorder.isAlive() && System.nanoTime() < deadline, "the recorder wrote no frame");
                Thread.sleep(20);
            }
            return recorder;
        } catch (Exception | Error e) {
            recorder.destroyForcibly();
            throw e;
        }
    }

    @Test
    void aRecordingInProgressIsNeitherJoinedNorOverwritten() throws Exception {
        Path clip = dir.resolve("clip");
        Process first = recordingUntilKilled(clip);
        try {
            for (String[] second : new String[][] {{}, {"--overwrite"}}) {
                java.util.List<String> args = new java.util.ArrayList<>(java.util.List.of("record", "--frames", "2",
                        "--out", clip.toString()));
                args.addAll(java.util.List.of(second));
                KuToolTest.Result r = ku(args.toArray(new String[0]));
                assertEquals(1, r.code, r.toString());
                assertEquals("ku record: recording to " + clip + ": a recording is in progress in it\n", r.err);
            }
        } finally {
            first.destroy();
            if (!first.waitFor(60, java.util.concurrent.TimeUnit.SECONDS)) {
                first.destroyForcibly();
            }
        }
        try (Recording kept = Recording.open(clip)) {
            assertTrue(kept.size() > 0, "frames kept: " + kept.size());
        }
        ok("record", "--frames", "2", "--out", clip.toString(), "--overwrite"); // free once the first ended
    }

    /**
     * Video names that ffmpeg reads as patterns or as playlists (it then
     * writes numbered files, or segments beside the playlist) leave nothing
     * behind; a playlist is refused in one line. A stand-in for ffmpeg
     * writes what ffmpeg would.
     */
    @Test
    void videoNamesThatFfmpegExpandsLeaveNoFilesBehind() throws Exception {
        Path clip = dir.resolve("clip");
        ok("record", "--frames", "2", "--out", clip.toString());
        Path bin = Files.createDirectories(dir.resolve("bin"));
        Path fake = Files.writeString(bin.resolve("ffmpeg"), String.join("\n", "#!/bin/sh",
                "for out; do :; done",
                "cat >/dev/null",
                "case \"$out\" in",
                "  *%*) for n in 1 2; do printf x > \"$(printf \"$out\" $n)\"; done ;;",
                "  *.m3u8) printf x > \"$out\"; printf x > \"${out%.m3u8}0.ts\" ;;",
                "  *) printf x > \"$out\" ;;",
                "esac", ""));
        Files.setPosixFilePermissions(fake, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
        ExportCommand.searchPath = bin.toString();
        Path out = Files.createDirectories(dir.resolve("out"));
        KuToolTest.Result pattern = ku("export", clip.toString(), "--video", out.resolve("frame%03d.png").toString());
        assertEquals(0, pattern.code, pattern.toString());
        KuToolTest.Result playlist = ku("export", clip.toString(), "--video", out.resolve("list.m3u8").toString());
        assertEquals(1, playlist.code, playlist.toString());
        assertTrue(playlist.err.endsWith(": ffmpeg wrote 2 files for list.m3u8; a video is exported as one file "
                + "(.mp4, .mkv, .webm, ...)\n"), playlist.toString());
        try (java.util.stream.Stream<Path> left = Files.list(out)) {
            assertEquals(java.util.List.of("frame%03d.png"),
                    left.map(p -> p.getFileName().toString()).sorted().toList());
        }
    }

    /**
     * A recorder killed with kill -9 leaves its claim's file, and no claim:
     * another local user cannot open that file to hold a lock on it, so the
     * next recording (here an overwrite) goes ahead.
     */
    @Test
    void anotherUserCannotKeepRecordersOutOfAFolder() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(StateFileTest.isRoot(),
                "skipped: a second local user is made only when the test runs as root");
        Files.setPosixFilePermissions(dir, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
        Path clip = dir.resolve("clip");
        Process killed = recordingUntilKilled(clip);
        killed.destroyForcibly(); // SIGKILL, while its claim is held
        assertTrue(killed.waitFor(60, java.util.concurrent.TimeUnit.SECONDS));
        String user = "kur" + ProcessHandle.current().pid() % 100000;
        KuLauncherTest.Run made = KuLauncherTest.run(new ProcessBuilder("useradd", "--no-create-home", "--shell",
                "/usr/sbin/nologin", user));
        assertEquals(0, made.code(), made.toString());
        Process holder = null;
        try {
            // The other user's program: a shared lock held on the claim's file, if it can open it.
            Path program = Files.writeString(dir.resolve("HoldLock.java"), String.join("\n",
                    "import java.nio.channels.FileChannel;",
                    "import java.nio.file.*;",
                    "public class HoldLock {",
                    "    public static void main(String[] a) throws Exception {",
                    "        FileChannel f;",
                    "        try {",
                    "            f = FileChannel.open(Path.of(a[0]), StandardOpenOption.READ);",
                    "        } catch (java.io.IOException e) {",
                    "            System.out.println(\"refused\");",
                    "            return;",
                    "        }",
                    "        System.out.println(f.tryLock(0, Long.MAX_VALUE, true) != null ? \"held\" : \"refused\");",
                    "        Thread.sleep(300_000);",
                    "    }",
                    "}", ""));
            Path launcher = Path.of(System.getProperty("java.home"), "bin", "java");
            holder = new ProcessBuilder("setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                    launcher.toString(), "-XX:-UsePerfData", program.toString(), clip.resolve(".recording.lock").toString())
                    .redirectErrorStream(true).start();
            String said = new java.io.BufferedReader(new java.io.InputStreamReader(holder.getInputStream(),
                    java.nio.charset.StandardCharsets.UTF_8)).readLine();
            KuToolTest.Result again = ku("record", "--frames", "2", "--out", clip.toString(), "--overwrite");
            assertEquals(0, again.code, "the other user " + said + " the lock: " + again);
            assertEquals("refused", said);
        } finally {
            StateFileTest.end(holder);
            KuLauncherTest.run(new ProcessBuilder("userdel", user));
        }
    }

    @Test
    void whatStandsAtThePathSurvivesAndFailuresAreOneLine() throws Exception {
        Path clip = dir.resolve("clip");
        ok("record", "--frames", "2", "--out", clip.toString());
        KuToolTest.Result again = ku("record", "--frames", "2", "--out", clip.toString());
        assertEquals(1, again.code, again.toString());
        assertEquals("ku record: recording to " + clip + ": it holds a recording already (--overwrite replaces it)\n",
                again.err, "refused before anything is announced");
        Path file = Files.writeString(dir.resolve("notes.txt"), "keep");
        KuToolTest.Result onFile = ku("record", "--frames", "2", "--out", file.toString());
        assertEquals(1, onFile.code, onFile.toString());
        assertEquals("keep", Files.readString(file));
        ok("record", "--frames", "3", "--out", clip.toString(), "--overwrite");
        assertTrue(ok("info", clip.toString()).out.contains("frames         3 in "));

        Files.writeString(clip.resolve("recording.json"), "{\"format\": \"ku-recording\", \"version\": 99}");
        KuToolTest.Result bad = ku("info", clip.toString());
        assertEquals(1, bad.code, bad.toString());
        assertEquals("ku info: reading recording " + clip + ": " + clip.resolve("recording.json")
                + ": version 99 is not known (this reader knows 1)\n", bad.err);

        ExportCommand.searchPath = dir.toString(); // a PATH without ffmpeg
        KuToolTest.Result video = ku("export", clip.toString(), "--video", dir.resolve("clip.mp4").toString());
        assertEquals(1, video.code, video.toString());
        assertEquals("ku export: exporting " + clip + " to " + dir.resolve("clip.mp4")
                + ": ffmpeg is not installed (on Debian: apt-get install ffmpeg)\n", video.err);
    }

    /** With --reconnect the recording goes on through the camera's gap and the summary counts it. */
    @Test
    void withReconnectTheRecordingGoesOnThroughTheGap() throws Exception {
        Path clip = dir.resolve("clip");
        String scenario = Path.of(System.getProperty("ku.scenarios"), "unplug-while-streaming.json").toString();
        // the camera goes at 1.5 s and is back at 3 s: two seconds more for a loaded machine to reopen it
        KuToolTest.Result r = ku("--scenario", scenario, "record", "--seconds", "5", "--reconnect", "--out", clip.toString());
        assertEquals(0, r.code, r.toString());
        assertTrue(r.err.contains("KU1240C-0101 went away after "), r.toString());
        assertTrue(r.err.matches("(?s).*KU1240C-0101 is back after \\d+\\.\\d\\d s, about \\d+ frames lost.*"), r.toString());
        assertTrue(r.out.contains("\nreconnects  1\n"), r.toString());
        try (Recording recording = Recording.open(clip)) {
            long first = recording.entry(0).frameCount();
            long last = recording.entry(recording.size() - 1).frameCount();
            assertTrue(recording.size() > 1 && r.out.contains("\nframes      " + recording.size() + " in "), r.toString());
            assertTrue(last > first, first + " to " + last); // frames from after the gap are in it
        }
    }

    /** Neither --seconds nor --frames: it records until Ctrl-C, with progress, then the summary and exit 130. */
    @Test
    void withoutALengthItRecordsUntilCtrlC() throws Exception {
        Path clip = dir.resolve("clip");
        ProcessBuilder builder = KuLauncherTest.process(dir, java.util.List.of(KuLauncherTest.KU.toString(), "record",
                "--out", clip.toString()));
        Path out = dir.resolve("record.out");
        Path err = dir.resolve("record.err");
        Process p = builder.redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        try {
            long deadline = System.nanoTime() + 60_000_000_000L;
            while (!Files.readString(err).contains("\nrecord: ") && p.isAlive()) {
                assertTrue(System.nanoTime() < deadline, "no progress line: " + Files.readString(err));
                Thread.sleep(20);
            }
            new ProcessBuilder("kill", "-INT", Long.toString(p.pid())).start().waitFor();
            KuLauncherTest.Run run = KuLauncherTest.finish(p, out, err);
            assertEquals(ToolCommand.EXIT_INTERRUPTED, run.code(), run.toString());
            assertTrue(run.err().startsWith("recording 0x00001A2B00000101 (KU1240C-0101), 640 x 480 Bayer8 at 30 fps into "
                    + clip + "; Ctrl-C to stop\n"), run.toString());
            assertTrue(run.out().startsWith("summary\nrecording  " + clip + "\n"), run.toString());
            try (Recording recording = Recording.open(clip)) {
                assertTrue(recording.size() > 0 && run.out().contains("\nframes     " + recording.size() + " in "),
                        run.toString());
            }
        } finally {
            p.destroyForcibly();
        }
    }

    /**
     * Export keeps what was recorded: a 12-bit Mono16 recording as grey PNG files, 8-bit by default and with
     * --depth 16 its samples scaled to 16 bits with an sBIT chunk of 12 (a sample shifted right by 4 is the
     * camera's); a colour one stays 8-bit colour. The video's rate is the median interval's, not the first one's.
     */
    @Test
    void exportKeepsGreyAndDepthAndTheRecordedRate() throws Exception {
        Path clip = dir.resolve("mono");
        ok("set", "0x8000000000000042", "FrameRate=20");
        ok("record", "0x8000000000000042", "--frames", "7", "--out", clip.toString());
        // The first frame as it came in the fault: 1.5 ms before the second, the rest 50 ms apart.
        java.util.List<String> lines = new java.util.ArrayList<>();
        long first = -1;
        int k = 0;
        for (String line : Files.readAllLines(clip.resolve("index.jsonl"))) {
            JsonObject e = JsonParser.parseString(line).getAsJsonObject();
            first = first < 0 ? e.get("timestamp").getAsLong() : first;
            double time = k == 0 ? 0 : 0.0015 + 0.05 * (k - 1);
            e.addProperty("time", time);
            e.addProperty("timestamp", first + Math.round(time * 1e9));
            lines.add(e.toString());
            k++;
        }
        Files.write(clip.resolve("index.jsonl"), lines);
        Object[][] cases = { // options, bands, bits per sample
            {new String[] {}, 1, 8},
            {new String[] {"--depth", "16"}, 1, 16},
        };
        try (Recording recording = Recording.open(clip)) {
            for (Object[] c : cases) {
                Path png = dir.resolve("png" + String.join("", (String[]) c[0]));
                java.util.List<String> args = new java.util.ArrayList<>(java.util.List.of("export", clip.toString(),
                        "--png", png.toString()));
                args.addAll(java.util.List.of((String[]) c[0]));
                ok(args.toArray(new String[0]));
                for (int i = 0; i < recording.size(); i++) {
                    Path file = png.resolve(String.format("frame-%06d.png", i));
                    BufferedImage image = ImageIO.read(file.toFile());
                    String what = String.join(" ", args) + " frame " + i;
                    assertEquals((int) c[1], image.getRaster().getNumBands(), what);
                    assertEquals((int) c[2], image.getColorModel().getComponentSize(0), what);
                    if ((int) c[2] == 16) {
                        assertEquals(12, KuScriptingTest.significantBits(file), what);
                        try (Frame frame = recording.frame(i)) {
                            java.nio.ShortBuffer samples = frame.pixels().order(java.nio.ByteOrder.LITTLE_ENDIAN).asShortBuffer();
                            for (int at : new int[] {0, 1234, 800 * 600 - 1}) {
                                assertEquals(samples.get(at) & 0xFFFF, image.getRaster().getSample(at % 800, at / 800, 0) >> 4,
                                        what + " sample " + at);
                            }
                        }
                    }
                }
            }
            assertEquals(20.0, RecordingFiles.videoRate(recording), 1e-6, "the first interval does not set the rate");
        }
        KuToolTest.Result colour = ku("export", clip.toString(), "--video", dir.resolve("v.mp4").toString(), "--depth", "16");
        assertEquals(1, colour.code, colour.toString());
        assertTrue(colour.err.contains("--depth 16 is for --png"), colour.toString());
    }
}
