package quillaxon.tool.view;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import quillaxon.camera.CameraSystem;

/**
 * What a browser test of the viewer starts once for its class: the camera
 * system, a viewer of one camera and a headless Chromium, closed in the
 * reverse order. The test is skipped where no Chromium is found.
 */
final class BrowserSession implements AutoCloseable {
    final CameraSystem system;
    final Viewer viewer;
    final Chromium browser;

    private BrowserSession(CameraSystem system, Viewer viewer, Chromium browser) {
        this.system = system;
        this.viewer = viewer;
        this.browser = browser;
    }

    /**
     * Starts the system (on the simulator's cameras as they are now), a
     * viewer of {@code camera} and a browser with its profile under
     * {@code profile} and its log in the screenshots folder.
     */
    static BrowserSession start(String camera, Path profile, String logName) throws Exception {
        Path chromium = Chromium.find();
        assumeTrue(chromium != null, "no chromium found (on the PATH, -Dku.chromium or KU_CHROMIUM): browser tests skipped");
        CameraSystem system = CameraSystem.start();
        Viewer viewer = null;
        try {
            viewer = new Viewer(system, camera, 0, 4);
            Files.createDirectories(ViewerBrowserTest.SHOTS);
            Chromium browser = new Chromium(chromium, profile.resolve("profile"), ViewerBrowserTest.SHOTS.resolve(logName));
            return new BrowserSession(system, viewer, browser);
        } catch (Exception | Error e) {
            try {
                if (viewer != null) {
                    viewer.close();
                }
            } finally {
                system.close();
            }
            throw e;
        }
    }

    @Override
    public void close() {
        try {
            browser.close();
        } finally {
            try {
                viewer.close();
            } finally {
                system.close();
            }
        }
    }
}
