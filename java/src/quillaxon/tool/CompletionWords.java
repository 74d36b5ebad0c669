package quillaxon.tool;

import java.util.List;
import picocli.CommandLine.Command;
import picocli.CommandLine.Parameters;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Attribute;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Range;

/**
 * ku complete-words: the words bash completion offers, asked of the cameras
 * at hand: their list, or one camera's attribute names, commands or pixel
 * formats. A camera is opened for monitoring only, so no setting is touched;
 * a failure prints nothing.
 */
@Command(name = "complete-words", hidden = true,
        description = "Words for shell completion: cameras, or attributes, commands or formats of CAMERA.")
final class CompletionWords extends ToolCommand {
    @Parameters(index = "0", paramLabel = "WHAT", description = "cameras, attributes, commands or formats.")
    String what;

    @Parameters(index = "1", arity = "0..1", paramLabel = "CAMERA",
            description = "The camera (default: the first reachable one); a word that names none is left out.")
    String camera;

    @Override
    protected int execute() {
        try (CameraSystem system = CameraSystem.start()) {
            if (what.equals("cameras")) {
                system.cameras().forEach(c -> out().println(c.serial()));
                return 0;
            }
            CameraInfo info = system.find(camera != null && CameraWords.isCamera(system, camera) ? camera : null);
            try (Camera open = system.open(info, Access.MONITOR)) {
                switch (what) {
                    case "attributes" -> names(open, false);
                    case "commands" -> names(open, true);
                    case "formats" -> {
                        Range range = open.attribute("PixelFormat").range();
                        if (range instanceof Range.Names names) {
                            names.names().forEach(out()::println);
                        }
                    }
                    default -> { }
                }
            }
        } catch (CameraException | IllegalStateException e) {
            // no words: the shell falls back to its own completion
        }
        return 0;
    }

    private void names(Camera open, boolean commands) {
        List<Attribute> all = open.attributes();
        for (Attribute a : all) {
            if ((a.type() == Ku.tDatatype.Command) == commands) {
                out().println(a.name());
            }
        }
    }

    /**
     * Bash that completes cameras, attribute names, commands and pixel
     * formats through this command, on top of the script of options and
     * subcommands that picocli generates (its _complete_ku runs first).
     */
    static final String BASH = """

            # Cameras, attribute names, commands and pixel formats, asked of the cameras at
            # hand (their list and descriptions only: no camera's settings are touched).
            function _ku_words() {
              if [[ -n "${_ku_scenario}" ]]; then
                ku --scenario "${_ku_scenario}" complete-words "$@" 2>/dev/null
              else
                ku complete-words "$@" 2>/dev/null
              fi
            }

            function _complete_ku_with_cameras() {
              _complete_ku "$@"
              local curr_word=${COMP_WORDS[COMP_CWORD]}
              local prev_word=${COMP_WORDS[COMP_CWORD-1]}
              [[ "${curr_word}" == -* ]] && return 0
              local command="" camera="" i
              _ku_scenario=""
              for (( i = 1; i < COMP_CWORD; i++ )); do
                local w=${COMP_WORDS[i]}
                if [[ "$w" == --scenario ]]; then
                  _ku_scenario=${COMP_WORDS[i+1]}; i=$((i + 1)); continue
                fi
                [[ "$w" == -* ]] && continue
                if [[ -z "${command}" ]]; then
                  command=$w
                elif [[ -z "${camera}" && "$w" != *=* ]]; then
                  camera=$w
                fi
              done
              local words=""
              if [[ "${prev_word}" == --format ]]; then
                words=$(_ku_words formats ${camera})
              else
                case "${command}" in
                  info|ip|attrs|snap|stream|view|record|save|load|watch)
                    [[ -z "${camera}" ]] && words=$(_ku_words cameras) ;;
                  get|set)
                    words="$([[ -z "${camera}" ]] && _ku_words cameras) $(_ku_words attributes ${camera})" ;;
                  run)
                    words="$([[ -z "${camera}" ]] && _ku_words cameras) $(_ku_words commands ${camera})" ;;
                esac
              fi
              [[ -n "${words// /}" ]] && COMPREPLY+=( $(compgen -W "${words}" -- "${curr_word}") )
              return 0
            }
            complete -F _complete_ku_with_cameras -o default ku ku.sh ku.bash
            """;
}
