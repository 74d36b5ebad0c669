package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;

/**
 * The focus figure of the viewer: the root mean square of the luma gradient
 * (differences to the right and downward neighbours) over a region of a
 * 24-bit BGR image, in percent of the region's mean luma. A sharper image
 * has stronger edges and a higher figure; a brighter or darker one of the
 * same scene (exposure, gain) has the same figure, as both the gradient and
 * the mean scale with the light. Large regions are sampled on a grid of
 * about 2^18 points.
 */
final class Sharpness {
    private Sharpness() {}

    /** The figure over x0..x0+w-1, y0..y0+h-1 (clipped to the image); 0 for an empty or black region. */
    static double of(BufferedImage image, int x0, int y0, int w, int h) {
        if (image.getType() != BufferedImage.TYPE_3BYTE_BGR) {
            throw new IllegalArgumentException("the focus figure needs a 24-bit BGR image, not type " + image.getType());
        }
        int width = image.getWidth();
        int height = image.getHeight();
        int left = Math.max(0, x0);
        int top = Math.max(0, y0);
        int right = Math.min(width - 1, x0 + w - 1); // the last column with a right neighbour is right - 1
        int bottom = Math.min(height - 1, y0 + h - 1);
        if (right <= left || bottom <= top) {
            return 0;
        }
        byte[] bgr = ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
        long points = (long) (right - left) * (bottom - top);
        int step = (int) Math.max(1, Math.round(Math.sqrt(points / 262144.0)));
        double sum = 0;
        double light = 0;
        long n = 0;
        for (int y = top; y < bottom; y += step) {
            for (int x = left; x < right; x += step) {
                int here = luma(bgr, (y * width + x) * 3);
                int dx = luma(bgr, (y * width + x + 1) * 3) - here;
                int dy = luma(bgr, ((y + 1) * width + x) * 3) - here;
                sum += dx * dx + dy * dy;
                light += here;
                n++;
            }
        }
        return light == 0 ? 0 : 100 * Math.sqrt(sum / n) / (light / n);
    }

    private static int luma(byte[] bgr, int i) {
        return (29 * (bgr[i] & 0xFF) + 150 * (bgr[i + 1] & 0xFF) + 77 * (bgr[i + 2] & 0xFF)) >> 8;
    }
}
