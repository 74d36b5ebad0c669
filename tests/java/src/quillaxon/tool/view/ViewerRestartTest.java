package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.io.IOException;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import quillaxon.Ku;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;

/**
 * A change that needs the stream stopped, whose restart fails: the value is
 * reported applied, the page shows why the stream stopped, and the stream
 * comes back with the next change.
 */
@Timeout(60)
class ViewerRestartTest {
    private CameraSystem system;
    private Viewer viewer;
    private int port;
    private String prefix;
    private String tokenHeader;

    @BeforeEach
    void start() throws IOException {
        SimulatedCameras.reset();
        system = CameraSystem.start();
        viewer = new Viewer(system, "KU1240C-0101", 0, 4);
        Matcher m = Pattern.compile("http://127\\.0\\.0\\.1:(\\d+)/([A-Za-z0-9_-]+)/").matcher(viewer.address());
        assertTrue(m.matches(), viewer.address());
        port = Integer.parseInt(m.group(1));
        prefix = "/" + m.group(2);
        tokenHeader = ViewServer.TOKEN_HEADER + ": " + m.group(2);
    }

    @AfterEach
    void stop() {
        try {
            viewer.close();
        } finally {
            system.close();
        }
    }

    private HttpProbe.Answer set(String name, String value) throws IOException {
        JsonObject body = new JsonObject();
        body.addProperty("name", name);
        body.addProperty("value", value);
        return HttpProbe.send(port, "POST", prefix + "/api/attribute", "127.0.0.1:" + port, body.toString(),
                tokenHeader);
    }

    private JsonObject state() throws IOException {
        return JsonParser.parseString(HttpProbe.send(port, "GET", prefix + "/api/state", "127.0.0.1:" + port, null)
                .text()).getAsJsonObject();
    }

    private static String problem(JsonObject state) {
        JsonElement p = state.get("problem");
        return p == null || p.isJsonNull() ? null : p.getAsString();
    }

    /** Waits until frames of the given format come again. */
    private void awaitFrames(String format) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        long after = 0;
        int seen = 0;
        while (System.nanoTime() < deadline) {
            HttpProbe.Answer a = HttpProbe.send(port, "GET", prefix + "/frame.jpg?after=" + after,
                    "127.0.0.1:" + port, null);
            if (a.status() == 200 && a.head().toLowerCase(java.util.Locale.ROOT)
                    .contains("x-frame-format: " + format.toLowerCase(java.util.Locale.ROOT))) {
                Matcher m = Pattern.compile("(?i)X-Frame-Sequence: (\\d+)").matcher(a.head());
                assertTrue(m.find(), a.head());
                after = Long.parseLong(m.group(1));
                if (++seen == 3) {
                    return;
                }
            }
            Thread.sleep(20);
        }
        throw new AssertionError("no " + format + " frames within 20 s");
    }

    @Test
    void aFailedRestartIsShownAndTheNextChangeBringsTheStreamBack() throws Exception {
        awaitFrames("Bayer8");
        SimulatedCameras.failNext("KuCaptureStart", Ku.tError.InternalFault);
        HttpProbe.Answer changed = set("PixelFormat", "Mono8");
        assertEquals(200, changed.status(), changed.text()); // the value was applied
        JsonObject reply = JsonParser.parseString(changed.text()).getAsJsonObject();
        assertEquals("Mono8", reply.get("value").getAsString());
        String shown = problem(state());
        assertTrue(shown != null && shown.contains("InternalFault"), String.valueOf(shown));

        HttpProbe.Answer next = set("Gain", "2");
        assertEquals(200, next.status(), next.text());
        awaitFrames("Mono8");
        assertEquals(null, problem(state()));
    }
}
