package quillaxon;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * Finished frames as {@link BufferedImage}s, and the names of pixel formats.
 *
 * <p>A frame is converted with {@link Ku#FrameToBGRBuffer} into a direct
 * buffer of {@code Width * Height * 3} bytes (blue, green, red per pixel, rows
 * back to back), which is exactly the layout of a {@link BufferedImage#TYPE_3BYTE_BGR}
 * raster, so the pixels are copied into the image in one block.
 *
 * <pre>{@code
 * Ku.tFrame frame = ...;                       // completed by the camera
 * BufferedImage image = FrameImages.toImage(frame);
 * ImageIO.write(image, "png", new File("frame.png"));
 * }</pre>
 *
 * <p>Converting a 16-bit Bayer frame reduces its samples to 8 bits inside the
 * frame's own buffer, so convert such a frame once, before it is queued again.
 */
public final class FrameImages {
    private FrameImages() {}

    /** A frame that cannot be made into an image, with the reason as an error code. */
    public static final class Failure extends RuntimeException {
        private static final long serialVersionUID = 1L;
        /** The reason, as an error code. */
        private final Ku.tError error;

        /**
         * A failure with its reason.
         *
         * @param error the reason as an error code
         * @param message what went wrong
         */
        public Failure(Ku.tError error, String message) {
            super(message);
            this.error = error;
        }

        /**
         * The error code: the conversion's, the frame's status, or the reason the frame was refused.
         *
         * @return the code
         */
        public Ku.tError error() {
            return error;
        }
    }

    /**
     * The frame as a new image.
     *
     * @param frame a completed frame
     * @return a new {@code TYPE_3BYTE_BGR} image
     * @throws Failure when the frame cannot be converted (see {@link #toImage(Ku.tFrame, ByteBuffer, BufferedImage)})
     */
    public static BufferedImage toImage(Ku.tFrame frame) {
        return toImage(frame, null, null);
    }

    /**
     * The frame as an image, converted through {@code bgr} when it is given
     * (a direct buffer of at least {@link #bgrSize} bytes, reused as it is) or
     * through a new buffer otherwise.
     *
     * @param frame a completed frame
     * @param bgr the conversion's destination, or null
     * @return a new {@code TYPE_3BYTE_BGR} image
     * @throws Failure when the frame cannot be converted (see {@link #toImage(Ku.tFrame, ByteBuffer, BufferedImage)})
     */
    public static BufferedImage toImage(Ku.tFrame frame, ByteBuffer bgr) {
        return toImage(frame, bgr, null);
    }

    /**
     * The frame as an image. {@code bgr}, when given, is the conversion's
     * destination; {@code into}, when it is a {@code TYPE_3BYTE_BGR} image of
     * the frame's size, receives the pixels and is returned; otherwise a new
     * image is made.
     *
     * @param frame a completed frame
     * @param bgr the conversion's destination, or null for a new buffer
     * @param into an image to reuse, or null
     * @return {@code into}, or a new image
     *
     * @throws Failure when the frame is queued, did not complete successfully,
     *     has no direct buffer or no size, when {@code bgr} is too small or not
     *     direct, or when the conversion fails
     */
    public static BufferedImage toImage(Ku.tFrame frame, ByteBuffer bgr, BufferedImage into) {
        int size = bgrSize(frame);
        int width = (int) frame.Width;
        int height = (int) frame.Height;
        ByteBuffer destination = bgr != null ? bgr : ByteBuffer.allocateDirect(size);
        if (!destination.isDirect()) {
            throw new Failure(Ku.tError.InvalidArgument, "the destination buffer is not a direct buffer");
        }
        if (destination.capacity() < size) {
            throw new Failure(Ku.tError.BufferTooSmall, "the destination buffer holds "
                    + destination.capacity() + " bytes, the frame needs " + size);
        }
        Ku.tError converted = Ku.FrameToBGRBuffer(frame, destination);
        if (converted != Ku.tError.Success) {
            throw new Failure(orFault(converted), "the conversion to BGR failed");
        }
        BufferedImage image = into;
        if (image == null || image.getType() != BufferedImage.TYPE_3BYTE_BGR
                || image.getWidth() != width || image.getHeight() != height) {
            image = new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
        }
        byte[] pixels = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        destination.get(0, pixels, 0, size);
        return image;
    }

    /**
     * Bytes of the frame as BGR: {@code Width * Height * 3}.
     *
     * @param frame a completed frame
     * @return the size in bytes
     *
     * @throws Failure when the frame cannot be converted (see {@link #toImage(Ku.tFrame, ByteBuffer, BufferedImage)})
     */
    public static int bgrSize(Ku.tFrame frame) {
        if (frame == null) {
            throw new Failure(Ku.tError.InvalidArgument, "no frame");
        }
        if (frame.isQueued()) {
            throw new Failure(Ku.tError.FrameQueued, "the frame is still queued with the camera");
        }
        if (frame.Status != Ku.tError.Success) {
            throw new Failure(frame.Status == null ? Ku.tError.InvalidArgument : frame.Status,
                    "the frame did not complete successfully");
        }
        if (frame.ImageBuffer == null || !frame.ImageBuffer.isDirect()) {
            throw new Failure(Ku.tError.InvalidArgument, "the frame has no direct image buffer");
        }
        long width = frame.Width;
        long height = frame.Height;
        if (width <= 0 || height <= 0 || width > Integer.MAX_VALUE || height > Integer.MAX_VALUE
                || width * height > (Integer.MAX_VALUE - 8) / 3) {
            throw new Failure(Ku.tError.InvalidArgument, "the frame's size " + Long.toUnsignedString(width)
                    + " x " + Long.toUnsignedString(height) + " cannot be an image");
        }
        return (int) (width * height * 3);
    }

    /**
     * The format of that name (the names of the camera's PixelFormat attribute).
     *
     * @param name a format name such as {@code Mono8}
     * @return the format, or null when no format has that name
     */
    public static Ku.tImageFormat formatNamed(String name) {
        for (Ku.tImageFormat format : Ku.tImageFormat.values()) {
            if (format.name().equals(name)) {
                return format;
            }
        }
        return null;
    }

    /**
     * The name of a format as the camera's PixelFormat attribute uses it.
     *
     * @param format the format
     * @return its name
     */
    public static String nameOf(Ku.tImageFormat format) {
        return format.name();
    }

    /**
     * The pixel formats an open camera offers, in the camera's order; names
     * that are not formats of {@link Ku.tImageFormat} are left out.
     *
     * @param camera an open camera object
     * @return the formats
     *
     * @throws Failure with the camera library's code when the names cannot be read
     */
    public static List<Ku.tImageFormat> pixelFormats(Object camera) {
        Ku.tStringList names = new Ku.tStringList();
        Ku.tError read = Ku.AttrRangeEnum(camera, "PixelFormat", names);
        if (read != Ku.tError.Success) {
            throw new Failure(orFault(read), "the camera's pixel formats cannot be read");
        }
        List<Ku.tImageFormat> formats = new ArrayList<>();
        int count = names.Array == null ? 0 : Math.min(names.Count, names.Array.length);
        for (int i = 0; i < count; i++) {
            Ku.tImageFormat format = formatNamed(names.Array[i]);
            if (format != null && !formats.contains(format)) {
                formats.add(format);
            }
        }
        return formats;
    }

    private static Ku.tError orFault(Ku.tError error) {
        return error == null ? Ku.tError.InternalFault : error;
    }
}
