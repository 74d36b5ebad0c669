package quillaxon.tool.view;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;

/**
 * The pictures a page asks for beyond the shared live one: a part of the
 * last frame at the camera's own resolution (what a zoomed-in view shows
 * pixel for pixel), and the frame with its clipped pixels painted, both
 * encoded as the live picture is (halved until narrow enough, the same
 * JPEG). The clipping comes from the camera's raw samples, so a 12-bit
 * camera clips at 4095, not where its 8-bit display saturates. One
 * picture is made at a time; the buffers stay from one to the next while
 * the size stays.
 */
final class CropPictures implements AutoCloseable {
    /** The colour of a pixel at the format's full scale (R, G, B). */
    static final int[] FULL_SCALE_COLOUR = {255, 0, 0};
    /** The colour of a pixel at zero. */
    static final int[] ZERO_COLOUR = {0, 90, 255};

    /** A picture of part of a frame: the rectangle it shows, in camera pixels, and its JPEG. */
    record Cropped(RawPixels.Crop crop, byte[] jpeg) {}

    private final RawPixels raw;
    private final LivePictures encoder = new LivePictures();
    private BufferedImage image;
    private byte[] mask = new byte[0];

    CropPictures(RawPixels raw) {
        this.raw = raw;
    }

    /**
     * The rectangle (x, y, width, height in camera pixels; width or height 0
     * for the whole frame) of the last frame shown, with its clipping
     * painted when {@code clipping}; null before the first frame.
     */
    synchronized Cropped picture(int x, int y, int width, int height, boolean clipping) {
        RawPixels.Crop bounds = raw.bounds(x, y, width, height);
        if (bounds == null) {
            return null;
        }
        int w = bounds.width();
        int h = bounds.height();
        if (image == null || image.getWidth() != w || image.getHeight() != h) {
            image = null; // the old one can go before the new one is made
            image = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        }
        if (clipping && mask.length < w * h) {
            mask = new byte[w * h];
        }
        // Null when the frame changed size in between: the page asks again.
        RawPixels.Crop crop = raw.crop(bounds.x(), bounds.y(), w, h, image, clipping ? mask : null);
        if (crop == null) {
            return null;
        }
        BufferedImage shown = encoder.fit(image);
        if (clipping) {
            paint(shown, w, h);
        }
        return new Cropped(crop, encoder.jpeg(shown));
    }

    /** Paints the clipped pixels over the shown image; a shown pixel of a halved image clips when any of its own do. */
    private void paint(BufferedImage shown, int width, int height) {
        byte[] to = ((DataBufferByte) shown.getRaster().getDataBuffer()).getData();
        int sw = shown.getWidth();
        int sh = shown.getHeight();
        int block = Math.max(1, width / sw);
        for (int y = 0; y < sh; y++) {
            for (int x = 0; x < sw; x++) {
                byte mark = 0;
                for (int dy = 0; dy < block && mark != RawPixels.FULL_SCALE; dy++) {
                    int row = (y * block + dy) * width;
                    for (int dx = 0; dx < block; dx++) {
                        int at = row + x * block + dx;
                        if (y * block + dy < height && x * block + dx < width && mask[at] != 0) {
                            mark = mask[at] == RawPixels.FULL_SCALE ? RawPixels.FULL_SCALE : mark == 0 ? mask[at] : mark;
                            if (mark == RawPixels.FULL_SCALE) {
                                break;
                            }
                        }
                    }
                }
                if (mark != 0) {
                    int[] c = mark == RawPixels.FULL_SCALE ? FULL_SCALE_COLOUR : ZERO_COLOUR;
                    int i = (y * sw + x) * 3;
                    to[i] = (byte) c[2];
                    to[i + 1] = (byte) c[1];
                    to[i + 2] = (byte) c[0];
                }
            }
        }
    }

    @Override
    public void close() {
        encoder.close();
    }
}
