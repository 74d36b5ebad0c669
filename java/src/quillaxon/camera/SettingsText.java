package quillaxon.camera;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import quillaxon.Ku;

/**
 * The lines of a settings file: a regular file of at most
 * {@link WholeFiles#MAX_READ_BYTES}, UTF-8 text (a byte-order mark at the
 * start is skipped), lines ended by LF or CR LF.
 */
final class SettingsText {
    private SettingsText() {
    }

    /**
     * Reads the lines.
     *
     * @throws CameraException {@link Ku.tError#InternalFault} with the {@link IOException}
     *     as its cause when the file cannot be read; {@link Ku.tError#InvalidArgument}
     *     naming the line that is not UTF-8 text
     */
    static List<String> lines(Path file, String camera) {
        String attempted = "loading settings from " + file + " into " + camera;
        byte[] bytes;
        try {
            bytes = WholeFiles.readRegular(file, WholeFiles.MAX_READ_BYTES);
        } catch (IOException e) {
            throw new CameraException(Ku.tError.InternalFault, attempted, String.valueOf(e.getMessage()), e);
        }
        List<String> lines = new ArrayList<>();
        int start = 0;
        if (bytes.length >= 3 && (bytes[0] & 0xFF) == 0xEF && (bytes[1] & 0xFF) == 0xBB && (bytes[2] & 0xFF) == 0xBF) {
            start = 3;
        }
        while (start < bytes.length) {
            int end = start;
            while (end < bytes.length && bytes[end] != '\n') {
                end++;
            }
            int stop = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
            try {
                lines.add(StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                        .onUnmappableCharacter(CodingErrorAction.REPORT)
                        .decode(ByteBuffer.wrap(bytes, start, stop - start)).toString());
            } catch (CharacterCodingException e) {
                throw new CameraException(Ku.tError.InvalidArgument, "loading settings from " + file + " line "
                        + (lines.size() + 1) + " into " + camera, "not UTF-8 text");
            }
            start = end + 1;
        }
        return lines;
    }
}
