package quillaxon.tool;

import com.google.gson.Gson;
import com.google.gson.GsonBuilder;
import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonNull;
import com.google.gson.JsonPrimitive;
import java.math.BigDecimal;
import java.math.BigInteger;
import java.util.Collection;

/**
 * The tool's JSON output, written with Gson: documents pretty-printed,
 * streams of events one compact object per line. Numbers are numbers
 * (unsigned 64-bit values stay unsigned), identifiers 0x hex strings.
 */
final class Json {
    private static final Gson DOCUMENT = new GsonBuilder().setPrettyPrinting().serializeNulls().disableHtmlEscaping().create();
    private static final Gson LINE = new GsonBuilder().serializeNulls().disableHtmlEscaping().create();

    private Json() {}

    /** A whole document, indented. */
    static String document(JsonElement element) {
        return DOCUMENT.toJson(element);
    }

    /** One object of a JSON Lines stream. */
    static String line(JsonElement element) {
        return LINE.toJson(element);
    }

    /** An unsigned 64-bit value as a number. */
    static JsonPrimitive unsigned(long value) {
        return value >= 0 ? new JsonPrimitive(value) : new JsonPrimitive(new BigInteger(Long.toUnsignedString(value)));
    }

    /** A real number; null when it is not finite (JSON has no NaN). */
    static JsonElement number(double value) {
        return Double.isFinite(value) ? new JsonPrimitive(value) : JsonNull.INSTANCE;
    }

    /** A float as the number it prints as (0.1, not 0.10000000149011612); null when not finite. */
    static JsonElement number(float value) {
        return Float.isFinite(value) ? new JsonPrimitive(new BigDecimal(Float.toString(value))) : JsonNull.INSTANCE;
    }

    /** A camera's unique identifier as "0x" and sixteen hex digits. */
    static JsonPrimitive id(long uid) {
        return new JsonPrimitive(Text.uid(uid));
    }

    static JsonArray strings(Collection<String> values) {
        JsonArray array = new JsonArray();
        values.forEach(array::add);
        return array;
    }
}
