package quillaxon.camera.recording;

import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParseException;
import com.google.gson.JsonParser;
import com.google.gson.JsonPrimitive;
import java.io.Closeable;
import java.io.IOException;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.NoSuchElementException;
import quillaxon.Ku;
import quillaxon.camera.Frame;

/**
 * A recording read back (the format is described in the
 * {@linkplain quillaxon.camera.recording package}): its camera, its settings at
 * the start, and its frames by index, each a new {@link Frame} that owns its
 * buffer ({@link Frame#toImage()}, {@link Frame#toBgr} and
 * {@link Frame#pixels()} work as on a streamed frame).
 *
 * <p>A recording cut short reads up to its last whole frame. A folder that
 * is not a recording, or whose files contradict each other, is refused with
 * a {@link RecordingFormatException}. Reading frames from several threads at
 * once is safe.
 */
public final class Recording implements Closeable, Iterable<Frame> {
    /**
     * The description of one recorded frame.
     *
     * @param offset where its bytes start in the frame file
     * @param bytes how many bytes it has
     * @param width width in pixels
     * @param height height in pixels
     * @param regionX left edge on the sensor
     * @param regionY top edge on the sensor
     * @param format pixel layout
     * @param bitDepth significant bits per sample
     * @param bayerPattern colour of the mosaic's top-left cell
     * @param frameCount the camera's frame counter (unsigned)
     * @param timestamp the camera's tick count (unsigned)
     * @param status how the frame completed
     * @param seconds when it reached the recorder, in seconds after the first frame
     * @param droppedBefore frames the recorder dropped just before this one
     */
    public record Entry(long offset, long bytes, long width, long height, long regionX, long regionY,
                        Ku.tImageFormat format, int bitDepth, Ku.tBayerPattern bayerPattern, long frameCount,
                        long timestamp, Ku.tError status, double seconds, long droppedBefore) {
    }

    private final Path folder;
    private final Map<String, String> camera;
    private final Map<String, String> settings;
    private final String started;
    private final List<Entry> entries;
    private final long dropped;
    private final boolean cut;
    private final FileChannel frames;

    private Recording(Path folder, Map<String, String> camera, Map<String, String> settings, String started,
                      List<Entry> entries, long dropped, boolean cut, FileChannel frames) {
        this.folder = folder;
        this.camera = camera;
        this.settings = settings;
        this.started = started;
        this.entries = entries;
        this.dropped = dropped;
        this.cut = cut;
        this.frames = frames;
    }

    /**
     * Opens a recording.
     *
     * @param folder the recording's folder
     * @return the recording; close it to release its file
     * @throws RecordingFormatException when the folder is not a recording this
     *     reader can use (one line: the file, the place, the reason)
     * @throws IOException when its files cannot be read
     */
    public static Recording open(Path folder) throws IOException {
        Path headerFile = folder.resolve(RecordingFormat.HEADER);
        if (!Files.isDirectory(folder)) {
            throw new NoSuchFileException(folder.toString(), null, "no such folder");
        }
        if (!Files.exists(headerFile)) {
            throw new RecordingFormatException(folder + " is not a recording: it has no " + RecordingFormat.HEADER);
        }
        JsonObject header = object(parse(readHeader(headerFile), headerFile, 0), headerFile, 0, "the header");
        String format = text(header, "format", headerFile, 0);
        if (!format.equals(RecordingFormat.FORMAT_NAME)) {
            throw new RecordingFormatException(headerFile + ": \"format\" is \"" + format + "\", not \""
                    + RecordingFormat.FORMAT_NAME + "\"");
        }
        long version = whole(header, "version", headerFile, 0);
        if (version != RecordingFormat.VERSION) {
            throw new RecordingFormatException(headerFile + ": version " + version + " is not known (this reader knows "
                    + RecordingFormat.VERSION + ")");
        }
        Map<String, String> camera = texts(header, "camera", headerFile);
        Map<String, String> settings = texts(header, "settings", headerFile);
        String started = header.has("started") ? text(header, "started", headerFile, 0) : "";

        Path framesFile = folder.resolve(RecordingFormat.FRAMES);
        Path indexFile = folder.resolve(RecordingFormat.INDEX);
        regularFile(framesFile);
        regularFile(indexFile);
        FileChannel frames = FileChannel.open(framesFile, StandardOpenOption.READ);
        try {
            long size = frames.size();
            List<Entry> entries = new ArrayList<>();
            long[] dropped = {0};
            boolean cut = readIndex(indexFile, size, entries, dropped);
            return new Recording(folder, Collections.unmodifiableMap(camera), Collections.unmodifiableMap(settings),
                    started, Collections.unmodifiableList(entries), dropped[0], cut, frames);
        } catch (IOException | RuntimeException e) {
            frames.close();
            throw e;
        }
    }

    /** The most bytes a header may have: a camera's settings are a few kilobytes. */
    static final long MAX_HEADER_BYTES = 16L << 20;
    /** The most bytes an index line may have: a frame's line is a few hundred. */
    static final int MAX_LINE_BYTES = 64 << 10;
    /** The latest time a frame may have, in seconds after the first: some 31 years. */
    static final double MAX_SECONDS = 1e9;

    /**
     * Refuses anything but a regular file (links followed) before it is
     * opened: a pipe would block the reader, a device would never end.
     */
    private static void regularFile(Path file) throws IOException {
        java.nio.file.attribute.BasicFileAttributes a;
        try {
            a = Files.readAttributes(file, java.nio.file.attribute.BasicFileAttributes.class);
        } catch (NoSuchFileException e) {
            throw new RecordingFormatException(file + ": missing");
        }
        if (!a.isRegularFile()) {
            throw new RecordingFormatException(file + ": not a regular file");
        }
    }

    /** The header's text: a regular file of UTF-8 of at most MAX_HEADER_BYTES. */
    private static String readHeader(Path file) throws IOException {
        regularFile(file);
        byte[] bytes;
        try (java.io.InputStream in = Files.newInputStream(file)) {
            bytes = in.readNBytes((int) MAX_HEADER_BYTES + 1);
        }
        if (bytes.length > MAX_HEADER_BYTES) {
            throw new RecordingFormatException(file + ": larger than " + (MAX_HEADER_BYTES >> 20) + " MiB");
        }
        return utf8(bytes, 0, bytes.length, file, 0);
    }

    private static String utf8(byte[] bytes, int from, int length, Path file, int line)
            throws RecordingFormatException {
        try {
            return StandardCharsets.UTF_8.newDecoder()
                    .onMalformedInput(java.nio.charset.CodingErrorAction.REPORT)
                    .onUnmappableCharacter(java.nio.charset.CodingErrorAction.REPORT)
                    .decode(ByteBuffer.wrap(bytes, from, length)).toString();
        } catch (java.nio.charset.CharacterCodingException e) {
            throw new RecordingFormatException(where(file, line) + ": not UTF-8 text");
        }
    }

    /**
     * Reads the index into entries, a line at a time (each at most
     * MAX_LINE_BYTES); true when the recording was cut (a last line without
     * its newline, or bytes beyond the frame file's end).
     */
    private static boolean readIndex(Path file, long framesSize, List<Entry> entries, long[] dropped)
            throws IOException {
        try (java.io.InputStream in = Files.newInputStream(file)) {
            byte[] chunk = new byte[1 << 16];
            int position = 0;
            int limit = 0;
            byte[] text = new byte[1024];
            int line = 0;
            long pendingDrops = 0;
            while (true) {
                int length = 0;
                boolean ended = false;
                while (true) {
                    if (position == limit) {
                        limit = Math.max(0, in.read(chunk));
                        position = 0;
                        if (limit == 0) {
                            ended = true;
                            break;
                        }
                    }
                    int newline = position;
                    while (newline < limit && chunk[newline] != '\n') {
                        newline++;
                    }
                    int part = newline - position;
                    if (length + part > MAX_LINE_BYTES) {
                        throw new RecordingFormatException(file + " line " + (line + 1) + ": longer than "
                                + MAX_LINE_BYTES + " bytes");
                    }
                    if (length + part > text.length) {
                        text = java.util.Arrays.copyOf(text, Math.min(MAX_LINE_BYTES, Math.max(2 * text.length, length + part)));
                    }
                    System.arraycopy(chunk, position, text, length, part);
                    length += part;
                    position = newline;
                    if (newline < limit) {
                        position++; // past the newline
                        break;
                    }
                }
                if (ended) {
                    return length > 0; // a line without its newline: the write was cut there
                }
                line++;
                String s = utf8(text, 0, length, file, line);
                if (s.isBlank()) {
                    continue;
                }
                JsonObject o = object(parse(s, file, line), file, line, "an index line");
                if (o.has("dropped")) {
                    long n = whole(o, "dropped", file, line);
                    pendingDrops += n;
                    dropped[0] += n;
                    continue;
                }
                Entry e = entry(o, file, line, pendingDrops);
                if (e.offset() > framesSize || e.bytes() > framesSize - e.offset()) {
                    return true; // its bytes never reached the disk
                }
                pendingDrops = 0;
                entries.add(e);
            }
        }
    }

    /** Bytes of a frame of each format (by its number), as a fraction: numerator and denominator. */
    private static final int[] PIXEL_BYTES = {1, 2, 1, 2, 3, 6, 3, 2, 3, 3, 4, 4};
    private static final int[] PIXEL_BYTES_PER = {1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1};

    private static Entry entry(JsonObject o, Path file, int line, long droppedBefore) throws RecordingFormatException {
        long bytes = whole(o, "bytes", file, line);
        if (bytes > RecordingFormat.MAX_FRAME_BYTES) {
            throw new RecordingFormatException(file + " line " + line + ": \"bytes\" is " + bytes
                    + ", more than a frame may have (" + RecordingFormat.MAX_FRAME_BYTES + ")");
        }
        Ku.tImageFormat format = choice(Ku.tImageFormat.class, o, "format", file, line);
        long width = whole(o, "width", file, line);
        long height = whole(o, "height", file, line);
        long bitDepth = whole(o, "bitDepth", file, line);
        if (bitDepth < 1 || bitDepth > 16) {
            throw new RecordingFormatException(file + " line " + line + ": \"bitDepth\" is " + bitDepth
                    + ", not 1 to 16");
        }
        if (width == 0 || height == 0 || width > 65536 || height > 65536) {
            throw new RecordingFormatException(file + " line " + line + ": a frame of " + width + " x " + height
                    + " (1 to 65536 pixels each way)");
        }
        Ku.tError status = choice(Ku.tError.class, o, "status", file, line);
        long geometry = width * height * PIXEL_BYTES[format.ordinal()] / PIXEL_BYTES_PER[format.ordinal()];
        if (status == Ku.tError.Success && bytes != geometry) {
            throw new RecordingFormatException(file + " line " + line + ": \"bytes\" is " + bytes + ", but a "
                    + width + " x " + height + " " + format + " frame has " + geometry);
        }
        double seconds = number(o, "time", file, line);
        if (seconds > MAX_SECONDS) {
            throw new RecordingFormatException(file + " line " + line + ": \"time\" is more than " + (long) MAX_SECONDS
                    + " seconds");
        }
        return new Entry(whole(o, "offset", file, line), bytes, width, height, whole(o, "regionX", file, line),
                whole(o, "regionY", file, line), format, (int) bitDepth,
                choice(Ku.tBayerPattern.class, o, "bayerPattern", file, line), unsigned(o, "frameCount", file, line),
                unsigned(o, "timestamp", file, line), status, seconds, droppedBefore);
    }

    // ---- reading JSON with one-line refusals

    private static JsonElement parse(String text, Path file, int line) throws RecordingFormatException {
        try {
            return JsonParser.parseString(text);
        } catch (JsonParseException e) {
            throw new RecordingFormatException(where(file, line) + ": not JSON");
        }
    }

    private static String where(Path file, int line) {
        return line > 0 ? file + " line " + line : file.toString();
    }

    private static JsonObject object(JsonElement e, Path file, int line, String what) throws RecordingFormatException {
        if (e == null || !e.isJsonObject()) {
            throw new RecordingFormatException(where(file, line) + ": " + what + " is not a JSON object");
        }
        return e.getAsJsonObject();
    }

    private static JsonPrimitive primitive(JsonObject o, String key, Path file, int line)
            throws RecordingFormatException {
        JsonElement e = o.get(key);
        if (e == null || e.isJsonNull()) {
            throw new RecordingFormatException(where(file, line) + ": missing \"" + key + "\"");
        }
        if (!e.isJsonPrimitive()) {
            throw new RecordingFormatException(where(file, line) + ": \"" + key + "\" is not a value");
        }
        return e.getAsJsonPrimitive();
    }

    private static String text(JsonObject o, String key, Path file, int line) throws RecordingFormatException {
        JsonPrimitive p = primitive(o, key, file, line);
        if (!p.isString()) {
            throw new RecordingFormatException(where(file, line) + ": \"" + key + "\" is not a string");
        }
        return p.getAsString();
    }

    private static BigInteger integer(JsonObject o, String key, Path file, int line) throws RecordingFormatException {
        JsonPrimitive p = primitive(o, key, file, line);
        try {
            if (p.isNumber()) {
                return p.getAsBigDecimal().toBigIntegerExact();
            }
        } catch (ArithmeticException | NumberFormatException e) {
            // not whole: refused below
        }
        throw new RecordingFormatException(where(file, line) + ": \"" + key + "\" is not a whole number");
    }

    private static long whole(JsonObject o, String key, Path file, int line) throws RecordingFormatException {
        BigInteger v = integer(o, key, file, line);
        if (v.signum() < 0 || v.bitLength() > 62) {
            throw new RecordingFormatException(where(file, line) + ": \"" + key + "\" is out of range (" + v + ")");
        }
        return v.longValue();
    }

    private static long unsigned(JsonObject o, String key, Path file, int line) throws RecordingFormatException {
        BigInteger v = integer(o, key, file, line);
        if (v.signum() < 0 || v.bitLength() > 64) {
            throw new RecordingFormatException(where(file, line) + ": \"" + key + "\" is out of range (" + v + ")");
        }
        return v.longValue();
    }

    private static double number(JsonObject o, String key, Path file, int line) throws RecordingFormatException {
        JsonPrimitive p = primitive(o, key, file, line);
        if (!p.isNumber() || !(p.getAsDouble() >= 0) || Double.isInfinite(p.getAsDouble())) {
            throw new RecordingFormatException(where(file, line) + ": \"" + key + "\" is not a number of seconds");
        }
        return p.getAsDouble();
    }

    private static <E extends Enum<E>> E choice(Class<E> type, JsonObject o, String key, Path file, int line)
            throws RecordingFormatException {
        String name = text(o, key, file, line);
        for (E value : type.getEnumConstants()) {
            if (value.name().equals(name)) {
                return value;
            }
        }
        throw new RecordingFormatException(where(file, line) + ": unknown " + key + " \"" + name + "\"");
    }

    private static Map<String, String> texts(JsonObject header, String key, Path file) throws RecordingFormatException {
        JsonObject o = object(header.get(key), file, 0, "\"" + key + "\"");
        Map<String, String> values = new LinkedHashMap<>();
        for (Map.Entry<String, JsonElement> e : o.entrySet()) {
            if (!e.getValue().isJsonPrimitive()) {
                throw new RecordingFormatException(file + ": \"" + key + "." + e.getKey() + "\" is not a value");
            }
            values.put(e.getKey(), e.getValue().getAsString());
        }
        return values;
    }

    // ---- the recording

    /**
     * The recording's folder.
     *
     * @return the folder
     */
    public Path folder() {
        return folder;
    }

    /**
     * The recorded camera's identity: {@code id} (0x hex), {@code serial},
     * {@code name}, {@code partNumber}, {@code partVersion}, {@code interface}.
     *
     * @return the values as text, in the header's order
     */
    public Map<String, String> camera() {
        return camera;
    }

    /**
     * The camera's readable attributes at the start, as text.
     *
     * @return attribute names to values, in the camera's order
     */
    public Map<String, String> settings() {
        return settings;
    }

    /**
     * When the recording started (ISO 8601, UTC), or empty when the header does not say.
     *
     * @return the time as text
     */
    public String started() {
        return started;
    }

    /**
     * The number of whole frames.
     *
     * @return the count
     */
    public int size() {
        return entries.size();
    }

    /**
     * Frames the recorder dropped in all (each marked before the next frame).
     *
     * @return the count
     */
    public long droppedFrames() {
        return dropped;
    }

    /**
     * Whether the recording was cut short (its last frame incomplete, left out).
     *
     * @return true when cut
     */
    public boolean isCut() {
        return cut;
    }

    /**
     * The description of frame {@code index}.
     *
     * @param index 0 to {@link #size()} - 1
     * @return its entry
     * @throws IndexOutOfBoundsException for an index out of range
     */
    public Entry entry(int index) {
        return entries.get(index);
    }

    /**
     * The descriptions of every frame, in order.
     *
     * @return an unmodifiable list
     */
    public List<Entry> entries() {
        return entries;
    }

    /**
     * Reads frame {@code index} into a new frame that owns its buffer.
     *
     * @param index 0 to {@link #size()} - 1
     * @return the frame
     * @throws IndexOutOfBoundsException for an index out of range
     * @throws IOException when the frame file cannot be read
     */
    public Frame frame(int index) throws IOException {
        Entry e = entries.get(index);
        Ku.tFrame record = new Ku.tFrame((int) e.bytes());
        ByteBuffer into = record.ImageBuffer;
        long position = e.offset();
        while (into.hasRemaining()) {
            int n = frames.read(into, position);
            if (n < 0) {
                throw new RecordingFormatException(folder.resolve(RecordingFormat.FRAMES) + ": ends inside frame " + index);
            }
            position += n;
        }
        into.clear();
        record.Status = e.status();
        record.ImageSize = e.bytes();
        record.Width = e.width();
        record.Height = e.height();
        record.RegionX = e.regionX();
        record.RegionY = e.regionY();
        record.Format = e.format();
        record.BitDepth = e.bitDepth();
        record.BayerPattern = e.bayerPattern();
        record.FrameCount = e.frameCount();
        record.TimestampLo = e.timestamp() & 0xFFFFFFFFL;
        record.TimestampHi = e.timestamp() >>> 32;
        return Frame.of(record);
    }

    /**
     * The frames in order, each read as {@link #frame(int)} does; a read
     * failure ends the iteration with an {@link java.io.UncheckedIOException}.
     *
     * @return a new iterator
     */
    @Override
    public Iterator<Frame> iterator() {
        return new Iterator<>() {
            private int next;

            @Override
            public boolean hasNext() {
                return next < entries.size();
            }

            @Override
            public Frame next() {
                if (!hasNext()) {
                    throw new NoSuchElementException("no more frames");
                }
                try {
                    return frame(next++);
                } catch (IOException e) {
                    throw new java.io.UncheckedIOException(e);
                }
            }
        };
    }

    /** Releases the frame file. */
    @Override
    public void close() throws IOException {
        frames.close();
    }
}
