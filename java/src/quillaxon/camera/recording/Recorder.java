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
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.security.SecureRandom;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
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
    private final Claim claim;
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

        Slot(ByteBuffer data) {
            this.data = data;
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

    private Recorder(Path folder, Claim claim, FileChannel frames, FileChannel index, int buffers, int capacity) {
        this.folder = folder;
        this.claim = claim;
        this.frames = frames;
        this.frameFile = new FrameFile(frames, folder.resolve(RecordingFormat.FRAMES));
        this.index = index;
        for (ByteBuffer data : FrameFile.alignedBuffers(buffers, capacity, frameFile.block())) {
            free.add(new Slot(data));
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
     * @throws FileAlreadyExistsException when something stands at the path, or
     *     another recorder (of this process or another) is writing the folder
     *     (reason: "a recording is in progress in it"); the folder is claimed
     *     until {@link #close()}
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
        boolean created = makeFolder(folder);
        // The claim comes before anything in the folder is looked at or
        // removed: another recorder's folder is never taken over, and its
        // files are never ours to delete.
        Claim claim = Claim.take(folder);
        Path temp = folder.resolve(TEMP_HEADER);
        List<Path> made = new ArrayList<>();
        FileChannel frames = null;
        FileChannel index = null;
        try {
            prepareFolder(folder, overwrite);
            made.add(temp);
            Files.write(temp, (PRETTY.toJson(header) + "\n").getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
            Files.move(temp, folder.resolve(RecordingFormat.HEADER), StandardCopyOption.ATOMIC_MOVE);
            made.set(0, folder.resolve(RecordingFormat.HEADER));
            frames = openNew(folder.resolve(RecordingFormat.FRAMES), made);
            index = openNew(folder.resolve(RecordingFormat.INDEX), made);
        } catch (IOException | RuntimeException e) {
            // Nothing half made stays behind: only the files made here, and
            // the folder when this call made it.
            for (FileChannel channel : new FileChannel[] {frames, index}) {
                if (channel != null) {
                    try {
                        channel.close();
                    } catch (IOException ignored) {
                        // the write's own failure is the one to report
                    }
                }
            }
            for (int i = made.size() - 1; i >= 0; i--) {
                try {
                    Files.deleteIfExists(made.get(i));
                } catch (IOException ignored) {
                    // likewise
                }
            }
            claim.release(created);
            throw e;
        }
        Recorder recorder = new Recorder(folder, claim, frames, index, buffers,
                (int) Math.min(Math.max(payload, 0), RecordingFormat.MAX_FRAME_BYTES));
        recorder.writer.start();
        return recorder;
    }

    private static final String TEMP_HEADER = "." + RecordingFormat.HEADER + ".tmp";

    /** Opens a file that must not exist yet, noting it among the files made. */
    private static FileChannel openNew(Path file, List<Path> made) throws IOException {
        FileChannel channel = FileChannel.open(file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
        made.add(file);
        return channel;
    }

    /** Makes the folder when nothing stands at the path; true when this call made it. */
    private static boolean makeFolder(Path folder) throws IOException {
        if (Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
            if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                throw new FileAlreadyExistsException(folder.toString(), null, "it exists and is not a folder");
            }
            return false;
        }
        Path parent = folder.toAbsolutePath().getParent();
        if (parent != null) {
            Files.createDirectories(parent);
        }
        try {
            Files.createDirectory(folder);
            return true;
        } catch (FileAlreadyExistsException e) {
            // made by someone else meanwhile: a folder is claimed like any other
            if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                throw new FileAlreadyExistsException(folder.toString(), null, "it exists and is not a folder");
            }
            return false;
        }
    }

    /**
     * With the folder claimed: accepts an empty folder, or clears a recording
     * in it when asked; refuses anything else in the way. The claim's file
     * and a header left half written by a recorder that was killed do not count.
     */
    private static void prepareFolder(Path folder, boolean overwrite) throws IOException {
        boolean recording = Files.exists(folder.resolve(RecordingFormat.HEADER), LinkOption.NOFOLLOW_LINKS);
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                if (name.equals(RecordingFormat.LOCK) || name.equals(TEMP_HEADER)) {
                    continue;
                }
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
        for (String name : new String[] {RecordingFormat.INDEX, RecordingFormat.FRAMES, RecordingFormat.HEADER,
            TEMP_HEADER}) {
            Files.deleteIfExists(folder.resolve(name));
        }
    }

    /**
     * A folder claimed for one recorder: a lock held on a file in it while
     * the recording is written. The system drops the lock when the process
     * ends, however it ends, so a killed recorder leaves no claim behind.
     */
    private static final class Claim {
        private final Path file;
        private final FileChannel channel;
        private final FileChannel check;
        private final FileLock lock;
        private boolean released;

        private Claim(Path file, FileChannel channel, FileChannel check, FileLock lock) {
            this.file = file;
            this.channel = channel;
            this.check = check;
            this.lock = lock;
        }

        /**
         * Claim files this process holds, by real path: a second channel of
         * a file held would give its lock away when it closes, so a claim
         * held here is refused before any channel is opened.
         */
        private static final java.util.Set<Path> HELD = new java.util.HashSet<>();

        static Claim take(Path folder) throws IOException {
            Path file = folder.toRealPath().resolve(RecordingFormat.LOCK);
            synchronized (HELD) {
                if (!HELD.add(file)) {
                    throw new FileAlreadyExistsException(folder.toString(), null, "a recording is in progress in it");
                }
            }
            try {
                return lock(folder, file);
            } catch (IOException | RuntimeException e) {
                synchronized (HELD) {
                    HELD.remove(file);
                }
                throw e;
            }
        }

        private static Claim lock(Path folder, Path file) throws IOException {
            for (int attempt = 0; attempt < 100; attempt++) {
                // Only its owner may open it (another user's read lock would
                // keep every recorder out), also when a killed one left it.
                FileChannel channel = FileChannel.open(file, java.util.Set.of(StandardOpenOption.CREATE,
                        StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), OWNER_ONLY);
                FileChannel check = null;
                try {
                    FileLock lock;
                    try {
                        lock = channel.tryLock();
                    } catch (OverlappingFileLockException inThisProcess) {
                        lock = null;
                    }
                    if (lock == null) {
                        throw new FileAlreadyExistsException(folder.toString(), null,
                                "a recording is in progress in it");
                    }
                    if (!Files.getPosixFilePermissions(file, LinkOption.NOFOLLOW_LINKS).equals(OWNER_ONLY.value())) {
                        // Left by an older recorder, or made by someone else: made anew, owner only.
                        Files.deleteIfExists(file);
                        channel.close();
                        continue;
                    }
                    // A recorder that closed removes the file: the lock holds only
                    // while the file locked is still the one at the path. The
                    // channel that reads it back stays open with the claim (the
                    // system drops a process's lock when any of its descriptors
                    // of the file is closed).
                    byte[] token = (Long.toHexString(RANDOM.nextLong()) + Long.toHexString(System.nanoTime()) + "\n")
                            .getBytes(StandardCharsets.US_ASCII);
                    channel.truncate(0);
                    channel.write(ByteBuffer.wrap(token), 0);
                    try {
                        check = FileChannel.open(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
                    } catch (NoSuchFileException gone) {
                        check = null;
                    }
                    if (check != null && Arrays.equals(token, firstBytes(check, token.length))) {
                        return new Claim(file, channel, check, lock);
                    }
                } catch (IOException | RuntimeException e) {
                    closeQuietly(check);
                    channel.close();
                    throw e;
                }
                closeQuietly(check); // another file: closing it leaves the lock as it is
                channel.close(); // releases the lock on the file that was removed
            }
            throw new FileAlreadyExistsException(folder.toString(), null, "a recording is in progress in it");
        }

        /** Up to one byte more than room from the start of the channel's file. */
        private static byte[] firstBytes(FileChannel channel, int room) throws IOException {
            ByteBuffer bytes = ByteBuffer.allocate(room + 1);
            while (bytes.hasRemaining() && channel.read(bytes, bytes.position()) > 0) {
                // until the end or the room is full
            }
            return Arrays.copyOf(bytes.array(), bytes.position());
        }

        private static void closeQuietly(FileChannel channel) {
            if (channel != null) {
                try {
                    channel.close();
                } catch (IOException ignored) {
                    // nothing was written through it
                }
            }
        }

        /** Removes the claim's file (and the folder when asked, if empty), then releases the lock. */
        synchronized void release(boolean folderToo) {
            if (released) {
                return;
            }
            released = true;
            try {
                Files.deleteIfExists(file);
                if (folderToo) {
                    Files.deleteIfExists(file.getParent());
                }
            } catch (IOException ignored) {
                // a claim's file left behind claims nothing once unlocked
            }
            try {
                lock.release();
            } catch (IOException ignored) {
                // the lock goes with the channels
            }
            closeQuietly(check);
            closeQuietly(channel);
            synchronized (HELD) {
                HELD.remove(file);
            }
        }
    }

    private static final SecureRandom RANDOM = new SecureRandom();
    private static final java.nio.file.attribute.FileAttribute<java.util.Set<java.nio.file.attribute.PosixFilePermission>>
            OWNER_ONLY = java.nio.file.attribute.PosixFilePermissions.asFileAttribute(
                    java.nio.file.attribute.PosixFilePermissions.fromString("rw-------"));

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
        claim.release(false);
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
