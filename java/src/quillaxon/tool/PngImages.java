package quillaxon.tool;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.awt.image.DataBufferUShort;
import java.io.IOException;
import java.io.OutputStream;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOInvalidTreeException;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.stream.ImageOutputStream;

/**
 * Images as PNG files show them: 16-bit samples of fewer significant bits
 * scaled to the full 16 bits with an sBIT chunk that records the bits (so the
 * camera's values are the top bits of each sample), and grey frames as grey.
 */
final class PngImages {
    private PngImages() {}

    private static final String FORMAT = "javax_imageio_png_1.0";

    /**
     * Scales the 16-bit samples of {@code image} in place from {@code bits}
     * significant bits to 16, by repeating the bits below themselves (PNG's
     * left bit replication: 4095 of 12 bits becomes 65535, and each sample
     * shifted right by 16 - bits gives the camera's value back). Samples
     * beyond the bits are taken as the largest value.
     */
    static void scaleToSixteenBits(BufferedImage image, int bits) {
        if (bits <= 0 || bits >= 16) {
            return;
        }
        short[] samples = ((DataBufferUShort) image.getRaster().getDataBuffer()).getData();
        int top = (1 << bits) - 1;
        for (int i = 0; i < samples.length; i++) {
            samples[i] = (short) replicate(Math.min(samples[i] & 0xFFFF, top), bits);
        }
    }

    /** The value of {@code bits} bits with its bits repeated below it to fill 16. */
    static int replicate(int value, int bits) {
        int out = 0;
        for (int filled = 0; filled < 16; filled += bits) {
            int shift = 16 - filled - bits;
            out |= shift >= 0 ? value << shift : value >> -shift;
        }
        return out & 0xFFFF;
    }

    /** An 8-bit grey image of a grey picture held as BGR (its blue byte, which equals the others). */
    static BufferedImage grey(BufferedImage bgr) {
        BufferedImage grey = new BufferedImage(bgr.getWidth(), bgr.getHeight(), BufferedImage.TYPE_BYTE_GRAY);
        byte[] in = ((DataBufferByte) bgr.getRaster().getDataBuffer()).getData();
        byte[] out = ((DataBufferByte) grey.getRaster().getDataBuffer()).getData();
        for (int i = 0; i < out.length; i++) {
            out[i] = in[i * 3];
        }
        return grey;
    }

    /** Writes the image as PNG, with an sBIT chunk of {@code significantBits} per band unless it is 0. */
    static void write(BufferedImage image, int significantBits, OutputStream out) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("png").next();
        try (ImageOutputStream stream = ImageIO.createImageOutputStream(out)) {
            writer.setOutput(stream);
            ImageWriteParam param = writer.getDefaultWriteParam();
            IIOMetadata metadata = writer.getDefaultImageMetadata(new ImageTypeSpecifier(image), param);
            if (significantBits > 0) {
                significantBits(metadata, image.getRaster().getNumBands(), significantBits);
            }
            writer.write(null, new IIOImage(image, null, metadata), param);
        } finally {
            writer.dispose();
        }
    }

    private static void significantBits(IIOMetadata metadata, int bands, int bits) throws IIOInvalidTreeException {
        IIOMetadataNode sbit = new IIOMetadataNode("sBIT");
        IIOMetadataNode value;
        String text = Integer.toString(bits);
        if (bands == 1) {
            value = new IIOMetadataNode("sBIT_Grayscale");
            value.setAttribute("gray", text);
        } else {
            value = new IIOMetadataNode("sBIT_RGB");
            value.setAttribute("red", text);
            value.setAttribute("green", text);
            value.setAttribute("blue", text);
        }
        sbit.appendChild(value);
        IIOMetadataNode root = new IIOMetadataNode(FORMAT);
        root.appendChild(sbit);
        metadata.mergeTree(FORMAT, root);
    }
}
