package quillaxon.opencv;

import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import org.opencv.core.Core;
import org.opencv.core.CvType;
import org.opencv.core.Mat;
import quillaxon.Ku;
import quillaxon.camera.Frame;

/**
 * Frames as OpenCV {@link Mat}s, for programs that have OpenCV's Java binding
 * (Debian's {@code libopencv-java}) on their class path; this module, in
 * {@code ku-opencv.jar}, is the only part of the binding that uses it.
 *
 * <p>A frame whose samples are already an OpenCV layout becomes a
 * {@link Mat} over the frame's own buffer, without a copy ({@link #view}):
 * {@code Mono8} as {@link CvType#CV_8UC1}, {@code Bgr24} as
 * {@link CvType#CV_8UC3}, {@code Mono16} as {@link CvType#CV_16UC1} (its
 * {@code bitDepth()} significant bits, unscaled). Such a Mat is valid while
 * the frame is open: once the frame is closed its buffer goes back to the
 * camera and the Mat shows whatever frame is written there next (its memory
 * stays allocated while the Mat is reachable, so reading it never faults).
 * Treat it as read-only: it shares the frame's samples. Mats that OpenCV
 * makes from it ({@code submat}, {@code reshape}) share that memory without
 * holding on to it: keep the Mat itself reachable while they are used.
 *
 * <p>Every other format is converted ({@link Frame#toBgr}) into a BGR Mat of
 * {@link CvType#CV_8UC3} that the caller passes again for the next frame
 * ({@link #toBgr}, {@link #toMat}), so a stream of frames of one size needs
 * one Mat; such a Mat does not depend on the frame.
 *
 * <pre>{@code
 * Mat image = null, edges = new Mat();
 * for (int i = 0; i < 100; i++) {
 *     try (Frame frame = stream.take(Duration.ofSeconds(5))) {
 *         image = FrameMats.toMat(frame, image);   // a view, or the last Mat refilled
 *         Imgproc.Canny(image, edges, 80, 160);
 *     }
 * }
 * }</pre>
 *
 * <p>OpenCV's native library is loaded at first use when the program has
 * not loaded it ({@link #loadOpenCv} does it at once, before a program
 * makes Mats of its own): from {@code java.library.path}, else from
 * Debian's {@code /usr/lib/jni/}. The methods may be called from any thread.
 */
public final class FrameMats {
    private FrameMats() {}

    /** Loads OpenCV's native library once, unless the program did. */
    private static final class OpenCv {
        static final UnsatisfiedLinkError PROBLEM = load();

        private static UnsatisfiedLinkError load() {
            try {
                Core.getNumThreads();
                return null; // loaded already
            } catch (UnsatisfiedLinkError notLoaded) {
                try {
                    System.loadLibrary(Core.NATIVE_LIBRARY_NAME);
                    return null;
                } catch (UnsatisfiedLinkError e) {
                    notLoaded.addSuppressed(e);
                }
                String file = System.mapLibraryName(Core.NATIVE_LIBRARY_NAME);
                for (String folder : new String[] {"/usr/lib/jni", "/usr/lib/x86_64-linux-gnu/jni"}) {
                    Path library = Path.of(folder, file);
                    if (Files.isRegularFile(library)) {
                        try {
                            System.load(library.toString());
                            return null;
                        } catch (UnsatisfiedLinkError e) {
                            notLoaded.addSuppressed(e);
                        }
                    }
                }
                return notLoaded;
            }
        }

        static void require() {
            if (PROBLEM != null) {
                UnsatisfiedLinkError e = new UnsatisfiedLinkError("OpenCV's native library "
                        + System.mapLibraryName(Core.NATIVE_LIBRARY_NAME) + " cannot be loaded");
                e.initCause(PROBLEM);
                throw e;
            }
        }
    }

    /**
     * Loads OpenCV's native library unless the program has loaded it:
     * {@code System.loadLibrary(Core.NATIVE_LIBRARY_NAME)}, else the library
     * in Debian's {@code /usr/lib/jni/}.
     *
     * @throws UnsatisfiedLinkError when it cannot be loaded
     */
    public static void loadOpenCv() {
        OpenCv.require();
    }

    /** A Mat over a buffer of ours, which it keeps reachable as long as the Mat is. */
    private static final class BufferMat extends Mat {
        private final ByteBuffer buffer;
        private final long data;
        private final boolean converted;

        BufferMat(int rows, int cols, int type, ByteBuffer buffer, boolean converted) {
            super(rows, cols, type, buffer);
            this.buffer = buffer;
            this.data = dataAddr();
            this.converted = converted;
        }

        /** True while OpenCV has not given the Mat other memory (as an output of another size). */
        boolean overItsBuffer() {
            return dataAddr() == data;
        }
    }

    /**
     * Tells whether the frame becomes a Mat without a copy: Mono8, Bgr24 and
     * Mono16 frames whose buffer holds the whole image.
     *
     * @param frame an open frame
     * @return true when {@link #view} accepts the frame
     * @throws IllegalStateException when the frame is closed
     */
    public static boolean isView(Frame frame) {
        return viewType(frame) >= 0;
    }

    private static int viewType(Frame frame) {
        Ku.tImageFormat format = frame.format();
        int type;
        long bytesPerPixel;
        if (format == Ku.tImageFormat.Mono8) {
            type = CvType.CV_8UC1;
            bytesPerPixel = 1;
        } else if (format == Ku.tImageFormat.Bgr24) {
            type = CvType.CV_8UC3;
            bytesPerPixel = 3;
        } else if (format == Ku.tImageFormat.Mono16) {
            type = CvType.CV_16UC1;
            bytesPerPixel = 2;
        } else {
            return -1;
        }
        boolean whole = frame.status() == Ku.tError.Success && frame.width() > 0 && frame.height() > 0
                && (long) frame.width() * frame.height() * bytesPerPixel <= frame.pixels().remaining();
        return whole ? type : -1;
    }

    /**
     * The frame as a Mat over its own buffer, without a copy; valid while the
     * frame is open (see the class comment).
     *
     * @param frame an open, completed Mono8, Bgr24 or Mono16 frame
     * @return a Mat of {@code height} rows and {@code width} columns
     * @throws IllegalArgumentException when the frame's layout is not one of these ({@link #isView})
     * @throws IllegalStateException when the frame is closed
     * @throws UnsatisfiedLinkError when OpenCV's native library cannot be loaded
     */
    public static Mat view(Frame frame) {
        OpenCv.require();
        int type = viewType(frame);
        if (type < 0) {
            throw new IllegalArgumentException("a " + frame.format() + " frame (" + frame.status()
                    + ") has no OpenCV layout of its own: use toBgr or toMat");
        }
        return new BufferMat(frame.height(), frame.width(), type, frame.pixels(), false);
    }

    /**
     * Converts the frame to BGR into {@code reuse} when that is a Mat this
     * class returned from a conversion for a frame of the same size, else
     * into a new Mat.
     *
     * @param frame an open, completed frame of a format {@link Frame#toBgr} converts
     * @param reuse the Mat of the previous conversion, or null
     * @return the Mat written: {@code reuse}, or a new one
     * @throws quillaxon.camera.CameraException when the frame cannot be converted
     * @throws IllegalStateException when the frame is closed
     * @throws UnsatisfiedLinkError when OpenCV's native library cannot be loaded
     */
    public static Mat toBgr(Frame frame, Mat reuse) {
        OpenCv.require();
        int rows = frame.height();
        int cols = frame.width();
        BufferMat target = null;
        if (reuse instanceof BufferMat) {
            BufferMat candidate = (BufferMat) reuse;
            if (candidate.converted && candidate.rows() == rows && candidate.cols() == cols
                    && candidate.type() == CvType.CV_8UC3 && candidate.overItsBuffer()) {
                target = candidate;
            }
        }
        if (target == null) {
            target = new BufferMat(rows, cols, CvType.CV_8UC3,
                    ByteBuffer.allocateDirect(Math.multiplyExact(Math.multiplyExact(rows, cols), 3)), true);
        }
        frame.toBgr(target.buffer);
        return target;
    }

    /**
     * The frame as a Mat: a {@link #view} when its layout allows, else
     * {@link #toBgr} into {@code reuse}.
     *
     * @param frame an open, completed frame
     * @param reuse the Mat of the previous conversion, or null
     * @return a view of the frame, or the converted Mat
     * @throws quillaxon.camera.CameraException when the frame cannot be converted
     * @throws IllegalStateException when the frame is closed
     * @throws UnsatisfiedLinkError when OpenCV's native library cannot be loaded
     */
    public static Mat toMat(Frame frame, Mat reuse) {
        return isView(frame) ? view(frame) : toBgr(frame, reuse);
    }
}
