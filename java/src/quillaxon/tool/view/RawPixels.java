package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import quillaxon.Ku;
import quillaxon.camera.Frame;

/**
 * The last frame the browsers were shown, kept as the camera sent it and as
 * it was converted, so the page can read a pixel in the camera's own units
 * (a 12-bit sample, a Bayer site, Y, U and V) beside its colour on screen.
 * The copy's array is reused while the frame size stays the same.
 */
final class RawPixels {
    private byte[] bytes = new byte[0];
    private int size;
    private int width;
    private int height;
    private Ku.tImageFormat format;
    private Ku.tBayerPattern bayer;
    private int bitDepth;
    private long frameCount;
    private BufferedImage converted;

    /** Keeps the frame's bytes and its converted image; returns the picture for the chain of the encoder. */
    <P> P keep(Frame frame, BufferedImage image, P picture) {
        ByteBuffer pixels = frame.pixels();
        synchronized (this) {
            size = pixels.remaining();
            if (bytes.length != size) {
                bytes = new byte[size];
            }
            pixels.get(bytes, 0, size);
            width = frame.width();
            height = frame.height();
            format = frame.format();
            bayer = frame.bayerPattern();
            bitDepth = frame.bitDepth();
            frameCount = frame.frameCount();
            converted = image;
        }
        return picture;
    }

    /**
     * Pixel (x, y) of the last frame: its raw samples with their names, and
     * the converted colour; null before the first frame or outside the image.
     */
    synchronized Map<String, Object> at(int x, int y) {
        if (converted == null || x < 0 || y < 0 || x >= width || y >= height) {
            return null;
        }
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("x", x);
        m.put("y", y);
        m.put("frame", frameCount);
        m.put("format", format.name());
        m.put("bitDepth", bitDepth);
        Sample s = sample(x, y);
        m.put("names", s.names());
        m.put("raw", s.values());
        int rgb = x < converted.getWidth() && y < converted.getHeight() ? converted.getRGB(x, y) : 0;
        m.put("rgb", new int[] {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF});
        return m;
    }

    /** A rectangle of the last frame: its colours at full resolution, and which of its pixels clip. */
    record Crop(long frameCount, int x, int y, int width, int height, int frameWidth, int frameHeight) {}

    /** What {@link #crop} marks in its mask: a pixel with a sample at the format's full scale, or at zero. */
    static final byte FULL_SCALE = 1;
    static final byte ZERO = 2;

    /**
     * Copies the rectangle (clipped to the frame; the whole frame when
     * {@code width} or {@code height} is 0) of the last frame into
     * {@code into} (a {@code TYPE_3BYTE_BGR} image of exactly its size, see
     * {@link #bounds}; null when it is not), and
     * with a {@code mask} of at least its pixels marks each one whose raw
     * samples reach {@link #FULL_SCALE} or {@link #ZERO}; null before the
     * first frame. The converted image stays whole meanwhile: the encoder
     * rewrites it only after a later frame was kept, which waits for this lock.
     */
    synchronized Crop crop(int x, int y, int width, int height, BufferedImage into, byte[] mask) {
        Crop bounds = bounds(x, y, width, height);
        if (bounds == null || into.getWidth() != bounds.width() || into.getHeight() != bounds.height()
                || mask != null && mask.length < bounds.width() * bounds.height()) {
            return null;
        }
        int x0 = bounds.x();
        int y0 = bounds.y();
        int w = bounds.width();
        int h = bounds.height();
        byte[] from = ((java.awt.image.DataBufferByte) converted.getRaster().getDataBuffer()).getData();
        byte[] to = ((java.awt.image.DataBufferByte) into.getRaster().getDataBuffer()).getData();
        int fromStride = converted.getWidth() * 3;
        int toStride = into.getWidth() * 3;
        synchronized (converted) {
            for (int row = 0; row < h; row++) {
                System.arraycopy(from, (y0 + row) * fromStride + x0 * 3, to, row * toStride, w * 3);
            }
        }
        if (mask != null) {
            int full = fullScale();
            for (int row = 0; row < h; row++) {
                for (int col = 0; col < w; col++) {
                    mask[row * w + col] = clipping(x0 + col, y0 + row, full);
                }
            }
        }
        return bounds;
    }

    /** The rectangle that {@link #crop} copies for these arguments now; null before the first frame. */
    synchronized Crop bounds(int x, int y, int width, int height) {
        if (converted == null) {
            return null;
        }
        boolean whole = width <= 0 || height <= 0;
        int w0 = Math.min(this.width, converted.getWidth());
        int h0 = Math.min(this.height, converted.getHeight());
        int x0 = whole ? 0 : Math.max(0, Math.min(x, w0 - 1));
        int y0 = whole ? 0 : Math.max(0, Math.min(y, h0 - 1));
        int w = whole ? w0 : Math.min(width, w0 - x0);
        int h = whole ? h0 : Math.min(height, h0 - y0);
        return w <= 0 || h <= 0 ? null : new Crop(frameCount, x0, y0, w, h, this.width, this.height);
    }

    /** The largest sample of the last frame's format: 255 for 8-bit samples, 2^bits - 1 for 16-bit ones. */
    private int fullScale() {
        return switch (format) {
            case Mono16, Bayer16, Rgb48 -> bitDepth > 8 && bitDepth <= 16 ? (1 << bitDepth) - 1 : 65535;
            default -> 255;
        };
    }

    /** Whether pixel (x, y) has a sample at full scale (first), or at zero; for YUV its luma only. */
    private byte clipping(int x, int y, int full) {
        long p = (long) y * width + x;
        int most;
        int least;
        switch (format) {
            case Mono8, Bayer8 -> most = least = u8(p);
            case Mono16, Bayer16 -> most = least = u16(2 * p);
            case Rgb24, Bgr24, Yuv444 -> {
                if (format == Ku.tImageFormat.Yuv444) {
                    most = least = u8(3 * p + 1);
                } else {
                    int a = u8(3 * p);
                    int b = u8(3 * p + 1);
                    int c = u8(3 * p + 2);
                    most = Math.max(a, Math.max(b, c));
                    least = Math.min(a, Math.min(b, c));
                }
            }
            case Rgba32, Bgra32 -> {
                int a = u8(4 * p);
                int b = u8(4 * p + 1);
                int c = u8(4 * p + 2);
                most = Math.max(a, Math.max(b, c));
                least = Math.min(a, Math.min(b, c));
            }
            case Rgb48 -> {
                int a = u16(6 * p);
                int b = u16(6 * p + 2);
                int c = u16(6 * p + 4);
                most = Math.max(a, Math.max(b, c));
                least = Math.min(a, Math.min(b, c));
            }
            default -> most = least = sample(x, y).values()[0]; // packed YUV: Y comes first
        }
        return most >= full ? FULL_SCALE : least == 0 ? ZERO : 0;
    }

    /**
     * The raw samples along the line from (x0, y0) to (x1, y1), one point per
     * pixel step (at most {@code most} points, evenly spread), with the
     * format's full scale; null before the first frame.
     */
    synchronized Map<String, Object> profile(int x0, int y0, int x1, int y1, int most) {
        if (converted == null) {
            return null;
        }
        int ax = clamp(x0, width);
        int ay = clamp(y0, height);
        int bx = clamp(x1, width);
        int by = clamp(y1, height);
        int points = Math.min(Math.max(1, most), Math.max(Math.abs(bx - ax), Math.abs(by - ay)) + 1);
        int[] xs = new int[points];
        int[] ys = new int[points];
        List<List<String>> names = new java.util.ArrayList<>();
        List<int[]> values = new java.util.ArrayList<>();
        for (int i = 0; i < points; i++) {
            double t = points == 1 ? 0 : (double) i / (points - 1);
            xs[i] = (int) Math.round(ax + (bx - ax) * t);
            ys[i] = (int) Math.round(ay + (by - ay) * t);
            Sample s = sample(xs[i], ys[i]);
            names.add(s.names());
            values.add(s.values());
        }
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("frame", frameCount);
        m.put("format", format.name());
        m.put("bitDepth", bitDepth);
        m.put("fullScale", fullScale());
        m.put("x", xs);
        m.put("y", ys);
        m.put("names", names);
        m.put("raw", values);
        return m;
    }

    private static int clamp(int v, int size) {
        return Math.max(0, Math.min(size - 1, v));
    }

    /** The converted image of the last frame, or null. */
    synchronized BufferedImage converted() {
        return converted;
    }

    /** Raw samples of one pixel and what each is. */
    record Sample(List<String> names, int[] values) {}

    private int u8(long offset) {
        return offset >= 0 && offset < size ? bytes[(int) offset] & 0xFF : 0;
    }

    private int u16(long offset) {
        return u8(offset) | u8(offset + 1) << 8;
    }

    private Sample sample(int x, int y) {
        long p = (long) y * width + x;
        return switch (format) {
            case Mono8 -> new Sample(List.of("Y"), new int[] {u8(p)});
            case Mono16 -> new Sample(List.of("Y"), new int[] {u16(2 * p)});
            case Bayer8 -> new Sample(List.of(site(x, y)), new int[] {u8(p)});
            case Bayer16 -> new Sample(List.of(site(x, y)), new int[] {u16(2 * p)});
            case Rgb24 -> new Sample(List.of("R", "G", "B"), new int[] {u8(3 * p), u8(3 * p + 1), u8(3 * p + 2)});
            case Bgr24 -> new Sample(List.of("R", "G", "B"), new int[] {u8(3 * p + 2), u8(3 * p + 1), u8(3 * p)});
            case Rgba32 -> new Sample(List.of("R", "G", "B"), new int[] {u8(4 * p), u8(4 * p + 1), u8(4 * p + 2)});
            case Bgra32 -> new Sample(List.of("R", "G", "B"), new int[] {u8(4 * p + 2), u8(4 * p + 1), u8(4 * p)});
            case Rgb48 -> new Sample(List.of("R", "G", "B"),
                    new int[] {u16(6 * p), u16(6 * p + 2), u16(6 * p + 4)});
            case Yuv411 -> {
                long g = 6 * (p / 4);
                int k = (int) (p % 4);
                int[] luma = {1, 2, 4, 5};
                yield new Sample(List.of("Y", "U", "V"), new int[] {u8(g + luma[k]), u8(g), u8(g + 3)});
            }
            case Yuv422 -> {
                long g = 4 * (p / 2);
                yield new Sample(List.of("Y", "U", "V"), new int[] {u8(g + 1 + 2 * (p % 2)), u8(g), u8(g + 2)});
            }
            case Yuv444 -> new Sample(List.of("Y", "U", "V"), new int[] {u8(3 * p + 1), u8(3 * p), u8(3 * p + 2)});
        };
    }

    /** The colour of the Bayer site at (x, y): the pattern names the top-left 2 x 2 cell. */
    private String site(int x, int y) {
        String cell = bayer == null ? "RGGB" : bayer.name();
        return String.valueOf(cell.charAt((y & 1) * 2 + (x & 1)));
    }
}
