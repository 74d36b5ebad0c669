package quillaxon;

import java.nio.ByteBuffer;

/**
 * Java peer of the native camera bridge {@code libKuJNI.so}.
 *
 * <p>Every call is a static native method. Calls that can fail return a
 * {@link tError}; {@link tError#Success} means success. Objects passed as
 * {@code Object} are matched by field name, so any class that declares the
 * fields serves; the nested holder classes below are the ready-made ones. A
 * holder is written only when the call returns {@link tError#Success}.
 *
 * <p>The codes the bridge gives of its own: {@link tError#InvalidArgument}
 * (4) for a camera object whose {@code Handle} is 0 (not open) or missing, a
 * frame without a buffer, or a holder without the fields the call writes;
 * {@link tError#FrameQueued} (5) for a frame that is queued already;
 * {@link tError#OutOfMemory} (10) for a null name or text, or memory that
 * cannot be had; {@link tError#BufferTooSmall} (13) for a conversion
 * destination that is too small. Every other code is the camera library's.
 *
 * <p>Calls may be made from any thread, several at once. Frame listeners and
 * link listeners run on threads of the camera library; the bridge finds the
 * nested classes there through the class loader that loaded this class, so
 * {@code ku.jar} may come from the application class path or from a class
 * loader of the program's own.
 *
 * <p>The bridge is loaded from {@code java.library.path}, else from beside
 * the jar or its installed tree, else from inside the jar
 * ({@link NativeLibraries} gives the order).
 *
 * <p>Enum order is the native numbering: do not reorder constants.
 * {@code quillaxon.camera} is the safer layer over these calls (exceptions,
 * try-with-resources, streams).
 */
public final class Ku {
    static {
        NativeLibraries.load(NativeLibraries.BRIDGE);
    }

    private Ku() {}

    /** Error codes; the ordinal is the native code. */
    public enum tError {
        /** The call succeeded (0). */
        Success,
        /** The camera library failed inside (1). */
        InternalFault,
        /** The camera library is not started ({@link Ku#Initialize}) (2). */
        NotStarted,
        /** The handle names no open camera (3). */
        BadHandle,
        /** An argument is not acceptable: no open camera, a missing field or buffer (4). */
        InvalidArgument,
        /** The frame is queued already (5). */
        FrameQueued,
        /** No camera has that identifier or address (6). */
        UnknownCamera,
        /** The camera cannot be opened or changed with the access held (7). */
        AccessDenied,
        /** The camera is known but cannot be reached (8). */
        Unreachable,
        /** The wait ended before the frame was done (9). */
        Timeout,
        /** Memory could not be had, or a null text was given (10). */
        OutOfMemory,
        /** The camera or library does not support the request (11). */
        NotSupported,
        /** The camera has no attribute of that name (12). */
        UnknownAttribute,
        /** A buffer is too small for the result (13). */
        BufferTooSmall,
        /** The attribute is of another data type than the call's (14). */
        WrongType,
        /** The value is outside the attribute's range or names (15). */
        OutOfRange,
        /** The attribute cannot be written (16). */
        NotWritable,
        /** The attribute cannot be read (17). */
        NotReadable,
        /** The attribute is not available in the camera's current state (18). */
        Unavailable,
        /** The frame was taken off the queue before it was filled (19). */
        Cancelled,
        /** The frame did not receive a whole image (20). */
        FrameIncomplete,
        /** The camera went away (unplugged) (21). */
        CameraGone,
        /** Capture is not started on the camera (22). */
        NotCapturing,
        /** The camera is busy: the change is refused while it acquires, or a stream is open (23). */
        Busy,
        /** The library's configuration (its camera description) cannot be used (24). */
        BadConfiguration
    }

    /** Colours of the top-left 2x2 cell of a Bayer mosaic, row by row. */
    public enum tBayerPattern {
        /** Red, green / green, blue. */
        RGGB,
        /** Green, blue / red, green. */
        GBRG,
        /** Green, red / blue, green. */
        GRBG,
        /** Blue, green / green, red. */
        BGGR
    }

    /** Image layouts; the ordinal is the camera library's format code. */
    public enum tImageFormat {
        /** 8-bit monochrome, one byte a pixel. */
        Mono8,
        /** 16-bit monochrome, two bytes a pixel, little-endian, {@code BitDepth} significant bits. */
        Mono16,
        /** 8-bit Bayer mosaic. */
        Bayer8,
        /** 16-bit Bayer mosaic, little-endian; its conversion reduces the samples in place. */
        Bayer16,
        /** Red, green, blue, a byte each. */
        Rgb24,
        /** Red, green, blue, 16 bits each; {@link Ku#FrameToBGRBuffer} does not convert it. */
        Rgb48,
        /** Packed YUV 4:1:1: U Y Y V Y Y for four pixels. */
        Yuv411,
        /** Packed YUV 4:2:2: U Y V Y for two pixels. */
        Yuv422,
        /** Packed YUV 4:4:4: U Y V for each pixel, six bytes for two. */
        Yuv444,
        /** Blue, green, red, a byte each. */
        Bgr24,
        /** Red, green, blue and a fourth byte. */
        Rgba32,
        /** Blue, green, red and a fourth byte. */
        Bgra32
    }

    /** Attribute data types. */
    public enum tDatatype {
        /** A type the bridge does not know. */
        Unknown,
        /** A command, run with {@link Ku#CommandRun}. */
        Command,
        /** A text, through {@link Ku#AttrStringGet} and {@link Ku#AttrStringSet}. */
        String,
        /** One of a set of names, through {@link Ku#AttrEnumGet} and {@link Ku#AttrEnumSet}. */
        Enum,
        /** An unsigned integer (64 bits wide), through {@link Ku#AttrUint32Get} and {@link Ku#AttrUint32Set}. */
        Uint32,
        /** A float, through {@link Ku#AttrFloat32Get} and {@link Ku#AttrFloat32Set}. */
        Float32,
        /** 0 or 1, through the unsigned integer calls. */
        Boolean,
        /** Bytes, as hexadecimal text through the string calls. */
        Raw
    }

    /** Link events: a camera appeared or went away. */
    public enum tLinkEvent {
        /** The camera appeared (event code 1). */
        Plugged,
        /** The camera went away (event code 2). */
        Unplugged
    }

    /** Access mode of {@link #CameraOpen} and bit of {@code PermittedAccess}: read only. */
    public static final int ACCESS_MONITOR = 1;
    /** Access mode of {@link #CameraOpen} and bit of {@code PermittedAccess}: read and change. */
    public static final int ACCESS_CONTROL = 2;

    /** Attribute flag bit of {@link tAttributeInfo#Flags}: readable. */
    public static final int FLAG_READ = 1;
    /** Attribute flag bit of {@link tAttributeInfo#Flags}: writable. */
    public static final int FLAG_WRITE = 2;
    /** Attribute flag bit of {@link tAttributeInfo#Flags}: changes by itself. */
    public static final int FLAG_VOLATILE = 4;
    /** Attribute flag bit of {@link tAttributeInfo#Flags}: never changes while open. */
    public static final int FLAG_CONST = 8;

    /** IP configuration mode (bit of {@link tIpSettings#ConfigModeSupport}): persistent settings. */
    public static final int IP_MODE_PERSISTENT = 1;
    /** IP configuration mode: an address from DHCP. */
    public static final int IP_MODE_DHCP = 2;
    /** IP configuration mode: a link-local address. */
    public static final int IP_MODE_AUTOIP = 4;

    /** Timeout of {@link #CaptureWaitForFrameDone} that waits for ever (milliseconds otherwise). */
    public static final long WAIT_INFINITE = 0xFFFFFFFFL;

    /** Description of a camera, filled by the list and info calls. */
    public static class tCameraInfo {
        /** The camera's unique 64-bit identifier. */
        public long UniqueId;
        /** The serial text. */
        public String SerialString;
        /** The part number. */
        public long PartNumber;
        /** The part's revision (16 bits). */
        public char PartVersion;
        /** Bits of {@link Ku#ACCESS_MONITOR} and {@link Ku#ACCESS_CONTROL} the camera permits now. */
        public long PermittedAccess;
        /** The network interface the camera is reached through. */
        public long InterfaceId;
        /** The display name. */
        public String DisplayName;

        /** An empty description. */
        public tCameraInfo() {}

        @Override
        public java.lang.String toString() {
            return DisplayName + " [" + SerialString + ", id " + Long.toUnsignedString(UniqueId) + "]";
        }
    }

    /** A camera object: holds the native handle of an open camera, 0 when closed. */
    public static class tCamera {
        /** The native handle; written by {@link Ku#CameraOpen}, 0 when no camera is open. */
        public long Handle;

        /** A camera object with no camera open. */
        public tCamera() {}
    }

    /** A frame: a direct buffer the camera fills, and the description of the image. */
    public static class tFrame {
        /** The direct buffer the camera writes the image into; the caller owns it. */
        public ByteBuffer ImageBuffer;
        /** Native record address while queued, 0 when idle. Do not write. */
        public long CachedFrame;
        /** How the frame completed: {@link tError#Success}, {@link tError#Cancelled}, or why it failed. */
        public tError Status;
        /** Bytes of image written into the buffer. */
        public long ImageSize;
        /** Width in pixels. */
        public long Width;
        /** Height in pixels. */
        public long Height;
        /** Left edge of the image on the sensor. */
        public long RegionX;
        /** Top edge of the image on the sensor. */
        public long RegionY;
        /** Pixel layout. */
        public tImageFormat Format;
        /** Significant bits per sample. */
        public int BitDepth;
        /** Colour of the mosaic's top-left cell, for Bayer layouts. */
        public tBayerPattern BayerPattern;
        /** The camera's frame counter. */
        public long FrameCount;
        /** Low 32 bits of the camera's tick count. */
        public long TimestampLo;
        /** High 32 bits of the camera's tick count. */
        public long TimestampHi;

        /** A frame without a buffer. */
        public tFrame() {}

        /**
         * A frame with a new direct buffer.
         *
         * @param size bytes of the buffer (the camera's {@code PayloadSize})
         */
        public tFrame(int size) {
            ImageBuffer = ByteBuffer.allocateDirect(size);
        }

        /**
         * A frame with the caller's buffer.
         *
         * @param buffer a direct buffer (a buffer that is not direct is refused when queued)
         */
        public tFrame(ByteBuffer buffer) {
            ImageBuffer = buffer;
        }

        /**
         * Whether the frame is queued with the camera library.
         *
         * @return true while the frame is queued
         */
        public boolean isQueued() {
            synchronized (this) {
                return CachedFrame != 0;
            }
        }
    }

    /**
     * Called when a queued frame completes, on the camera library's thread (or,
     * for frames cancelled by {@link Ku#CaptureQueueClear} or {@link Ku#CaptureEnd},
     * on the thread that made that call), while the bridge holds the frame's
     * monitor. The frame is idle again when the listener runs: the listener may
     * queue that same frame again. Queueing another frame (of this camera or
     * another) from inside a listener can deadlock (that frame's listener may be
     * waiting for this one's monitor); {@code quillaxon.camera}'s streams never
     * do so. An exception thrown by the listener is cleared and lost.
     *
     * <p>{@link Ku#UnInitialize} from inside a listener while another stop is
     * under way returns at once: that stop waits for this listener and
     * completes after it returns, and calls made meanwhile race it (the library
     * may still look started). Holding a queued frame's monitor across
     * {@link Ku#UnInitialize}, {@link Ku#CaptureEnd} or
     * {@link Ku#CaptureQueueClear}, in a listener or on any other thread, can
     * deadlock: the call waits for a completion of that frame under way on the
     * library's thread, which needs the monitor.
     */
    public interface FrameListener {
        /**
         * Called once for each completion of a queueing.
         *
         * @param frame the completed frame, its description filled in
         */
        void onFrameEvent(tFrame frame);
    }

    /**
     * Called on a thread of the camera library for every link event, one
     * listener after the other in the order of registration. A listener may
     * register or unregister listeners from inside. An exception thrown by the
     * listener is cleared and lost.
     */
    public interface LinkListener {
        /**
         * Called for each event.
         *
         * @param event what happened
         * @param uniqueId the camera's unique identifier
         */
        void onLinkEvent(tLinkEvent event, long uniqueId);
    }

    /** Holder of an unsigned integer attribute value (all 64 bits). */
    public static class tUint32Value {
        /** The value. */
        public long Value;

        /** An empty holder. */
        public tUint32Value() {}
    }

    /** Holder of a float attribute value. */
    public static class tFloat32Value {
        /** The value. */
        public float Value;

        /** An empty holder. */
        public tFloat32Value() {}
    }

    /** Holder of an enumeration or string attribute value. */
    public static class tStringValue {
        /** The value. */
        public String Value;

        /** An empty holder. */
        public tStringValue() {}
    }

    /** Holder of an unsigned integer range. */
    public static class tUint32Range {
        /** The lower bound. */
        public long Min;
        /** The upper bound. */
        public long Max;

        /** An empty holder. */
        public tUint32Range() {}
    }

    /** Holder of a float range. */
    public static class tFloat32Range {
        /** The lower bound. */
        public float Min;
        /** The upper bound. */
        public float Max;

        /** An empty holder. */
        public tFloat32Range() {}
    }

    /** Holder of a list of names. */
    public static class tStringList {
        /** The names. */
        public String[] Array;
        /** How many names {@link #Array} holds. */
        public int Count;

        /** An empty holder. */
        public tStringList() {}
    }

    /** Holder of the library version. */
    public static class tVersion {
        /** The major number. */
        public int Major;
        /** The minor number. */
        public int Minor;

        /** An empty holder. */
        public tVersion() {}
    }

    /** IP configuration of a camera. Addresses are four bytes, first byte first. */
    public static class tIpSettings {
        /** The mode in use: one of the {@code IP_MODE_} bits. */
        public int ConfigMode;
        /** The modes supported: {@code IP_MODE_} bits (not read by a change). */
        public int ConfigModeSupport;
        /** The address in use. */
        public byte[] CurrentIpAddress;
        /** The subnet mask in use. */
        public byte[] CurrentIpSubnet;
        /** The gateway in use. */
        public byte[] CurrentIpGateway;
        /** The persistent address. */
        public byte[] PersistentIpAddr;
        /** The persistent subnet mask. */
        public byte[] PersistentIpSubnet;
        /** The persistent gateway. */
        public byte[] PersistentIpGateway;

        /** Empty settings. */
        public tIpSettings() {}
    }

    /** Metadata of an attribute. */
    public static class tAttributeInfo {
        /** The data type. */
        public tDatatype Datatype;
        /** {@code FLAG_} bits. */
        public int Flags;
        /** The category path, such as {@code /ImageFormat}. */
        public String Category;
        /** The attributes a change of this one affects, comma-separated. */
        public String Impact;

        /** An empty holder. */
        public tAttributeInfo() {}
    }

    // Start and stop

    /**
     * Starts the camera library. Needed before every other call but
     * {@link #Version} and the conversion; calling it again starts it again.
     *
     * @return {@link tError#Success}, or the library's code
     */
    public static native tError Initialize();

    /**
     * Stops the camera library: withdraws the bridge's link registration,
     * stops the library and frees the pooled frame records. Frames still queued
     * are handed back idle: {@code CachedFrame} 0, waiters woken, no listener
     * called, description not filled in.
     *
     * <p>Link listeners stay on the bridge's list but hear nothing after the
     * next {@link #Initialize} until a listener is registered again
     * ({@link #LinkListenerRegister} registers the bridge with the library
     * anew; {@code Initialize} does not).
     *
     * <p>On a Java thread the call returns once the stop is done. On a thread
     * of the camera library (inside a {@link FrameListener} or
     * {@link LinkListener}) while another stop is under way, it returns at once
     * without stopping anything: the stop under way waits for this listener,
     * so it completes only after the listener returns, and calls the listener
     * makes meanwhile race it (the library may still answer as started:
     * {@link #CameraCount} counts cameras, a frame can be queued, and the stop
     * under way hands that frame back idle).
     *
     * <p>When the library refuses to stop, it may keep running: frames queued
     * before are handed back idle, but the library may still write into their
     * buffers until it completes them (the bridge keeps their records and
     * buffers alive until then). Frames queued after such a stop that the
     * library completes before the next start reach no listener and look
     * queued until the next {@code Initialize} or {@code UnInitialize} hands
     * them back idle.
     *
     * <p>Holding the monitor of a queued {@link tFrame} across this call can
     * deadlock: the library's stop waits for a completion of that frame under
     * way on its thread, which needs the monitor.
     */
    public static native void UnInitialize();

    /**
     * The camera library's version. Works without {@link #Initialize}.
     *
     * @param version a holder with {@code int Major} and {@code int Minor} (such as
     *     {@link tVersion}); left as it is when either field is missing
     */
    public static native void Version(Object version);

    /**
     * How many cameras the library sees.
     *
     * @return the count
     */
    public static native int CameraCount();

    // Cameras

    /**
     * Lists the reachable cameras into {@code list}.
     *
     * @param list an array of at least {@code size} elements; null elements are
     *     replaced by new descriptions, others are filled
     * @param size room in the array
     * @return the number of cameras, which may exceed {@code size} (only
     *     {@code size} are written: list again with more room); 0 or less when none
     */
    public static native int CameraList(tCameraInfo[] list, int size);

    /**
     * Lists the cameras the library sees but cannot reach, as {@link #CameraList} does.
     *
     * @param list an array of at least {@code size} elements
     * @param size room in the array
     * @return the number of such cameras, which may exceed {@code size}
     */
    public static native int CameraListUnreachable(tCameraInfo[] list, int size);

    /**
     * Describes one camera.
     *
     * @param uniqueId its unique identifier
     * @param info a {@link tCameraInfo} to fill
     * @return {@link tError#Success}; {@link tError#UnknownCamera} or another library code
     */
    public static native tError CameraInfo(long uniqueId, Object info);

    /**
     * Describes the camera at an IPv4 address.
     *
     * @param address four bytes, first byte first
     * @param info a {@link tCameraInfo} to fill
     * @return {@link tError#Success}; {@link tError#UnknownCamera} or another library code
     */
    public static native tError CameraInfoByAddr(byte[] address, Object info);

    /**
     * Opens a camera and writes its handle into {@code camera}.
     *
     * @param uniqueId its unique identifier
     * @param accessMode {@link #ACCESS_MONITOR} or {@link #ACCESS_CONTROL}
     * @param camera a camera object ({@link tCamera}); its {@code Handle} is 0 after a failure
     * @return {@link tError#Success}; {@link tError#InvalidArgument} without a
     *     {@code Handle} field; else the library's code ({@link tError#AccessDenied},
     *     {@link tError#Unreachable}, ...)
     */
    public static native tError CameraOpen(long uniqueId, int accessMode, Object camera);

    /**
     * Closes a camera; its capture ends and queued frames come back cancelled.
     *
     * @param camera the camera object
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when it is not open; else the library's code
     */
    public static native tError CameraClose(Object camera);

    // IP configuration

    /**
     * Reads a camera's IP configuration (the camera need not be open).
     *
     * @param uniqueId the camera's unique identifier
     * @param settings a {@link tIpSettings} to fill
     * @return {@link tError#Success}, or the library's code
     */
    public static native tError CameraIpSettingsGet(long uniqueId, Object settings);

    /**
     * Changes a camera's IP mode, and its persistent address, subnet and
     * gateway (every field but {@code ConfigModeSupport} is handed over).
     *
     * @param uniqueId the camera's unique identifier
     * @param settings the settings to apply ({@link tIpSettings})
     * @return {@link tError#Success}, or the library's code
     */
    public static native tError CameraIpSettingsChange(long uniqueId, Object settings);

    // Scalar attributes and commands

    /**
     * Reads an unsigned integer or boolean attribute (all 64 bits).
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value a holder with {@code long Value} ({@link tUint32Value})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the
     *     camera is not open or the holder has no {@code long Value} (holder untouched);
     *     {@link tError#OutOfMemory} for a null name; else the library's code
     *     ({@link tError#UnknownAttribute}, {@link tError#WrongType}, ...)
     */
    public static native tError AttrUint32Get(Object camera, String name, Object value);

    /**
     * Writes an unsigned integer or boolean attribute (all 64 bits).
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value the value
     * @return {@link tError#Success}; {@link tError#InvalidArgument}, {@link tError#OutOfMemory}
     *     as for {@link #AttrUint32Get}; else the library's code ({@link tError#OutOfRange},
     *     {@link tError#NotWritable}, {@link tError#Busy} while acquiring, ...)
     */
    public static native tError AttrUint32Set(Object camera, String name, long value);

    /**
     * Reads a float attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value a holder with {@code float Value} ({@link tFloat32Value})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the
     *     camera is not open or the holder has no {@code float Value} (holder untouched);
     *     {@link tError#OutOfMemory} for a null name; else the library's code
     */
    public static native tError AttrFloat32Get(Object camera, String name, Object value);

    /**
     * Writes a float attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value the value
     * @return {@link tError#Success}; {@link tError#InvalidArgument},
     *     {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError AttrFloat32Set(Object camera, String name, float value);

    /**
     * Reads the bounds of an unsigned integer attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param range a holder with {@code long Min} and {@code long Max} ({@link tUint32Range})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or either field is missing (neither written);
     *     {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError AttrRangeUint32(Object camera, String name, Object range);

    /**
     * Reads the bounds of a float attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param range a holder with {@code float Min} and {@code float Max} ({@link tFloat32Range})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or either field is missing (neither written);
     *     {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError AttrRangeFloat32(Object camera, String name, Object range);

    /**
     * Asks whether the camera has the attribute; the answer is the code.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @return {@link tError#Success} when it exists; {@link tError#UnknownAttribute} when not;
     *     {@link tError#InvalidArgument}, {@link tError#OutOfMemory} as for every call
     */
    public static native tError AttrExists(Object camera, String name);

    /**
     * Asks whether the attribute is available in the camera's current state; the answer is the code.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @return {@link tError#Success} when available; {@link tError#Unavailable} or another library code when not
     */
    public static native tError AttrIsAvailable(Object camera, String name);

    /**
     * Asks whether the attribute's current value is valid; the answer is the code.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @return {@link tError#Success} when valid; the library's code when not
     */
    public static native tError AttrIsValid(Object camera, String name);

    /**
     * Runs a command attribute ({@code AcquisitionStart}, {@code AcquisitionStop},
     * {@code TriggerSoftware}, ...).
     *
     * @param camera an open camera object
     * @param name the command
     * @return {@link tError#Success}; {@link tError#InvalidArgument},
     *     {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError CommandRun(Object camera, String name);

    // Text attributes, lists and metadata

    /**
     * Reads the current name of an enumeration attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value a holder with {@code String Value} ({@link tStringValue})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or the holder has no {@code String Value}; {@link tError#OutOfMemory};
     *     else the library's code
     */
    public static native tError AttrEnumGet(Object camera, String name, Object value);

    /**
     * Writes an enumeration attribute by name.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value one of the names of {@link #AttrRangeEnum}
     * @return {@link tError#Success}; {@link tError#OutOfMemory} for a null name or value;
     *     else the library's code ({@link tError#OutOfRange} for a name it does not accept)
     */
    public static native tError AttrEnumSet(Object camera, String name, String value);

    /**
     * Reads a string (or raw, as hexadecimal text) attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value a holder with {@code String Value} ({@link tStringValue})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or the holder has no {@code String Value}; {@link tError#OutOfMemory};
     *     else the library's code
     */
    public static native tError AttrStringGet(Object camera, String name, Object value);

    /**
     * Writes a string (or raw, as hexadecimal text) attribute.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param value the text
     * @return {@link tError#Success}; {@link tError#OutOfMemory} for a null name or value;
     *     else the library's code
     */
    public static native tError AttrStringSet(Object camera, String name, String value);

    /**
     * Reads the names an enumeration attribute accepts, in the camera's order.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param list a holder with {@code String[] Array} and {@code int Count} ({@link tStringList})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or a field is missing; {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError AttrRangeEnum(Object camera, String name, Object list);

    /**
     * Lists every attribute name of a camera.
     *
     * @param camera an open camera object
     * @param list a holder with {@code String[] Array} and {@code int Count} ({@link tStringList})
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or a field is missing; {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError AttrList(Object camera, Object list);

    /**
     * Describes an attribute: data type, flags, category and impact.
     *
     * @param camera an open camera object
     * @param name the attribute
     * @param info a {@link tAttributeInfo} to fill (left as it is when a field is missing)
     * @return {@link tError#Success}; {@link tError#InvalidArgument}, {@link tError#OutOfMemory};
     *     else the library's code ({@link tError#UnknownAttribute})
     */
    public static native tError AttrInfo(Object camera, String name, Object info);

    // Capture

    /**
     * Starts capture on a camera: frames may be queued from now on. Frames
     * arrive once acquisition runs ({@code AcquisitionStart}).
     *
     * @param camera an open camera object
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when it is not open; else the library's code
     */
    public static native tError CaptureStart(Object camera);

    /**
     * Ends capture: frames still queued come back {@link tError#Cancelled}
     * (their listeners run on the calling thread before this returns).
     * Holding a queued frame's monitor across this call can deadlock (a
     * completion of it under way on the library's thread needs the monitor,
     * and this call waits for it), as queueing another frame from inside a
     * listener can ({@link FrameListener}).
     *
     * @param camera an open camera object
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when it is not open;
     *     else the library's code ({@link tError#NotCapturing})
     */
    public static native tError CaptureEnd(Object camera);

    /**
     * Whether capture is started on a camera.
     *
     * @param camera a camera object
     * @return true when started; false when not, when the camera is not open, or on any failure
     */
    public static native boolean CaptureQuery(Object camera);

    /**
     * Has the library adjust the camera's packet size to at most {@code size} bytes.
     *
     * @param camera an open camera object
     * @param size the largest packet, in bytes
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when it is not open; else the library's code
     */
    public static native tError CaptureAdjustPacketSize(Object camera, long size);

    /**
     * Takes every queued frame off the camera's queue: each comes back
     * {@link tError#Cancelled}, its listener run on the calling thread before
     * this returns. Holding a queued frame's monitor across this call can
     * deadlock (a completion of it under way on the library's thread needs the
     * monitor, and this call waits for it), as queueing another frame from
     * inside a listener can ({@link FrameListener}).
     *
     * @param camera an open camera object
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when it is not open; else the library's code
     */
    public static native tError CaptureQueueClear(Object camera);

    /**
     * Queues a frame: the camera writes the next image straight into the
     * frame's direct buffer, then fills the frame's description, calls the
     * listener's {@code onFrameEvent} (on the camera library's thread, see
     * {@link FrameListener}) and wakes the frame's waiters. The bridge keeps
     * the frame, its buffer and the listener alive until then; the caller must
     * not read the buffer while the frame is queued. A listener may queue its
     * own frame again; queueing another frame from inside a listener can
     * deadlock ({@code quillaxon.camera}'s streams never do so).
     *
     * @param camera an open camera object with capture started
     * @param frame a {@link tFrame} with a direct {@code ImageBuffer}
     * @param listener any object with {@code onFrameEvent(tFrame)} ({@link FrameListener}), or null
     * @return {@link tError#Success}; {@link tError#InvalidArgument} when the camera
     *     is not open or the frame has no buffer; {@link tError#FrameQueued} when the
     *     frame is queued already; {@link tError#OutOfMemory}; else the library's code
     *     ({@link tError#NotCapturing}, ...), with nothing kept
     */
    public static native tError CaptureQueueFrame(Object camera, Object frame, Object listener);

    /**
     * Waits until a queued frame is done and its listener has returned.
     * Returns at once for a frame that is not queued.
     *
     * @param camera an open camera object
     * @param frame the frame
     * @param timeout the longest wait in milliseconds, or {@link #WAIT_INFINITE}
     * @return {@link tError#Success} (check {@link tFrame#isQueued()}: an
     *     interrupt of the waiting thread also ends the wait); {@link tError#Timeout}
     *     with the frame still queued; {@link tError#InvalidArgument} when the camera
     *     is not open; else the library's code
     */
    public static native tError CaptureWaitForFrameDone(Object camera, Object frame, long timeout);

    // Link events

    /**
     * Registers a link listener, called on a thread of the camera library for
     * every plug and unplug of any camera until it is unregistered (see
     * {@link LinkListener}). The bridge keeps the listener alive until then.
     *
     * @param listener the listener
     * @return {@link tError#Success}; {@link tError#OutOfMemory}; else the library's code
     */
    public static native tError LinkListenerRegister(LinkListener listener);

    /**
     * Unregisters one registration of a link listener.
     *
     * @param listener the listener
     * @return {@link tError#Success}, also when it was not registered
     */
    public static native tError LinkListenerUnRegister(LinkListener listener);

    // Conversion

    /**
     * Converts a completed frame into 24-bit BGR at the start of
     * {@code destination} ({@code Width * Height * 3} bytes, blue, green, red
     * per pixel, rows back to back). Converting a {@link tImageFormat#Bayer16}
     * frame reduces its samples to 8 bits inside the frame's own buffer;
     * {@link tImageFormat#Rgb48} is not converted. Overlapping source and
     * destination buffers give undefined pixels but never a crash.
     *
     * @param frame a completed {@link tFrame}
     * @param destination a writable direct buffer
     * @return {@link tError#Success} (also when either buffer is not direct: then
     *     nothing is converted); {@link tError#InvalidArgument} for a frame without
     *     a buffer, an unknown format or a read-only destination;
     *     {@link tError#BufferTooSmall} for a destination of fewer than
     *     {@code Width * Height * 3} bytes
     */
    public static native tError FrameToBGRBuffer(Object frame, ByteBuffer destination);
}
