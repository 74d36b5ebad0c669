package quillaxon.tool;

import com.google.gson.JsonObject;
import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.camera.Range;
import quillaxon.camera.ReconnectingStream;

/** ku snap: frames as PNG files, or one frame per pixel format on a contact sheet. */
@Command(name = "snap", mixinStandardHelpOptions = true,
        description = {"Captures frames as PNG files named SERIAL-FORMAT[-NNNN].png.",
            "--all-formats captures one frame in every pixel format the camera offers, and also "
                + "writes them side by side and labelled as SERIAL-contact-sheet.png.",
            "--depth 16 keeps the samples of 16-bit formats: Mono16 as 16-bit grey, Bayer16 "
                + "demosaicked to 16-bit RGB (with --raw: the mosaic itself, in grey), scaled to the "
                + "full 16 bits with an sBIT chunk giving the camera's bits (the .raw file keeps its "
                + "values). Mono formats are written as grey.",
            "--raw also writes each frame's bytes as they came, with a JSON sidecar giving width, "
                + "height, format, bit depth, Bayer pattern, frame count and timestamp (in ticks and in seconds).",
            "Files appear whole or not at all. The camera's pixel format is restored afterwards. "
                + "Ctrl-C stops after the current frame. A camera that goes away ends the capture: "
                + "the files written are listed, and the exit code is 1; with --reconnect the capture "
                + "waits for it to come back and goes on."},
        footer = {"", "Examples:",
            "  ku snap -n 3 --out out",
            "  ku snap KU2048M-0042 --depth 16 --raw --out out",
            "  ku snap KU640Y-0303 --all-formats --out out"})
final class SnapCommand extends ToolCommand {
    /** Frames in the queue at once. */
    static final int RING = 3;

    @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
            description = "Identifier, IP address or serial (default: the first reachable camera).")
    String camera;

    @Option(names = {"-n", "--count"}, paramLabel = "N", defaultValue = "1", description = "Frames to capture (default: ${DEFAULT-VALUE}).")
    int count;

    @ArgGroup(exclusive = true)
    FormatChoice formats = new FormatChoice();

    static final class FormatChoice {
        @Option(names = "--format", paramLabel = "NAME", description = "Pixel format to capture in (e.g. Mono8, Bayer16, Yuv422).")
        String format;

        @Option(names = "--all-formats", description = "One frame in every pixel format, and a contact sheet.")
        boolean all;
    }

    @Option(names = "--out", paramLabel = "DIR", defaultValue = ".", description = "Folder for the files (default: the current one).")
    Path outDir;

    @Option(names = "--depth", paramLabel = "BITS", defaultValue = "8",
            description = "Bits per sample of the PNG files of 16-bit formats: 8 or 16 (default: ${DEFAULT-VALUE}).")
    int depth;

    @Option(names = "--raw", description = "Also write each frame's bytes with a JSON sidecar.")
    boolean raw;

    @Option(names = "--reconnect", description = "When the camera goes away, wait for it to come back "
            + "(opened again with the values written before) and capture on.")
    boolean reconnect;

    @Option(names = "--timeout", paramLabel = "MS", defaultValue = "5000", description = "Longest wait for one frame, in milliseconds (default: ${DEFAULT-VALUE}).")
    long timeoutMs;

    /** Frames (or formats) captured and written so far. */
    private int captured;
    /** Frames taken from the camera so far, in every format. */
    private int framesTaken;
    /** The pixel format to give back to a camera opened again, or null. */
    private String formatToRestore;

    @Override
    protected int execute() throws ToolException {
        if (count < 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "capturing " + count + " frames", "N must be at least 1");
        }
        if (formats.all && reconnect) {
            throw new ToolException(Ku.tError.InvalidArgument, "capturing all formats", "--reconnect cannot be combined with --all-formats");
        }
        if (formats.all && count != 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "capturing all formats", "-n cannot be combined with --all-formats");
        }
        if (timeoutMs < 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "waiting " + timeoutMs + " ms", "the timeout must be positive");
        }
        if (depth != 8 && depth != 16) {
            throw new ToolException(Ku.tError.InvalidArgument, "writing " + depth + "-bit images", "BITS is 8 or 16");
        }
        SafeFiles.createFolder(outDir);
        StopSignal stop = stopSignal();
        List<Path> written = new ArrayList<>();
        CameraException gone = null;
        String label;
        try (CameraSystem system = CameraSystem.start();
             Camera open = system.open(system.find(camera), Access.CONTROL)) {
            label = Text.label(open.info());
            String original = open.getString("PixelFormat");
            String prefix = fileSafe(open.info().serial());
            boolean changed = false;
            try {
                if (formats.all) {
                    List<String> offered = pixelFormats(open);
                    ContactSheet sheet = new ContactSheet(open.info().serial() + "  " + open.info().name());
                    for (String format : offered) {
                        if (stop.requested()) {
                            break;
                        }
                        open.set("PixelFormat", format);
                        changed = true;
                        Grab grab = grab(open, 1, prefix + "-" + fileSafe(format), written, stop);
                        sheet.add(grab.last, format + " " + grab.last.getWidth() + "x" + grab.last.getHeight());
                        progress(++captured, offered.size(), "formats");
                    }
                    if (!stop.requested()) {
                        Path sheetFile = outDir.resolve(prefix + "-contact-sheet.png");
                        writePng(sheet.render(), sheetFile);
                        written.add(sheetFile);
                    }
                } else {
                    if (formats.format != null) {
                        open.set("PixelFormat", formats.format);
                        changed = true;
                        formatToRestore = original;
                    }
                    String format = open.getString("PixelFormat");
                    captured = grab(open, count, prefix + "-" + fileSafe(format), written, stop).frames;
                }
            } catch (CameraException e) {
                if (e.error() != Ku.tError.CameraGone) {
                    throw e;
                }
                gone = e; // what was written is listed below
            } finally {
                if (changed && gone == null) {
                    restoreFormat(open, original); // (after a reconnection, done by the stream)
                }
            }
        }
        boolean interrupted = stop.requested() && gone == null;
        if (interrupted) {
            err().println("snap: interrupted after " + captured + " of " + (formats.all ? "the formats" : count + " frames"));
        }
        if (written.size() == 1) {
            out().println("wrote " + written.get(0));
        } else if (written.isEmpty() && gone != null) {
            out().println("wrote no file");
        } else {
            out().println("wrote " + written.size() + " files" + (written.isEmpty() ? "" : ":"));
            for (Path file : written) {
                out().println("  " + file);
            }
        }
        if (gone != null) {
            throw new ToolException(Ku.tError.CameraGone, "capturing from " + label,
                    "the camera went away after " + framesTaken + (framesTaken == 1 ? " frame" : " frames"));
        }
        return interrupted ? EXIT_INTERRUPTED : 0;
    }

    /** What a grab produced: the frames captured, and the last image for the contact sheet. */
    static final class Grab {
        int frames;
        BufferedImage last;
    }

    /**
     * Captures n frames in the camera's current settings and writes each as
     * name.png (n = 1) or name-NNNN.png. Acquisition follows the camera's
     * mode: started once (Continuous), once per frame (SingleFrame), or
     * triggered by software for each frame (Triggered, unless TriggerSource
     * names a line: then each frame waits for the line).
     */
    private Grab grab(Camera open, int n, String name, List<Path> written, StopSignal stop) throws ToolException {
        String mode = acquisitionMode(open);
        boolean softwareTrigger = mode.equals("Triggered") && open.triggersBySoftware();
        Grab grab = new Grab();
        try (Frames stream = reconnect ? new Reconnecting(open, Math.min(n, RING), stop, formatToRestore)
                : new Plain(open.stream(Math.min(n, RING)), open)) {
            for (int i = 0; i < n && !stop.requested(); i++) {
                if (i > 0 && mode.equals("SingleFrame")) {
                    stream.camera().run("AcquisitionStart");
                }
                if (softwareTrigger) {
                    stream.camera().run("TriggerSoftware");
                }
                Frame taken = stream.take(Duration.ofMillis(timeoutMs), mode);
                if (taken == null) {
                    break; // Ctrl-C while the camera was away
                }
                try (Frame frame = taken) {
                    grab.last = frame.toImage();
                    String base = n == 1 ? name : String.format("%s-%04d", name, i + 1);
                    Path file = outDir.resolve(base + ".png");
                    writeFramePng(frame, grab.last, depth, raw, file);
                    written.add(file);
                    if (raw) {
                        writeRaw(frame, base, written);
                    }
                }
                grab.frames++;
                framesTaken++;
                if (n > 1) {
                    progress(i + 1, n, "frames");
                }
            }
        }
        return grab;
    }

    /** Where grab takes its frames from: a stream, or one that reconnects. */
    private interface Frames extends AutoCloseable {
        Camera camera();

        /** The next frame; null when a stop was asked for while the camera was away. */
        Frame take(Duration timeout, String mode);

        @Override
        void close();
    }

    private record Plain(FrameStream stream, Camera camera) implements Frames {
        @Override
        public Frame take(Duration timeout, String mode) {
            return stream.take(timeout);
        }

        @Override
        public void close() {
            stream.close();
        }
    }

    /** A reconnecting stream: the wait for a frame goes on while the camera is away; its events go to the error stream. */
    private final class Reconnecting implements Frames {
        private final ReconnectingStream stream;
        private final StopSignal stop;
        private final Camera open;
        private final String restoreFormat;

        Reconnecting(Camera open, int buffers, StopSignal stop, String restoreFormat) {
            this.stop = stop;
            this.open = open;
            this.restoreFormat = restoreFormat;
            this.stream = open.reconnectingStream(buffers, e -> {
                err().println("snap: " + e.message());
                err().flush();
            });
        }

        @Override
        public Camera camera() {
            return stream.camera();
        }

        @Override
        public Frame take(Duration timeout, String mode) {
            while (true) {
                int reconnects = stream.stats().reconnects();
                try {
                    return stream.take(timeout);
                } catch (CameraException e) {
                    boolean gap = stream.away() || stream.stats().reconnects() != reconnects;
                    if (e.error() != Ku.tError.Timeout || !gap) {
                        throw e;
                    }
                    if (stop.requested()) {
                        return null;
                    }
                    if (!stream.away() && mode.equals("Triggered") && stream.camera().triggersBySoftware()) {
                        stream.camera().run("TriggerSoftware"); // the trigger went to the camera that went away
                    } else if (!stream.away() && mode.equals("SingleFrame")) {
                        stream.camera().run("AcquisitionStart");
                    }
                }
            }
        }

        /** Closes the stream; a camera it opened again gets its pixel format back first. */
        @Override
        public void close() {
            try {
                if (restoreFormat != null && stream.camera() != open && !stream.away()) {
                    stream.whileStopped(camera -> restoreFormat(camera, restoreFormat));
                }
            } finally {
                stream.close();
            }
        }
    }

    /** Sets the pixel format back; a camera that went away keeps what it has. */
    private static void restoreFormat(Camera camera, String format) {
        try {
            camera.set("PixelFormat", format);
        } catch (CameraException e) {
            if (e.error() != Ku.tError.CameraGone) {
                throw e;
            }
        }
    }

    /** The pixel formats the camera offers, in its order. */
    private static List<String> pixelFormats(Camera open) {
        Range range = open.attribute("PixelFormat").range();
        return range instanceof Range.Names ? ((Range.Names) range).names() : List.of(open.getString("PixelFormat"));
    }

    private static String acquisitionMode(Camera open) {
        try {
            return open.getString("AcquisitionMode");
        } catch (CameraException e) {
            return "Continuous"; // a camera without the attribute streams when started
        }
    }

    /** A progress line on the error stream: in place on a terminal, else at about every tenth step. */
    private void progress(int done, int total, String what) {
        String line = "snap: " + done + "/" + total + " " + what;
        if (terminal) {
            err().print("\r" + line + (done == total ? "\n" : ""));
            err().flush();
        } else if (done == total || done % Math.max(1, total / 10) == 0) {
            err().println(line);
        }
    }

    /** Writes the image as PNG (8-bit, or 16-bit samples as they are, without an sBIT chunk). */
    /**
     * Writes a frame as PNG: with depth 16 a 16-bit format keeps its samples
     * (scaled to 16 bits, with an sBIT chunk naming the camera's bits; a
     * Bayer16 mosaic demosaicked unless mosaic asks for it in grey), a mono
     * format is grey, anything else the 8-bit colour image bgr.
     */
    static void writeFramePng(Frame frame, BufferedImage bgr, int depth, boolean mosaic, Path file) throws ToolException {
        if (depth == 16 && DeepImages.isDeep(frame.format())) {
            BufferedImage samples = DeepImages.of(frame.pixels(), frame.width(), frame.height(),
                    frame.format(), frame.bayerPattern(), mosaic);
            int bits = frame.bitDepth() > 0 && frame.bitDepth() < 16 ? frame.bitDepth() : 0;
            PngImages.scaleToSixteenBits(samples, bits);
            writePng(samples, bits, file);
        } else if (isMono(frame.format())) {
            writePng(PngImages.grey(bgr), 0, file);
        } else {
            writePng(bgr, file);
        }
    }

    static void writePng(BufferedImage image, Path file) throws ToolException {
        writePng(image, 0, file);
    }

    /**
     * Writes the image as PNG, with an sBIT chunk giving the significant bits
     * of 16-bit samples scaled to the full range (0: none).
     */
    static void writePng(BufferedImage image, int significantBits, Path file) throws ToolException {
        // Encode in memory: ImageIO's file cache is closed by its own shutdown hook, which
        // would break the file being written when Ctrl-C arrives.
        ImageIO.setUseCache(false);
        SafeFiles.write(file, out -> PngImages.write(image, significantBits, out));
    }

    /** The frame's bytes as they came (BASE.raw), and what they are (BASE.json). */
    private void writeRaw(Frame frame, String base, List<Path> written) throws ToolException {
        Path bytes = outDir.resolve(base + ".raw");
        ByteBuffer pixels = frame.pixels();
        int size = pixels.remaining();
        SafeFiles.write(bytes, out -> {
            byte[] chunk = new byte[1 << 16];
            while (pixels.hasRemaining()) {
                int n = Math.min(chunk.length, pixels.remaining());
                pixels.get(chunk, 0, n);
                out.write(chunk, 0, n);
            }
        });
        written.add(bytes);
        JsonObject sidecar = new JsonObject();
        sidecar.addProperty("file", bytes.getFileName().toString());
        sidecar.addProperty("width", frame.width());
        sidecar.addProperty("height", frame.height());
        sidecar.addProperty("format", String.valueOf(frame.format()));
        sidecar.addProperty("bitDepth", frame.bitDepth());
        sidecar.addProperty("bayerPattern", isBayer(frame.format()) ? String.valueOf(frame.bayerPattern()) : null);
        sidecar.addProperty("bytes", size);
        sidecar.add("frameCount", Json.unsigned(frame.frameCount()));
        sidecar.add("timestamp", Json.unsigned(frame.timestamp()));
        sidecar.add("timestampSeconds", frame.timestampDuration()
                .map(d -> Json.number(d.getSeconds() + d.getNano() / 1e9)).orElse(com.google.gson.JsonNull.INSTANCE));
        Path json = outDir.resolve(base + ".json");
        SafeFiles.write(json, out -> out.write((Json.document(sidecar) + "\n").getBytes(StandardCharsets.UTF_8)));
        written.add(json);
    }

    private static boolean isMono(Ku.tImageFormat format) {
        return format == Ku.tImageFormat.Mono8 || format == Ku.tImageFormat.Mono16;
    }

    private static boolean isBayer(Ku.tImageFormat format) {
        return format == Ku.tImageFormat.Bayer8 || format == Ku.tImageFormat.Bayer16;
    }

    /** The text with every character that is not safe in a file name replaced by '_'. */
    static String fileSafe(String text) {
        return (text == null || text.isEmpty() ? "camera" : text).replaceAll("[^A-Za-z0-9._-]", "_");
    }
}
