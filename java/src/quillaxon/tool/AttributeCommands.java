package quillaxon.tool;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Attribute;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Range;

/** The commands on named attributes: attrs, get, set, run, save, load. */
final class AttributeCommands {
    private AttributeCommands() {}

    /**
     * The camera word of a command line whose other words are attribute
     * names or values: the first word when there are more than {@code rest}
     * words and it names a camera by its form or serial, else null.
     */
    static String cameraOf(CameraSystem system, List<String> words, int rest) {
        return words.size() > rest && CameraWords.isCamera(system, words.get(0)) ? words.get(0) : null;
    }

    /** The words after the camera word, if any. */
    static List<String> after(List<String> words, String camera) {
        return camera == null ? words : words.subList(1, words.size());
    }

    static JsonElement rangeJson(Attribute a) {
        Range range = a.range();
        JsonObject o = new JsonObject();
        if (a.type() == Ku.tDatatype.Boolean) { // spelled as its values are
            o.add("names", Json.strings(List.of("false", "true")));
            return o;
        }
        if (range instanceof Range.IntBounds) {
            o.add("min", Json.unsigned(((Range.IntBounds) range).min()));
            o.add("max", Json.unsigned(((Range.IntBounds) range).max()));
        } else if (range instanceof Range.FloatBounds) {
            o.add("min", Json.number(((Range.FloatBounds) range).min()));
            o.add("max", Json.number(((Range.FloatBounds) range).max()));
        } else if (range instanceof Range.Names) {
            o.add("names", Json.strings(((Range.Names) range).names()));
        } else {
            return com.google.gson.JsonNull.INSTANCE;
        }
        return o;
    }

    @Command(name = "attrs", mixinStandardHelpOptions = true,
            description = {"Lists the attributes of a camera.",
                "Each with its type, value, unit (where the API knows it), flags (read, write, volatile, "
                    + "constant), category, and range or accepted names."},
            footer = {"", "Examples:", "  ku attrs --category /Acquisition", "  ku attrs KU2048M-0042 --json"})
    static final class AttrsCommand extends ToolCommand {
        @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
                description = "Identifier, IP address or serial (default: the first reachable camera).")
        String camera;

        @Option(names = "--category", paramLabel = "PATH",
                description = "Only attributes in this category or below it (/ImageFormat, /Acquisition, "
                        + "/Controls, /Info, /Transport, /Stats).")
        String category;

        @Option(names = "--json", description = "A JSON document instead of a table.")
        boolean json;

        @Override
        protected int execute() throws ToolException {
            try (CameraSystem system = CameraSystem.start();
                 Camera open = system.open(system.find(camera), Access.MONITOR)) {
                Text.Table table = new Text.Table("NAME", "TYPE", "VALUE", "UNIT", "FLAGS", "CATEGORY", "RANGE");
                JsonArray list = new JsonArray();
                for (Attribute a : open.attributes()) {
                    if (category != null && !inCategory(a.category(), category)) {
                        continue;
                    }
                    if (json) {
                        list.add(describe(open, a));
                    } else {
                        table.add(a.name(), String.valueOf(a.type()), shown(open, a), a.unit(), Text.flags(a), a.category(),
                                a.type() == Ku.tDatatype.Boolean ? "false|true" : a.range().toString());
                    }
                }
                if (list.size() == 0 && table.size() == 0 && category != null) {
                    throw new ToolException(Ku.tError.UnknownAttribute, "listing category " + category,
                            "no attribute in that category");
                }
                if (json) {
                    JsonObject document = new JsonObject();
                    document.add("camera", Json.id(open.info().id()));
                    document.addProperty("serial", open.info().serial());
                    document.add("attributes", list);
                    out().println(Json.document(document));
                } else {
                    table.print(out());
                }
            }
            return 0;
        }

        private static JsonObject describe(Camera open, Attribute a) {
            JsonObject o = new JsonObject();
            o.addProperty("name", a.name());
            o.addProperty("type", String.valueOf(a.type()));
            if (a.type() != Ku.tDatatype.Command && a.readable()) {
                try {
                    o.add("value", Values.json(open, a));
                } catch (CameraException e) {
                    o.addProperty("error", e.error().name());
                }
            }
            if (!a.unit().isEmpty()) {
                o.addProperty("unit", a.unit());
            }
            o.addProperty("readable", a.readable());
            o.addProperty("writable", a.writable());
            o.addProperty("volatile", a.isVolatile());
            o.addProperty("constant", a.isConstant());
            o.addProperty("category", a.category());
            o.add("range", rangeJson(a));
            return o;
        }

        /** The value column: the value, or why there is none. */
        private static String shown(Camera open, Attribute a) {
            if (a.type() == Ku.tDatatype.Command) {
                return "(command)";
            }
            if (!a.readable()) {
                return "(not readable)";
            }
            try {
                return Values.text(open, a);
            } catch (CameraException e) {
                return "(" + ToolException.describe(e.error()) + ")";
            }
        }

        /** True when the category is the path or lies below it; case and outer slashes do not matter. */
        static boolean inCategory(String attribute, String path) {
            String a = trimSlashes(attribute == null ? "" : attribute).toLowerCase(Locale.ROOT);
            String p = trimSlashes(path).toLowerCase(Locale.ROOT);
            return p.isEmpty() || a.equals(p) || a.startsWith(p + "/");
        }

        private static String trimSlashes(String s) {
            int from = 0;
            int to = s.length();
            while (from < to && s.charAt(from) == '/') {
                from++;
            }
            while (to > from && s.charAt(to - 1) == '/') {
                to--;
            }
            return s.substring(from, to);
        }
    }

    @Command(name = "get", mixinStandardHelpOptions = true,
            description = {"Prints the values of attributes.",
                "One name prints its value alone, several print one 'Name = value unit' line each (the unit "
                    + "where the API knows it). Raw attributes print as hexadecimal bytes. Nothing is printed "
                    + "unless every name can be read."},
            footer = {"", "Examples:", "  ku get 0x8000000000000042 PixelFormat", "  ku get Width Height PixelFormat",
                "  ku get KU1240C-0101 Width Height --json"})
    static final class GetCommand extends ToolCommand {
        @Parameters(arity = "1..*", paramLabel = "[CAMERA] NAME",
                description = "The camera (default: the first reachable one) and the attributes' names.")
        List<String> words;

        @Option(names = "--json", description = "A JSON document instead of text.")
        boolean json;

        @Override
        protected int execute() {
            try (CameraSystem system = CameraSystem.start()) {
                String camera = cameraOf(system, words, 1);
                List<String> names = after(words, camera);
                if (words.size() == 1 && CameraWords.isCamera(system, words.get(0))) {
                    throw new picocli.CommandLine.ParameterException(commandSpec.commandLine(),
                            "no attribute NAME after camera " + words.get(0) + " (ku get [CAMERA] NAME...)");
                }
                try (Camera open = system.open(system.find(camera), Access.MONITOR)) {
                    Map<String, Attribute> attributes = new LinkedHashMap<>();
                    for (String name : names) {
                        attributes.put(name, open.attribute(name));
                    }
                    if (json) {
                        JsonObject values = new JsonObject();
                        JsonObject units = new JsonObject();
                        for (Attribute a : attributes.values()) {
                            values.add(a.name(), Values.json(open, a));
                            if (!a.unit().isEmpty()) {
                                units.addProperty(a.name(), a.unit());
                            }
                        }
                        JsonObject document = new JsonObject();
                        document.add("camera", Json.id(open.info().id()));
                        document.addProperty("serial", open.info().serial());
                        document.add("values", values);
                        document.add("units", units);
                        out().println(Json.document(document));
                        return 0;
                    }
                    List<String> lines = new ArrayList<>();
                    for (Attribute a : attributes.values()) {
                        String value = Text.printable(Values.text(open, a));
                        lines.add(names.size() == 1 ? value
                                : a.name() + " = " + value + (a.unit().isEmpty() ? "" : " " + a.unit()));
                    }
                    lines.forEach(out()::println);
                }
            }
            return 0;
        }
    }

    @Command(name = "set", mixinStandardHelpOptions = true,
            description = {"Writes attributes and prints the values the camera then reports.",
                "The values are written in the order given. The first refusal stops it, with its reason; "
                    + "the values before it stay written.",
                "Each value is read as the attribute's type says (raw bytes as hexadecimal pairs). "
                    + "One attribute may also be given as NAME VALUE."},
            footer = {"", "Examples:", "  ku set Width=320 Height=240", "  ku set KU1240C-0101 PixelFormat=Mono8",
                "  ku set Gain 6.5"})
    static final class SetCommand extends ToolCommand {
        @Parameters(arity = "1..*", paramLabel = "[CAMERA] NAME=VALUE",
                description = "The camera (default: the first reachable one) and the values to write.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            try (CameraSystem system = CameraSystem.start()) {
                String camera = cameraOf(system, words, 1);
                List<String[]> pairs = pairs(after(words, camera));
                try (Camera open = system.open(system.find(camera), Access.CONTROL)) {
                    for (String[] pair : pairs) {
                        Attribute a = open.attribute(pair[0]);
                        Values.set(open, a, pair[1]);
                        out().println(a.name() + " = " + Text.printable(a.readable() ? Values.text(open, a) : pair[1]));
                    }
                }
            }
            return 0;
        }

        /** NAME=VALUE words, or the one NAME VALUE of the older form. */
        private List<String[]> pairs(List<String> rest) {
            List<String[]> pairs = new ArrayList<>();
            if (rest.size() == 2 && rest.get(0).indexOf('=') < 0) {
                pairs.add(new String[] {rest.get(0), rest.get(1)});
                return pairs;
            }
            for (String word : rest) {
                int eq = word.indexOf('=');
                if (eq <= 0) {
                    throw new picocli.CommandLine.ParameterException(commandSpec.commandLine(),
                            "'" + word + "' is not NAME=VALUE (several values: ku set Width=320 Height=240)");
                }
                pairs.add(new String[] {word.substring(0, eq), word.substring(eq + 1)});
            }
            return pairs;
        }
    }

    @Command(name = "run", mixinStandardHelpOptions = true,
            customSynopsis = "ku run [-hV] [--debug] [--scenario=FILE] [CAMERA] COMMAND",
            description = "Runs a command attribute (AcquisitionStart, AcquisitionStop, TriggerSoftware).",
            footer = {"", "Examples:", "  ku run AcquisitionStop"})
    static final class RunCommand extends ToolCommand {
        @Parameters(arity = "1..2", paramLabel = "[CAMERA] COMMAND",
                description = "The camera (default: the first reachable one) and the command's name.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            String command = words.get(words.size() - 1);
            try (CameraSystem system = CameraSystem.start();
                 Camera open = system.open(system.find(words.size() > 1 ? words.get(0) : null), Access.CONTROL)) {
                Attribute a = open.attribute(command);
                if (a.type() != Ku.tDatatype.Command) {
                    throw new ToolException(Ku.tError.WrongType, "running " + command,
                            "it is an attribute of type " + a.type() + ", not a command");
                }
                open.run(command);
                out().println(command + ": done");
            }
            return 0;
        }
    }

    @Command(name = "save", mixinStandardHelpOptions = true,
            customSynopsis = "ku save [-hV] [--debug] [--scenario=FILE] [CAMERA] FILE",
            description = {"Saves the settings of a camera to a file.",
                "The file holds every writable attribute, one 'Name = value' line each, in an order the "
                    + "camera accepts on load. It appears whole or not at all."},
            footer = {"", "Examples:", "  ku save KU1240C-0101 bench.settings"})
    static final class SaveCommand extends ToolCommand {
        @Parameters(arity = "1..2", paramLabel = "[CAMERA] FILE",
                description = "The camera (default: the first reachable one) and the file to write.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            Path file = Paths.get(words.get(words.size() - 1));
            try (CameraSystem system = CameraSystem.start();
                 Camera open = system.open(system.find(words.size() > 1 ? words.get(0) : null), Access.MONITOR)) {
                try {
                    open.saveSettings(file);
                } catch (CameraException e) {
                    throw withReason(e, "saving the settings of " + Text.label(open.info()) + " to " + file);
                }
                out().println("saved the settings of " + Text.label(open.info()) + " to " + file);
            }
            return 0;
        }
    }

    @Command(name = "load", mixinStandardHelpOptions = true,
            customSynopsis = "ku load [-hV] [--debug] [--scenario=FILE] [CAMERA] FILE",
            description = {"Applies a settings file to a camera.",
                "The file is one written by 'ku save', or by hand: 'Name = value' lines and # comments. "
                    + "It is applied line by line, whole or not at all.",
                "The first line the camera refuses stops it, naming the line and the reason, and the "
                    + "camera gets back the settings it had before the load."},
            footer = {"", "Examples:", "  ku load KU1240C-0101 bench.settings"})
    static final class LoadCommand extends ToolCommand {
        @Parameters(arity = "1..2", paramLabel = "[CAMERA] FILE",
                description = "The camera (default: the first reachable one) and the file to read.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            Path file = Paths.get(words.get(words.size() - 1));
            try (CameraSystem system = CameraSystem.start();
                 Camera open = system.open(system.find(words.size() > 1 ? words.get(0) : null), Access.CONTROL)) {
                try {
                    open.loadSettings(file);
                } catch (CameraException e) {
                    throw withReason(e, "loading settings from " + file + " into " + Text.label(open.info()));
                }
                out().println("loaded " + file + " into " + Text.label(open.info()));
            }
            return 0;
        }
    }

    /** A file failure of the API as one line with the operating system's reason; other failures as they are. */
    static ToolException withReason(CameraException e, String attempted) {
        if (e.getCause() instanceof IOException) {
            return SafeFiles.failure(attempted, (IOException) e.getCause());
        }
        return new ToolException(e);
    }
}
