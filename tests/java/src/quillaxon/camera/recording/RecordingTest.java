package quillaxon.camera.recording;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Semaphore;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;

/** Recordings written by the recorder and read back: bytes, descriptions, cuts, refusals. */
class RecordingTest {
    static final long COLOUR = 0x00001A2B00000101L;

    @TempDir
    Path dir;

    CameraSystem system;
    Camera camera;

    @BeforeEach
    void open() {
        SimulatedCameras.reset();
        system = CameraSystem.start();
        camera = system.open("0x00001A2B00000101");
        camera.set("Width", 64L);
        camera.set("Height", 16L);
        camera.set("FrameRate", 500f);
    }

    @AfterEach
    void close() {
        system.close();
    }

    /** A frame as it came from the stream: its bytes and every field of its description. */
    record Seen(byte[] bytes, long width, long height, long regionX, long regionY, Ku.tImageFormat format,
                int bitDepth, Ku.tBayerPattern bayer, long frameCount, long timestamp, Ku.tError status) {
        static Seen of(Frame f) {
            ByteBuffer p = f.pixels();
            byte[] bytes = new byte[p.remaining()];
            p.get(bytes);
            return new Seen(bytes, f.width(), f.height(), f.regionX(), f.regionY(), f.format(), f.bitDepth(),
                    f.bayerPattern(), f.frameCount(), f.timestamp(), f.status());
        }
    }

    /** Records n frames taken from the camera, and returns them as they came. */
    static List<Seen> record(Camera camera, Path folder, int n) throws IOException {
        List<Seen> seen = new ArrayList<>();
        try (Recorder recorder = Recorder.create(folder, camera, 4, false);
             FrameStream stream = camera.stream(4)) {
            for (int i = 0; i < n; i++) {
                try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                    seen.add(Seen.of(frame));
                    recorder.accept(frame);
                }
            }
        }
        return seen;
    }

    @Test
    void framesOfEveryKindReadBackByteForByteAndFieldByField() throws IOException {
        camera.set("RegionX", 8L);
        camera.set("RegionY", 4L);
        for (String format : new String[] {"Bayer8", "Bayer16", "Mono16", "Rgb24", "Yuv422", "Bgra32"}) {
            camera.set("PixelFormat", format);
            Path folder = dir.resolve(format);
            List<Seen> seen = record(camera, folder, 3);
            try (Recording recording = Recording.open(folder)) {
                assertEquals(3, recording.size(), format);
                assertFalse(recording.isCut());
                assertEquals("KU1240C-0101", recording.camera().get("serial"));
                assertEquals(format, recording.settings().get("PixelFormat"));
                for (int i = 0; i < 3; i++) {
                    try (Frame back = recording.frame(i)) {
                        Seen again = Seen.of(back);
                        assertArrayEquals(seen.get(i).bytes(), again.bytes(), format + " frame " + i);
                        assertEquals(seen.get(i), new Seen(seen.get(i).bytes(), again.width(), again.height(),
                                again.regionX(), again.regionY(), again.format(), again.bitDepth(), again.bayer(),
                                again.frameCount(), again.timestamp(), again.status()), format + " frame " + i);
                        assertEquals(64, back.toImage().getWidth());
                    }
                }
            }
        }
    }

    @Test
    void aRecordingCutMidFrameReadsUpToItsLastWholeFrame() throws IOException {
        Path folder = dir.resolve("clip");
        List<Seen> seen = record(camera, folder, 4);
        Path frames = folder.resolve(RecordingFormat.FRAMES);
        Path index = folder.resolve(RecordingFormat.INDEX);
        long frameBytes = seen.get(0).bytes().length;
        // The bytes of the fourth frame stop half way; its index line is whole.
        try (FileChannel ch = FileChannel.open(frames, StandardOpenOption.WRITE)) {
            ch.truncate(3 * frameBytes + frameBytes / 2);
        }
        assertReads(folder, seen, 3);
        // An index line cut before its newline (the fourth's, and then the third's too).
        List<String> lines = Files.readAllLines(index);
        Files.writeString(index, lines.get(0) + "\n" + lines.get(1) + "\n" + lines.get(2).substring(0, 40));
        assertReads(folder, seen, 2);
    }

    private static void assertReads(Path folder, List<Seen> seen, int whole) throws IOException {
        try (Recording recording = Recording.open(folder)) {
            assertEquals(whole, recording.size());
            assertTrue(recording.isCut());
            for (int i = 0; i < whole; i++) {
                try (Frame f = recording.frame(i)) {
                    assertArrayEquals(seen.get(i).bytes(), Seen.of(f).bytes());
                }
            }
        }
    }

    @Test
    void malformedRecordingsAreRefusedInOneLine() throws IOException {
        Path good = dir.resolve("good");
        record(camera, good, 2);
        String header = Files.readString(good.resolve(RecordingFormat.HEADER));
        String line = Files.readAllLines(good.resolve(RecordingFormat.INDEX)).get(1);
        String[][] cases = {
            // file, new content, what the message says
            {RecordingFormat.HEADER, "not json", "not JSON"},
            {RecordingFormat.HEADER, header.replace("ku-recording", "something else"), "\"format\""},
            {RecordingFormat.HEADER, header.replace("\"version\": 1", "\"version\": 7"), "version 7"},
            {RecordingFormat.HEADER, header.replace("\"settings\"", "\"other\""), "\"settings\" is not a JSON object"},
            {RecordingFormat.INDEX, "{oops\n" + line + "\n", "line 1: not JSON"},
            {RecordingFormat.INDEX, line.replace("\"Bayer8\"", "\"Bayer9\"") + "\n", "unknown format \"Bayer9\""},
            {RecordingFormat.INDEX, line.replace("\"bytes\":1024", "\"bytes\":-5") + "\n", "\"bytes\" is out of range"},
            {RecordingFormat.INDEX, line.replace("\"width\":64,", "") + "\n", "missing \"width\""},
            {RecordingFormat.INDEX, "[1, 2]\n", "line 1: an index line is not a JSON object"},
            {RecordingFormat.INDEX, line.replace("\"bytes\":1024", "\"bytes\":1000") + "\n",
                "line 1: \"bytes\" is 1000, but a 64 x 16 Bayer8 frame has 1024"},
            {RecordingFormat.INDEX, line.replace("\"width\":64", "\"width\":20000").replace("\"height\":16",
                "\"height\":20000") + "\n", "\"bytes\" is 1024, but a 20000 x 20000 Bayer8 frame has 400000000"},
            {RecordingFormat.INDEX, line.replace("\"bitDepth\":8", "\"bitDepth\":0") + "\n", "\"bitDepth\" is 0, not 1 to 16"},
            {RecordingFormat.INDEX, line.replace("\"bitDepth\":8", "\"bitDepth\":99") + "\n", "\"bitDepth\" is 99, not 1 to 16"},
            {RecordingFormat.INDEX, line.replaceAll("\"time\":[0-9.eE-]+", "\"time\":9.2e9") + "\n",
                "line 1: \"time\" is more than 1000000000 seconds"},
            {RecordingFormat.INDEX, "{\"pad\": \"" + "x".repeat(70_000) + "\"}\n", "line 1: longer than 65536 bytes"},
            {RecordingFormat.HEADER, header.replace("\"started\"", "\"st\u0000rted\""), "not UTF-8 text"},
        };
        for (String[] c : cases) {
            Path bad = dir.resolve("bad");
            copy(good, bad);
            // A NUL stands for a byte that is no UTF-8 (0xE9 alone, as ISO-8859-1 writes an e acute).
            Files.write(bad.resolve(c[0]), c[1].replace("\u0000", "\u00e9").getBytes(c[1].contains("\u0000")
                    ? StandardCharsets.ISO_8859_1 : StandardCharsets.UTF_8));
            RecordingFormatException e = assertThrows(RecordingFormatException.class, () -> Recording.open(bad), c[2]);
            assertTrue(e.getMessage().contains(c[2]), e.getMessage());
            assertFalse(e.getMessage().contains("\n"), e.getMessage());
        }
        RecordingFormatException none = assertThrows(RecordingFormatException.class, () -> Recording.open(dir));
        assertTrue(none.getMessage().contains("is not a recording"), none.getMessage());
    }

    private static void copy(Path from, Path to) throws IOException {
        Files.createDirectories(to);
        for (String name : new String[] {RecordingFormat.HEADER, RecordingFormat.FRAMES, RecordingFormat.INDEX}) {
            Files.copy(from.resolve(name), to.resolve(name), java.nio.file.StandardCopyOption.REPLACE_EXISTING);
        }
    }

    @Test
    void whatStandsAtThePathIsNeverReplacedUnlessARecordingIsToBeOverwritten() throws IOException {
        Path file = Files.writeString(dir.resolve("notes.txt"), "keep me");
        assertThrows(FileAlreadyExistsException.class, () -> Recorder.create(file, camera, 2, true));
        assertEquals("keep me", Files.readString(file));
        Path busy = Files.createDirectories(dir.resolve("busy"));
        Files.writeString(busy.resolve("other.txt"), "keep me too");
        assertThrows(FileAlreadyExistsException.class, () -> Recorder.create(busy, camera, 2, true));
        assertEquals("keep me too", Files.readString(busy.resolve("other.txt")));

        Path clip = dir.resolve("clip");
        record(camera, clip, 3);
        assertThrows(FileAlreadyExistsException.class, () -> Recorder.create(clip, camera, 2, false));
        try (Recording kept = Recording.open(clip)) {
            assertEquals(3, kept.size());
        }
        Recorder.create(clip, camera, 2, true).close();
        try (Recording replaced = Recording.open(clip)) {
            assertEquals(0, replaced.size());
        }
    }

    /**
     * Two recorders started at once into one new folder: one is refused, the
     * other's recording is whole, whichever wins; an overwrite of a recording
     * in progress is refused and leaves it alone.
     */
    @Test
    void oneRecorderPerFolderAndARefusedOneRemovesNothingOfTheOthers() throws Exception {
        Frame frame = camera.snap(Duration.ofSeconds(10));
        java.util.concurrent.ExecutorService pool = java.util.concurrent.Executors.newFixedThreadPool(2);
        try (frame) {
            for (int round = 0; round < 200; round++) {
                Path folder = dir.resolve("race-" + round);
                boolean overwrite = round % 2 == 1; // a fresh folder is claimed by one only all the same
                java.util.concurrent.CyclicBarrier start = new java.util.concurrent.CyclicBarrier(2);
                List<java.util.concurrent.Future<Recorder>> tries = new ArrayList<>();
                for (int k = 0; k < 2; k++) {
                    tries.add(pool.submit(() -> {
                        start.await(20, java.util.concurrent.TimeUnit.SECONDS);
                        try {
                            return Recorder.create(folder, camera, 2, overwrite);
                        } catch (FileAlreadyExistsException refused) {
                            return null;
                        }
                    }));
                }
                List<Recorder> won = new ArrayList<>();
                for (java.util.concurrent.Future<Recorder> t : tries) {
                    Recorder r = t.get(60, java.util.concurrent.TimeUnit.SECONDS);
                    if (r != null) {
                        won.add(r);
                    }
                }
                assertEquals(1, won.size(), "round " + round + ": recorders that started");
                try (Recorder recorder = won.get(0)) {
                    FileAlreadyExistsException over = assertThrows(FileAlreadyExistsException.class,
                            () -> Recorder.create(folder, camera, 2, true));
                    assertEquals("a recording is in progress in it", over.getReason());
                    recorder.accept(frame);
                    recorder.limitFrames(1);
                    assertTrue(recorder.awaitLimit(Duration.ofSeconds(20)));
                }
                try (Recording recording = Recording.open(folder)) {
                    assertEquals(1, recording.size(), "round " + round);
                }
            }
        } finally {
            pool.shutdownNow();
        }
        // Once the recorder closed, the folder is free again.
        Recorder.create(dir.resolve("race-0"), camera, 2, true).close();
    }

    @Test
    void framesTheRecorderCannotKeepUpWithAreCountedAndMarkedInTheIndex() throws Exception {
        Path folder = dir.resolve("slow");
        Semaphore disk = new Semaphore(0);
        Recorder.beforeWrite = disk::acquireUninterruptibly; // each write waits for a permit
        Recorder.Stats stats;
        try (Frame frame = camera.snap(Duration.ofSeconds(10));
             Recorder recorder = Recorder.create(folder, camera, 1, false)) {
            recorder.accept(frame); // takes the only buffer; its write waits
            recorder.accept(frame); // dropped
            recorder.accept(frame); // dropped
            disk.release();
            recorder.limitFrames(1);
            assertTrue(recorder.awaitLimit(Duration.ofSeconds(10)));
            recorder.limitFrames(Long.MAX_VALUE);
            recorder.accept(frame); // written, after the two drops
            recorder.accept(frame); // dropped, at the end
            disk.release(10);
            recorder.close();
            stats = recorder.stats();
        } finally {
            Recorder.beforeWrite = null;
        }
        assertEquals(2, stats.written());
        assertEquals(3, stats.dropped());
        List<String> lines = Files.readAllLines(folder.resolve(RecordingFormat.INDEX), StandardCharsets.UTF_8);
        assertEquals(4, lines.size(), String.join("\n", lines));
        assertEquals("{\"dropped\":2}", lines.get(1));
        assertEquals("{\"dropped\":1}", lines.get(3));
        try (Recording recording = Recording.open(folder)) {
            assertEquals(2, recording.size());
            assertEquals(3, recording.droppedFrames());
            assertEquals(0, recording.entry(0).droppedBefore());
            assertEquals(2, recording.entry(1).droppedBefore());
        }
    }
}
