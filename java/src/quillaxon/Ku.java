package quillaxon;

import java.nio.ByteBuffer;

/**
 * Java peer of the native camera bridge {@code libKuJNI.so}.
 *
 * <p>Every call is a static native method. Calls that can fail return a
 * {@link tError}; {@link tError#Success} means success. Objects passed as
 * {@code Object} are matched by field name, so any class that declares the
 * fields serves; the nested holder classes below are the ready-made ones.
 *
 * <p>Enum order is the native numbering: do not reorder constants.
 */
public final class Ku {
    static {
        System.loadLibrary("KuJNI");
    }

    private Ku() {}

    /** Error codes; the ordinal is the native code. */
    public enum tError {
        Success,
        InternalFault,
        NotStarted,
        BadHandle,
        InvalidArgument,
        FrameQueued,
        UnknownCamera,
        AccessDenied,
        Unreachable,
        Timeout,
        OutOfMemory,
        NotSupported,
        UnknownAttribute,
        BufferTooSmall,
        WrongType,
        OutOfRange,
        NotWritable,
        NotReadable,
        Unavailable,
        Cancelled,
        FrameIncomplete,
        CameraGone,
        NotCapturing,
        Busy,
        BadConfiguration
    }

    /** Colours of the top-left 2x2 cell of a Bayer mosaic, row by row. */
    public enum tBayerPattern { RGGB, GBRG, GRBG, BGGR }

    /** Image layouts; the ordinal is the camera library's format code. */
    public enum tImageFormat {
        Mono8, Mono16, Bayer8, Bayer16, Rgb24, Rgb48,
        Yuv411, Yuv422, Yuv444, Bgr24, Rgba32, Bgra32
    }

    /** Attribute data types. */
    public enum tDatatype { Unknown, Command, String, Enum, Uint32, Float32, Boolean, Raw }

    /** Link events: a camera appeared or went away. */
    public enum tLinkEvent { Plugged, Unplugged }

    /** Access modes of {@link #CameraOpen} and bits of {@code PermittedAccess}. */
    public static final int ACCESS_MONITOR = 1;
    public static final int ACCESS_CONTROL = 2;

    /** Attribute flag bits of {@link tAttributeInfo#Flags}. */
    public static final int FLAG_READ = 1;
    public static final int FLAG_WRITE = 2;
    public static final int FLAG_VOLATILE = 4;
    public static final int FLAG_CONST = 8;

    /** IP configuration modes (bits of {@link tIpSettings#ConfigModeSupport}). */
    public static final int IP_MODE_PERSISTENT = 1;
    public static final int IP_MODE_DHCP = 2;
    public static final int IP_MODE_AUTOIP = 4;

    /** Timeout of {@link #CaptureWaitForFrameDone} that waits for ever (milliseconds otherwise). */
    public static final long WAIT_INFINITE = 0xFFFFFFFFL;

    /** Description of a camera, filled by the list and info calls. */
    public static class tCameraInfo {
        public long UniqueId;
        public String SerialString;
        public long PartNumber;
        public char PartVersion;
        public long PermittedAccess;
        public long InterfaceId;
        public String DisplayName;

        public tCameraInfo() {}

        @Override
        public java.lang.String toString() {
            return DisplayName + " [" + SerialString + ", id " + Long.toUnsignedString(UniqueId) + "]";
        }
    }

    /** A camera object: holds the native handle of an open camera, 0 when closed. */
    public static class tCamera {
        public long Handle;
    }

    /** A frame: a direct buffer the camera fills, and the description of the image. */
    public static class tFrame {
        public ByteBuffer ImageBuffer;
        /** Native record address while queued, 0 when idle. Do not write. */
        public long CachedFrame;
        public tError Status;
        public long ImageSize;
        public long Width;
        public long Height;
        public long RegionX;
        public long RegionY;
        public tImageFormat Format;
        public int BitDepth;
        public tBayerPattern BayerPattern;
        public long FrameCount;
        public long TimestampLo;
        public long TimestampHi;

        public tFrame() {}

        /** A frame with a new direct buffer of {@code size} bytes. */
        public tFrame(int size) {
            ImageBuffer = ByteBuffer.allocateDirect(size);
        }

        public tFrame(ByteBuffer buffer) {
            ImageBuffer = buffer;
        }

        /** True while the frame is queued with the camera library. */
        public boolean isQueued() {
            synchronized (this) {
                return CachedFrame != 0;
            }
        }
    }

    /** Called on the camera library's thread when a queued frame completes. */
    public interface FrameListener {
        void onFrameEvent(tFrame frame);
    }

    /** Called on the camera library's thread for every link event. */
    public interface LinkListener {
        void onLinkEvent(tLinkEvent event, long uniqueId);
    }

    /** Holder of an unsigned integer attribute value (all 64 bits). */
    public static class tUint32Value { public long Value; }

    /** Holder of a float attribute value. */
    public static class tFloat32Value { public float Value; }

    /** Holder of an enumeration or string attribute value. */
    public static class tStringValue { public String Value; }

    /** Holder of an unsigned integer range. */
    public static class tUint32Range { public long Min; public long Max; }

    /** Holder of a float range. */
    public static class tFloat32Range { public float Min; public float Max; }

    /** Holder of a list of names. */
    public static class tStringList { public String[] Array; public int Count; }

    /** Holder of the library version. */
    public static class tVersion { public int Major; public int Minor; }

    /** IP configuration of a camera. Addresses are four bytes, first byte first. */
    public static class tIpSettings {
        public int ConfigMode;
        public int ConfigModeSupport;
        public byte[] CurrentIpAddress;
        public byte[] CurrentIpSubnet;
        public byte[] CurrentIpGateway;
        public byte[] PersistentIpAddr;
        public byte[] PersistentIpSubnet;
        public byte[] PersistentIpGateway;
    }

    /** Metadata of an attribute. */
    public static class tAttributeInfo {
        public tDatatype Datatype;
        public int Flags;
        public String Category;
        public String Impact;
    }

    // Start and stop
    public static native tError Initialize();
    public static native void UnInitialize();
    public static native void Version(Object version);
    public static native int CameraCount();

    // Cameras
    public static native int CameraList(tCameraInfo[] list, int size);
    public static native int CameraListUnreachable(tCameraInfo[] list, int size);
    public static native tError CameraInfo(long uniqueId, Object info);
    public static native tError CameraInfoByAddr(byte[] address, Object info);
    public static native tError CameraOpen(long uniqueId, int accessMode, Object camera);
    public static native tError CameraClose(Object camera);

    // IP configuration
    public static native tError CameraIpSettingsGet(long uniqueId, Object settings);
    public static native tError CameraIpSettingsChange(long uniqueId, Object settings);

    // Scalar attributes and commands
    public static native tError AttrUint32Get(Object camera, String name, Object value);
    public static native tError AttrUint32Set(Object camera, String name, long value);
    public static native tError AttrFloat32Get(Object camera, String name, Object value);
    public static native tError AttrFloat32Set(Object camera, String name, float value);
    public static native tError AttrRangeUint32(Object camera, String name, Object range);
    public static native tError AttrRangeFloat32(Object camera, String name, Object range);
    public static native tError AttrExists(Object camera, String name);
    public static native tError AttrIsAvailable(Object camera, String name);
    public static native tError AttrIsValid(Object camera, String name);
    public static native tError CommandRun(Object camera, String name);

    // Text attributes, lists and metadata
    public static native tError AttrEnumGet(Object camera, String name, Object value);
    public static native tError AttrEnumSet(Object camera, String name, String value);
    public static native tError AttrStringGet(Object camera, String name, Object value);
    public static native tError AttrStringSet(Object camera, String name, String value);
    public static native tError AttrRangeEnum(Object camera, String name, Object list);
    public static native tError AttrList(Object camera, Object list);
    public static native tError AttrInfo(Object camera, String name, Object info);

    // Capture
    public static native tError CaptureStart(Object camera);
    public static native tError CaptureEnd(Object camera);
    public static native boolean CaptureQuery(Object camera);
    public static native tError CaptureAdjustPacketSize(Object camera, long size);
    public static native tError CaptureQueueClear(Object camera);
    public static native tError CaptureQueueFrame(Object camera, Object frame, Object listener);
    public static native tError CaptureWaitForFrameDone(Object camera, Object frame, long timeout);

    // Link events
    public static native tError LinkListenerRegister(LinkListener listener);
    public static native tError LinkListenerUnRegister(LinkListener listener);

    // Conversion
    public static native tError FrameToBGRBuffer(Object frame, ByteBuffer destination);
}
