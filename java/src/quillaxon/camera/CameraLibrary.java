package quillaxon.camera;

import java.nio.file.Path;

/**
 * Which camera library the process runs: its version, the file that was
 * loaded and whether it is the simulator.
 *
 * @param version the library's {@code major.minor}
 * @param file the file the process loaded; for a copy out of a jar the copy,
 *     which may be gone already (a temporary one is removed once loaded);
 *     null when it cannot be told
 * @param copiedFrom the jar the file was copied out of; null for a file of its own
 * @param simulator true for the simulated camera library
 */
public record CameraLibrary(String version, Path file, String copiedFrom, boolean simulator) {}
