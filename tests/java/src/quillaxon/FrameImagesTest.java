package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;

/** Frames as images: pixel layout, buffer reuse and the frames that are refused. */
class FrameImagesTest {
    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize();
    }

    /** A finished 2 x 2 Rgb24 frame with known pixels. */
    static Ku.tFrame rgbFrame() {
        Ku.tFrame frame = new Ku.tFrame(12);
        byte[] rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, (byte) 200, (byte) 210, (byte) 220};
        frame.ImageBuffer.put(0, rgb);
        frame.Status = Ku.tError.Success;
        frame.ImageSize = 12;
        frame.Width = 2;
        frame.Height = 2;
        frame.Format = Ku.tImageFormat.Rgb24;
        frame.BitDepth = 8;
        frame.BayerPattern = Ku.tBayerPattern.RGGB;
        return frame;
    }

    @Test
    void pixelsArriveInPlaceAndBuffersAreReused() {
        Ku.tFrame frame = rgbFrame();
        BufferedImage image = FrameImages.toImage(frame);
        assertEquals(BufferedImage.TYPE_3BYTE_BGR, image.getType());
        assertEquals(0x0A141E, image.getRGB(0, 0) & 0xFFFFFF);
        assertEquals(0x28323C, image.getRGB(1, 0) & 0xFFFFFF);
        assertEquals(0x46505A, image.getRGB(0, 1) & 0xFFFFFF);
        assertEquals(0xC8D2DC, image.getRGB(1, 1) & 0xFFFFFF);

        ByteBuffer bgr = ByteBuffer.allocateDirect(FrameImages.bgrSize(frame));
        BufferedImage again = FrameImages.toImage(frame, bgr, image);
        assertSame(image, again);
        assertEquals(30, bgr.get(0)); // blue first
        BufferedImage other = FrameImages.toImage(frame, bgr, new BufferedImage(3, 2, BufferedImage.TYPE_3BYTE_BGR));
        assertEquals(2, other.getWidth());
    }

    @Test
    void framesThatCannotBeImagesAreRefusedWithAReason() {
        Ku.tFrame failed = rgbFrame();
        failed.Status = Ku.tError.FrameIncomplete;
        Ku.tFrame heap = rgbFrame();
        heap.ImageBuffer = ByteBuffer.allocate(12);
        Ku.tFrame empty = rgbFrame();
        empty.Width = 0;
        Object[][] cases = {
            {Ku.tError.FrameIncomplete, failed, null},
            {Ku.tError.InvalidArgument, heap, null},
            {Ku.tError.InvalidArgument, empty, null},
            {Ku.tError.BufferTooSmall, rgbFrame(), ByteBuffer.allocateDirect(11)},
            {Ku.tError.InvalidArgument, rgbFrame(), ByteBuffer.allocate(12)},
        };
        for (Object[] c : cases) {
            FrameImages.Failure failure = assertThrows(FrameImages.Failure.class,
                    () -> FrameImages.toImage((Ku.tFrame) c[1], (ByteBuffer) c[2]));
            assertEquals(c[0], failure.error(), failure.getMessage());
        }
    }

    @Test
    void formatNamesAreTheConstantNames() {
        for (Ku.tImageFormat format : Ku.tImageFormat.values()) {
            assertSame(format, FrameImages.formatNamed(FrameImages.nameOf(format)));
        }
        assertEquals(null, FrameImages.formatNamed("mono8"));
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Ku.tCamera camera = new Ku.tCamera();
        assertEquals(Ku.tError.Success, Ku.CameraOpen(0x8000000000000042L, Ku.ACCESS_MONITOR, camera));
        assertEquals(List.of(Ku.tImageFormat.Mono16, Ku.tImageFormat.Mono8), FrameImages.pixelFormats(camera));
        Ku.CameraClose(camera);
        FrameImages.Failure closed = assertThrows(FrameImages.Failure.class, () -> FrameImages.pixelFormats(camera));
        assertEquals(Ku.tError.InvalidArgument, closed.error());
    }
}
