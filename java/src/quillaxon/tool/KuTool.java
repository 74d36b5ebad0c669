package quillaxon.tool;

import quillaxon.Ku;

/** The ku command-line tool. */
public final class KuTool {
    private KuTool() {}

    public static void main(String[] args) {
        Ku.tError started = Ku.Initialize();
        if (started != Ku.tError.Success) {
            System.err.println("ku: cannot start the camera library: " + started);
            System.exit(2);
        }
        Ku.tVersion version = new Ku.tVersion();
        Ku.Version(version);
        System.out.println("camera library " + version.Major + "." + version.Minor
                + ", cameras seen: " + Ku.CameraCount());
        Ku.UnInitialize();
    }
}
