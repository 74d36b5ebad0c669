package quillaxon;

import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32C;

/**
 * Finds and loads the native libraries of this binding: the bridge
 * {@code libKuJNI.so} that {@link Ku} needs, and the simulator's
 * {@code libKuSimCameras.so} behind {@code quillaxon.sim.SimulatedCameras}.
 *
 * <p>A library is searched, in this order:
 * <ol>
 * <li>on {@code java.library.path};
 * <li>beside the jar that holds this class (the build tree's {@code lib/});
 * <li>in the installed tree of that jar: {@code PREFIX/share/java/ku.jar}
 *     looks in {@code PREFIX/lib/ku/jni/} for the bridge and in
 *     {@code PREFIX/lib/ku/simulator/} for the simulator's libraries;
 * <li>inside the jars on the class path, under
 *     {@code quillaxon/natives/OS-ARCH/} (the simulator's part under
 *     {@code simulator/} of that folder, in {@code ku-simulator.jar}):
 *     copied at first use to a private folder of the user's,
 *     {@code $XDG_CACHE_HOME/ku/natives/CRC-LENGTH/} (or {@code ~/.cache/...}),
 *     and reused while its bytes are the same. A folder that is not the
 *     user's own with mode 0700, or a file in it that another user could
 *     change, is not loaded from: a new private temporary folder is used.
 * </ol>
 *
 * <p>The camera library {@code libKuAPI.so} is whatever the system's dynamic
 * loader finds for the bridge: {@code LD_LIBRARY_PATH}, the bridge's own
 * folder, the system's library folders. Only when it finds none is the
 * simulator loaded in its place, from the installed tree or from the jar,
 * so an installed camera library always wins over the simulator.
 */
public final class NativeLibraries {
    /** The bridge, loaded by {@link Ku}. */
    public static final String BRIDGE = "KuJNI";
    /** The simulator's control library, loaded by {@code quillaxon.sim.SimulatedCameras}. */
    public static final String SIMULATOR_CONTROLS = "KuSimCameras";

    private static final String CAMERA_LIBRARY = "KuAPI";
    private static final String RESOURCE_ROOT = "quillaxon/natives/";
    private static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rwx------");

    private static final Set<String> loaded = new HashSet<>();
    private static boolean simulatorTried;
    private static Path fallbackFolder;

    private NativeLibraries() {}

    /**
     * Loads a library of this binding once per class loader, searching as the
     * class comment says.
     *
     * @param name {@link #BRIDGE} or {@link #SIMULATOR_CONTROLS}
     * @throws UnsatisfiedLinkError when no place holds a library that loads;
     *         the places tried are its suppressed errors
     */
    public static synchronized void load(String name) {
        if (!name.equals(BRIDGE) && !name.equals(SIMULATOR_CONTROLS)) {
            throw new IllegalArgumentException("not a library of this binding: " + name);
        }
        if (loaded.contains(name)) {
            return;
        }
        if (!name.equals(BRIDGE)) {
            load(BRIDGE); // settles which camera library the process has
        }
        // (No lambdas, string concatenation or regular expressions on the way:
        // each would cost a VM its first bootstrap of them, tens of
        // milliseconds, at every start.)
        List<Throwable> tried = new ArrayList<>();
        try {
            withCameraLibrary(name, null);
            loaded.add(name);
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add(e);
        }
        for (Path folder : folders(name)) {
            Path library = folder.resolve(System.mapLibraryName(name));
            if (Files.isRegularFile(library)) {
                try {
                    withCameraLibrary(name, library);
                    loaded.add(name);
                    return;
                } catch (UnsatisfiedLinkError e) {
                    tried.add(e);
                }
            }
        }
        boolean inJar = true;
        try {
            Path library = extracted(resourcePath(name));
            if (library != null) {
                withCameraLibrary(name, library);
                loaded.add(name);
                return;
            }
            inJar = false;
        } catch (IOException | UnsatisfiedLinkError | RuntimeException e) {
            tried.add(e);
        }
        UnsatisfiedLinkError failure = new UnsatisfiedLinkError(inJar
                ? "no " + System.mapLibraryName(name) + " on java.library.path, beside or inside the jar"
                : "no " + System.mapLibraryName(name) + " for " + platform()
                  + " on java.library.path, beside or inside the jar, which carries natives for "
                  + carriedPlatforms());
        tried.forEach(failure::addSuppressed);
        throw failure;
    }

    /**
     * Loads the library by name from java.library.path (file null) or from
     * the file; when that fails only because the dynamic loader found no
     * camera library, loads the simulator's (once) and tries again.
     */
    private static void withCameraLibrary(String name, Path file) {
        try {
            loadOnce(name, file);
        } catch (UnsatisfiedLinkError e) {
            String message = String.valueOf(e.getMessage());
            if (simulatorTried || !message.contains(System.mapLibraryName(CAMERA_LIBRARY))) {
                throw e;
            }
            simulatorTried = true;
            if (!loadSimulator(e)) {
                throw e;
            }
            loadOnce(name, file);
        }
    }

    private static void loadOnce(String name, Path file) {
        if (file == null) {
            System.loadLibrary(name);
        } else {
            System.load(file.toString());
        }
    }

    /** Loads the simulated camera library from the installed tree or the jar. */
    private static boolean loadSimulator(UnsatisfiedLinkError failure) {
        for (Path folder : folders(CAMERA_LIBRARY)) {
            Path library = folder.resolve(System.mapLibraryName(CAMERA_LIBRARY));
            if (Files.isRegularFile(library)) {
                try {
                    System.load(library.toString());
                    return true;
                } catch (UnsatisfiedLinkError e) {
                    failure.addSuppressed(e);
                }
            }
        }
        try {
            Path library = extracted(resourcePath(CAMERA_LIBRARY));
            if (library != null) {
                System.load(library.toString());
                return true;
            }
        } catch (IOException | UnsatisfiedLinkError | RuntimeException e) {
            failure.addSuppressed(e);
        }
        return false;
    }

    /** Folders of the jar that holds this class where a library may lie. */
    private static List<Path> folders(String name) {
        List<Path> folders = new ArrayList<>();
        Path jar = ownJar();
        if (jar == null) {
            return folders;
        }
        Path dir = jar.toAbsolutePath().getParent();
        if (!name.equals(CAMERA_LIBRARY)) {
            folders.add(dir); // a camera library beside the jar is the bridge's own business
        }
        Path prefix = dir.getParent() != null ? dir.getParent().getParent() : null;
        if (prefix != null && dir.getFileName().toString().equals("java")
                && dir.getParent().getFileName().toString().equals("share")) {
            folders.add(name.equals(BRIDGE) ? prefix.resolve("lib/ku/jni") : prefix.resolve("lib/ku/simulator"));
        }
        return folders;
    }

    private static Path ownJar() {
        try {
            CodeSource source = NativeLibraries.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) {
                return null;
            }
            Path jar = Path.of(source.getLocation().toURI());
            return Files.isRegularFile(jar) ? jar : null;
        } catch (URISyntaxException | RuntimeException e) {
            return null;
        }
    }

    /** The platform folder of the jars' natives: {@code linux-x86_64} and the like. */
    static String platform() {
        StringBuilder platform = new StringBuilder();
        for (char c : System.getProperty("os.name", "").toLowerCase(Locale.ROOT).toCharArray()) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                platform.append(c);
            }
        }
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        if (arch.equals("amd64")) {
            arch = "x86_64";
        } else if (arch.equals("arm64")) {
            arch = "aarch64";
        }
        return platform.append('-').append(arch).toString();
    }

    /** The platform folders under quillaxon/natives/ of the jar that holds this class, for a message. */
    private static String carriedPlatforms() {
        Path jar = ownJar();
        Set<String> platforms = new TreeSet<>();
        if (jar != null) {
            try (JarFile file = new JarFile(jar.toFile())) {
                for (Enumeration<JarEntry> entries = file.entries(); entries.hasMoreElements();) {
                    String entry = entries.nextElement().getName();
                    int end = entry.indexOf('/', RESOURCE_ROOT.length());
                    if (entry.startsWith(RESOURCE_ROOT) && end > RESOURCE_ROOT.length()) {
                        platforms.add(entry.substring(RESOURCE_ROOT.length(), end));
                    }
                }
            } catch (IOException | RuntimeException unreadable) {
                // named as none below
            }
        }
        return platforms.isEmpty() ? "no platform" : String.join(", ", platforms);
    }

    private static String resourcePath(String name) {
        String part = name.equals(BRIDGE) ? "" : "simulator/";
        return new StringBuilder(RESOURCE_ROOT).append(platform()).append('/').append(part)
                .append(System.mapLibraryName(name)).toString();
    }

    /**
     * The library of a jar resource as a file of a private folder, written
     * when it is not there with the same bytes; null when no jar has it.
     */
    private static Path extracted(String resource) throws IOException {
        byte[] bytes;
        ClassLoader loader = NativeLibraries.class.getClassLoader();
        try (InputStream in = loader == null ? ClassLoader.getSystemResourceAsStream(resource)
                                              : loader.getResourceAsStream(resource)) {
            if (in == null) {
                return null;
            }
            bytes = in.readAllBytes();
        }
        String fileName = resource.substring(resource.lastIndexOf('/') + 1);
        String hash = name(bytes);
        Path cache = cacheFolder();
        if (cache != null) {
            try {
                Path base = privateFolder(cache.resolve("ku").resolve("natives"));
                Path folder = privateFolder(base.resolve(hash));
                return written(folder.resolve(fileName), bytes);
            } catch (IOException | SecurityException notPrivate) {
                // fall through to a fresh folder of the process's own
            }
        }
        return written(fallbackFolder().resolve(fileName), bytes);
    }

    /** {@code $XDG_CACHE_HOME}, or {@code ~/.cache}; null when neither is usable. */
    private static Path cacheFolder() {
        String xdg = System.getenv("XDG_CACHE_HOME");
        if (xdg != null && !xdg.isEmpty() && Path.of(xdg).isAbsolute()) {
            return Path.of(xdg);
        }
        String home = System.getProperty("user.home");
        return home == null || home.isEmpty() || home.equals("?") ? null : Path.of(home, ".cache");
    }

    /** Creates the folder (mode 0700) when missing, then checks that it is private. */
    private static Path privateFolder(Path folder) throws IOException {
        if (!Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
            try {
                Files.createDirectories(folder.getParent());
                Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(OWNER_ONLY));
            } catch (FileAlreadyExistsException raced) {
                // another process made it: checked below like any other
            }
        }
        PosixFileAttributes attributes = Files.readAttributes(folder, PosixFileAttributes.class,
                                                              LinkOption.NOFOLLOW_LINKS);
        if (!attributes.isDirectory() || !ownedByUs(folder) || !attributes.permissions().equals(OWNER_ONLY)) {
            throw new IOException("not a private folder (mode 0700, the user's own): " + folder);
        }
        return folder;
    }

    /** A folder made for this process only, removed when the VM exits. */
    private static Path fallbackFolder() throws IOException {
        if (fallbackFolder == null) {
            Path folder = Files.createTempDirectory("ku-natives-", PosixFilePermissions.asFileAttribute(OWNER_ONLY));
            folder.toFile().deleteOnExit();
            fallbackFolder = privateFolder(folder);
        }
        return fallbackFolder;
    }

    /**
     * The file with these bytes: kept when it is there already (a regular
     * file of the user's that no other user may write), else written beside
     * and renamed into place, so a concurrent reader sees it whole or not at all.
     */
    private static Path written(Path file, byte[] bytes) throws IOException {
        if (Files.exists(file, LinkOption.NOFOLLOW_LINKS) && safeFile(file)
                && Arrays.equals(Files.readAllBytes(file), bytes)) {
            return file;
        }
        Path folder = file.getParent();
        Path temporary = Files.createTempFile(folder, ".extract-", ".tmp");
        try {
            Files.write(temporary, bytes);
            Files.setPosixFilePermissions(temporary, PosixFilePermissions.fromString("rwx------"));
            try {
                Files.move(temporary, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(temporary, file, StandardCopyOption.REPLACE_EXISTING);
            }
        } finally {
            Files.deleteIfExists(temporary);
        }
        if (folder.equals(fallbackFolder)) {
            file.toFile().deleteOnExit();
        }
        if (!safeFile(file)) {
            throw new IOException("extracted library is not private: " + file);
        }
        return file;
    }

    private static boolean safeFile(Path file) throws IOException {
        PosixFileAttributes attributes = Files.readAttributes(file, PosixFileAttributes.class,
                                                              LinkOption.NOFOLLOW_LINKS);
        Set<PosixFilePermission> permissions = attributes.permissions();
        return attributes.isRegularFile() && ownedByUs(file)
                && !permissions.contains(PosixFilePermission.GROUP_WRITE)
                && !permissions.contains(PosixFilePermission.OTHERS_WRITE);
    }

    /** True when the file's owner is the process's effective user (the owner of /proc/self). */
    private static boolean ownedByUs(Path file) throws IOException {
        Object ours = Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        Object owner = Files.getAttribute(file, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        return ours.equals(owner);
    }

    /**
     * The folder name of a library's bytes: their CRC-32C and length. Only a
     * name (cheap to compute at every start): a file is used only when its
     * bytes equal the jar's.
     */
    private static String name(byte[] bytes) {
        CRC32C crc = new CRC32C();
        crc.update(bytes);
        return Long.toHexString(crc.getValue()).concat("-").concat(Integer.toString(bytes.length));
    }
}
