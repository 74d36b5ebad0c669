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
    void aRowSampleCountsEveryPixelOfEveryStepthRowOnly() {
        BufferedImage image = new BufferedImage(4, 5, BufferedImage.TYPE_3BYTE_BGR);
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 4; x++) {
                image.setRGB(x, y, (y * 40) << 16 | (x * 10) << 8 | y); // red and blue name the row, green the column
            }
        }
        int[][] sampled = Histogram.ofRows(image, 2); // rows 0, 2, 4
        for (int y = 0; y < 5; y++) {
            int expected = y % 2 == 0 ? 4 : 0;
            assertEquals(expected, sampled[0][y * 40], "red of row " + y);
            assertEquals(expected, sampled[2][y], "blue of row " + y);
        }
        assertEquals(3, sampled[1][30], "green of column 3 in the three rows");
        assertEquals(java.util.Arrays.deepToString(Histogram.of(image)),
                java.util.Arrays.deepToString(Histogram.ofRows(image, 1)));
        assertThrows(IllegalArgumentException.class, () -> Histogram.ofRows(image, 0));
    }

    @Test
    void refusesImagesOfAnotherLayout() {
        assertThrows(IllegalArgumentException.class,
                () -> Histogram.of(new BufferedImage(2, 2, BufferedImage.TYPE_INT_RGB)));
    }
}
