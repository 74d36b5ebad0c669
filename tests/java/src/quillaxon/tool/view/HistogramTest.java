package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.awt.image.BufferedImage;
import org.junit.jupiter.api.Test;

/** Per-channel counts of a BGR image: each channel from its own byte, every pixel once. */
class HistogramTest {
    @Test
    void countsEachChannelFromItsOwnByte() {
        BufferedImage image = new BufferedImage(3, 2, BufferedImage.TYPE_3BYTE_BGR);
        int[] rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0x102030, 0x102030, 0xFFFFFF};
        for (int i = 0; i < rgb.length; i++) {
            image.setRGB(i % 3, i / 3, rgb[i]);
        }
        int[][] h = Histogram.of(image);
        int[][] expected = new int[3][256];
        for (int c : rgb) {
            expected[0][(c >> 16) & 0xFF]++;
            expected[1][(c >> 8) & 0xFF]++;
            expected[2][c & 0xFF]++;
        }
        for (int channel = 0; channel < 3; channel++) {
            for (int v = 0; v < 256; v++) {
                assertEquals(expected[channel][v], h[channel][v], "channel " + channel + " value " + v);
            }
        }
    }

    @Test
    void refusesImagesOfAnotherLayout() {
        assertThrows(IllegalArgumentException.class,
                () -> Histogram.of(new BufferedImage(2, 2, BufferedImage.TYPE_INT_RGB)));
    }
}
