package quillaxon.camera;

import java.util.EnumSet;
import java.util.Set;
import quillaxon.Ku;

/** How a camera is opened: to watch it, or to watch and change it. */
public enum Access {
    /** Read attributes and receive frames; no changes. */
    MONITOR(Ku.ACCESS_MONITOR),
    /** Everything {@link #MONITOR} allows, and writing attributes and running commands. */
    CONTROL(Ku.ACCESS_CONTROL);

    private final int bit;

    Access(int bit) {
        this.bit = bit;
    }

    /** The camera library's access bit of this mode. */
    int bit() {
        return bit;
    }

    /** The modes whose bits are set in {@code bits}. */
    static Set<Access> of(long bits) {
        Set<Access> modes = EnumSet.noneOf(Access.class);
        for (Access access : values()) {
            if ((bits & access.bit) != 0) {
                modes.add(access);
            }
        }
        return modes;
    }
}
