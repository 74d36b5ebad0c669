package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;

/**
 * The live image as browsers get it: a big sensor's frame halved (2 x 2
 * pixels averaged) until it is at most {@link #MAX_WIDTH} wide, so its JPEG
 * costs a quarter per halving. The page scales the image to fit anyway;
 * snapshots keep the full resolution.
 */
final class DisplayImage {
    static final int MAX_WIDTH = 1600;

    private DisplayImage() {}

    /** The image itself when it is narrow enough, else a halved copy (again until it fits). */
    static BufferedImage fit(BufferedImage image) {
        BufferedImage shown = image;
        while (shown.getWidth() > MAX_WIDTH && shown.getHeight() >= 2) {
            shown = halve(shown);
        }
        return shown;
    }

    /** A {@code TYPE_3BYTE_BGR} image at half the width and height, each pixel the rounded mean of four. */
    static BufferedImage halve(BufferedImage image) {
        return halve(image, null);
    }

    /** As {@link #halve(BufferedImage)}, into {@code into} when it has the type and size, else into a new image. */
    static BufferedImage halve(BufferedImage image, BufferedImage into) {
        if (image.getType() != BufferedImage.TYPE_3BYTE_BGR) {
            throw new IllegalArgumentException("halving needs a 24-bit BGR image, not type " + image.getType());
        }
        int width = image.getWidth() / 2;
        int height = image.getHeight() / 2;
        BufferedImage half = into != null && into.getType() == BufferedImage.TYPE_3BYTE_BGR
                && into.getWidth() == width && into.getHeight() == height
                ? into : new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
        byte[] from = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        byte[] to = ((DataBufferByte) half.getRaster().getDataBuffer()).getData();
        int stride = image.getWidth() * 3;
        int rowOut = width * 3;
        for (int y = 0; y < height; y++) {
            int top = 2 * y * stride;
            int bottom = top + stride;
            int out = y * rowOut;
            // The three channels written out: no inner loop, no index arithmetic per byte.
            for (int x = 0; x < width; x++, top += 6, bottom += 6, out += 3) {
                to[out] = mean(from[top], from[top + 3], from[bottom], from[bottom + 3]);
                to[out + 1] = mean(from[top + 1], from[top + 4], from[bottom + 1], from[bottom + 4]);
                to[out + 2] = mean(from[top + 2], from[top + 5], from[bottom + 2], from[bottom + 5]);
            }
        }
        return half;
    }

    private static byte mean(byte a, byte b, byte c, byte d) {
        return (byte) (((a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF) + 2) >> 2);
    }
}
