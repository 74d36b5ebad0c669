package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;

/** Per-channel histograms of a 24-bit BGR image: 256 counts each of red, green and blue. */
final class Histogram {
    private Histogram() {}

    /**
     * {red, green, blue} counts of a {@code TYPE_3BYTE_BGR} image, every
     * pixel counted once.
     *
     * @throws IllegalArgumentException for an image of another type
     */
    static int[][] of(BufferedImage image) {
        return ofRows(image, 1);
    }

    /**
     * As {@link #of}, counting every pixel of rows 0, {@code step}, 2 x
     * {@code step}, ...: a sample that a big frame's histogram needs, at a
     * fraction of the cost.
     *
     * @throws IllegalArgumentException for an image of another type or a step below 1
     */
    static int[][] ofRows(BufferedImage image, int step) {
        if (image.getType() != BufferedImage.TYPE_3BYTE_BGR) {
            throw new IllegalArgumentException("a histogram needs a 24-bit BGR image, not type " + image.getType());
        }
        if (step < 1) {
            throw new IllegalArgumentException("a row step of " + step);
        }
        byte[] bgr = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        int[] red = new int[256];
        int[] green = new int[256];
        int[] blue = new int[256];
        int stride = image.getWidth() * 3;
        for (int y = 0; y < image.getHeight(); y += step) {
            int end = y * stride + stride;
            for (int i = y * stride; i < end; i += 3) {
                blue[bgr[i] & 0xFF]++;
                green[bgr[i + 1] & 0xFF]++;
                red[bgr[i + 2] & 0xFF]++;
            }
        }
        return new int[][] {red, green, blue};
    }
}
