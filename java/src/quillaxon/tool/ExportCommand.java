package quillaxon.tool;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.CameraException;
import quillaxon.camera.Frame;
import quillaxon.camera.recording.Recording;

/** ku export: a recording's frames as PNG files, or as a video through ffmpeg. */
@Command(name = "export", mixinStandardHelpOptions = true,
        description = {"Writes the frames of a recording as PNG files (frame-NNNNNN.png: mono formats as grey, the "
                + "others as 8-bit colour; with --depth 16 the 16-bit formats keep their samples, as ku snap writes "
                + "them), or as a video through ffmpeg when it is installed, at the camera's rate (the median "
                + "interval between its frames) unless --fps says.",
            "Progress goes to the error stream; Ctrl-C stops after the current frame (exit 130)."},
        footer = {"", "Examples:",
            "  ku export out/clip --png out/clip-png",
            "  ku export out/mono-clip --png out/mono-png --depth 16",
            "", "With Debian's ffmpeg installed: ku export out/clip --video clip.mp4"})
final class ExportCommand extends ToolCommand {
    @Parameters(index = "0", paramLabel = "PATH", description = "The recording's folder.")
    Path recording;

    static final class Target {
        @Option(names = "--png", paramLabel = "DIR", required = true, description = "Folder for the PNG files.")
        Path png;

        @Option(names = "--video", paramLabel = "FILE", required = true,
                description = "Video file; its ending (.mp4, .mkv, ...) chooses the container.")
        Path video;
    }

    @ArgGroup(exclusive = true, multiplicity = "1")
    Target target;

    @Option(names = "--fps", paramLabel = "FPS", description = "Frame rate of the video (default: the recording's).")
    Double fps;

    @Option(names = "--depth", paramLabel = "BITS", defaultValue = "8",
            description = "8, or 16 to keep the samples of Mono16, Bayer16 (demosaicked) and Rgb48 frames in "
                + "16-bit PNG files with an sBIT chunk (default: ${DEFAULT-VALUE}).")
    int depth;

    @Override
    protected int execute() throws ToolException {
        if (depth != 8 && depth != 16) {
            throw new ToolException(Ku.tError.InvalidArgument, "writing " + depth + "-bit images", "BITS is 8 or 16");
        }
        if (depth == 16 && target.png == null) {
            throw new ToolException(Ku.tError.InvalidArgument, "exporting a video at 16 bits",
                    "--depth 16 is for --png; a video is 8-bit");
        }
        if (fps != null && !(fps > 0 && fps <= 1000)) {
            throw new ToolException(Ku.tError.InvalidArgument, "exporting at " + fps + " fps", "FPS must be above 0, at most 1000");
        }
        StopSignal stop = stopSignal();
        Path ffmpeg = null;
        if (target.video != null) {
            ffmpeg = findOnPath("ffmpeg");
            if (ffmpeg == null) {
                throw new ToolException("exporting " + recording + " to " + target.video,
                        "ffmpeg is not installed (on Debian: apt-get install ffmpeg)");
            }
        }
        try (Recording r = RecordingFiles.open(recording)) {
            if (r.size() == 0) {
                throw new ToolException("exporting " + recording, "the recording has no frames");
            }
            int done = target.png != null ? png(r, stop) : video(r, ffmpeg, stop);
            if (stop.requested()) {
                err().println("export: interrupted after " + done + " of " + r.size() + " frames");
                return EXIT_INTERRUPTED;
            }
        } catch (IOException e) {
            throw SafeFiles.failure("reading recording " + recording, e);
        }
        return 0;
    }

    private int png(Recording r, StopSignal stop) throws ToolException, IOException {
        SafeFiles.createFolder(target.png);
        List<Path> written = new ArrayList<>();
        int done = 0;
        for (int i = 0; i < r.size() && !stop.requested(); i++) {
            try (Frame frame = r.frame(i)) {
                Path file = target.png.resolve(String.format(Locale.ROOT, "frame-%06d.png", i));
                SnapCommand.writeFramePng(frame, image(frame, i), depth, false, file);
                written.add(file);
            }
            progress(++done, r.size());
        }
        out().println("wrote " + written.size() + " PNG files to " + target.png);
        return done;
    }

    /**
     * Pipes the frames as 24-bit BGR to ffmpeg, which writes a temporary
     * file in a folder of its own beside the target; once it succeeded with
     * that one file, the video is written to the target as the tool writes
     * every file.
     */
    private int video(Recording r, Path ffmpeg, StopSignal stop) throws ToolException, IOException {
        Recording.Entry first = r.entry(0);
        double recorded = RecordingFiles.videoRate(r);
        double rate = fps != null ? fps : recorded > 0 && recorded <= 1000 ? recorded : 30;
        Path file = target.video.toAbsolutePath();
        String name = file.getFileName().toString();
        int dot = name.lastIndexOf('.');
        String ending = dot > 0 && name.substring(dot).matches("\\.[A-Za-z0-9]+") ? name.substring(dot) : ".mp4";
        // ffmpeg writes into a private folder of its own beside the target,
        // under a name without patterns: whatever it makes (numbered images,
        // segments of a playlist) goes with the folder.
        Path work = Files.createTempDirectory(file.getParent(), "." + name.replace('%', '_') + ".");
        try {
            return video(r, ffmpeg, stop, rate, work.resolve("video" + ending));
        } finally {
            removeTree(work);
        }
    }

    /** Removes a folder the export made and what ffmpeg wrote in it (links are not followed). */
    private static void removeTree(Path folder) {
        try (java.util.stream.Stream<Path> inside = Files.walk(folder)) {
            for (Path p : (Iterable<Path>) inside.sorted(java.util.Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(p);
            }
        } catch (IOException | java.io.UncheckedIOException ignored) {
            // a leftover in a hidden folder beside the target is all that can remain
        }
    }

    private int video(Recording r, Path ffmpeg, StopSignal stop, double rate, Path temp)
            throws ToolException, IOException {
        Recording.Entry first = r.entry(0);
        // An argument list, never a shell line: no name reaches a shell.
        List<String> command = List.of(ffmpeg.toString(), "-hide_banner", "-loglevel", "error", "-nostdin",
                "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", first.width() + "x" + first.height(),
                "-r", String.format(Locale.ROOT, "%.3f", rate), "-i", "-",
                "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p", "-y", temp.toString());
        String attempted = "exporting " + recording + " to " + target.video;
        Process process = new ProcessBuilder(command).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.PIPE).start();
        StringBuilder ffmpegSays = new StringBuilder();
        Thread reader = new Thread(() -> {
            try {
                ffmpegSays.append(new String(process.getErrorStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8));
            } catch (IOException ignored) {
                // ffmpeg's messages are only a courtesy
            }
        }, "ffmpeg-messages");
        reader.start();
        int done = 0;
        boolean piped = true;
        try (OutputStream in = process.getOutputStream()) {
            for (int i = 0; i < r.size() && !stop.requested(); i++) {
                try (Frame frame = r.frame(i)) {
                    if (frame.width() != first.width() || frame.height() != first.height()) {
                        continue; // a video keeps one size
                    }
                    in.write(((DataBufferByte) image(frame, i).getRaster().getDataBuffer()).getData());
                }
                progress(++done, r.size());
            }
        } catch (IOException e) {
            piped = false; // ffmpeg ended early; its own message says why
        }
        int exit;
        try {
            exit = process.waitFor();
            reader.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            process.destroy();
            exit = -1;
        }
        if (exit != 0 || !piped || stop.requested()) {
            Files.deleteIfExists(temp);
            if (stop.requested()) {
                return done;
            }
            String said = ffmpegSays.toString().trim().replaceAll("\\s*\\n\\s*", "; ");
            throw new ToolException(attempted, "ffmpeg failed (exit " + exit + ")" + (said.isEmpty() ? "" : ": " + said));
        }
        long made;
        try (java.util.stream.Stream<Path> files = Files.list(temp.getParent())) {
            made = files.count();
        }
        if (made != 1 || !Files.isRegularFile(temp, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
            throw new ToolException(attempted, "ffmpeg wrote " + made + " files for " + target.video.getFileName()
                    + "; a video is exported as one file (.mp4, .mkv, .webm, ...)");
        }
        // Through the tool's safe writer, so that what stands at the path is treated as for every file it writes.
        SafeFiles.write(target.video, out -> Files.copy(temp, out));
        out().println(String.format(Locale.ROOT, "wrote %s: %d frames at %.2f fps", target.video, done, rate));
        return done;
    }

    /** The frame as an 8-bit BGR image, or a one-line failure naming it. */
    private static BufferedImage image(Frame frame, int index) throws ToolException {
        try {
            return frame.toImage();
        } catch (CameraException e) {
            throw new ToolException("converting frame " + index, e.getMessage(), e);
        }
    }

    private void progress(int done, int total) {
        String line = "export: " + done + "/" + total + " frames";
        if (terminal) {
            err().print("\r" + line + (done == total ? "\n" : ""));
            err().flush();
        } else if (done == total || done % Math.max(1, total / 10) == 0) {
            err().println(line);
        }
    }

    /** The folders searched for ffmpeg; null for the PATH variable's (tests choose others). */
    static volatile String searchPath;

    /** The executable of that name in a folder of PATH, or null. */
    static Path findOnPath(String name) {
        String path = searchPath != null ? searchPath : System.getenv("PATH");
        if (path == null) {
            return null;
        }
        for (String folder : path.split(File.pathSeparator)) {
            if (folder.isEmpty()) {
                continue;
            }
            Path candidate = Path.of(folder, name);
            if (Files.isRegularFile(candidate) && Files.isExecutable(candidate)) {
                return candidate;
            }
        }
        return null;
    }
}
