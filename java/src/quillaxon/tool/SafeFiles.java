package quillaxon.tool;

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.Locale;
import java.util.concurrent.ThreadLocalRandom;

/**
 * Files that appear whole or not at all: each is written to a temporary file
 * in the same folder and renamed into place, so an interrupted or failed
 * write never leaves a truncated file under the final name. Failures name
 * the file and the operating system's reason.
 */
final class SafeFiles {
    private SafeFiles() {}

    /** What writes a file's content. */
    interface Content {
        void writeTo(OutputStream out) throws IOException;
    }

    /** Writes the file through a temporary file beside it, then renames it into place. */
    static void write(Path file, Content content) throws ToolException {
        Path folder = file.toAbsolutePath().getParent();
        Path temp = folder.resolve("." + file.getFileName() + "."
                + Long.toHexString(ThreadLocalRandom.current().nextLong()) + ".tmp");
        try {
            // CREATE_NEW: a name that exists is never written through (a link planted there, say).
            try (OutputStream out = new BufferedOutputStream(Files.newOutputStream(temp,
                    StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE), 1 << 16)) {
                content.writeTo(out);
            }
            Files.move(temp, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } catch (IOException e) {
            try {
                Files.deleteIfExists(temp);
            } catch (IOException ignored) {
                // the folder refuses even that; the write's own reason is the one to report
            }
            throw failure("writing " + file, e);
        }
    }

    /** Creates the folder and its parents as needed; fails when the path is not a folder. */
    static void createFolder(Path folder) throws ToolException {
        String creating = "creating folder " + folder;
        if (Files.exists(folder) && !Files.isDirectory(folder)) {
            throw new ToolException(creating, "not a directory");
        }
        try {
            Files.createDirectories(folder);
        } catch (IOException e) {
            throw failure(creating, e);
        }
    }

    /** A file failure as one line: what was attempted and the operating system's reason. */
    static ToolException failure(String attempted, IOException e) {
        return new ToolException(attempted, reason(e), e);
    }

    /** The operating system's reason for a failed file operation, in lower case ("permission denied"). */
    static String reason(IOException e) {
        if (e instanceof AccessDeniedException) {
            return "permission denied";
        }
        if (e instanceof NoSuchFileException) {
            return "no such file or directory";
        }
        if (e instanceof NotDirectoryException) {
            return "not a directory";
        }
        String text = e instanceof FileSystemException ? ((FileSystemException) e).getReason() : e.getMessage();
        if (text == null || text.isEmpty()) {
            return e.getClass().getSimpleName();
        }
        return text.substring(0, 1).toLowerCase(Locale.ROOT) + text.substring(1);
    }
}
