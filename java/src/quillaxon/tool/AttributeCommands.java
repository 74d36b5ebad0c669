package quillaxon.tool;

import java.util.List;
import java.util.Locale;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;

/** The commands on named attributes: attrs, get, set, run. */
final class AttributeCommands {
    private AttributeCommands() {}

    /** The camera argument when one more word than needed was given, else null. */
    static String cameraOf(List<String> words, int needed) {
        return words.size() > needed ? words.get(0) : null;
    }

    @Command(name = "attrs", mixinStandardHelpOptions = true,
            description = "Lists every attribute with its type, value, flags (read, write, volatile, "
                    + "constant), category and range or accepted names.")
    static final class AttrsCommand extends ToolCommand {
        @Parameters(index = "0", arity = "0..1", paramLabel = "CAMERA",
                description = "Identifier, IP address or serial (default: the first reachable camera).")
        String camera;

        @Option(names = "--category", paramLabel = "PATH",
                description = "Only attributes in this category or below it (e.g. /Image).")
        String category;

        @Override
        protected int execute() throws ToolException {
            try (Session session = Session.start()) {
                Session.OpenCamera open = session.open(camera, Ku.ACCESS_MONITOR);
                Attributes attrs = new Attributes(open.handle());
                Text.Table table = new Text.Table("NAME", "TYPE", "VALUE", "FLAGS", "CATEGORY", "RANGE");
                int shown = 0;
                for (String name : attrs.names()) {
                    Ku.tAttributeInfo info = attrs.info(name);
                    if (category != null && !inCategory(info.Category, category)) {
                        continue;
                    }
                    String value;
                    if (info.Datatype == Ku.tDatatype.Command) {
                        value = "(command)";
                    } else if ((info.Flags & Ku.FLAG_READ) == 0) {
                        value = "(not readable)";
                    } else {
                        try {
                            value = attrs.read(name, info.Datatype);
                        } catch (ToolException e) {
                            value = "(" + ToolException.describe(e.error()) + ")";
                        }
                    }
                    table.add(name, String.valueOf(info.Datatype), value, Text.flags(info.Flags),
                            info.Category == null ? "" : info.Category, attrs.range(name, info.Datatype));
                    shown++;
                }
                if (shown == 0 && category != null) {
                    throw new ToolException(Ku.tError.UnknownAttribute, "listing category " + category,
                            "no attribute in that category");
                }
                table.print(out());
            }
            return 0;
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
            description = "Prints the value of an attribute.")
    static final class GetCommand extends ToolCommand {
        @Parameters(arity = "1..2", paramLabel = "[CAMERA] NAME",
                description = "The camera (default: the first reachable one) and the attribute's name.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            String name = words.get(words.size() - 1);
            try (Session session = Session.start()) {
                Session.OpenCamera open = session.open(cameraOf(words, 1), Ku.ACCESS_MONITOR);
                Attributes attrs = new Attributes(open.handle());
                Ku.tAttributeInfo info = attrs.info(name);
                out().println(attrs.read(name, info.Datatype));
            }
            return 0;
        }
    }

    @Command(name = "set", mixinStandardHelpOptions = true,
            description = {"Writes an attribute and prints the value the camera then reports.",
                "The value is read as the attribute's type says."})
    static final class SetCommand extends ToolCommand {
        @Parameters(arity = "2..3", paramLabel = "[CAMERA] NAME VALUE",
                description = "The camera (default: the first reachable one), the attribute's name and the value.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            String name = words.get(words.size() - 2);
            String value = words.get(words.size() - 1);
            try (Session session = Session.start()) {
                Session.OpenCamera open = session.open(cameraOf(words, 2), Ku.ACCESS_CONTROL);
                Attributes attrs = new Attributes(open.handle());
                Ku.tAttributeInfo info = attrs.info(name);
                attrs.write(name, info.Datatype, value);
                String now = (info.Flags & Ku.FLAG_READ) != 0 ? attrs.read(name, info.Datatype) : value;
                out().println(name + " = " + now);
            }
            return 0;
        }
    }

    @Command(name = "run", mixinStandardHelpOptions = true,
            description = "Runs a command attribute (AcquisitionStart, TriggerSoftware, ...).")
    static final class RunCommand extends ToolCommand {
        @Parameters(arity = "1..2", paramLabel = "[CAMERA] COMMAND",
                description = "The camera (default: the first reachable one) and the command's name.")
        List<String> words;

        @Override
        protected int execute() throws ToolException {
            String command = words.get(words.size() - 1);
            try (Session session = Session.start()) {
                Session.OpenCamera open = session.open(cameraOf(words, 1), Ku.ACCESS_CONTROL);
                Attributes attrs = new Attributes(open.handle());
                Ku.tAttributeInfo info = attrs.info(command);
                if (info.Datatype != Ku.tDatatype.Command) {
                    throw new ToolException(Ku.tError.WrongType, "running " + command,
                            "it is an attribute of type " + info.Datatype + ", not a command");
                }
                attrs.run(command);
                out().println(command + ": done");
            }
            return 0;
        }
    }
}
