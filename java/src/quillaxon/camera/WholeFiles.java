package quillaxon.camera;

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.concurrent.ThreadLocalRandom;
import java.util.regex.Pattern;

/**
 * Writes files that appear whole or not at all and never destroys what
 * stands at the path: the settings files of {@link Camera#saveSettings} and
 * the files of the {@code ku} tool; and reads files within limits
 * ({@link #readRegular}).
 * <ul>
 * <li>a regular file (or none) is written to a temporary file in the same
 *     folder and renamed into place, so an interrupted write never leaves half
 *     a file; an existing file keeps its permissions, a new one gets those the
 *     umask leaves;
 * <li>a symbolic link stays: the file it leads to is replaced (the temporary
 *     file lies beside that file);
 * <li>a device, a pipe or a descriptor ({@code /dev/stdout}, {@code /proc/self/fd/1})
 *     is written as a stream, in place.
 * </ul>
 * Temporary files are named {@code .NAME.PID.RANDOM.tmp}; those that a
 * process which no longer runs left beside the file (killed during a write)
 * are removed by the next write of that file.
 */
public final class WholeFiles {
    private WholeFiles() {
    }

    /** What writes a file's content. */
    @FunctionalInterface
    public interface Content {
        /**
         * Writes the content.
         *
         * @param out where to write it; not to be closed
         * @throws IOException when writing fails
         */
        void writeTo(OutputStream out) throws IOException;
    }

    private static final Pattern DESCRIPTOR = Pattern.compile(
            "/dev/(stdout|stderr|fd/\\d+)|/proc/(self|thread-self|\\d+)(/task/\\d+)?/fd/\\d+");

    /** Links followed at most, as the system's own limit. */
    private static final int MAX_LINKS = 40;

    /**
     * Writes a file whole, as the class describes.
     *
     * @param file the path to write
     * @param content writes the content
     * @throws IOException when the file cannot be written (nothing at the path changed,
     *     except for a stream that was partly written)
     */
    public static void write(Path file, Content content) throws IOException {
        Path path = file.toAbsolutePath().normalize();
        if (DESCRIPTOR.matcher(path.toString()).matches()) {
            stream(path, content);
            return;
        }
        Path target = followLinks(path);
        BasicFileAttributes existing = null;
        try {
            existing = Files.readAttributes(target, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException absent) {
            // a new file
        }
        if (existing != null && existing.isDirectory()) {
            throw new FileSystemException(file.toString(), null, "Is a directory");
        }
        if (existing != null && !existing.isRegularFile()) {
            stream(target, content);
            return;
        }
        Path folder = target.getParent();
        String name = target.getFileName().toString();
        removeStale(folder, name);
        Path temporary = folder.resolve("." + name + "." + ProcessHandle.current().pid() + "."
                + Long.toHexString(ThreadLocalRandom.current().nextLong()) + ".tmp");
        try {
            // CREATE_NEW: a name that exists is never written through; the umask applies.
            try (FileChannel channel = FileChannel.open(temporary, StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE)) {
                OutputStream out = new BufferedOutputStream(Channels.newOutputStream(channel), 1 << 16);
                content.writeTo(out);
                out.flush();
                channel.force(true);
            }
            if (existing != null) {
                Files.setPosixFilePermissions(temporary,
                        Files.getPosixFilePermissions(target, LinkOption.NOFOLLOW_LINKS));
            }
            try {
                Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING);
            }
        } catch (IOException | RuntimeException | Error e) {
            try {
                Files.deleteIfExists(temporary);
            } catch (IOException suppressed) {
                e.addSuppressed(suppressed);
            }
            throw e;
        }
    }

    /** The most a settings or scenario file may hold: 16 MiB, as the simulator reads. */
    public static final long MAX_READ_BYTES = 16L << 20;

    /**
     * The bytes of a regular file of at most {@code maxBytes}; anything else
     * (a pipe, which would block; a device, which may never end; a folder) is
     * refused before it is opened.
     *
     * @param file the file to read
     * @param maxBytes the most it may hold
     * @return its bytes
     * @throws IOException when it cannot be read, is not a regular file, or is larger
     */
    public static byte[] readRegular(Path file, long maxBytes) throws IOException {
        BasicFileAttributes attributes = Files.readAttributes(file, BasicFileAttributes.class);
        if (!attributes.isRegularFile()) {
            throw new FileSystemException(file.toString(), null,
                    attributes.isDirectory() ? "Is a directory" : "Not a regular file");
        }
        String tooLarge = "Larger than " + (maxBytes >> 20) + " MiB";
        if (attributes.size() > maxBytes) {
            throw new FileSystemException(file.toString(), null, tooLarge);
        }
        try (InputStream in = Files.newInputStream(file)) {
            byte[] bytes = in.readNBytes((int) Math.min(Integer.MAX_VALUE - 8, maxBytes + 1));
            if (bytes.length > maxBytes) {
                throw new FileSystemException(file.toString(), null, tooLarge); // it grew while read
            }
            return bytes;
        }
    }

    /** The path a chain of symbolic links ends at (which need not exist). */
    private static Path followLinks(Path path) throws IOException {
        Path p = path;
        for (int links = 0; Files.isSymbolicLink(p); links++) {
            if (links == MAX_LINKS) {
                throw new FileSystemException(path.toString(), null, "Too many levels of symbolic links");
            }
            p = p.getParent().resolve(Files.readSymbolicLink(p));
        }
        return p;
    }

    private static void stream(Path path, Content content) throws IOException {
        try (OutputStream out = new BufferedOutputStream(Files.newOutputStream(path, StandardOpenOption.WRITE,
                StandardOpenOption.APPEND),
                1 << 16)) {
            content.writeTo(out);
        }
    }

    /** Removes the temporary files of name that processes which no longer run left behind. */
    private static void removeStale(Path folder, String name) {
        String prefix = "." + name + ".";
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder,
                p -> p.getFileName().toString().startsWith(prefix) && p.getFileName().toString().endsWith(".tmp"))) {
            for (Path entry : entries) {
                String[] parts = entry.getFileName().toString().substring(prefix.length()).split("\\.");
                if (parts.length == 3 && parts[0].matches("\\d{1,10}") && parts[1].matches("[0-9a-f]{1,16}")) {
                    long pid = Long.parseLong(parts[0]);
                    if (ProcessHandle.of(pid).isEmpty()) {
                        Files.deleteIfExists(entry);
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            // a folder that cannot be listed is no reason to refuse the write
        }
    }
}
