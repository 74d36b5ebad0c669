package quillaxon.camera;

import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import quillaxon.FrameImages;
import quillaxon.Ku;

/**
 * One completed frame: its description and its pixels.
 *
 * <p>A frame from a {@link FrameStream} lends its buffer from the stream:
 * {@link #close()} hands the buffer back to the camera, after which every
 * method throws {@link IllegalStateException} (and a {@link #pixels()} view
 * taken before may be overwritten by later frames). A frame from
 * {@link Camera#snap} owns its buffer. A frame is meant for one thread at a time.
 */
public final class Frame implements AutoCloseable {
    private final Ku.tFrame frame;
    private FrameStream stream; // null once the buffer belongs to the frame alone
    private final long ticksPerSecond; // of the camera's timestamps, 0 when unknown
    private volatile boolean closed;

    Frame(Ku.tFrame frame, FrameStream stream) {
        this.frame = frame;
        this.stream = stream;
        this.ticksPerSecond = stream == null ? 0 : stream.ticksPerSecond;
    }

    /**
     * Hands a streamed frame's buffer back to the camera (queues it again
     * while the stream runs). Closing again does nothing.
     */
    @Override
    public void close() {
        if (closed) {
            return;
        }
        closed = true;
        if (stream != null) {
            stream.handBack(frame);
        }
    }

    /**
     * A frame that owns a finished record of its own, for frames that come
     * from elsewhere than a stream (a recording read back, a test). Closing
     * it only marks it closed.
     *
     * @param record a record that is not queued with the camera, its
     *     {@code ImageBuffer} holding {@code ImageSize} bytes
     * @return the frame
     * @throws IllegalArgumentException when the record is null, has no buffer or is queued
     */
    public static Frame of(Ku.tFrame record) {
        if (record == null || record.ImageBuffer == null || record.isQueued()) {
            throw new IllegalArgumentException("a frame needs a record with a buffer that is not queued");
        }
        return new Frame(record, null);
    }

    /** The same frame, no longer tied to its stream (the stream is closed and lends nothing). */
    Frame detach() {
        stream = null;
        return this;
    }

    private Ku.tFrame open() {
        if (closed) {
            throw new IllegalStateException("the frame is closed");
        }
        return frame;
    }

    /**
     * Width of the image in pixels.
     *
     * @return the width
     */
    public int width() {
        return (int) open().Width;
    }

    /**
     * Height of the image in pixels.
     *
     * @return the height
     */
    public int height() {
        return (int) open().Height;
    }

    /**
     * Left edge of the image on the sensor.
     *
     * @return the offset in pixels
     */
    public int regionX() {
        return (int) open().RegionX;
    }

    /**
     * Top edge of the image on the sensor.
     *
     * @return the offset in pixels
     */
    public int regionY() {
        return (int) open().RegionY;
    }

    /**
     * Pixel layout of the image.
     *
     * @return the format
     */
    public Ku.tImageFormat format() {
        return open().Format;
    }

    /**
     * Colour of the mosaic's top-left cell (meaningful for Bayer formats).
     *
     * @return the pattern
     */
    public Ku.tBayerPattern bayerPattern() {
        return open().BayerPattern;
    }

    /**
     * Significant bits per sample (8, or up to 16 for 16-bit layouts).
     *
     * @return the bit depth
     */
    public int bitDepth() {
        return open().BitDepth;
    }

    /**
     * The camera's frame counter for this frame (unsigned; it may wrap).
     *
     * @return the counter
     */
    public long frameCount() {
        return open().FrameCount;
    }

    /**
     * The camera's 64-bit tick count (unsigned) when the frame was taken; the
     * camera's {@code TimestampTickFrequency} attribute, when it has one, says
     * how many ticks make a second ({@link #timestampDuration()}).
     *
     * @return the timestamp in ticks
     */
    public long timestamp() {
        Ku.tFrame f = open();
        return (f.TimestampHi << 32) | (f.TimestampLo & 0xFFFFFFFFL);
    }

    /**
     * The timestamp as the time since the camera's epoch (its clock's zero,
     * such as its power-up), when the camera reports its tick frequency.
     *
     * @return the time since the camera's epoch, or empty when the camera
     *     reports no {@code TimestampTickFrequency}
     */
    public java.util.Optional<java.time.Duration> timestampDuration() {
        long ticks = timestamp();
        if (ticksPerSecond <= 0) {
            return java.util.Optional.empty();
        }
        long seconds = Long.divideUnsigned(ticks, ticksPerSecond);
        long rest = Long.remainderUnsigned(ticks, ticksPerSecond);
        long nanos = java.math.BigInteger.valueOf(rest).multiply(java.math.BigInteger.valueOf(1_000_000_000L))
                .divide(java.math.BigInteger.valueOf(ticksPerSecond)).longValueExact();
        return java.util.Optional.of(java.time.Duration.ofSeconds(seconds, nanos));
    }

    /**
     * How the frame completed: {@link Ku.tError#Success}, or the reason it
     * failed (only for streams that hand out failed frames).
     *
     * @return the status
     */
    public Ku.tError status() {
        return open().Status;
    }

    /**
     * A read-only view of the image's bytes (its {@code ImageSize}), with
     * little-endian byte order so that 16-bit samples read right with
     * {@link ByteBuffer#getShort(int)}.
     *
     * @return a new view on the frame's buffer
     */
    public ByteBuffer pixels() {
        Ku.tFrame f = open();
        ByteBuffer view = f.ImageBuffer.asReadOnlyBuffer();
        view.clear().limit((int) Math.min(f.ImageSize, view.capacity()));
        return view.order(ByteOrder.LITTLE_ENDIAN);
    }

    /**
     * The frame as a new image of type {@link BufferedImage#TYPE_3BYTE_BGR}.
     * The frame's own samples are left as they are, so converting again
     * gives the same image.
     *
     * @return the image
     * @throws CameraException when the frame did not complete or the conversion fails
     */
    public BufferedImage toImage() {
        Ku.tFrame source = source();
        try {
            return FrameImages.toImage(source);
        } catch (FrameImages.Failure e) {
            throw new CameraException(e.error(), "converting frame " + Long.toUnsignedString(frame.FrameCount)
                    + " to an image", e.getMessage(), e);
        }
    }

    /**
     * Converts the frame into 24-bit BGR ({@code width * height * 3} bytes,
     * blue, green, red per pixel, rows back to back) at the start of
     * {@code destination}. The frame's own samples are left as they are.
     *
     * @param destination a writable direct buffer of at least {@code width * height * 3} bytes
     * @throws CameraException {@link Ku.tError#InvalidArgument} for a buffer that is not direct
     *     or is read-only, {@link Ku.tError#BufferTooSmall} for one too small, the frame's
     *     status when it did not complete
     */
    public void toBgr(ByteBuffer destination) {
        Ku.tFrame source = source();
        String attempted = "converting frame " + Long.toUnsignedString(frame.FrameCount) + " to BGR";
        int size;
        try {
            size = FrameImages.bgrSize(source);
        } catch (FrameImages.Failure e) {
            throw new CameraException(e.error(), attempted, e.getMessage(), e);
        }
        if (destination == null || !destination.isDirect() || destination.isReadOnly()) {
            throw new CameraException(Ku.tError.InvalidArgument, attempted, "the destination must be a writable direct buffer");
        }
        if (destination.capacity() < size) {
            throw new CameraException(Ku.tError.BufferTooSmall, attempted, "the destination holds "
                    + destination.capacity() + " bytes, the image needs " + size);
        }
        CameraException.check(Ku.FrameToBGRBuffer(source, destination), attempted);
    }

    /**
     * The frame to convert: itself, or for 16-bit Bayer (whose conversion
     * reduces the samples in place) a copy of it.
     */
    private Ku.tFrame source() {
        Ku.tFrame f = open();
        if (f.Format != Ku.tImageFormat.Bayer16 || f.Status != Ku.tError.Success) {
            return f;
        }
        int size = (int) Math.min(f.ImageSize, f.ImageBuffer.capacity());
        Ku.tFrame copy = new Ku.tFrame(size);
        copy.ImageBuffer.put(0, f.ImageBuffer, 0, size);
        copy.Status = f.Status;
        copy.ImageSize = size;
        copy.Width = f.Width;
        copy.Height = f.Height;
        copy.RegionX = f.RegionX;
        copy.RegionY = f.RegionY;
        copy.Format = f.Format;
        copy.BitDepth = f.BitDepth;
        copy.BayerPattern = f.BayerPattern;
        copy.FrameCount = f.FrameCount;
        copy.TimestampLo = f.TimestampLo;
        copy.TimestampHi = f.TimestampHi;
        return copy;
    }
}
