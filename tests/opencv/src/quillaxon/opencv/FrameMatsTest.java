package quillaxon.opencv;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.time.Duration;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.opencv.core.Core;
import org.opencv.core.CvType;
import org.opencv.core.Mat;
import org.opencv.imgproc.Imgproc;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;

/**
 * Frames of every format the colour camera has, as Mats: views over the
 * frame's buffer for Mono8, Bgr24 and Mono16, a reused BGR Mat for the
 * others, each compared pixel for pixel with the frame's own toBgr.
 */
class FrameMatsTest {
    static CameraSystem system;
    static Camera camera;

    @BeforeAll
    static void open() {
        system = CameraSystem.start();
        camera = system.open("KU1240C-0101");
        camera.set("Width", 324); // rows of 972 bytes in BGR: no multiple of a vector width
        camera.set("Height", 242);
    }

    @AfterAll
    static void close() {
        camera.close();
        system.close();
    }

    static byte[] bytes(Mat mat) {
        byte[] all = new byte[(int) (mat.total() * mat.channels())];
        mat.get(0, 0, all);
        return all;
    }

    static byte[] bgrOf(Frame frame) {
        ByteBuffer bgr = ByteBuffer.allocateDirect(frame.width() * frame.height() * 3);
        frame.toBgr(bgr);
        byte[] all = new byte[bgr.capacity()];
        bgr.get(all);
        return all;
    }

    @Test
    void everyFormatGivesTheBgrPixelsOfToBgr() {
        Object[][] cases = { // format, view type or -1 for a converted BGR Mat
            {"Mono8", CvType.CV_8UC1}, {"Bgr24", CvType.CV_8UC3}, {"Mono16", CvType.CV_16UC1},
            {"Bayer8", -1}, {"Bayer16", -1}, {"Rgb24", -1}, {"Rgba32", -1}, {"Bgra32", -1},
        };
        for (Object[] c : cases) {
            String format = (String) c[0];
            int viewType = (Integer) c[1];
            camera.set("PixelFormat", format);
            Mat reuse = null;
            try (FrameStream stream = camera.stream(3)) {
                for (int i = 0; i < 2; i++) {
                    try (Frame frame = stream.take(Duration.ofSeconds(5))) {
                        byte[] expected = bgrOf(frame);
                        Mat mat = FrameMats.toMat(frame, reuse);
                        assertEquals(frame.height(), mat.rows(), format);
                        assertEquals(frame.width(), mat.cols(), format);
                        assertTrue(mat.isContinuous(), format);
                        if (viewType < 0) {
                            assertEquals(CvType.CV_8UC3, mat.type(), format);
                            assertArrayEquals(expected, bytes(mat), format);
                            if (reuse != null) {
                                assertSame(reuse, mat, format + ": the Mat of the last frame is reused");
                            }
                            reuse = mat;
                        } else {
                            assertTrue(FrameMats.isView(frame), format);
                            assertEquals(viewType, mat.type(), format);
                            assertArrayEquals(expected, bgrOfView(mat, frame.bitDepth()), format);
                            assertSharesTheFrame(frame, mat, format);
                        }
                    }
                }
            }
        }
    }

    /** A view's pixels as toBgr gives them: OpenCV's grey to BGR, 16-bit samples reduced to their top 8 bits. */
    static byte[] bgrOfView(Mat view, int bitDepth) {
        Mat eight = view;
        if (view.type() == CvType.CV_16UC1) {
            short[] samples = new short[(int) view.total()];
            view.get(0, 0, samples);
            byte[] reduced = new byte[samples.length];
            for (int i = 0; i < samples.length; i++) {
                reduced[i] = (byte) ((samples[i] & 0xFFFF) >>> Math.max(0, bitDepth - 8));
            }
            eight = new Mat(view.rows(), view.cols(), CvType.CV_8UC1);
            eight.put(0, 0, reduced);
        }
        if (eight.channels() == 3) {
            return bytes(eight);
        }
        Mat bgr = new Mat();
        Imgproc.cvtColor(eight, bgr, Imgproc.COLOR_GRAY2BGR);
        return bytes(bgr);
    }

    /** No copy: the view reads the frame's bytes, and a write through it shows in the frame's buffer. */
    static void assertSharesTheFrame(Frame frame, Mat view, String format) {
        ByteBuffer pixels = frame.pixels();
        byte[] raw = new byte[(int) (view.total() * view.elemSize())];
        pixels.get(0, raw);
        byte[] viewed = new byte[raw.length];
        Mat asBytes = view.reshape(1, 1);
        if (view.depth() == CvType.CV_16U) {
            short[] samples = new short[raw.length / 2];
            view.get(0, 0, samples);
            ByteBuffer.wrap(viewed).order(ByteOrder.LITTLE_ENDIAN).asShortBuffer().put(samples);
        } else {
            asBytes.get(0, 0, viewed);
        }
        assertArrayEquals(raw, viewed, format);
        byte first = pixels.get(0);
        Mat corner = view.submat(0, 1, 0, 1);
        Core.bitwise_not(corner, corner);
        assertEquals((byte) ~first, frame.pixels().get(0), format + ": written through the view");
    }

    @Test
    void viewRefusesWhatItCannotShowAndToBgrMakesANewMatForANewSize() {
        camera.set("PixelFormat", "Rgb24");
        Mat converted;
        try (FrameStream stream = camera.stream(2); Frame frame = stream.take(Duration.ofSeconds(5))) {
            assertEquals(false, FrameMats.isView(frame));
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> FrameMats.view(frame));
            assertTrue(e.getMessage().contains("Rgb24"), e.getMessage());
            converted = FrameMats.toBgr(frame, new Mat(frame.height(), frame.width(), CvType.CV_8UC3));
        }
        camera.set("Width", 160);
        try (FrameStream stream = camera.stream(2); Frame frame = stream.take(Duration.ofSeconds(5))) {
            Mat smaller = FrameMats.toBgr(frame, converted);
            assertNotSame(converted, smaller);
            assertEquals(160, smaller.cols());
            assertArrayEquals(bgrOf(frame), bytes(smaller));
            Imgproc.resize(smaller, smaller, new org.opencv.core.Size(80, 60)); // OpenCV gives it other memory
            assertNotSame(smaller, FrameMats.toBgr(frame, smaller), "a Mat that left its buffer is not written");
        } finally {
            camera.set("Width", 324);
        }
    }
}
