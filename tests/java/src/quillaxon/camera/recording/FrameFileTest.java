package quillaxon.camera.recording;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Random;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Frame bytes appended back to back, with direct writes and with plain ones. */
class FrameFileTest {
    @TempDir
    Path dir;

    @AfterEach
    void plainWritesOff() {
        FrameFile.directWrites = true;
    }

    @Test
    void directWritesLeaveExactlyTheBytesAppendedAfterEveryFrame() throws IOException {
        int block = appendAndCheck(dir.resolve("direct.raw"));
        assumeTrue(block > 0, "this file system takes no direct writes; the plain test covers it");
    }

    @Test
    void plainWritesLeaveExactlyTheBytesAppendedAfterEveryFrame() throws IOException {
        FrameFile.directWrites = false;
        assertEquals(0, appendAndCheck(dir.resolve("plain.raw")));
    }

    @Test
    void buffersCutFromOneRegionStartOnTheirBlockAndNeverOverlap() {
        // capacity, block: frames of whole blocks and of part-blocks, plain writes, a one-byte frame
        int[][] cases = {{3 * 4096, 4096}, {5000, 4096}, {100_003, 512}, {7, 0}, {1, 4096}};
        for (int[] c : cases) {
            int count = 9;
            ByteBuffer[] buffers = FrameFile.alignedBuffers(count, c[0], c[1]);
            String name = c[0] + " bytes on a block of " + c[1];
            assertEquals(count, buffers.length, name);
            assertEquals(0, buffers[0].alignmentOffset(0, FrameFile.HUGE_PAGE), name + ": the region's start");
            for (int i = 0; i < count; i++) {
                ByteBuffer b = buffers[i];
                assertTrue(b.isDirect(), name);
                assertEquals(0, b.position(), name);
                assertEquals(c[0], b.capacity(), name + ", buffer " + i);
                assertEquals(0, b.alignmentOffset(0, Math.max(c[1], 1)), name + ", buffer " + i);
                for (int j = 0; j < b.capacity(); j++) {
                    b.put(j, (byte) (i + 1));
                }
            }
            for (int i = 0; i < count; i++) {
                for (int j = 0; j < buffers[i].capacity(); j++) {
                    assertEquals((byte) (i + 1), buffers[i].get(j), name + ": buffer " + i + " overwritten at " + j);
                }
            }
        }
    }

    /**
     * Appends frames of whole blocks, part-blocks, a byte, none, from buffers
     * on a block, off a block and on the heap; checks the file after each.
     * Returns the block of the direct writes, 0 for plain ones.
     */
    private static int appendAndCheck(Path file) throws IOException {
        int[] sizes = {3 * 4096, 5000, 1, 4095, 4097, 12288, 0, 7, 100_003, 8192, 65536 + 3, 4096};
        Random random = new Random(7);
        ByteArrayOutputStream expected = new ByteArrayOutputStream();
        int block;
        FileChannel plain = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        try {
            FrameFile frames = new FrameFile(plain, file);
            block = frames.block();
            for (int i = 0; i < sizes.length * 3; i++) {
                byte[] bytes = new byte[sizes[i % sizes.length]];
                random.nextBytes(bytes);
                ByteBuffer data = switch (i % 3) {
                    case 0 -> FrameFile.alignedBuffer(bytes.length, block);
                    case 1 -> ByteBuffer.allocateDirect(bytes.length + 1).position(1).slice();
                    default -> ByteBuffer.allocate(bytes.length);
                };
                data.put(bytes).flip();
                frames.append(data);
                assertEquals(0, data.remaining(), "frame " + i);
                expected.write(bytes);
                assertEquals(expected.size(), Files.size(file), "after frame " + i + " of " + bytes.length + " bytes");
            }
            frames.release();
        } finally {
            plain.close();
        }
        assertArrayEquals(expected.toByteArray(), Files.readAllBytes(file));
        return block;
    }
}
