package quillaxon.camera.recording;

import com.google.gson.Gson;
import com.google.gson.GsonBuilder;
import com.google.gson.JsonObject;
import java.io.Closeable;
import java.io.IOException;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayDeque;
import java.util.function.Consumer;
import quillaxon.Ku;
import quillaxon.camera.Attribute;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.Frame;

/**
 * Writes frames to a recording (the format is described in the
 * {@linkplain quillaxon.camera.recording package}) at the camera's rate.
 *
 * <p>A recorder is a frame consumer: hand it to
 * {@link Camera#stream(int, Consumer)}, or call {@link #accept} with frames
 * taken elsewhere (it never keeps the frame). Each frame is copied into one of
 * a fixed number of buffers and written by a thread of the recorder's own, so
 * memory stays bounded; a frame that finds every buffer still waiting for the
 * disk is dropped, counted in {@link Stats#dropped()} and marked in the index.
 *
 * <pre>{@code
 * try (Recorder recorder = Recorder.create(Path.of("clip"), camera, 8, false);
 *      FrameStream stream = camera.stream(4, recorder)) {
 *     Thread.sleep(3000);
 * }
 * }</pre>
 *
 * <p>A write that fails (a full disk) ends the recording: later frames are
 * ignored, {@link Stats#failure()} tells why, and {@link #close()} throws it.
 * What was written before stays readable. All methods may be called from any thread.
 */
public final class Recorder implements Consumer<Frame>, Closeable {
    private static final Gson GSON = new GsonBuilder().disableHtmlEscaping().create();
    private static final Gson PRETTY = new GsonBuilder().disableHtmlEscaping().setPrettyPrinting().create();

    private final Path folder;
    private final FileChannel frames;
    private final FrameFile frameFile;
    private final FileChannel index;
    private final Thread writer;

    // Everything below is guarded by lock.
    private final Object lock = new Object();
    private final ArrayDeque<Slot> free = new ArrayDeque<>();
    private final ArrayDeque<Slot> filled = new ArrayDeque<>();
    private boolean closing;
    private long limit = Long.MAX_VALUE;
    private long accepted;
    private long written;
    private long dropped;
    private long pendingDrops; // dropped since the last frame handed to the writer
    private int filling; // buffers taken by accept and not yet handed to the writer
    private long bytes;
    private long firstNanos = -1;
    private IOException failure;

    /** Run by the writer before each frame it writes; tests stand in for a slow disk with it. */
    static volatile Runnable beforeWrite;

    /** A buffer and the description of the frame copied into it. */
    private static final class Slot {
        ByteBuffer data;
        long size;
        long width;
        long height;
        long regionX;
        long regionY;
        Ku.tImageFormat format;
        int bitDepth;
        Ku.tBayerPattern bayer;
        long frameCount;
        long timestamp;
        Ku.tError status;
        long nanos;
        long droppedBefore;

        Slot(int capacity, int block) {
            data = FrameFile.alignedBuffer(capacity, block);
        }
    }

    /**
     * Counts of a recording so far.
     *
     * @param written frames written to disk
     * @param dropped frames dropped because every buffer still waited for the disk
     * @param bytes image bytes written
     * @param failure why writing stopped, or null
     */
    public record Stats(long written, long dropped, long bytes, IOException failure) {
    }

    private Recorder(Path folder, FileChannel frames, FileChannel index, int buffers, int capacity) {
        this.folder = folder;
        this.frames = frames;
        this.frameFile = new FrameFile(frames, folder.resolve(RecordingFormat.FRAMES));
        this.index = index;
        for (int i = 0; i < buffers; i++) {
            free.add(new Slot(capacity, frameFile.block()));
        }
        writer = new Thread(this::writeLoop, "ku-recorder " + folder.getFileName());
        writer.setDaemon(true);
    }

    /**
     * Starts a recording of the camera in a new folder: writes its header (the
     * camera's identity and the text of each readable attribute) and the empty
     * frame and index files.
     *
     * @param folder the folder to create; an empty folder is used as it is
     * @param camera the camera whose frames will be recorded (open)
     * @param buffers how many frames may wait for the disk at once, 1 to 1000
     * @param overwrite whether a recording already in the folder is replaced
     *     (anything else in the way is never replaced)
     * @return the recorder, ready for frames
     * @throws FileAlreadyExistsException when something stands at the path
     * @throws IOException when the folder or its files cannot be written
     * @throws CameraException when the camera cannot be read
     * @throws IllegalArgumentException for a number of buffers out of range
     */
    public static Recorder create(Path folder, Camera camera, int buffers, boolean overwrite) throws IOException {
        if (buffers < 1 || buffers > 1000) {
            throw new IllegalArgumentException("a recorder has 1 to 1000 buffers, not " + buffers);
        }
        JsonObject header = header(camera);
        long payload = camera.getInt("PayloadSize");
        boolean created = prepareFolder(folder, overwrite);
        Path temp = folder.resolve("." + RecordingFormat.HEADER + ".tmp");
        FileChannel frames = null;
        FileChannel index;
        try {
            Files.write(temp, (PRETTY.toJson(header) + "\n").getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            Files.move(temp, folder.resolve(RecordingFormat.HEADER), StandardCopyOption.ATOMIC_MOVE);
            frames = FileChannel.open(folder.resolve(RecordingFormat.FRAMES), StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE);
            index = FileChannel.open(folder.resolve(RecordingFormat.INDEX), StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE);
        } catch (IOException e) {
            // Nothing half made stays behind: the files written here, and the folder when it is new.
            if (frames != null) {
                frames.close();
            }
            for (String name : new String[] {RecordingFormat.INDEX, RecordingFormat.FRAMES, RecordingFormat.HEADER,
                "." + RecordingFormat.HEADER + ".tmp"}) {
                try {
                    Files.deleteIfExists(folder.resolve(name));
                } catch (IOException ignored) {
                    // the write's own failure is the one to report
                }
            }
            if (created) {
                try {
                    Files.deleteIfExists(folder);
                } catch (IOException ignored) {
                    // likewise
                }
            }
            throw e;
        }
        Recorder recorder = new Recorder(folder, frames, index, buffers,
                (int) Math.min(Math.max(payload, 0), RecordingFormat.MAX_FRAME_BYTES));
        recorder.writer.start();
        return recorder;
    }

    /**
     * Makes the folder, or clears a recording in it when asked; refuses
     * anything else in the way. True when the folder is new.
     */
    private static boolean prepareFolder(Path folder, boolean overwrite) throws IOException {
        if (!Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
            Path parent = folder.toAbsolutePath().getParent();
            if (parent != null) {
                Files.createDirectories(parent);
            }
            Files.createDirectory(folder);
            return true;
        }
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
            throw new FileAlreadyExistsException(folder.toString(), null, "it exists and is not a folder");
        }
        boolean recording = Files.exists(folder.resolve(RecordingFormat.HEADER), LinkOption.NOFOLLOW_LINKS);
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                boolean ours = name.equals(RecordingFormat.HEADER) || name.equals(RecordingFormat.FRAMES)
                        || name.equals(RecordingFormat.INDEX);
                if (!recording) {
                    throw new FileAlreadyExistsException(folder.toString(), null, "it is a folder that is not empty");
                }
                if (!overwrite) {
                    throw new FileAlreadyExistsException(folder.toString(), null, "it holds a recording already");
                }
                if (!ours || !Files.isRegularFile(entry, LinkOption.NOFOLLOW_LINKS)) {
                    throw new FileAlreadyExistsException(folder.toString(), null,
                            "it holds " + name + ", which is not part of a recording");
                }
            }
        }
        for (String name : new String[] {RecordingFormat.INDEX, RecordingFormat.FRAMES, RecordingFormat.HEADER}) {
            Files.deleteIfExists(folder.resolve(name));
        }
        return false;
    }

    /** The header: format, version, start, the camera's identity and settings. */
    private static JsonObject header(Camera camera) {
        CameraInfo info = camera.info();
        JsonObject header = new JsonObject();
        header.addProperty("format", RecordingFormat.FORMAT_NAME);
        header.addProperty("version", RecordingFormat.VERSION);
        header.addProperty("started", Instant.now().toString());
        JsonObject identity = new JsonObject();
        identity.addProperty("id", info.hexId());
        identity.addProperty("serial", info.serial());
        identity.addProperty("name", info.name());
        identity.addProperty("partNumber", info.partNumber());
        identity.addProperty("partVersion", info.partVersion());
        identity.addProperty("interface", info.interfaceId());
        header.add("camera", identity);
        JsonObject settings = new JsonObject();
        for (Attribute a : camera.attributes()) {
            if (!a.readable() || a.type() == Ku.tDatatype.Command) {
                continue;
            }
            try {
                settings.addProperty(a.name(), camera.getAsText(a.name()));
            } catch (CameraException unreadable) {
                // an attribute that cannot be read now is left out
            }
        }
        header.add("settings", settings);
        return header;
    }

    /**
     * The recording's folder.
     *
     * @return the folder given to {@link #create}
     */
    public Path folder() {
        return folder;
    }

    /**
     * Stops taking frames once {@code frames} frames have been taken (frames
     * after that are ignored, not counted as dropped).
     *
     * @param frames how many frames to record at most
     */
    public void limitFrames(long frames) {
        synchronized (lock) {
            limit = Math.max(0, frames);
            lock.notifyAll();
        }
    }

    /**
     * Copies the frame into a free buffer for the writer, or counts it as
     * dropped when none is free. Frames that did not complete are skipped;
     * never blocks, never keeps the frame.
     *
     * @param frame a completed frame (not closed by this method)
     */
    @Override
    public void accept(Frame frame) {
        Slot slot;
        long now = System.nanoTime();
        synchronized (lock) {
            if (closing || failure != null || accepted >= limit || frame.status() != Ku.tError.Success
                    || frame.format() == null) {
                return;
            }
            slot = free.pollFirst();
            if (slot == null) {
                dropped++;
                pendingDrops++;
                return;
            }
            accepted++;
            filling++;
            if (firstNanos < 0) {
                firstNanos = now;
            }
        }
        ByteBuffer pixels = frame.pixels();
        if (slot.data.capacity() < pixels.remaining()) {
            slot.data = FrameFile.alignedBuffer(pixels.remaining(), frameFile.block());
        }
        slot.data.clear();
        slot.data.put(pixels).flip();
        slot.size = slot.data.remaining();
        slot.width = frame.width();
        slot.height = frame.height();
        slot.regionX = frame.regionX();
        slot.regionY = frame.regionY();
        slot.format = frame.format();
        slot.bitDepth = frame.bitDepth();
        slot.bayer = frame.bayerPattern();
        slot.frameCount = frame.frameCount();
        slot.timestamp = frame.timestamp();
        slot.status = frame.status();
        synchronized (lock) {
            slot.nanos = now - firstNanos;
            slot.droppedBefore = pendingDrops;
            pendingDrops = 0;
            filling--;
            filled.add(slot);
            lock.notifyAll();
        }
    }

    /**
     * The counts so far.
     *
     * @return a snapshot
     */
    public Stats stats() {
        synchronized (lock) {
            return new Stats(written, dropped, bytes, failure);
        }
    }

    /**
     * Waits until the frame limit's frames are written (or writing failed).
     *
     * @param timeout the longest wait
     * @return true when the limit is reached and written, or writing failed
     * @throws InterruptedException when the waiting thread is interrupted
     */
    public boolean awaitLimit(Duration timeout) throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        synchronized (lock) {
            while (failure == null && written < limit) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                lock.wait(Math.max(1, left / 1_000_000));
            }
            return true;
        }
    }

    /**
     * Writes the frames still waiting, then closes the files. Closing again does nothing.
     *
     * @throws IOException the failure that ended writing, if any
     */
    @Override
    public void close() throws IOException {
        synchronized (lock) {
            closing = true;
            lock.notifyAll();
        }
        boolean interrupted = false;
        while (writer.isAlive()) {
            try {
                writer.join();
            } catch (InterruptedException e) {
                interrupted = true; // the frames taken must still reach the disk
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
        IOException closeFailure = null;
        for (FileChannel channel : new FileChannel[] {frames, index}) {
            try {
                channel.close();
            } catch (IOException e) {
                closeFailure = closeFailure == null ? e : closeFailure;
            }
        }
        synchronized (lock) {
            if (failure == null) {
                failure = closeFailure;
            }
            if (failure != null) {
                throw failure;
            }
        }
    }

    /** The writer thread: each frame's bytes, then its index line, in the order taken. */
    private void writeLoop() {
        try {
            writeFrames();
        } finally {
            frameFile.release();
        }
    }

    private void writeFrames() {
        long offset = 0;
        long number = 0;
        while (true) {
            Slot slot;
            long trailingDrops = 0;
            synchronized (lock) {
                while (filled.isEmpty() && (!closing || filling > 0)) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        closing = true;
                    }
                }
                slot = filled.poll();
                if (slot == null) {
                    trailingDrops = pendingDrops;
                    pendingDrops = 0;
                }
            }
            try {
                if (slot == null) {
                    if (trailingDrops > 0) {
                        writeLine(dropLine(trailingDrops));
                    }
                    return;
                }
                Runnable hook = beforeWrite;
                if (hook != null) {
                    hook.run();
                }
                if (slot.droppedBefore > 0) {
                    writeLine(dropLine(slot.droppedBefore));
                }
                frameFile.append(slot.data);
                writeLine(frameLine(slot, number, offset));
            } catch (IOException e) {
                synchronized (lock) {
                    failure = e;
                    filled.clear();
                    lock.notifyAll();
                }
                return;
            }
            offset += slot.size;
            number++;
            synchronized (lock) {
                written++;
                bytes += slot.size;
                // The buffer just written goes first: while the disk keeps up, a few
                // buffers take turns and stay in the processor's cache.
                free.addFirst(slot);
                lock.notifyAll();
            }
        }
    }

    private void writeLine(JsonObject line) throws IOException {
        ByteBuffer text = ByteBuffer.wrap((GSON.toJson(line) + "\n").getBytes(StandardCharsets.UTF_8));
        while (text.hasRemaining()) {
            index.write(text);
        }
    }

    private static JsonObject dropLine(long count) {
        JsonObject line = new JsonObject();
        line.addProperty("dropped", count);
        return line;
    }

    private static JsonObject frameLine(Slot s, long number, long offset) {
        JsonObject line = new JsonObject();
        line.addProperty("frame", number);
        line.addProperty("offset", offset);
        line.addProperty("bytes", s.size);
        line.addProperty("width", s.width);
        line.addProperty("height", s.height);
        line.addProperty("regionX", s.regionX);
        line.addProperty("regionY", s.regionY);
        line.addProperty("format", s.format.name());
        line.addProperty("bitDepth", s.bitDepth);
        line.addProperty("bayerPattern", s.bayer == null ? "RGGB" : s.bayer.name());
        line.addProperty("frameCount", unsigned(s.frameCount));
        line.addProperty("timestamp", unsigned(s.timestamp));
        line.addProperty("status", s.status.name());
        line.addProperty("time", Math.round(s.nanos / 1000.0) / 1e6);
        return line;
    }

    private static Number unsigned(long value) {
        return value >= 0 ? (Number) value : new BigInteger(Long.toUnsignedString(value));
    }
}
