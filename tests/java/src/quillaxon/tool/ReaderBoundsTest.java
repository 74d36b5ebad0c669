package quillaxon.tool;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static quillaxon.tool.KuLauncherTest.KU;
import static quillaxon.tool.KuLauncherTest.process;
import static quillaxon.tool.KuLauncherTest.run;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.zip.CRC32;
import java.util.zip.DeflaterOutputStream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.tool.KuLauncherTest.Run;

/**
 * The readers of recordings and image folders (ku info and export on the
 * Java side, the simulator's replay) against special, endless and oversized
 * files: each is refused in one line, without blocking, within bounded
 * memory (the peak of the ku process, measured by GNU time), or read whole
 * within the tool's 256 MiB heap when it is a legitimate recording.
 */
class ReaderBoundsTest {
    /** What a refused replay may take at its peak: the VM and the library, without the file's contents. */
    static final long PEAK_LIMIT_KIB = 512 * 1024;

    @TempDir
    Path dir;

    Path clip;

    @BeforeEach
    void recordOne() throws Exception {
        clip = dir.resolve("clip");
        Run r = ku("record", "--frames", "2", "--out", clip.toString()).run();
        assertEquals(0, r.code(), r.toString());
    }

    record Measured(Run run, long peakKib) {
    }

    /** ku in a process of its own, under GNU time for its peak resident memory. */
    Measured ku(String... args) throws IOException, InterruptedException {
        Path time = Path.of("/usr/bin/time");
        Path peak = dir.resolve("peak.txt");
        List<String> command = new ArrayList<>();
        if (Files.isExecutable(time)) {
            command.addAll(List.of(time.toString(), "-f", "%M", "-o", peak.toString()));
        }
        command.add(KU.toString());
        command.addAll(Arrays.asList(args));
        Files.deleteIfExists(peak);
        Run r = run(process(dir, command));
        List<String> said = Files.exists(peak) ? Files.readAllLines(peak) : List.of();
        long kib = said.isEmpty() ? -1 : Long.parseLong(said.get(said.size() - 1).strip()); // after its exit status
        return new Measured(r, kib);
    }

    static void assertOneLineFailure(Run r, String expected) {
        assertEquals(1, r.code(), r.toString());
        assertTrue(r.err().contains(expected), r.toString());
        assertTrue(r.err().lines().count() <= 2, "one line from the library, one from ku: " + r);
        assertFalse(r.err().contains("libpng") || r.err().contains("Exception"), r.toString());
    }

    Path copyOfClip(String name) throws IOException {
        Path copy = Files.createDirectories(dir.resolve(name));
        for (String file : new String[] {"recording.json", "frames.raw", "index.jsonl"}) {
            Files.copy(clip.resolve(file), copy.resolve(file));
        }
        return copy;
    }

    Path scenario(String key, Path folder) throws IOException {
        return Files.writeString(dir.resolve("scenario.json"), "{\"cameras\": [{\"id\": \"0x909\", \"serial\": "
                + "\"KU-REPLAY\", \"" + key + "\": \"" + folder + "\"}]}");
    }

    static void mkfifo(Path path) throws IOException, InterruptedException {
        assertEquals(0, new ProcessBuilder("mkfifo", path.toString()).start().waitFor());
    }

    /** A FIFO or a device in place of a file: refused by every reader at once (a minute's watchdog in run). */
    @Test
    void specialFilesAreRefusedInOneLineWithoutBlocking() throws Exception {
        for (String name : new String[] {"recording.json", "frames.raw", "index.jsonl"}) {
            Path bad = copyOfClip("fifo-" + name);
            Files.delete(bad.resolve(name));
            mkfifo(bad.resolve(name));
            String expected = bad.resolve(name) + ": not a regular file";
            assertOneLineFailure(ku("info", bad.toString()).run(), expected);
            assertOneLineFailure(ku("export", bad.toString(), "--png", dir.resolve("png").toString()).run(), expected);
            if (!name.equals("recording.json")) { // the replay reads its header as every JSON file
                assertOneLineFailure(ku("--scenario", scenario("recording", bad).toString(), "list").run(), expected);
            }
        }
        Path zero = copyOfClip("zero");
        Files.delete(zero.resolve("index.jsonl"));
        Files.createSymbolicLink(zero.resolve("index.jsonl"), Path.of("/dev/zero"));
        assertOneLineFailure(ku("info", zero.toString()).run(), "index.jsonl: not a regular file");
        assertOneLineFailure(ku("--scenario", scenario("recording", zero).toString(), "list").run(),
                "index.jsonl: not a regular file");

        Path images = Files.createDirectories(dir.resolve("images"));
        mkfifo(images.resolve("a.png"));
        assertOneLineFailure(ku("--scenario", scenario("images", images).toString(), "list").run(),
                images.resolve("a.png") + ": not a regular file");
    }

    /** An index of one endless line (1 GiB without a newline, sparse): refused after its first 64 KiB. */
    @Test
    void anEndlessIndexLineIsRefusedWithinBoundedMemory() throws Exception {
        Path endless = copyOfClip("endless");
        try (RandomAccessFile index = new RandomAccessFile(endless.resolve("index.jsonl").toFile(), "rw")) {
            index.setLength(0);
            index.setLength(1L << 30);
        }
        Measured replay = ku("--scenario", scenario("recording", endless).toString(), "list");
        assertOneLineFailure(replay.run(), "index.jsonl line 1: longer than 65536 bytes");
        System.out.println("endless index line, replay: peak " + replay.peakKib() + " KiB");
        assertTrue(replay.peakKib() < PEAK_LIMIT_KIB, "peak " + replay.peakKib() + " KiB");
        Measured info = ku("info", endless.toString());
        assertOneLineFailure(info.run(), "index.jsonl line 1: longer than 65536 bytes");
        System.out.println("endless index line, ku info: peak " + info.peakKib() + " KiB");
    }

    /**
     * A PNG of 1.6 MB that declares 16384 x 16384 RGB of 16 bits (1.5 GiB
     * decoded): refused before a row is decoded; a PNG libpng cannot read is
     * one line of ours, none of libpng's.
     */
    @Test
    void pngsAreMeasuredBeforeTheyAreDecoded() throws Exception {
        Path images = Files.createDirectories(dir.resolve("huge"));
        Files.write(images.resolve("a.png"), png(16384, 16384));
        Measured huge = ku("--scenario", scenario("images", images).toString(), "list");
        assertOneLineFailure(huge.run(), images.resolve("a.png") + ": 16384 x 16384 with 3 channels of 16 bits, too large to hold");
        System.out.println("16384 x 16384 RGB16 PNG, replay: peak " + huge.peakKib() + " KiB");
        assertTrue(huge.peakKib() < PEAK_LIMIT_KIB, "peak " + huge.peakKib() + " KiB");

        Path broken = Files.createDirectories(dir.resolve("broken"));
        byte[] small = png(8, 8);
        small[29] ^= 1; // the header chunk's checksum
        Files.write(broken.resolve("a.png"), small);
        assertOneLineFailure(ku("--scenario", scenario("images", broken).toString(), "list").run(),
                "not a PNG file this reader can decode (IHDR: CRC error)");
    }

    /** A grey-free RGB PNG of 16-bit samples, all black, written a row at a time. */
    static byte[] png(int width, int height) throws IOException {
        ByteArrayOutputStream file = new ByteArrayOutputStream();
        file.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
        ByteArrayOutputStream header = new ByteArrayOutputStream();
        DataOutputStream h = new DataOutputStream(header);
        h.writeInt(width);
        h.writeInt(height);
        h.write(new byte[] {16, 2, 0, 0, 0});
        chunk(file, "IHDR", header.toByteArray());
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        byte[] row = new byte[1 + 6 * width];
        try (OutputStream z = new DeflaterOutputStream(data, new java.util.zip.Deflater(9), 1 << 16)) {
            for (int y = 0; y < height; y++) {
                z.write(row);
            }
        }
        chunk(file, "IDAT", data.toByteArray());
        chunk(file, "IEND", new byte[0]);
        return file.toByteArray();
    }

    private static void chunk(ByteArrayOutputStream file, String type, byte[] body) throws IOException {
        DataOutputStream out = new DataOutputStream(file);
        out.writeInt(body.length);
        byte[] name = type.getBytes(StandardCharsets.US_ASCII);
        out.write(name);
        out.write(body);
        CRC32 crc = new CRC32();
        crc.update(name);
        crc.update(body);
        out.writeInt((int) crc.getValue());
    }

    /**
     * A legitimate recording of 1,000,000 frames is read within the tool's
     * 256 MiB heap; a header of 100 MB is refused in one line; any
     * OutOfMemoryError left is one line too.
     */
    @Test
    void largeRecordingsAreReadAsStreamsWithinTheHeap() throws Exception {
        Path million = Files.createDirectories(dir.resolve("million"));
        Files.copy(clip.resolve("recording.json"), million.resolve("recording.json"));
        try (RandomAccessFile frames = new RandomAccessFile(million.resolve("frames.raw").toFile(), "rw")) {
            frames.setLength(8_000_000L);
        }
        try (OutputStream index = new java.io.BufferedOutputStream(Files.newOutputStream(million.resolve("index.jsonl")), 1 << 20)) {
            for (int n = 0; n < 1_000_000; n++) {
                index.write(String.format(java.util.Locale.ROOT, "{\"frame\":%d,\"offset\":%d,\"bytes\":8,\"width\":4,"
                        + "\"height\":2,\"regionX\":0,\"regionY\":0,\"format\":\"Mono8\",\"bitDepth\":8,"
                        + "\"bayerPattern\":\"RGGB\",\"frameCount\":%d,\"timestamp\":%d,\"status\":\"Success\","
                        + "\"time\":%.3f}\n", n, 8L * n, n, 1000L * n, n / 1000.0).getBytes(StandardCharsets.US_ASCII));
            }
        }
        Measured info = ku("info", million.toString());
        assertEquals(0, info.run().code(), info.run().toString());
        assertTrue(info.run().out().contains("1000000"), info.run().toString());
        System.out.println("1,000,000-frame recording, ku info: peak " + info.peakKib() + " KiB");

        Path big = copyOfClip("big-header");
        String header = Files.readString(big.resolve("recording.json"));
        Files.writeString(big.resolve("recording.json"), header.replace("\"settings\": {",
                "\"settings\": {\"Padding\": \"" + "x".repeat(100_000_000) + "\","));
        assertOneLineFailure(ku("info", big.toString()).run(), "recording.json: larger than 16 MiB");
    }
}
