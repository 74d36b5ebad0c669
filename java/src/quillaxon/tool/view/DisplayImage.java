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
        if (image.getType() != BufferedImage.TYPE_3BYTE_BGR) {
            throw new IllegalArgumentException("halving needs a 24-bit BGR image, not type " + image.getType());
        }
        int width = image.getWidth() / 2;
        int height = image.getHeight() / 2;
        BufferedImage half = new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
        byte[] from = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        byte[] to = ((DataBufferByte) half.getRaster().getDataBuffer()).getData();
        int stride = image.getWidth() * 3;
        int out = 0;
        for (int y = 0; y < height; y++) {
            int top = 2 * y * stride;
            int bottom = top + stride;
            for (int x = 0; x < width; x++) {
                int left = 6 * x;
                for (int c = 0; c < 3; c++) {
                    int sum = (from[top + left + c] & 0xFF) + (from[top + left + 3 + c] & 0xFF)
                            + (from[bottom + left + c] & 0xFF) + (from[bottom + left + 3 + c] & 0xFF);
                    to[out++] = (byte) ((sum + 2) >> 2);
                }
            }
        }
        return half;
    }
}
