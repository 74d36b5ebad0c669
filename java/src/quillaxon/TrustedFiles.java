package quillaxon;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.EnumSet;
import java.util.Map;
import java.util.Set;

/**
 * Where a native library may be loaded from: only from files that no user
 * but this one (or root) can change, reached through folders that no user
 * but this one (or root) can change, so what is checked is what the dynamic
 * loader opens, however long after the check.
 *
 * <p>The JVM resolves a library's path again before it opens it (a
 * {@code /proc/self/fd/N} path becomes the file's own path), so no checked
 * descriptor survives into the load: the path itself must be one that
 * nobody else can exchange. Every folder from {@code /} down is checked
 * without following links: owned by the user or root, and not writable by
 * group or others unless it is sticky (as {@code /tmp} is, where nobody can
 * rename another's entries) or only the user's private group may write.
 */
final class TrustedFiles {
    private static final int TYPE_MASK = 0170000;
    private static final int DIRECTORY = 0040000;
    private static final int REGULAR = 0100000;
    private static final int LINK = 0120000;
    private static final int STICKY = 01000;
    private static final int GROUP_OR_OTHERS_WRITE = 0022;
    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rwx------");

    private static int uid = -1;

    private TrustedFiles() {}

    /** Why a place is not trusted; the message says it in a few words. */
    static final class Untrusted extends IOException {
        private static final long serialVersionUID = 1L;

        Untrusted(String why) {
            super(why);
        }
    }

    /** The process's effective user: the owner of /proc/self. */
    static synchronized int uid() throws IOException {
        if (uid < 0) {
            uid = (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        }
        return uid;
    }

    /**
     * The folder's real path (links resolved) when that path is trusted:
     * every folder on it, from {@code /}, the user's or root's, and none
     * writable by another user.
     *
     * @throws Untrusted naming the first folder on the path that is not
     */
    static Path folder(Path folder) throws IOException {
        Path real = folder.toRealPath();
        Path at = real.getRoot();
        checkFolder(at);
        for (Path part : real) {
            at = at.resolve(part);
            checkFolder(at);
        }
        return real;
    }

    private static void checkFolder(Path folder) throws IOException {
        Map<String, Object> a = Files.readAttributes(folder, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) a.get("mode");
        int owner = (Integer) a.get("uid");
        if ((mode & TYPE_MASK) == LINK) {
            throw new Untrusted(folder + " is a symbolic link");
        }
        if ((mode & TYPE_MASK) != DIRECTORY) {
            throw new Untrusted(folder + " is not a folder");
        }
        checkOwnerAndWriters(folder, mode, owner, (mode & STICKY) != 0);
    }

    /**
     * The path is the user's or root's, and no one else may write it (a
     * sticky folder aside, where no one renames another's entries, and the
     * user's private group).
     */
    private static void checkOwnerAndWriters(Path path, int mode, int owner, boolean sticky) throws IOException {
        if (owner != uid() && owner != 0) {
            throw new Untrusted(path + " belongs to another user (uid " + owner + ")");
        }
        if ((mode & GROUP_OR_OTHERS_WRITE) != 0 && !sticky && !onlyOwnGroupWrites(path, mode, owner)) {
            throw new Untrusted(path + " is writable by other users (mode "
                    + Integer.toOctalString(mode & 07777) + ")");
        }
    }

    /**
     * True when only the group may write besides the owner, the owner is
     * this user, and the group is the user's private group (the user's
     * primary group, named as the user is, as under a umask of 002): no one
     * else is in it.
     */
    private static boolean onlyOwnGroupWrites(Path path, int mode, int owner) throws IOException {
        if ((mode & 0002) != 0 || owner != uid() || owner == 0) {
            return false;
        }
        Object group = Files.getAttribute(path, "unix:gid", LinkOption.NOFOLLOW_LINKS);
        if (!group.equals(Files.getAttribute(Path.of("/proc/self"), "unix:gid"))) {
            return false;
        }
        java.nio.file.attribute.PosixFileAttributes names = Files.readAttributes(path,
                java.nio.file.attribute.PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        return names.group().getName().equals(names.owner().getName());
    }

    /**
     * The file's real path when it is a regular file of the user's or root's
     * that only its owner can write, in a trusted folder ({@link #folder}).
     *
     * @throws NoSuchFileException when there is no such file
     * @throws Untrusted saying what is not trusted
     */
    static Path file(Path file) throws IOException {
        Path real = file.toRealPath();
        Path folder = folder(real.getParent());
        Path checked = folder.resolve(real.getFileName());
        checkFile(checked);
        return checked;
    }

    private static void checkFile(Path file) throws IOException {
        Map<String, Object> a = Files.readAttributes(file, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) a.get("mode");
        int owner = (Integer) a.get("uid");
        if ((mode & TYPE_MASK) != REGULAR) {
            throw new Untrusted(file + " is not a regular file");
        }
        checkOwnerAndWriters(file, mode, owner, false);
    }

    /**
     * The folder {@code names} below a trusted base, each level made when
     * missing and each the user's own with mode 0700 (set explicitly, so the
     * umask does not matter), none a link.
     *
     * @throws Untrusted when a level exists and is not such a folder
     */
    static Path privateFolder(Path trustedBase, String... names) throws IOException {
        Path folder = trustedBase;
        for (String name : names) {
            folder = folder.resolve(name);
            try {
                Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
                Files.setPosixFilePermissions(folder, OWNER_ONLY); // the umask may have taken bits away
            } catch (FileAlreadyExistsException there) {
                // made before (or by another process of the user's): checked below like any other
            }
            checkPrivate(folder);
        }
        return folder;
    }

    /** A new folder of mode 0700 in a trusted folder, for this process only. */
    static Path freshPrivateFolder(Path trustedParent, String prefix) throws IOException {
        Path folder = Files.createTempDirectory(trustedParent, prefix, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
        Files.setPosixFilePermissions(folder, OWNER_ONLY);
        checkPrivate(folder);
        return folder;
    }

    private static void checkPrivate(Path folder) throws IOException {
        Map<String, Object> a = Files.readAttributes(folder, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) a.get("mode");
        int owner = (Integer) a.get("uid");
        if ((mode & TYPE_MASK) == LINK) {
            throw new Untrusted(folder + " is a symbolic link");
        }
        if ((mode & TYPE_MASK) != DIRECTORY || owner != uid() || (mode & 07777) != 0700) {
            throw new Untrusted(folder + " is not a private folder (mode 0700, the user's own)");
        }
    }

    /**
     * The file {@code name} of a private folder with these bytes: kept when
     * it is there already with them (a regular file of the user's that no
     * other user may write), else written beside and renamed into place, so
     * a concurrent reader sees it whole or not at all.
     */
    static Path written(Path privateFolder, String name, byte[] bytes) throws IOException {
        Path file = privateFolder.resolve(name);
        if (Files.exists(file, LinkOption.NOFOLLOW_LINKS) && ownPrivateFile(file)
                && java.util.Arrays.equals(Files.readAllBytes(file), bytes)) {
            return file;
        }
        Path temporary = privateFolder.resolve(new StringBuilder(".extract-").append(ProcessHandle.current().pid())
                .append('-').append(Long.toHexString(System.nanoTime())).append(".tmp").toString());
        try {
            // Written through the descriptor of the exclusive create: a file
            // the umask made read-only can still be filled.
            try (SeekableByteChannel out = Files.newByteChannel(temporary,
                    EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE),
                    PosixFilePermissions.asFileAttribute(OWNER_ONLY))) {
                ByteBuffer all = ByteBuffer.wrap(bytes);
                while (all.hasRemaining()) {
                    out.write(all);
                }
            }
            Files.setPosixFilePermissions(temporary, OWNER_ONLY);
            try {
                Files.move(temporary, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(temporary, file, StandardCopyOption.REPLACE_EXISTING);
            }
        } finally {
            Files.deleteIfExists(temporary);
        }
        if (!ownPrivateFile(file)) {
            throw new Untrusted("the copied library is not private: " + file);
        }
        return file;
    }

    private static boolean ownPrivateFile(Path file) throws IOException {
        Map<String, Object> a = Files.readAttributes(file, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) a.get("mode");
        return (mode & TYPE_MASK) == REGULAR && (Integer) a.get("uid") == uid() && (mode & GROUP_OR_OTHERS_WRITE) == 0;
    }
}
