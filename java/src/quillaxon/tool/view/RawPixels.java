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
