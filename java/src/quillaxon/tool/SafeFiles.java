package quillaxon.tool;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.util.Locale;
import quillaxon.camera.WholeFiles;

/**
 * Files of the tool, written whole by {@link WholeFiles} (a temporary file
 * renamed into place; links, devices and modes kept). Failures name the file
 * and the operating system's reason.
 */
final class SafeFiles {
    private SafeFiles() {}

    /** Writes the file whole, never destroying what stands at the path ({@link WholeFiles}). */
    static void write(Path file, WholeFiles.Content content) throws ToolException {
        try {
            WholeFiles.write(file, content);
        } catch (IOException e) {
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
