package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;

import java.awt.image.BufferedImage;
import org.junit.jupiter.api.Test;

/** The live image of a big sensor: halved by averaging, until it fits. */
class DisplayImageTest {
    @Test
    void halvingAveragesEachChannelOfFourPixelsRounded() {
        BufferedImage image = new BufferedImage(5, 2, BufferedImage.TYPE_3BYTE_BGR); // odd width: the last column goes
        int[][] rgb = {{0x000000, 0x030000, 0x102030, 0x203040, 0xFFFFFF},
                       {0x010000, 0x000000, 0x304050, 0x405060, 0xFFFFFF}};
        for (int y = 0; y < 2; y++) {
            for (int x = 0; x < 5; x++) {
                image.setRGB(x, y, rgb[y][x]);
            }
        }
        BufferedImage half = DisplayImage.halve(image);
        assertEquals(2, half.getWidth());
        assertEquals(1, half.getHeight());
        assertEquals(0x010000, half.getRGB(0, 0) & 0xFFFFFF, "red (0+3+1+0)/4 = 1 rounded");
        assertEquals(0x283848, half.getRGB(1, 0) & 0xFFFFFF, "each channel its own mean");
    }

    @Test
    void fitHalvesOnlyImagesWiderThanTheLimit() {
        int[][] widths = {{640, 640}, {1600, 1600}, {2448, 1224}, {3300, 825}};
        for (int[] w : widths) {
            BufferedImage image = new BufferedImage(w[0], 8, BufferedImage.TYPE_3BYTE_BGR);
            BufferedImage shown = DisplayImage.fit(image);
            assertEquals(w[1], shown.getWidth(), "width " + w[0]);
            if (w[0] == w[1]) {
                assertSame(image, shown, "an image that fits is not copied");
            }
        }
    }
}
