package quillaxon.camera.recording;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** The index of a recording against its frame bytes: drop markers, and what a crash at any moment leaves. */
class RecordingIndexTest {
    static final long MONO = 0x8000000000000042L;
    private static final Pattern EXTENT = Pattern.compile("\"offset\":(\\d+),\"bytes\":(\\d+)");

    @TempDir
    Path dir;

    CameraSystem system;

    @BeforeEach
    void open() {
        SimulatedCameras.reset();
        system = CameraSystem.start();
    }

    @AfterEach
    void close() {
        system.close();
        SimulatedCameras.reset();
    }

    /**
     * A drop marker counts for the frame after it only: a frame with no
     * marker before it dropped nothing, however many the frame before it did.
     */
    @Test
    void dropMarkersCountOnlyForTheFrameRightAfterThem() throws IOException {
        Path clip = dir.resolve("clip");
        try (Camera camera = system.open("0x00001A2B00000101")) {
            camera.set("Width", 64L);
            camera.set("Height", 16L);
            RecordingTest.record(camera, clip, 4);
        }
        Path index = clip.resolve(RecordingFormat.INDEX);
        List<String> lines = Files.readAllLines(index, StandardCharsets.UTF_8);
        assertEquals(4, lines.size());
        // frame 0, 2 dropped, frame 1, frame 2, 1 and 4 dropped, frame 3, 5 dropped at the end
        Files.writeString(index, String.join("\n", lines.get(0), "{\"dropped\":2}", lines.get(1), lines.get(2),
                "{\"dropped\":1}", "{\"dropped\":4}", lines.get(3), "{\"dropped\":5}") + "\n");
        try (Recording recording = Recording.open(clip)) {
            assertEquals(4, recording.size());
            assertEquals(12, recording.droppedFrames());
            long[] before = new long[4];
            for (int i = 0; i < 4; i++) {
                before[i] = recording.entry(i).droppedBefore();
            }
            assertEquals("[0, 2, 0, 5]", java.util.Arrays.toString(before));
        }
    }

    /**
     * While the recorder writes, every index entry that has reached the disk
     * points at frame bytes that reached it before: a crash at any moment
     * leaves no entry past the data. Looked at from outside, the index
     * first, then the size of the frame file, again and again.
     */
    @Test
    void noIndexEntryEverPointsPastTheFrameBytesOnDisk() throws Exception {
        Path clip = dir.resolve("busy");
        long looks = 0;
        long frames = 0;
        try (Camera camera = system.open("0x8000000000000042")) {
            camera.set("PixelFormat", "Mono16");
            SimControl.freeRun(MONO, true); // frames as fast as they come: the writer seldom rests
            try (Recorder recorder = Recorder.create(clip, camera, 2, false);
                 FrameStream stream = camera.stream(4, recorder);
                 FileChannel index = FileChannel.open(clip.resolve(RecordingFormat.INDEX), StandardOpenOption.READ)) {
                Path data = clip.resolve(RecordingFormat.FRAMES);
                StringBuilder pending = new StringBuilder();
                ByteBuffer chunk = ByteBuffer.allocate(1 << 16);
                long end = 0; // the furthest byte a whole index line points at
                long deadline = System.nanoTime() + 60_000_000_000L;
                while (frames < 400 && System.nanoTime() < deadline) {
                    chunk.clear();
                    while (index.read(chunk) > 0 && chunk.hasRemaining()) {
                        // read what the index holds now
                    }
                    chunk.flip();
                    pending.append(StandardCharsets.UTF_8.decode(chunk));
                    for (int nl = pending.indexOf("\n"); nl >= 0; nl = pending.indexOf("\n")) {
                        Matcher m = EXTENT.matcher(pending.substring(0, nl));
                        if (m.find()) {
                            end = Math.max(end, Long.parseLong(m.group(1)) + Long.parseLong(m.group(2)));
                            frames++;
                        }
                        pending.delete(0, nl + 1);
                    }
                    long size = Files.size(data);
                    looks++;
                    assertTrue(end <= size, "after " + frames + " frames the index points at byte " + end
                            + " of a frame file of " + size);
                }
                assertTrue(frames >= 400, "only " + frames + " frames written in a minute");
            }
        }
        System.out.println(frames + " frames, " + looks + " looks at the files");
    }
}
