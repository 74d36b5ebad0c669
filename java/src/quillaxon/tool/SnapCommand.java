package quillaxon.tool;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;
import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.FrameImages;
import quillaxon.Ku;

/** ku snap: frames as PNG files, or one frame per pixel format on a contact sheet. */
@Command(name = "snap", mixinStandardHelpOptions = true,
        description = {"Captures frames as PNG files, or one frame per format on a contact sheet.",
            "Files are named SERIAL-FORMAT[-NNNN].png.",
            "--all-formats captures one frame in every pixel format the camera offers and writes",
            "them too, side by side and labelled, as SERIAL-contact-sheet.png.",
            "The camera's pixel format is restored afterwards."})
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

    @Option(names = "--timeout", paramLabel = "MS", defaultValue = "5000", description = "Longest wait for one frame, in milliseconds (default: ${DEFAULT-VALUE}).")
    long timeoutMs;

    @Override
    protected int execute() throws ToolException {
        if (count < 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "capturing " + count + " frames", "N must be at least 1");
        }
        if (formats.all && count != 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "capturing all formats", "-n cannot be combined with --all-formats");
        }
        if (timeoutMs < 1) {
            throw new ToolException(Ku.tError.InvalidArgument, "waiting " + timeoutMs + " ms", "the timeout must be positive");
        }
        try {
            Files.createDirectories(outDir);
        } catch (IOException e) {
            throw new ToolException("creating folder " + outDir, String.valueOf(e.getMessage()));
        }
        List<Path> written = new ArrayList<>();
        try (Session session = Session.start()) {
            Session.OpenCamera open = session.open(camera, Ku.ACCESS_CONTROL);
            Attributes attrs = new Attributes(open.handle());
            String original = attrs.enumValue("PixelFormat");
            String prefix = fileSafe(open.info().SerialString);
            boolean changed = false;
            try {
                if (formats.all) {
                    List<Ku.tImageFormat> offered;
                    try {
                        offered = FrameImages.pixelFormats(open.handle());
                    } catch (FrameImages.Failure e) {
                        throw new ToolException(e.error(), "reading the pixel formats of camera " + open.label());
                    }
                    ContactSheet sheet = new ContactSheet(open.info().SerialString + "  " + open.info().DisplayName);
                    int done = 0;
                    for (Ku.tImageFormat format : offered) {
                        attrs.setEnum("PixelFormat", format.name());
                        changed = true;
                        Grab grab = grab(open, attrs, 1, prefix + "-" + format.name(), written);
                        sheet.add(grab.last, format.name() + " " + grab.last.getWidth() + "x" + grab.last.getHeight());
                        progress(++done, offered.size(), "formats");
                    }
                    Path sheetFile = outDir.resolve(prefix + "-contact-sheet.png");
                    write(sheet.render(), sheetFile);
                    written.add(sheetFile);
                } else {
                    if (formats.format != null) {
                        attrs.setEnum("PixelFormat", formats.format);
                        changed = true;
                    }
                    String format = attrs.enumValue("PixelFormat");
                    grab(open, attrs, count, prefix + "-" + fileSafe(format), written);
                }
            } finally {
                if (changed) {
                    Ku.AttrEnumSet(open.handle(), "PixelFormat", original);
                }
            }
        }
        if (written.size() == 1) {
            out().println("wrote " + written.get(0));
        } else {
            out().println("wrote " + written.size() + " files:");
            for (Path file : written) {
                out().println("  " + file);
            }
        }
        return 0;
    }

    /** What a grab produced: the last image, for the contact sheet. */
    static final class Grab {
        BufferedImage last;
    }

    /**
     * Captures n frames in the camera's current settings and writes each as
     * name.png (n = 1) or name-NNNN.png. Acquisition follows the camera's
     * mode: started once (Continuous), once per frame (SingleFrame), or
     * triggered by software for each frame (Triggered).
     */
    private Grab grab(Session.OpenCamera open, Attributes attrs, int n, String name, List<Path> written)
            throws ToolException {
        String mode = acquisitionMode(attrs);
        Grab grab = new Grab();
        try (Capture capture = Capture.start(open.handle())) {
            int size = capture.payloadSize();
            Ku.tFrame[] ring = new Ku.tFrame[Math.min(n, RING)];
            for (int i = 0; i < ring.length; i++) {
                ring[i] = new Ku.tFrame(size);
                capture.queue(ring[i], null);
            }
            ByteBuffer bgr = null;
            capture.acquisitionStart();
            for (int i = 0; i < n; i++) {
                if (i > 0 && mode.equals("SingleFrame")) {
                    capture.acquisitionStart();
                }
                if (mode.equals("Triggered")) {
                    attrs.run("TriggerSoftware");
                }
                Ku.tFrame frame = ring[i % ring.length];
                capture.waitFor(frame, timeoutMs);
                try {
                    int needed = FrameImages.bgrSize(frame);
                    if (bgr == null || bgr.capacity() < needed) {
                        bgr = ByteBuffer.allocateDirect(needed);
                    }
                    grab.last = FrameImages.toImage(frame, bgr);
                } catch (FrameImages.Failure e) {
                    throw new ToolException(e.error(), "converting frame " + (i + 1) + " to an image", e.getMessage());
                }
                Path file = outDir.resolve(n == 1 ? name + ".png" : String.format("%s-%04d.png", name, i + 1));
                write(grab.last, file);
                written.add(file);
                if (i + ring.length < n) {
                    capture.queue(frame, null);
                }
                if (n > 1) {
                    progress(i + 1, n, "frames");
                }
            }
        }
        return grab;
    }

    private static String acquisitionMode(Attributes attrs) {
        try {
            return attrs.enumValue("AcquisitionMode");
        } catch (ToolException e) {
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

    private static void write(BufferedImage image, Path file) throws ToolException {
        try {
            if (!ImageIO.write(image, "png", file.toFile())) {
                throw new ToolException("writing " + file, "no PNG writer is available");
            }
        } catch (IOException e) {
            throw new ToolException("writing " + file, String.valueOf(e.getMessage()));
        }
    }

    /** The text with every character that is not safe in a file name replaced by '_'. */
    static String fileSafe(String text) {
        return (text == null || text.isEmpty() ? "camera" : text).replaceAll("[^A-Za-z0-9._-]", "_");
    }
}
