package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.io.ByteArrayInputStream;
import java.time.Duration;
import java.util.Random;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** The viewer's pictures: the frame's own pixels in reused images, the display size and a JPEG that decodes. */
class LivePicturesTest {
    static final long COLOUR = 0x00001A2B00000101L;

    static BufferedImage random(int width, int height, long seed) {
        BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_3BYTE_BGR);
        new Random(seed).nextBytes(((DataBufferByte) image.getRaster().getDataBuffer()).getData());
        return image;
    }

    static byte[] pixels(BufferedImage image) {
        return ((DataBufferByte) image.getRaster().getDataBuffer()).getData();
    }

    @Test
    void theNativeHalvingIsTheJavaHalvingAndRefusesUnfitArrays() {
        assumeTrue(NativePictures.AVAILABLE, "libKuJpeg.so not built (no libturbojpeg)");
        int[][] sizes = {{2, 2}, {3, 3}, {5, 2}, {17, 9}, {2448, 6}};
        for (int[] s : sizes) {
            BufferedImage image = random(s[0], s[1], s[0] * 31L + s[1]);
            byte[] half = new byte[(s[0] / 2) * (s[1] / 2) * 3];
            assertTrue(NativePictures.halve(pixels(image), s[0], s[1], half));
            assertArrayEquals(pixels(DisplayImage.halve(image)), half, s[0] + " x " + s[1]);
        }
        byte[] small = new byte[11];
        assertFalse(NativePictures.halve(small, 2, 2, new byte[3]), "a source shorter than 2 x 2 pixels");
        assertFalse(NativePictures.halve(new byte[12], 2, 2, new byte[2]), "a destination shorter than a pixel");
        assertFalse(NativePictures.halve(null, 2, 2, new byte[3]));
        assertEquals(-1, NativePictures.compress(0, new byte[12], 2, 2, 75, new byte[4096]), "no compressor");
    }

    @Test
    void framesBecomeTheirOwnPixelsInTwoImagesTakenInTurnAndAJpegOfTheDisplaySize() throws Exception {
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start()) {
            SimControl.captureConfigure(COLOUR, 2448, 64, Ku.tImageFormat.Bayer8.ordinal(), 0, 0);
            SimControl.freeRun(COLOUR, true);
            try (Camera camera = system.open("KU1240C-0101"); FrameStream stream = camera.stream(3);
                    LivePictures pictures = new LivePictures()) {
                BufferedImage[] seen = new BufferedImage[3];
                for (int i = 0; i < 3; i++) {
                    try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                        Viewer.Picture picture = pictures.encode(frame);
                        seen[i] = picture.image();
                        assertArrayEquals(pixels(frame.toImage()), pixels(picture.image()), "frame " + i);
                        assertArrayEquals(pixels(picture.image()), pixels(LivePictures.copy(picture)));
                        assertEquals(java.util.Arrays.deepToString(Histogram.of(picture.image())),
                                java.util.Arrays.deepToString(LivePictures.histogram(picture)),
                                "a small frame's histogram counts every row");
                        BufferedImage jpeg = ImageIO.read(new ByteArrayInputStream(picture.jpeg()));
                        assertEquals(1224, jpeg.getWidth());
                        assertEquals(32, jpeg.getHeight());
                        // JPEG loses a little: the mean error against the halved frame stays small.
                        byte[] expected = pixels(DisplayImage.halve(picture.image()));
                        BufferedImage decoded = new BufferedImage(1224, 32, BufferedImage.TYPE_3BYTE_BGR);
                        decoded.getGraphics().drawImage(jpeg, 0, 0, null);
                        byte[] got = pixels(decoded);
                        long error = 0;
                        for (int k = 0; k < got.length; k++) {
                            error += Math.abs((got[k] & 0xFF) - (expected[k] & 0xFF));
                        }
                        assertTrue(error / (double) got.length < 12, "mean error " + error / (double) got.length);
                    }
                }
                assertNotSame(seen[0], seen[1], "the newest picture's image is not overwritten by the next frame");
                assertSame(seen[0], seen[2], "the images are reused");
            }
        }
    }
}
