package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import java.util.Arrays;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.stream.ImageOutputStream;
import javax.imageio.stream.MemoryCacheImageOutputStream;
import quillaxon.camera.Frame;

/**
 * Frames made into pictures for browsers, with buffers made once and reused
 * while the frame size stays: the conversion's direct buffer, two full-size
 * images taken in turn (the newest picture's image stays whole while the
 * next frame is converted into the other), the display-size image, and the
 * JPEG compressor with its output buffer. Per frame only the JPEG's bytes
 * are new, since browsers may still be sending the one before. The halving
 * and the JPEG are native (libKuJpeg.so, libturbojpeg) where that library
 * is present, else the Java halving and the JDK's writer at the same quality.
 * Measured with bench_viewer on 2448 x 2048 Bayer8: halving 12.5 ms in Java,
 * the JDK's JPEG of the 1224 x 1024 display image 21 ms.
 *
 * <p>A picture's image is also its lock: {@link #encode} holds it while it
 * writes the pixels, and readers hold it while they read them ({@link #copy},
 * {@link #histogram}). {@link #encode} runs on one thread at a time, as
 * {@link NewestFrame} calls it.
 */
final class LivePictures implements AutoCloseable {
    /** Rows of the full image sampled for the histogram: about this many pixels at most. */
    static final int HISTOGRAM_PIXELS = 1 << 19;

    private ByteBuffer bgr;
    private final BufferedImage[] images = new BufferedImage[2];
    private int next;
    private BufferedImage display;
    private final Output jpegBytes = new Output();
    /** The JPEG quality, as the JDK's writer's default. */
    static final int QUALITY = 75;

    private final ImageWriter writer = ImageIO.getImageWritersByFormatName("jpg").next();
    private final ImageWriteParam param = writer.getDefaultWriteParam();
    private long compressor = NativePictures.AVAILABLE ? NativePictures.newCompressor() : 0;
    private byte[] compressed = new byte[0];

    LivePictures() {
        param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
        param.setCompressionQuality(QUALITY / 100f);
    }

    /** Frees the native compressor. */
    @Override
    public synchronized void close() {
        NativePictures.freeCompressor(compressor);
        compressor = 0;
    }

    /** The frame as a picture: its image (reused, see the class comment) and the JPEG of its display size. */
    Viewer.Picture encode(Frame frame) {
        int width = frame.width();
        int height = frame.height();
        int size = width * height * 3;
        if (bgr == null || bgr.capacity() < size) {
            bgr = null; // the old buffer can go before the new one is made
            bgr = ByteBuffer.allocateDirect(size);
        }
        frame.toBgr(bgr);
        BufferedImage image = images[next];
        if (image == null || image.getWidth() != width || image.getHeight() != height) {
            image = new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
            images[next] = image;
        }
        next ^= 1;
        synchronized (image) {
            bgr.get(0, pixels(image), 0, size);
        }
        return new Viewer.Picture(frame.frameCount(), width, height, frame.format().name(), image, jpeg(fit(image)));
    }

    /** The image as browsers get it: halved (into the display image kept here) until it is narrow enough. */
    BufferedImage fit(BufferedImage image) {
        BufferedImage shown = image;
        while (shown.getWidth() > DisplayImage.MAX_WIDTH && shown.getHeight() >= 2) {
            shown = halve(shown);
        }
        return shown;
    }

    /** A copy of the picture's image, for a snapshot that takes longer to write than a frame lasts. */
    static BufferedImage copy(Viewer.Picture picture) {
        BufferedImage image = picture.image();
        BufferedImage copy = new BufferedImage(image.getWidth(), image.getHeight(), BufferedImage.TYPE_3BYTE_BGR);
        synchronized (image) {
            byte[] from = pixels(image);
            System.arraycopy(from, 0, pixels(copy), 0, from.length);
        }
        return copy;
    }

    /** The picture's histogram from evenly spaced whole rows, about {@link #HISTOGRAM_PIXELS} pixels. */
    static int[][] histogram(Viewer.Picture picture) {
        BufferedImage image = picture.image();
        int step = Math.max(1, (int) ((long) image.getWidth() * image.getHeight() / HISTOGRAM_PIXELS));
        synchronized (image) {
            return Histogram.ofRows(image, step);
        }
    }

    /** The image halved into the display image kept for its size. */
    private BufferedImage halve(BufferedImage image) {
        int w = image.getWidth() / 2;
        int h = image.getHeight() / 2;
        if (display == null || display.getWidth() != w || display.getHeight() != h) {
            display = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        }
        BufferedImage half = display;
        if (NativePictures.AVAILABLE && NativePictures.halve(pixels(image), image.getWidth(), image.getHeight(), pixels(half))) {
            return half;
        }
        return DisplayImage.halve(image, half);
    }

    /** The JPEG of a {@code TYPE_3BYTE_BGR} image. */
    synchronized byte[] jpeg(BufferedImage image) {
        int width = image.getWidth();
        int height = image.getHeight();
        if (compressor != 0) {
            long most = NativePictures.maxSize(width, height);
            if (most > 0 && most <= Integer.MAX_VALUE - 8) {
                if (compressed.length < most) {
                    compressed = new byte[(int) most];
                }
                int size = NativePictures.compress(compressor, pixels(image), width, height, QUALITY, compressed);
                if (size > 0) {
                    return Arrays.copyOf(compressed, size);
                }
            }
        }
        jpegBytes.reset();
        try (ImageOutputStream out = new MemoryCacheImageOutputStream(jpegBytes)) {
            writer.setOutput(out);
            writer.write(null, new IIOImage(image, null, null), param);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } finally {
            writer.setOutput(null);
        }
        return jpegBytes.copy();
    }

    private static byte[] pixels(BufferedImage image) {
        return ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
    }

    /** A byte buffer that keeps its array from one JPEG to the next. */
    private static final class Output extends ByteArrayOutputStream {
        Output() {
            super(1 << 18);
        }

        byte[] copy() {
            return Arrays.copyOf(buf, count);
        }
    }
}
