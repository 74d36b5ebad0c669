package quillaxon.camera;

import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.Consumer;
import quillaxon.Ku;

/**
 * An open camera: its attributes, commands, IP configuration and frames.
 *
 * <p>Attributes are named as the camera names them ({@code Width},
 * {@code PixelFormat}, {@code ExposureValue}; {@link #attributes()} lists
 * them). Every failure of the camera library is a {@link CameraException}
 * whose message names the attribute, the value and the camera; a closed
 * camera throws {@link IllegalStateException}. The methods may be called from
 * several threads at once.
 *
 * <p>A camera has at most one open {@link FrameStream} at a time;
 * {@link #snap(Duration)} needs none to be open.
 *
 * <p>A camera that goes away stays gone for this object, even once it is
 * back: every call throws {@link Ku.tError#CameraGone}, whose message says
 * so. The program owns this object (it closes it), and a
 * {@link ReconnectingStream} owns the camera it opens again after a gap (it
 * closes that one); one object following the other's handle would leave two
 * owners of one handle and calls racing the swap. After a reconnection,
 * {@link ReconnectingStream#camera()} is the camera to use.
 */
public final class Camera implements AutoCloseable {
    private final CameraSystem system;
    private final Ku.tCamera handle;
    private final CameraInfo info;
    private final Access access;
    private final Map<String, Ku.tDatatype> types = new ConcurrentHashMap<>();
    private final Attributes attrs;
    private FrameStream stream; // the open stream, under this
    private boolean closed; // under this
    private Thread pendingStop; // a stream stop that had not ended when its close gave up, under this
    private volatile long tickFrequency = -1; // TimestampTickFrequency once read: 0 when the camera has none
    // Values the program wrote, as text, in the order of each name's last write (under itself).
    private final Map<String, String> written = new java.util.LinkedHashMap<>();

    Camera(CameraSystem system, Ku.tCamera handle, CameraInfo info, Access access) {
        this.system = system;
        this.handle = handle;
        this.info = info;
        this.access = access;
        this.attrs = new Attributes(this);
    }

    /**
     * The camera's description, as it was when it was opened.
     *
     * @return the description
     */
    public CameraInfo info() {
        return info;
    }

    /**
     * How the camera was opened.
     *
     * @return the access mode
     */
    public Access access() {
        return access;
    }

    /**
     * Closes the open stream, if any, and the camera. Closing again does nothing.
     *
     * @throws CameraException when the stream or the camera could not be
     *     closed cleanly (the camera counts as closed all the same);
     *     {@link Ku.tError#Busy} when its stream's capture has not ended
     *     within 10 seconds (a frame consumer that blocks keeps the library's
     *     thread): the camera then closes once the consumer returns
     */
    @Override
    public void close() {
        long deadline = System.nanoTime() + CLOSE_WAIT_NANOS;
        FrameStream open;
        synchronized (this) {
            if (closed) {
                return;
            }
            closed = true;
            open = stream;
        }
        CameraException failure = null;
        if (open != null) {
            try {
                open.close();
            } catch (CameraException e) {
                failure = e;
            }
        }
        Thread stop;
        synchronized (this) {
            stop = pendingStop;
        }
        system.closed(this);
        if (stop != null && !endsBy(stop, deadline)) {
            // Closing now would wait for the library's thread as long as the
            // consumer holds it: the camera closes once the stop has ended.
            CameraSystem.closeLater(() -> {
                joinUninterruptibly(stop);
                Ku.CameraClose(handle);
            });
            CameraException busy = new CameraException(Ku.tError.Busy, "closing camera " + label(),
                    "its capture did not end within 10 seconds (a frame consumer that does not return?); "
                    + "the camera closes once it has");
            if (failure == null || failure.error() != Ku.tError.Busy) {
                if (failure != null) {
                    busy.addSuppressed(failure);
                }
                failure = busy;
            }
            throw failure;
        }
        Ku.tError result = Ku.CameraClose(handle);
        if (result != Ku.tError.Success && result != Ku.tError.CameraGone) {
            CameraException refused = new CameraException(result, "closing camera " + label(), null);
            if (failure == null) {
                failure = refused;
            } else {
                failure.addSuppressed(refused);
            }
        }
        if (failure != null) {
            throw failure;
        }
    }

    /** How long a close waits for a stream's capture to end: 10 seconds. */
    private static final long CLOSE_WAIT_NANOS = 10_000_000_000L;

    /** True when the thread has ended by the deadline; an interrupt is kept for the caller. */
    private static boolean endsBy(Thread thread, long deadlineNanos) {
        boolean interrupted = false;
        try {
            while (thread.isAlive()) {
                long left = deadlineNanos - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                try {
                    thread.join(Math.max(1, left / 1_000_000));
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            return true;
        } finally {
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static void joinUninterruptibly(Thread thread) {
        while (thread.isAlive()) {
            try {
                thread.join();
            } catch (InterruptedException e) {
                // the close that waits here has no caller to tell
            }
        }
    }

    /** A stream's stop that had not ended when its close gave up: closing the camera waits for it. */
    synchronized void stopPending(Thread stopper) {
        pendingStop = stopper;
    }

    // ---- attributes

    /**
     * The value of an unsigned integer or boolean attribute (all 64 bits).
     *
     * @param name the attribute
     * @return its value
     * @throws CameraException with the library's code ({@link Ku.tError#WrongType} for another type)
     */
    public long getInt(String name) {
        Ku.tUint32Value value = new Ku.tUint32Value();
        checkNamed(Ku.AttrUint32Get(handle(), name, value), "reading " + name, name);
        return value.Value;
    }

    /**
     * The value of a float attribute.
     *
     * @param name the attribute
     * @return its value
     * @throws CameraException with the library's code
     */
    public float getFloat(String name) {
        Ku.tFloat32Value value = new Ku.tFloat32Value();
        checkNamed(Ku.AttrFloat32Get(handle(), name, value), "reading " + name, name);
        return value.Value;
    }

    /**
     * The value of an enumeration (its current name), string or raw
     * attribute (raw bytes as hexadecimal text).
     *
     * @param name the attribute
     * @return its value, never null
     * @throws CameraException with the library's code
     */
    public String getString(String name) {
        Ku.tStringValue value = new Ku.tStringValue();
        if (type(name) == Ku.tDatatype.Enum) {
            checkNamed(Ku.AttrEnumGet(handle(), name, value), "reading " + name, name);
        } else {
            checkNamed(Ku.AttrStringGet(handle(), name, value), "reading " + name, name);
        }
        return value.Value == null ? "" : value.Value;
    }

    /**
     * The value of a boolean (or unsigned integer) attribute: true unless it is 0.
     *
     * @param name the attribute
     * @return its value
     * @throws CameraException with the library's code
     */
    public boolean getBoolean(String name) {
        return getInt(name) != 0;
    }

    /**
     * The value of any readable attribute as the text {@link #setFromText}
     * reads back: unsigned integers in decimal, booleans as {@code true} or
     * {@code false}, floats without a fraction when whole ({@code 30},
     * {@code 6.5}), enumerations, strings and raw values as text.
     *
     * @param name the attribute
     * @return its value as text
     * @throws CameraException with the library's code; {@link Ku.tError#WrongType} for a command
     */
    public String getAsText(String name) {
        return attrs.text(name, type(name));
    }

    /**
     * Writes an unsigned integer or boolean attribute, or a Float32 attribute
     * when the float holds the integer exactly ({@code set("Gain", 6)}).
     *
     * @param name the attribute
     * @param value the value (unsigned)
     * @throws CameraException with the library's code; a value out of range
     *     names the accepted range; {@link Ku.tError#WrongType} names the
     *     attribute's type when the integer cannot be written to it
     */
    public void set(String name, long value) {
        Ku.tError result = Ku.AttrUint32Set(handle(), name, value);
        if (result == Ku.tError.WrongType) {
            NumberWrites.integer(this, name, value);
            return;
        }
        refused(result, name, Long.toUnsignedString(value));
    }

    /**
     * Writes a float attribute, or an unsigned integer one when the value is
     * whole ({@code set("Width", 320f)}).
     *
     * @param name the attribute
     * @param value the value
     * @throws CameraException with the library's code; a value out of range
     *     names the accepted range; {@link Ku.tError#WrongType} names the
     *     attribute's type when the number cannot be written to it
     */
    public void set(String name, float value) {
        Ku.tError result = Ku.AttrFloat32Set(handle(), name, value);
        if (result == Ku.tError.WrongType) {
            NumberWrites.floating(this, name, value);
            return;
        }
        refused(result, name, Attributes.number(value));
    }

    /**
     * Writes a float attribute with the nearest float to {@code value}
     * ({@code set("Gain", 6.5)}), or an unsigned integer one when the value is whole.
     *
     * @param name the attribute
     * @param value the value
     * @throws CameraException with the library's code; a value out of range
     *     names the accepted range; {@link Ku.tError#WrongType} names the
     *     attribute's type when the number cannot be written to it, or a value
     *     beyond the range of a float
     */
    public void set(String name, double value) {
        float nearest = (float) value;
        Ku.tError result = Float.isInfinite(nearest) && !Double.isInfinite(value) ? Ku.tError.WrongType
                : Ku.AttrFloat32Set(handle(), name, nearest);
        if (result == Ku.tError.WrongType) {
            if (type(name) == Ku.tDatatype.Float32) {
                NumberWrites.toFloat(this, name, value); // throws: beyond a float's range
            }
            NumberWrites.floating(this, name, value);
            return;
        }
        refused(result, name, Attributes.number(nearest));
    }

    /**
     * Writes an enumeration (by name), string or raw (hexadecimal text) attribute.
     *
     * @param name the attribute
     * @param value the value
     * @throws CameraException with the library's code; a name not accepted lists the accepted names
     */
    public void set(String name, String value) {
        if (value == null) {
            throw new CameraException(Ku.tError.InvalidArgument, "setting " + name + " on " + label(), "no value");
        }
        Ku.tError result = type(name) == Ku.tDatatype.Enum ? Ku.AttrEnumSet(handle(), name, value)
                : Ku.AttrStringSet(handle(), name, value);
        refused(result, name, value);
    }

    /**
     * Writes a boolean attribute (1 or 0).
     *
     * @param name the attribute
     * @param value the value
     * @throws CameraException with the library's code
     */
    public void set(String name, boolean value) {
        refused(Ku.AttrUint32Set(handle(), name, value ? 1 : 0), name, Boolean.toString(value));
    }

    /**
     * Writes an attribute from text, parsed by the attribute's own type:
     * unsigned integers in decimal or {@code 0x} hexadecimal, booleans as
     * {@code true}/{@code false} (also {@code 1}/{@code 0}, {@code on}/{@code off},
     * {@code yes}/{@code no}), floats in Java's notation, enumerations by
     * name, strings as they are.
     *
     * @param name the attribute
     * @param text the value as text
     * @throws CameraException {@link Ku.tError#WrongType} when the text is not
     *     a value of the type (or the attribute is a command), else the library's code
     */
    public void setFromText(String name, String text) {
        attrs.setFromText(name, text);
    }

    /**
     * Runs a command attribute, such as {@code AcquisitionStart} or {@code TriggerSoftware}.
     *
     * @param command the command's name
     * @throws CameraException with the library's code
     */
    public void run(String command) {
        check(Ku.CommandRun(handle(), command), "running " + command);
    }

    /**
     * The description of one attribute, with its range as it is now.
     *
     * @param name the attribute
     * @return its description
     * @throws CameraException with the library's code ({@link Ku.tError#UnknownAttribute} when there is none)
     */
    public Attribute attribute(String name) {
        return attrs.describe(name);
    }

    /**
     * Every attribute of the camera, in the camera's order.
     *
     * @return their descriptions
     * @throws CameraException when the list or a description cannot be read
     */
    public List<Attribute> attributes() {
        List<Attribute> all = new ArrayList<>();
        for (String name : attrs.names()) {
            all.add(attrs.describe(name));
        }
        return List.copyOf(all);
    }

    /**
     * Writes every readable and writable attribute (not commands) to a text
     * file, one {@code Name = value} line each after a {@code #} comment that
     * names the camera, in the camera's order, which a camera of the same
     * kind accepts on {@link #loadSettings(Path)} whatever its current
     * values. The file
     * appears whole or not at all.
     *
     * @param file the file to write (replaced when it exists)
     * @throws CameraException when a value cannot be read, or
     *     {@link Ku.tError#InternalFault} with the {@link java.io.IOException}
     *     as its cause when the file cannot be written
     */
    public void saveSettings(Path file) {
        attrs.save(file);
    }

    /**
     * Applies a file of {@code Name = value} lines (as written by
     * {@link #saveSettings(Path)}; blank lines and lines starting with
     * {@code #} are skipped) in the order of the file, each value parsed as
     * {@link #setFromText} does. Where the file sets two integer attributes
     * that limit each other (a size and its offset, such as {@code Width}
     * and {@code RegionX}), the one set later is moved to its minimum just
     * before the earlier one is set, so that a valid file loads whatever
     * region the camera had. A load applies the whole file or nothing: at
     * the first line the camera refuses it stops and sets every writable
     * attribute back to the value it had before the load began.
     *
     * <p>The file is a regular file of at most 16 MiB of UTF-8 text (a
     * byte-order mark at its start is skipped); a pipe or device is refused
     * before it is read.
     *
     * @param file the file to read
     * @throws CameraException whose message names the file, the line and the
     *     reason: {@link Ku.tError#UnknownAttribute}, {@link Ku.tError#WrongType},
     *     {@link Ku.tError#NotWritable}, {@link Ku.tError#OutOfRange} and so
     *     on; {@link Ku.tError#InvalidArgument} for a line without {@code =};
     *     {@link Ku.tError#InvalidArgument} for a line that is not UTF-8 text;
     *     {@link Ku.tError#InternalFault} with the {@link java.io.IOException}
     *     as its cause when the file cannot be read; the message ends saying
     *     that the camera's settings are as they were, or why some could not
     *     be restored
     */
    public void loadSettings(Path file) {
        attrs.load(file);
    }

    // ---- network

    /**
     * The camera's IP configuration.
     *
     * @return the settings
     * @throws CameraException with the library's code
     */
    public IpSettings ipSettings() {
        ensureOpen();
        return system.ipSettings(info);
    }

    /**
     * Changes the camera's IP mode and its persistent address, subnet mask
     * and gateway to those of {@code settings} (start from
     * {@link #ipSettings()} and {@link IpSettings#withMode}/{@link IpSettings#withPersistent}).
     *
     * @param settings the settings to apply
     * @throws CameraException with the library's code
     */
    public void changeIpSettings(IpSettings settings) {
        ensureOpen();
        system.changeIpSettings(info, settings);
    }

    // ---- frames

    /**
     * Starts streaming into {@code buffers} frame buffers for {@link FrameStream#take}:
     * the buffers are sized from {@code PayloadSize}, all queued, then capture
     * and acquisition ({@code AcquisitionStart}) are started. Frames that
     * complete with a failure status are counted and queued again, not handed out.
     *
     * @param buffers frames in circulation, 1 to 1000
     * @return the stream; close it to stop
     * @throws CameraException when streaming cannot start ({@link Ku.tError#Busy}
     *     when a stream is already open on this camera)
     */
    public FrameStream stream(int buffers) {
        return stream(buffers, false, null);
    }

    /**
     * Starts streaming into {@code buffers} frame buffers, each frame handed
     * to {@code onFrame} on the camera library's thread and queued again when
     * it returns (or earlier, when the consumer closes the frame). The consumer
     * must not keep the frame beyond its call, and must not close the stream,
     * the camera or a {@link CameraSystem}, nor start one: those wait for the
     * library's threads, the one it runs on included. A consumer that throws is
     * logged (logger {@code quillaxon.camera}, with the frame count) and the
     * stream goes on. Frames that complete with a failure status are counted
     * and queued again, not handed out.
     *
     * @param buffers frames in circulation, 1 to 1000
     * @param onFrame receives each completed frame
     * @return the stream; close it to stop
     * @throws CameraException when streaming cannot start
     */
    public FrameStream stream(int buffers, Consumer<Frame> onFrame) {
        if (onFrame == null) {
            throw new CameraException(Ku.tError.InvalidArgument, "streaming from " + label(), "no frame consumer");
        }
        return stream(buffers, false, onFrame);
    }

    /**
     * Starts streaming as {@link #stream(int)} or {@link #stream(int, Consumer)}
     * do, choosing whether frames that complete with a failure status are
     * handed out too (with {@link Frame#status()} telling why) instead of
     * only being counted.
     *
     * @param buffers frames in circulation, 1 to 1000
     * @param failedFrames whether failed frames are handed out
     * @param onFrame the consumer of the callback form, or null for {@link FrameStream#take}
     * @return the stream; close it to stop
     * @throws CameraException when streaming cannot start
     */
    public FrameStream stream(int buffers, boolean failedFrames, Consumer<Frame> onFrame) {
        if (buffers < 1 || buffers > 1000) {
            throw new CameraException(Ku.tError.InvalidArgument, "streaming from " + label() + " into " + buffers
                    + " buffers", "1 to 1000 buffers");
        }
        FrameStream created = new FrameStream(this, buffers, failedFrames, onFrame);
        synchronized (this) {
            ensureOpen();
            if (stream != null) {
                throw new CameraException(Ku.tError.Busy, "streaming from " + label(), "a stream is already open");
            }
            stream = created;
        }
        int payload;
        try {
            payload = payloadSize();
            created.ticksPerSecond = tickFrequency();
        } catch (RuntimeException e) {
            streamClosed(created);
            throw e;
        }
        created.start(payload); // a failed start closes the stream, which frees the camera for the next
        return created;
    }

    /**
     * Starts a stream that survives the camera going away, for
     * {@link ReconnectingStream#take}: when the same camera (by identifier)
     * comes back it is opened again with this camera's access, the values
     * written to this camera are written again, and streaming goes on.
     * After a reconnection this object stays gone: use
     * {@link ReconnectingStream#camera()}.
     *
     * @param buffers frames in circulation, 1 to 1000
     * @param onEvent told when the camera goes away, comes back or cannot be
     *     opened again (on a thread of the stream's own), or null
     * @return the stream; close it to stop (this camera stays open)
     * @throws CameraException when streaming cannot start
     */
    public ReconnectingStream reconnectingStream(int buffers, Consumer<ReconnectEvent> onEvent) {
        return ReconnectingStream.start(this, buffers, false, null, onEvent);
    }

    /**
     * Starts a stream that survives the camera going away, each frame handed
     * to {@code onFrame} as {@link #stream(int, Consumer)} does; see
     * {@link #reconnectingStream(int, Consumer)}.
     *
     * @param buffers frames in circulation, 1 to 1000
     * @param onFrame receives each completed frame, on the camera library's thread
     * @param onEvent told when the camera goes away, comes back or cannot be
     *     opened again (on a thread of the stream's own), or null
     * @return the stream; close it to stop (this camera stays open)
     * @throws CameraException when streaming cannot start
     */
    public ReconnectingStream reconnectingStream(int buffers, Consumer<Frame> onFrame,
                                                 Consumer<ReconnectEvent> onEvent) {
        if (onFrame == null) {
            throw new CameraException(Ku.tError.InvalidArgument, "streaming from " + label(), "no frame consumer");
        }
        return ReconnectingStream.start(this, buffers, false, onFrame, onEvent);
    }

    /**
     * Takes one frame in the camera's current settings, copied out: the
     * frame's buffer belongs to it alone. Acquisition follows the camera's
     * {@code AcquisitionMode} (a software trigger is sent in {@code Triggered}
     * mode, unless {@code TriggerSource} names a line: then the frame waits
     * for the line) and is stopped again.
     *
     * @param timeout the longest wait for the frame
     * @return the frame (closing it is optional)
     * @throws CameraException {@link Ku.tError#Timeout} when no frame came in time,
     *     the frame's status when it failed, {@link Ku.tError#Busy} when a stream is open
     */
    public Frame snap(Duration timeout) {
        try (FrameStream one = stream(1, true, null)) {
            if ("Triggered".equals(acquisitionMode()) && triggersBySoftware()) {
                run("TriggerSoftware");
            }
            Frame frame = one.take(timeout);
            if (frame.status() != Ku.tError.Success) {
                throw new CameraException(frame.status(), "taking a frame from " + label(), "the frame failed");
            }
            return frame.detach();
        }
    }

    private String acquisitionMode() {
        try {
            return getString("AcquisitionMode");
        } catch (CameraException e) {
            return "Continuous"; // a camera without the attribute streams when started
        }
    }

    /**
     * Whether this camera's triggers are the program's to send: its
     * {@code TriggerSource} is {@code Software}, or it has no such attribute.
     * A camera triggered by an input line takes its frames when the line
     * says so.
     *
     * @return true when {@code TriggerSoftware} triggers it
     */
    public boolean triggersBySoftware() {
        try {
            return "Software".equals(getString("TriggerSource"));
        } catch (CameraException e) {
            return true;
        }
    }

    /** Bytes of one frame in the camera's current settings. */
    int payloadSize() {
        long size = getInt("PayloadSize");
        if (size <= 0 || size > Integer.MAX_VALUE - 8) {
            throw new CameraException(Ku.tError.InvalidArgument, "sizing the frame buffers of " + label(),
                    "the camera reports a payload of " + Long.toUnsignedString(size) + " bytes");
        }
        return (int) size;
    }

    /** The stream has ended. */
    synchronized void streamClosed(FrameStream closedStream) {
        if (stream == closedStream) {
            stream = null;
        }
    }

    // ---- shared with the package

    /** The values the program wrote, as text, in the order of each name's last write. */
    Map<String, String> writtenSettings() {
        synchronized (written) {
            return new java.util.LinkedHashMap<>(written);
        }
    }

    /**
     * Writes the values another camera object of the same camera was given
     * (recorded here even when refused, so that a later reconnection tries
     * again); the first refusal, the others suppressed in it, or null.
     */
    CameraException applySettings(Map<String, String> settings) {
        CameraException first = null;
        for (Map.Entry<String, String> setting : settings.entrySet()) {
            try {
                setFromText(setting.getKey(), setting.getValue());
            } catch (CameraException e) {
                synchronized (written) {
                    written.putIfAbsent(setting.getKey(), setting.getValue());
                }
                if (first == null) {
                    first = e;
                } else {
                    first.addSuppressed(e);
                }
            }
        }
        return first;
    }

    /** Timestamp ticks per second from TimestampTickFrequency, read once; 0 when the camera reports none. */
    long tickFrequency() {
        long known = tickFrequency;
        if (known < 0) {
            Ku.tUint32Value value = new Ku.tUint32Value();
            known = Ku.AttrUint32Get(handle(), "TimestampTickFrequency", value) == Ku.tError.Success
                    && value.Value > 0 ? value.Value : 0;
            tickFrequency = known;
        }
        return known;
    }

    /** True when the camera answers that it is gone. */
    boolean isGone() {
        return Ku.AttrUint32Get(handle, "PayloadSize", new Ku.tUint32Value()) == Ku.tError.CameraGone;
    }

    CameraSystem system() {
        return system;
    }

    /** The camera object for the library; throws when the camera is closed. */
    Ku.tCamera handle() {
        ensureOpen();
        return handle;
    }

    /** The camera object, open or not (for stopping a stream while closing). */
    Ku.tCamera rawHandle() {
        return handle;
    }

    String label() {
        return info.label();
    }

    /** The data type of an attribute, looked up once. */
    Ku.tDatatype type(String name) {
        Ku.tDatatype known = types.get(name);
        if (known != null) {
            return known;
        }
        Ku.tAttributeInfo meta = attrs.meta(name);
        Ku.tDatatype type = meta.Datatype == null ? Ku.tDatatype.Unknown : meta.Datatype;
        types.put(name, type);
        return type;
    }

    /** Throws with "attempted on camera" unless the call succeeded. */
    void check(Ku.tError result, String attempted) {
        if (result != Ku.tError.Success) {
            throw new CameraException(result, attempted + " on " + label(), gone(result));
        }
    }

    /** What a program holding a camera that went away should know; null for other codes. */
    private String gone(Ku.tError result) {
        return result == Ku.tError.CameraGone && isGone()
                ? "this Camera stays gone, even once the camera is back (after a reconnection, use stream.camera())"
                : null;
    }

    /** As {@link #check}, and a name the camera does not have comes with the names nearest to it. */
    void checkNamed(Ku.tError result, String attempted, String name) {
        if (result != Ku.tError.Success) {
            throw new CameraException(result, attempted + " on " + label(), unknownName(result, name));
        }
    }

    /** For UnknownAttribute, "did you mean ...?" from the camera's names; else null (or the word for CameraGone). */
    private String unknownName(Ku.tError result, String name) {
        if (result != Ku.tError.UnknownAttribute) {
            return gone(result);
        }
        try {
            String said = AttributeNames.suggestion(name, attrs.names());
            return said.isEmpty() ? null : said;
        } catch (CameraException e) {
            return null; // the list cannot be read either: the code alone
        }
    }

    /** Throws for a refused write; a value out of range names the accepted values. */
    void refused(Ku.tError result, String name, String value) {
        if (result == Ku.tError.Success) {
            synchronized (written) {
                written.remove(name);
                written.put(name, value);
            }
            return;
        }
        String accepted = result == Ku.tError.UnknownAttribute || result == Ku.tError.CameraGone
                ? unknownName(result, name) : "";
        if (result == Ku.tError.OutOfRange) {
            Range range = attrs.range(name, type(name));
            String text = range.toString();
            if (range instanceof Range.IntBounds b && b.min() == b.max()) {
                text = "only " + Long.toUnsignedString(b.min()); // a value this camera cannot change now
            }
            accepted = text.isEmpty() ? "" : "accepted " + text;
        }
        throw new CameraException(result, "setting " + name + " to " + value + " on " + label(), accepted);
    }

    private synchronized void ensureOpen() {
        if (closed) {
            throw new IllegalStateException("camera " + label() + " is closed");
        }
    }
}
