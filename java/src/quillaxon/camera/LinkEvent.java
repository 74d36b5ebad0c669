package quillaxon.camera;

import quillaxon.Ku;

/** What happened to a camera's link. */
public enum LinkEvent {
    /** The camera appeared (was plugged in or became reachable). */
    PLUGGED,
    /** The camera went away (was unplugged or became unreachable). */
    UNPLUGGED;

    /** The event of the camera library's constant; null stays null. */
    static LinkEvent of(Ku.tLinkEvent event) {
        if (event == null) {
            return null;
        }
        return event == Ku.tLinkEvent.Plugged ? PLUGGED : UNPLUGGED;
    }
}
