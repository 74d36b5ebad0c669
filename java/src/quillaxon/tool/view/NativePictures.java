package quillaxon.tool.view;

/**
 * The natives of libKuJpeg.so: JPEG compression by libturbojpeg and the
 * 2 x 2 halving of a BGR image, several times faster than the JDK's writer
 * and a Java loop on a 5 MP frame. {@link #AVAILABLE} is false when the
 * library is not beside the bridge; callers then use the Java paths. Every
 * native checks its arguments and answers -1 or false instead of raising.
 */
final class NativePictures {
    /** True when libKuJpeg.so loaded. */
    static final boolean AVAILABLE = load();

    private NativePictures() {}

    private static boolean load() {
        try {
            System.loadLibrary("KuJpeg");
            return true;
        } catch (UnsatisfiedLinkError e) {
            return false;
        }
    }

    /** A new compressor, or 0 when none could be made. */
    static native long newCompressor();

    /** Frees a compressor (0 does nothing). */
    static native void freeCompressor(long compressor);

    /** The largest JPEG of a {@code width} x {@code height} image in bytes, or -1. */
    static native long maxSize(int width, int height);

    /**
     * JPEG (4:2:0) of {@code bgr} ({@code width} x {@code height}, rows back
     * to back) at {@code quality} (1..100) into {@code out}, which holds at
     * least {@link #maxSize}; its size, or -1.
     */
    static native int compress(long compressor, byte[] bgr, int width, int height, int quality, byte[] out);

    /** The rounded mean of every 2 x 2 block of {@code from} into {@code to}; false for unfit arguments. */
    static native boolean halve(byte[] from, int width, int height, byte[] to);
}
