package quillaxon.tool;

import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferUShort;
import java.awt.image.WritableRaster;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.util.Arrays;
import quillaxon.Ku;

/**
 * 16-bit images of 16-bit frames, samples kept as the camera sent them (a
 * 12-bit sensor gives values up to 4095): Mono16 and a Bayer16 mosaic as
 * grey, Bayer16 demosaicked bilinearly and Rgb48 as 16-bit RGB.
 */
final class DeepImages {
    private DeepImages() {}

    /** True for the layouts with 16-bit samples. */
    static boolean isDeep(Ku.tImageFormat format) {
        return format == Ku.tImageFormat.Mono16 || format == Ku.tImageFormat.Bayer16
                || format == Ku.tImageFormat.Rgb48;
    }

    /**
     * The 16-bit image of a frame's pixels (little-endian samples, rows
     * without padding). A Bayer16 frame is demosaicked unless {@code mosaic}
     * asks for its samples as they are, in grey.
     */
    static BufferedImage of(ByteBuffer pixels, int width, int height, Ku.tImageFormat format,
                            Ku.tBayerPattern pattern, boolean mosaic) {
        ShortBuffer samples = pixels.duplicate().order(ByteOrder.LITTLE_ENDIAN).rewind().asShortBuffer();
        switch (format) {
            case Mono16:
                return grey(samples, width, height);
            case Bayer16:
                return mosaic ? grey(samples, width, height) : demosaic(samples, width, height, pattern);
            case Rgb48: {
                BufferedImage image = rgb(width, height);
                samples.get(data(image), 0, width * height * 3);
                return image;
            }
            default:
                throw new IllegalArgumentException(format + " has no 16-bit samples");
        }
    }

    private static BufferedImage grey(ShortBuffer samples, int width, int height) {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_USHORT_GRAY);
        samples.get(data(image), 0, width * height);
        return image;
    }

    private static BufferedImage rgb(int width, int height) {
        ComponentColorModel model = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB), false, false,
                Transparency.OPAQUE, DataBuffer.TYPE_USHORT);
        WritableRaster raster = model.createCompatibleWritableRaster(width, height);
        return new BufferedImage(model, raster, false, null);
    }

    private static short[] data(BufferedImage image) {
        return ((DataBufferUShort) image.getRaster().getDataBuffer()).getData();
    }

    /** Colour (0 red, 1 green, 2 blue) of each position of the 2x2 tile, row by row. */
    private static int[] tile(Ku.tBayerPattern pattern) {
        switch (pattern == null ? Ku.tBayerPattern.RGGB : pattern) {
            case GBRG: return new int[] {1, 2, 0, 1};
            case GRBG: return new int[] {1, 0, 2, 1};
            case BGGR: return new int[] {2, 1, 1, 0};
            default:   return new int[] {0, 1, 1, 2};
        }
    }

    /**
     * Bilinear demosaic: each pixel keeps its own sample for its colour and
     * takes the mean of the nearest samples of each other colour in its 3x3
     * neighbourhood (at the borders, of those that exist).
     */
    private static BufferedImage demosaic(ShortBuffer samples, int width, int height, Ku.tBayerPattern pattern) {
        int[] tile = tile(pattern);
        int[] in = new int[width * height];
        for (int i = 0; i < in.length; i++) {
            in[i] = samples.get(i) & 0xFFFF;
        }
        BufferedImage image = rgb(width, height);
        short[] out = data(image);
        long[] sum = new long[3];
        int[] count = new int[3];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                Arrays.fill(sum, 0);
                Arrays.fill(count, 0);
                int own = tile[(y & 1) * 2 + (x & 1)];
                for (int dy = -1; dy <= 1; dy++) {
                    int ny = y + dy;
                    if (ny < 0 || ny >= height) {
                        continue;
                    }
                    for (int dx = -1; dx <= 1; dx++) {
                        int nx = x + dx;
                        if (nx < 0 || nx >= width) {
                            continue;
                        }
                        int colour = tile[(ny & 1) * 2 + (nx & 1)];
                        sum[colour] += in[ny * width + nx];
                        count[colour]++;
                    }
                }
                int at = (y * width + x) * 3;
                for (int c = 0; c < 3; c++) {
                    long value = c == own ? in[y * width + x] : count[c] == 0 ? 0 : (sum[c] + count[c] / 2) / count[c];
                    out[at + c] = (short) value;
                }
            }
        }
        return image;
    }
}
