package quillaxon.camera.recording;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * The frame bytes of a recording, appended back to back. Where the file
 * system allows it the bytes go to the disk without the page cache
 * ({@code O_DIRECT}): a recording is written once and not read back, and
 * copying it through the cache costs the writer a core at 500 MB/s and
 * crowds out the memory of everything else. Direct writes must start on a
 * block and last whole blocks, so the last part-block of each frame is
 * written padded and the file cut back to the frame's end: after each
 * {@link #append} the file holds exactly the bytes appended, as with plain
 * appends. Any file system that refuses direct writes gets plain ones.
 *
 * <p>Used by one thread at a time.
 */
final class FrameFile {
    /** Largest block size taken for direct writes; above it plain writes are used. */
    private static final int MAX_BLOCK = 1 << 16;

    /** False in tests that check the plain writes. */
    static volatile boolean directWrites = true;

    private final FileChannel plain;
    private FileChannel direct; // null: plain writes
    private final int block;
    private final ByteBuffer tail; // one block: the bytes of the last part-block, then zeros
    private ByteBuffer staging; // a frame behind a part-block, copied to start on a block
    private long end; // bytes appended so far: the file's size
    private int carried; // bytes of the last part-block (end - carried lies on a block)

    /**
     * Wraps the frame file, opened for writing and empty.
     *
     * @param plain the file's channel (its owner closes it, after {@link #release})
     * @param file the file's path, opened again for direct writes
     */
    FrameFile(FileChannel plain, Path file) {
        this.plain = plain;
        FileChannel opened = null;
        int size = 0;
        if (directWrites) {
            try {
                size = Math.toIntExact(Files.getFileStore(file).getBlockSize());
                if (size > 0 && size <= MAX_BLOCK && Integer.bitCount(size) == 1) {
                    opened = FileChannel.open(file, StandardOpenOption.WRITE,
                            com.sun.nio.file.ExtendedOpenOption.DIRECT);
                    // Some file systems open for direct writes and refuse them: try one block.
                    ByteBuffer probe = alignedBuffer(size, size);
                    if (opened.write(probe, 0) != size) {
                        throw new IOException("a short direct write");
                    }
                    plain.truncate(0);
                }
            } catch (IOException | RuntimeException refused) {
                // This file system writes through the cache only.
                if (opened != null) {
                    try {
                        opened.close();
                    } catch (IOException ignored) {
                        // plain writes follow either way
                    }
                    opened = null;
                }
                try {
                    plain.truncate(0);
                } catch (IOException ignored) {
                    // the first append's write reports a file that cannot be written
                }
            }
        }
        direct = opened;
        block = direct != null ? size : 0;
        tail = direct != null ? alignedBuffer(block, block) : null;
    }

    /**
     * A direct buffer of the capacity whose start lies on the block, as
     * direct writes want; a plain direct buffer for a block of 0 or 1.
     */
    static ByteBuffer alignedBuffer(int capacity, int block) {
        if (block <= 1) {
            return ByteBuffer.allocateDirect(capacity);
        }
        // The aligned slice ends on a block too, so room for whole blocks either side.
        int blocks = capacity / block + 2;
        return ByteBuffer.allocateDirect(Math.multiplyExact(blocks, block)).alignedSlice(block).limit(capacity).slice();
    }

    /** A huge page of the processor's memory: the start of every region of buffers. */
    static final int HUGE_PAGE = 1 << 21;

    /** Largest region of buffers taken in one piece. */
    private static final int MAX_REGION = 1 << 30; // and a huge page more: below 2 GiB

    /**
     * Buffers of the capacity, each starting on the block, cut back to back
     * from regions that start on a huge page. A direct write lists the memory
     * it writes page by page and the disk takes a bounded number of pieces
     * per request; where the system backs such regions with huge pages (its
     * transparent huge pages set to always, or the C library asked to advise
     * them) a frame is a few pieces rather than one per 4 KiB page, and each
     * request carries several times the bytes.
     *
     * @param count how many buffers
     * @param capacity each buffer's capacity
     * @param block the block of direct writes, or 0 for plain writes
     * @return the buffers, none overlapping another
     */
    static ByteBuffer[] alignedBuffers(int count, int capacity, int block) {
        int unit = Math.max(block, 1);
        int stride = Math.max(unit, Math.toIntExact(((long) capacity + unit - 1) / unit * unit));
        int perRegion = Math.max(1, Math.min(count, MAX_REGION / stride));
        ByteBuffer[] buffers = new ByteBuffer[count];
        ByteBuffer region = null;
        for (int i = 0; i < count; i++) {
            int inRegion = i % perRegion;
            if (inRegion == 0) {
                long bytes = (long) Math.min(perRegion, count - i) * stride;
                // The aligned slice starts and ends on a huge page: room for whole ones either side.
                long pages = (bytes + HUGE_PAGE - 1) / HUGE_PAGE + 1;
                region = ByteBuffer.allocateDirect(Math.toIntExact(pages * HUGE_PAGE)).alignedSlice(HUGE_PAGE);
            }
            buffers[i] = region.duplicate().position(inRegion * stride).limit(inRegion * stride + capacity).slice();
        }
        return buffers;
    }

    /** The block that buffers given to {@link #append} are best aligned to, or 0 for plain writes. */
    int block() {
        return block;
    }

    /**
     * Appends the buffer's remaining bytes (the buffer is consumed).
     *
     * @param data the frame's bytes
     * @throws IOException when the write fails (a full disk)
     */
    void append(ByteBuffer data) throws IOException {
        if (direct == null) {
            while (data.hasRemaining()) {
                end += plain.write(data, end);
            }
            return;
        }
        long blockStart = end - carried;
        ByteBuffer source;
        if (carried == 0 && data.isDirect() && data.position() == 0 && data.alignmentOffset(0, block) == 0) {
            source = data.duplicate();
        } else {
            // Behind a part-block, or not on a block: the frame is copied to follow the part-block.
            int need = carried + data.remaining();
            if (staging == null || staging.capacity() < need) {
                staging = alignedBuffer(roundUp(need), block);
            }
            staging.clear();
            staging.put(tail.duplicate().position(0).limit(carried));
            staging.put(data.duplicate());
            staging.flip();
            source = staging;
        }
        data.position(data.limit());
        int length = source.limit();
        int whole = length - length % block;
        int written = 0;
        while (written < whole) {
            int n = direct.write(source.duplicate().position(written).limit(whole), blockStart + written);
            if (n <= 0 || n % block != 0) {
                // A short direct write: the rest goes through the cache.
                fallBack(source, blockStart, written + Math.max(n, 0));
                return;
            }
            written += n;
        }
        int rest = length - whole;
        if (rest > 0) {
            tail.clear();
            tail.put(source.duplicate().position(whole).limit(length));
            while (tail.hasRemaining()) {
                tail.put((byte) 0);
            }
            tail.flip();
            if (direct.write(tail.duplicate(), blockStart + whole) != block) {
                fallBack(source, blockStart, whole);
                return;
            }
            plain.truncate(blockStart + length);
        }
        end = blockStart + length;
        carried = rest;
    }

    /**
     * Writes the source from the index on through the cache (the source
     * starts at the file position given), and every later frame too.
     */
    private void fallBack(ByteBuffer source, long sourceStart, int from) throws IOException {
        closeDirect();
        ByteBuffer rest = source.duplicate().position(from);
        long position = sourceStart + from;
        while (rest.hasRemaining()) {
            position += plain.write(rest, position);
        }
        plain.truncate(position);
        end = position;
        carried = 0;
    }

    private int roundUp(int bytes) {
        return (bytes + block - 1) / block * block;
    }

    private void closeDirect() throws IOException {
        FileChannel d = direct;
        direct = null;
        if (d != null) {
            d.close();
        }
    }

    /** Closes the direct writes' channel; the plain channel stays with its owner. */
    void release() {
        try {
            closeDirect();
        } catch (IOException ignored) {
            // nothing was pending on it: every direct write has returned
        }
    }
}
