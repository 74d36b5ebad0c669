package quillaxon;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32C;

/**
 * Finds and loads the native libraries of this binding: the bridge
 * {@code libKuJNI.so} that {@link Ku} needs, the camera library
 * {@code libKuAPI.so} it drives, and the simulator's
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
 *     and reused while its bytes are the same.
 * </ol>
 *
 * <p>Only files that no other user can change are loaded (java.library.path
 * aside, which the JVM searches itself): a file of the user's or root's
 * that only its owner can write, every folder on its path from {@code /}
 * the user's or root's and writable by no other user unless sticky, and
 * the folders of the copies the user's own with mode 0700. A place that
 * fails these checks is passed over, and the logger {@code quillaxon.natives}
 * says why at level DEBUG; copies then go to a fresh private folder in
 * {@code java.io.tmpdir}, removed once loaded.
 *
 * <p>The camera library is chosen by the system property
 * {@code ku.camera.library}, else the environment variable
 * {@code KU_CAMERA_LIBRARY}: {@code simulator}, {@code aravis} (the Aravis
 * camera library, {@code aravis/libKuAPI.so} beside the bridge's folder or
 * {@code PREFIX/lib/ku/aravis/}) or the path of a camera library file. It is
 * loaded before the bridge, which then uses it. Unset, the camera library is
 * whatever the system's dynamic loader finds for the bridge:
 * {@code LD_LIBRARY_PATH}, the bridge's own folder, the system's library
 * folders; only when it finds none is the simulator loaded in its place,
 * from the installed tree or from the jar, so an installed camera library
 * always wins over the simulator.
 *
 * <p>The camera library is one per process, so the bridge is loaded by one
 * class loader only: a second class loader that loads it while the first
 * still holds it is refused.
 */
public final class NativeLibraries {
    /** The bridge, loaded by {@link Ku}. */
    public static final String BRIDGE = "KuJNI";
    /** The simulator's control library, loaded by {@code quillaxon.sim.SimulatedCameras}. */
    public static final String SIMULATOR_CONTROLS = "KuSimCameras";
    /** The system property that chooses the camera library; it wins over the variable. */
    public static final String CAMERA_LIBRARY_PROPERTY = "ku.camera.library";
    /** The environment variable that chooses the camera library. */
    public static final String CAMERA_LIBRARY_VARIABLE = "KU_CAMERA_LIBRARY";

    private static final String CAMERA_LIBRARY = "KuAPI";
    private static final String RESOURCE_ROOT = "quillaxon/natives/";
    /**
     * Set, process-wide, to the bridge's file by the class loader that loaded
     * it. A string constant, so also the one monitor that every class loader's
     * copy of this class shares while it loads the bridge.
     */
    private static final String BRIDGE_OWNER = "quillaxon.ku.bridge";

    private static final List<String> loaded = new ArrayList<>();
    private static boolean simulatorTried;
    private static Path cameraLibraryFile;
    private static String cameraLibraryCopiedFrom;
    private static System.Logger log;

    private NativeLibraries() {}

    /**
     * Loads a library of this binding once per class loader, searching as the
     * class comment says.
     *
     * @param name {@link #BRIDGE} or {@link #SIMULATOR_CONTROLS}
     * @throws UnsatisfiedLinkError when no place holds a library that loads:
     *         its message names the cause first in one line (what is missing,
     *         where it was looked for, what to install), and each failed place
     *         is a suppressed error
     */
    public static synchronized void load(String name) {
        if (!name.equals(BRIDGE) && !name.equals(SIMULATOR_CONTROLS)) {
            throw new IllegalArgumentException("not a library of this binding: " + name);
        }
        if (loaded.contains(name)) {
            return;
        }
        if (name.equals(BRIDGE)) {
            synchronized (BRIDGE_OWNER) {
                Path file = new Search(name).run(earlierBridge());
                System.setProperty(BRIDGE_OWNER, file == null
                        ? System.mapLibraryName(BRIDGE).concat(" on java.library.path") : file.toString());
            }
        } else {
            load(BRIDGE); // settles which camera library the process has
            new Search(name).run();
        }
        loaded.add(name);
    }

    /**
     * The camera library file the process loaded (for a copy out of a jar,
     * the copy, which may be gone already), loading the bridge first.
     *
     * @return the file; null when it cannot be told
     * @throws UnsatisfiedLinkError when the bridge cannot be loaded
     */
    public static synchronized Path cameraLibraryFile() {
        load(BRIDGE);
        if (cameraLibraryFile == null) {
            String mapped = mappedPath(System.mapLibraryName(CAMERA_LIBRARY));
            cameraLibraryFile = mapped == null ? null : Path.of(mapped);
        }
        return cameraLibraryFile;
    }

    /**
     * The jar the camera library was copied out of.
     *
     * @return the jar's path; null when the library was loaded from its own file
     * @throws UnsatisfiedLinkError when the bridge cannot be loaded
     */
    public static synchronized String cameraLibraryCopiedFrom() {
        load(BRIDGE);
        return cameraLibraryCopiedFrom;
    }

    /**
     * Tells whether the camera library is the simulator: its controls
     * ({@link #SIMULATOR_CONTROLS}) load against it.
     *
     * @return true for the simulator
     * @throws UnsatisfiedLinkError when the bridge cannot be loaded
     */
    public static boolean cameraLibraryIsSimulator() {
        load(BRIDGE);
        try {
            load(SIMULATOR_CONTROLS);
            return true;
        } catch (UnsatisfiedLinkError e) {
            return false;
        }
    }

    /**
     * The bridge file that a class loader of this VM loaded before this one
     * (the process-wide property names it), so that this one loads the same
     * file: the VM refuses it while that loader holds it, and gives the same
     * library once the loader is gone, never a second bridge. Null when no
     * loader loaded one, or loaded it from java.library.path (where the VM
     * finds the same file again).
     *
     * @throws UnsatisfiedLinkError when that file is gone (a temporary copy)
     *     and its library still mapped: it cannot be told whether its loader
     *     still holds it
     */
    private static Path earlierBridge() {
        String owner = System.getProperty(BRIDGE_OWNER);
        if (owner == null || !owner.startsWith("/")) {
            return null;
        }
        Path file = Path.of(owner);
        if (!Files.isRegularFile(file) && mappedPath(System.mapLibraryName(BRIDGE)) != null) {
            throw secondLoader(null);
        }
        return Files.isRegularFile(file) ? file : null;
    }

    /** The refusal of a second class loader, with the VM's own refusal (if any) suppressed in it. */
    private static UnsatisfiedLinkError secondLoader(UnsatisfiedLinkError cause) {
        String owner = System.getProperty(BRIDGE_OWNER);
        UnsatisfiedLinkError refusal = new UnsatisfiedLinkError("the bridge " + System.mapLibraryName(BRIDGE)
                + " is loaded already by another class loader of this VM"
                + (owner == null ? "" : " (" + owner + ")")
                + ", and one camera library cannot serve two: load ku.jar from one class loader that the "
                + "applications share (an application server's own library folder, or the application class path)");
        if (cause != null) {
            refusal.addSuppressed(cause);
        }
        return refusal;
    }

    /** The first file the process maps whose name is {@code fileName}; null when none. */
    private static String mappedPath(String fileName) {
        List<String> all = mappedPaths(fileName);
        return all.isEmpty() ? null : all.get(0);
    }

    /** The files the process maps whose name is {@code fileName}, each once. */
    private static List<String> mappedPaths(String fileName) {
        String suffix = "/".concat(fileName);
        List<String> files = new ArrayList<>();
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
                int path = line.indexOf('/');
                if (path < 0) {
                    continue;
                }
                String file = line.substring(path);
                if (file.endsWith(" (deleted)")) {
                    file = file.substring(0, file.length() - " (deleted)".length());
                }
                if (file.endsWith(suffix) && !files.contains(file)) {
                    files.add(file);
                }
            }
        } catch (IOException | RuntimeException e) {
            // no maps: nothing can be told
        }
        return files;
    }

    /** What went wrong, in words: a file system error names its file and its reason. */
    private static String why(Throwable e) {
        if (e instanceof java.nio.file.FileSystemException) {
            java.nio.file.FileSystemException f = (java.nio.file.FileSystemException) e;
            String reason = f.getReason() != null ? f.getReason()
                    : e instanceof java.nio.file.AccessDeniedException ? "permission denied"
                    : e instanceof NoSuchFileException ? "no such file or folder"
                    : e.getClass().getSimpleName();
            return f.getFile() == null ? reason : f.getFile() + ": " + reason;
        }
        return String.valueOf(e.getMessage());
    }

    /** The parts as one string, without the cost of a first string concatenation. */
    private static String join(Object... parts) {
        StringBuilder text = new StringBuilder();
        for (Object part : parts) {
            text.append(part);
        }
        return text.toString();
    }

    /** A note on a place passed over, for the logger at level DEBUG. */
    private static void note(String text) {
        if (log == null) {
            log = System.getLogger("quillaxon.natives");
        }
        log.log(System.Logger.Level.DEBUG, text);
    }

    /**
     * One search for one library: the places in order, what each said, and
     * at the end either the file loaded or the error whose first line names
     * the cause.
     */
    private static final class Search {
        private final String name;
        private final String fileName;
        private final List<Throwable> failures = new ArrayList<>();
        private final List<String> places = new ArrayList<>();
        /** A bridge file that was found but did not load, with the loader's reason. */
        private String foundButFailed;
        private String foundFailure;
        /** Why the simulator, found, did not load; null when it was not found. */
        private String simulatorFailure;
        /** A failure that ends the search (a second class loader, a chosen library not taken). */
        private UnsatisfiedLinkError refused;

        Search(String name) {
            this.name = name;
            this.fileName = System.mapLibraryName(name);
        }

        /** Loads the library; returns the file, or null when java.library.path gave it. */
        Path run() {
            return run(null);
        }

        /**
         * Loads the library, the earlier class loader's file first when there
         * is one; returns the file, or null when java.library.path gave it.
         */
        Path run(Path earlier) {
            // (No lambdas, string concatenation or regular expressions on the
            // way to a success: each would cost a VM its first bootstrap of
            // them, tens of milliseconds, at every start.)
            Path chosen = name.equals(BRIDGE) ? chosenCameraLibrary() : null;
            if (earlier != null) {
                Path file = trusted(earlier.getParent(), earlier.getFileName().toString(),
                        "the bridge of another class loader");
                if (file != null) {
                    try {
                        withCameraLibrary(file);
                        return file;
                    } catch (UnsatisfiedLinkError e) {
                        failed(file.toString(), file, e);
                    }
                }
            }
            try {
                withCameraLibrary(null);
                checkChosen(chosen);
                return null;
            } catch (UnsatisfiedLinkError e) {
                failed("java.library.path", null, e);
            }
            for (Path folder : folders(name)) {
                Path file = trusted(folder, fileName, placeOf(folder));
                if (file == null) {
                    continue;
                }
                try {
                    withCameraLibrary(file);
                    checkChosen(chosen);
                    return file;
                } catch (UnsatisfiedLinkError e) {
                    failed(file.toString(), file, e);
                }
            }
            String resource = resourcePath(name);
            try {
                Copy copy = extracted(resource);
                if (copy != null) {
                    try {
                        withCameraLibrary(copy.file);
                        checkChosen(chosen);
                        return copy.file;
                    } catch (UnsatisfiedLinkError e) {
                        failed(copy.file.toString(), copy.file, e);
                    } finally {
                        copy.removeTemporary();
                    }
                } else {
                    places.add("no jar on the class path with " + resource);
                }
            } catch (IOException | RuntimeException e) {
                places.add("a copy of " + resource + " (" + why(e) + ")");
                failures.add(e);
            }
            throw failure();
        }

        /**
         * Fails when the bridge, loaded after the chosen camera library, took
         * another file for libKuAPI.so: a camera library without that name as
         * its SONAME is not matched to the bridge's need of it.
         */
        private void checkChosen(Path chosen) {
            if (chosen == null) {
                return;
            }
            for (String mapped : mappedPaths(System.mapLibraryName(CAMERA_LIBRARY))) {
                if (!Path.of(mapped).equals(chosen)) {
                    throw refused = new UnsatisfiedLinkError("the bridge took " + mapped + " for its camera library instead of "
                            + chosen + ", the chosen one: the chosen file must have the SONAME "
                            + System.mapLibraryName(CAMERA_LIBRARY) + " (link it with -Wl,-soname,"
                            + System.mapLibraryName(CAMERA_LIBRARY) + ")");
                }
            }
        }

        /**
         * Loads by name from java.library.path (file null) or from the file;
         * when that fails only because the dynamic loader found no camera
         * library, loads the simulator's (once) and tries again.
         */
        private void withCameraLibrary(Path file) {
            try {
                loadOnce(file);
            } catch (UnsatisfiedLinkError e) {
                String message = String.valueOf(e.getMessage());
                if (message.contains("already loaded in another classloader")) {
                    refused = secondLoader(e);
                    throw refused;
                }
                if (!missingCameraLibrary(message)) {
                    throw e;
                }
                if (simulatorTried || !name.equals(BRIDGE)) {
                    throw e;
                }
                simulatorTried = true;
                if (!loadSimulator(e)) {
                    throw e;
                }
                loadOnce(file);
            }
        }

        private void loadOnce(Path file) {
            if (file == null) {
                System.loadLibrary(name);
            } else {
                System.load(file.toString());
            }
        }

        /** Loads the simulated camera library from the installed tree or the jar. */
        private boolean loadSimulator(UnsatisfiedLinkError failure) {
            for (Path folder : folders(CAMERA_LIBRARY)) {
                Path library = trusted(folder, System.mapLibraryName(CAMERA_LIBRARY), "the jar's installed simulator");
                if (library != null) {
                    try {
                        System.load(library.toString());
                        cameraLibraryFile = library;
                        return true;
                    } catch (UnsatisfiedLinkError e) {
                        simulatorFailure = String.valueOf(e.getMessage());
                        failure.addSuppressed(e);
                    }
                }
            }
            try {
                Copy copy = extracted(resourcePath(CAMERA_LIBRARY));
                if (copy == null) {
                    places.add("no simulator: no jar on the class path with " + resourcePath(CAMERA_LIBRARY));
                    return false;
                }
                try {
                    System.load(copy.file.toString());
                    cameraLibraryFile = copy.file;
                    cameraLibraryCopiedFrom = copy.jar;
                    return true;
                } finally {
                    copy.removeTemporary();
                }
            } catch (IOException | UnsatisfiedLinkError | RuntimeException e) {
                simulatorFailure = why(e);
                failure.addSuppressed(e);
            }
            return false;
        }

        /**
         * Loads the camera library that the property or the variable names,
         * before the bridge, so that the bridge's need of libKuAPI.so is met
         * by it.
         */
        private Path chosenCameraLibrary() {
            String source = CAMERA_LIBRARY_PROPERTY;
            String choice = System.getProperty(CAMERA_LIBRARY_PROPERTY);
            if (choice == null || choice.isEmpty()) {
                source = CAMERA_LIBRARY_VARIABLE;
                choice = System.getenv(CAMERA_LIBRARY_VARIABLE);
            }
            if (choice == null || choice.isEmpty()) {
                return null;
            }
            simulatorTried = true; // chosen: nothing stands in for it
            String chosen = join(source, "=", choice);
            String cameraFile = System.mapLibraryName(CAMERA_LIBRARY);
            List<Path> candidates = new ArrayList<>();
            boolean simulator = choice.equals("simulator");
            if (simulator) {
                for (Path folder : simulatorFolders()) {
                    candidates.add(folder.resolve(cameraFile));
                }
            } else if (choice.equals("aravis")) {
                for (Path folder : bridgeFolders()) {
                    candidates.add(folder.resolve("aravis").resolve(cameraFile));
                    if (folder.endsWith(Path.of("lib", "ku", "jni"))) {
                        candidates.add(folder.getParent().resolve("aravis").resolve(cameraFile));
                    }
                }
            } else if (choice.indexOf('/') >= 0 || choice.endsWith(".so")) {
                candidates.add(Path.of(choice).toAbsolutePath());
            } else {
                throw new UnsatisfiedLinkError(chosen + " names no camera library: give simulator, aravis "
                        + "or the path of a camera library file (" + cameraFile + ")");
            }
            List<String> tried = new ArrayList<>();
            UnsatisfiedLinkError failure = null;
            for (Path candidate : dedupe(candidates)) {
                Path file;
                try {
                    file = TrustedFiles.file(candidate);
                } catch (NoSuchFileException e) {
                    tried.add(candidate + " (none)");
                    continue;
                } catch (IOException e) {
                    tried.add(candidate + " (not loaded: " + why(e) + ")");
                    note(candidate + " not loaded: " + why(e));
                    continue;
                }
                try {
                    System.load(file.toString());
                    cameraLibraryFile = file;
                    return file;
                } catch (UnsatisfiedLinkError e) {
                    if (String.valueOf(e.getMessage()).contains("already loaded in another classloader")) {
                        throw secondLoader(e);
                    }
                    String dependency = missingDependency(String.valueOf(e.getMessage()));
                    String line = "the camera library " + file + " (" + chosen + ") cannot be loaded: "
                            + (dependency != null ? "it needs " + dependency + ", which the system's loader "
                                    + "did not find: install the package that provides " + dependency
                                    : e.getMessage());
                    failure = new UnsatisfiedLinkError(line);
                    failure.addSuppressed(e);
                    throw failure;
                }
            }
            if (simulator) {
                try {
                    Copy copy = extracted(resourcePath(CAMERA_LIBRARY));
                    if (copy != null) {
                        try {
                            System.load(copy.file.toString());
                            cameraLibraryFile = copy.file;
                            cameraLibraryCopiedFrom = copy.jar;
                            return copy.file;
                        } finally {
                            copy.removeTemporary();
                        }
                    }
                    tried.add("no jar on the class path with " + resourcePath(CAMERA_LIBRARY));
                } catch (IOException | RuntimeException | UnsatisfiedLinkError e) {
                    tried.add("a copy out of ku-simulator.jar (" + why(e) + ")");
                }
            }
            String install = simulator ? "install ku-simulator or put ku-simulator.jar on the class path"
                    : choice.equals("aravis") ? "install ku-aravis (or build with Aravis installed)"
                    : "give the path of a camera library file of yours";
            throw new UnsatisfiedLinkError("no camera library for " + chosen + ": tried "
                    + String.join(", ", tried) + ": " + install);
        }

        /** The file in a folder when it is there and trusted; else null, with a note why. */
        private Path trusted(Path folder, String file, String what) {
            Path candidate = folder.resolve(file);
            if (!Files.exists(candidate)) {
                places.add(join(candidate, " (none)"));
                return null;
            }
            try {
                return TrustedFiles.file(candidate);
            } catch (IOException e) {
                String why = "not loading " + candidate + " (" + what + "): " + why(e);
                places.add(why);
                note(why);
                return null;
            }
        }

        private void failed(String place, Path file, UnsatisfiedLinkError e) {
            if (refused != null) {
                throw refused;
            }
            failures.add(e);
            String message = String.valueOf(e.getMessage());
            if (file == null) {
                if (message.startsWith("no ") && message.contains("java.library.path")) {
                    places.add(join("java.library.path (", System.getProperty("java.library.path"), ")"));
                    return;
                }
                place = "on java.library.path";
            }
            places.add(place + " (" + message + ")");
            if (foundButFailed == null) { // the first one found names the cause
                foundButFailed = file == null ? fileName + " on java.library.path" : file.toString();
                foundFailure = message;
            }
        }

        /** The error of a search that found nothing that loads, its cause first. */
        private UnsatisfiedLinkError failure() {
            String line;
            String what = name.equals(BRIDGE) ? "the bridge " : "the simulator's controls ";
            if (name.equals(BRIDGE) && missingCameraLibrary(foundFailure)) {
                line = "no camera library " + System.mapLibraryName(CAMERA_LIBRARY) + " for " + what + foundButFailed
                        + ": the system's loader found none (LD_LIBRARY_PATH, the bridge's folder, the system's "
                        + "library folders) and " + (simulatorFailure != null
                                ? "the simulator could not stand in (" + simulatorFailure + ")"
                                : "no simulator stands in (" + String.join(", ", simulatorPlaces()) + ")")
                        + ": install a camera library or put ku-simulator.jar on the class path";
            } else if (foundButFailed != null) {
                String dependency = missingDependency(foundFailure);
                line = what + foundButFailed + " cannot be loaded: " + (dependency != null
                        ? "it (or the camera library) needs " + dependency + ", which the system's loader did not "
                                + "find: install the package that provides " + dependency
                        : foundFailure);
            } else if (name.equals(BRIDGE)) {
                String carried = carriedPlatforms();
                line = carried != null && !carried.contains(platform())
                        ? "no " + fileName + " for " + platform() + ", a platform the jar does not carry (it carries"
                                + " natives for " + carried + "): " + String.join(", ", places)
                        : "no " + fileName + " for " + platform() + ": " + String.join(", ", places)
                                + ": put ku.jar (which carries the bridge) on the class path or install the ku package";
            } else {
                line = "no " + fileName + " for " + platform() + ": " + String.join(", ", places)
                        + ": put ku-simulator.jar on the class path or install ku-simulator";
            }
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(line);
            for (Throwable t : failures) {
                error.addSuppressed(t);
            }
            return error;
        }

        private List<String> simulatorPlaces() {
            List<String> where = new ArrayList<>();
            for (Path folder : folders(CAMERA_LIBRARY)) {
                where.add(folder.resolve(System.mapLibraryName(CAMERA_LIBRARY)).toString().concat(" (none)"));
            }
            where.add("no ku-simulator.jar on the class path");
            return where;
        }
    }

    private static boolean missingCameraLibrary(String message) {
        return message != null && message.contains(System.mapLibraryName(CAMERA_LIBRARY)
                .concat(": cannot open shared object file"));
    }

    /** The library the dynamic loader did not find, from its message; null when it says something else. */
    private static String missingDependency(String message) {
        if (message == null) {
            return null;
        }
        int end = message.indexOf(": cannot open shared object file");
        if (end < 0) {
            return null;
        }
        int start = message.lastIndexOf(": ", end - 1);
        return message.substring(start < 0 ? 0 : start + 2, end);
    }

    private static List<Path> dedupe(List<Path> paths) {
        List<Path> unique = new ArrayList<>();
        for (Path p : paths) {
            Path normal = p.normalize();
            if (!unique.contains(normal)) {
                unique.add(normal);
            }
        }
        return unique;
    }

    /**
     * Folders of the jar that holds this class where a library may lie: the
     * jar's own folder first (not for the camera library, which beside the
     * bridge is the dynamic loader's business), then its installed tree.
     */
    private static List<Path> folders(String name) {
        List<Path> folders = new ArrayList<>();
        Path jar = ownJar();
        if (jar == null) {
            return folders;
        }
        Path dir = jar.toAbsolutePath().getParent();
        if (name.equals(SIMULATOR_CONTROLS) && cameraLibraryFile != null && cameraLibraryCopiedFrom == null) {
            folders.add(cameraLibraryFile.getParent()); // the controls of a chosen simulator lie beside it
        }
        if (!name.equals(CAMERA_LIBRARY)) {
            folders.add(dir);
        }
        Path prefix = installedPrefix(dir);
        if (prefix != null) {
            folders.add(name.equals(BRIDGE) ? prefix.resolve("lib/ku/jni") : prefix.resolve("lib/ku/simulator"));
        }
        return folders;
    }

    /** What a folder of {@link #folders} is, in a few words. */
    private static String placeOf(Path folder) {
        Path jar = ownJar();
        if (jar != null && folder.equals(jar.toAbsolutePath().getParent())) {
            return "beside the jar";
        }
        return folder.getParent() != null && folder.getParent().endsWith(Path.of("lib", "ku"))
                ? "the jar's installed tree" : "beside the camera library";
    }

    /** PREFIX for a jar folder PREFIX/share/java; else null. */
    private static Path installedPrefix(Path dir) {
        Path share = dir.getParent();
        if (share != null && share.getParent() != null && dir.getFileName().toString().equals("java")
                && share.getFileName().toString().equals("share")) {
            return share.getParent();
        }
        return null;
    }

    /** Folders that may hold the bridge: java.library.path's, the jar's, the installed tree's. */
    private static List<Path> bridgeFolders() {
        List<Path> folders = new ArrayList<>();
        for (String entry : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (!entry.isEmpty() && Files.isRegularFile(Path.of(entry, System.mapLibraryName(BRIDGE)))) {
                folders.add(Path.of(entry).toAbsolutePath());
            }
        }
        folders.addAll(folders(BRIDGE));
        return folders;
    }

    /**
     * Folders that hold the simulator: a folder of the bridge's with the
     * simulator's controls beside libKuAPI.so (the build tree), and the
     * installed tree's simulator folder.
     */
    private static List<Path> simulatorFolders() {
        List<Path> folders = new ArrayList<>();
        for (Path folder : bridgeFolders()) {
            if (Files.isRegularFile(folder.resolve(System.mapLibraryName(SIMULATOR_CONTROLS)))) {
                folders.add(folder);
            }
        }
        folders.addAll(folders(CAMERA_LIBRARY));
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

    /**
     * The platform folders under quillaxon/natives/ of the jar that holds this
     * class, for a message; null when no jar holds it, it carries none or it
     * cannot be read.
     */
    private static String carriedPlatforms() {
        Path jar = ownJar();
        if (jar == null) {
            return null;
        }
        Set<String> platforms = new TreeSet<>();
        try (JarFile file = new JarFile(jar.toFile())) {
            for (Enumeration<JarEntry> entries = file.entries(); entries.hasMoreElements();) {
                String entry = entries.nextElement().getName();
                int end = entry.indexOf('/', RESOURCE_ROOT.length());
                if (entry.startsWith(RESOURCE_ROOT) && end > RESOURCE_ROOT.length()) {
                    platforms.add(entry.substring(RESOURCE_ROOT.length(), end));
                }
            }
        } catch (IOException | RuntimeException unreadable) {
            return null;
        }
        return platforms.isEmpty() ? null : String.join(", ", platforms);
    }

    private static String resourcePath(String name) {
        String part = name.equals(BRIDGE) ? "" : "simulator/";
        return new StringBuilder(RESOURCE_ROOT).append(platform()).append('/').append(part)
                .append(System.mapLibraryName(name)).toString();
    }

    /** A library copied out of a jar; a copy in a temporary folder goes once it is loaded. */
    private static final class Copy {
        final Path file;
        final String jar;
        final boolean temporary;

        Copy(Path file, String jar, boolean temporary) {
            this.file = file;
            this.jar = jar;
            this.temporary = temporary;
        }

        /** Removes a temporary copy and its folder: the mapped library needs neither. */
        void removeTemporary() {
            if (temporary) {
                try {
                    Files.deleteIfExists(file);
                    Files.deleteIfExists(file.getParent());
                } catch (IOException e) {
                    file.toFile().deleteOnExit();
                    file.getParent().toFile().deleteOnExit();
                }
            }
        }
    }

    /**
     * The library of a jar resource as a file of a private folder: the
     * user's cache when it is trusted, else a fresh temporary folder; null
     * when no jar has it.
     */
    private static Copy extracted(String resource) throws IOException {
        byte[] bytes;
        ClassLoader loader = NativeLibraries.class.getClassLoader();
        URL url = loader == null ? ClassLoader.getSystemResource(resource) : loader.getResource(resource);
        if (url == null) {
            return null;
        }
        try (InputStream in = url.openStream()) {
            bytes = in.readAllBytes();
        }
        String jar = jarOf(url);
        String fileName = resource.substring(resource.lastIndexOf('/') + 1);
        Path cache = cacheFolder();
        if (cache != null) {
            try {
                Path folder = TrustedFiles.privateFolder(trustedCache(cache), "ku", "natives", name(bytes));
                return new Copy(TrustedFiles.written(folder, fileName, bytes), jar, false);
            } catch (IOException | SecurityException notPrivate) {
                note(new StringBuilder("copies not kept in ").append(cache).append(": ")
                        .append(why(notPrivate)).toString());
            }
        }
        Path temporary = TrustedFiles.folder(Path.of(System.getProperty("java.io.tmpdir")));
        Path folder = TrustedFiles.freshPrivateFolder(temporary, "ku-natives-");
        try {
            return new Copy(TrustedFiles.written(folder, fileName, bytes), jar, true);
        } catch (IOException | RuntimeException e) {
            Files.deleteIfExists(folder.resolve(fileName));
            Files.deleteIfExists(folder);
            throw e;
        }
    }

    /** The cache folder, made when missing (mode 0700), as a trusted real path. */
    private static Path trustedCache(Path cache) throws IOException {
        if (!Files.exists(cache)) {
            Path parent = TrustedFiles.folder(cache.getParent());
            return TrustedFiles.privateFolder(parent, cache.getFileName().toString());
        }
        return TrustedFiles.folder(cache);
    }

    /** The path of the jar a resource URL points into, or the URL itself. */
    private static String jarOf(URL url) {
        String text = url.toString();
        if (text.startsWith("jar:file:") && text.indexOf("!/") > 0) {
            try {
                return Path.of(new java.net.URI(text.substring(4, text.indexOf("!/")))).toString();
            } catch (URISyntaxException | RuntimeException e) {
                return text;
            }
        }
        return text;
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
