package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.sun.net.httpserver.HttpServer;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.camera.CameraSystem;
import quillaxon.sim.SimulatedCameras;

/**
 * The viewer's token stays with the viewer: headless Chromium opens the
 * viewer, then (from the viewer's page) a page of another server on
 * 127.0.0.1, which loads an image and makes a call with credentials. That
 * server must never see the token: not in a cookie, not in a Referer, not
 * anywhere in its requests.
 */
@Timeout(60)
class ViewerTokenBrowserTest {
    @TempDir
    Path profile;

    @Test
    void anotherLocalServerNeverReceivesTheToken() throws Exception {
        Path chromium = Chromium.find();
        assumeTrue(chromium != null, "no chromium found (on the PATH, -Dku.chromium or KU_CHROMIUM): browser test skipped");
        List<String> seen = new CopyOnWriteArrayList<>();
        HttpServer other = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 16);
        other.createContext("/", exchange -> {
            try (exchange) {
                StringBuilder request = new StringBuilder(exchange.getRequestMethod() + " "
                        + exchange.getRequestURI() + "\n");
                exchange.getRequestHeaders().forEach((k, v) -> request.append(k).append(": ").append(v).append('\n'));
                seen.add(request.toString());
                byte[] body = exchange.getRequestURI().getPath().startsWith("/page")
                        ? ("<!DOCTYPE html><title>other</title><img src='/image.png'>"
                                + "<script>fetch('/call', {credentials: 'include'})"
                                + ".then(() => document.title = 'called')</script>").getBytes(StandardCharsets.UTF_8)
                        : new byte[0];
                exchange.getResponseHeaders().set("Content-Type", "text/html");
                exchange.sendResponseHeaders(200, body.length == 0 ? -1 : body.length);
                if (body.length > 0) {
                    exchange.getResponseBody().write(body);
                }
            }
        });
        other.start();
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start();
             Viewer viewer = new Viewer(system, "KU1240C-0101", 0, 2);
             Chromium browser = new Chromium(chromium, profile.resolve("profile"), profile.resolve("chromium.log"))) {
            String address = viewer.address();
            String token = address.replaceAll("^http://127\\.0\\.0\\.1:[0-9]+/|/$", "");
            browser.open(address);
            browser.waitFor("/^[0-9]+$/.test(document.getElementById('frame-count').textContent)", 20,
                    "a first frame");
            String page = "http://127.0.0.1:" + other.getAddress().getPort() + "/page";
            browser.evaluate("location.href = '" + page + "'; true");
            browser.waitFor("document.title === 'called'", 20, "the other page's call");
            browser.open(page + "-typed"); // as if typed in the address bar
            browser.waitFor("document.title === 'called'", 20, "the other page's call again");
            assertTrue(seen.stream().anyMatch(r -> r.startsWith("GET /call")), String.valueOf(seen));
            assertTrue(seen.stream().anyMatch(r -> r.startsWith("GET /image.png")), String.valueOf(seen));
            for (String request : seen) {
                assertFalse(request.contains(token), "the other server received the token:\n" + request);
                assertFalse(request.toLowerCase(java.util.Locale.ROOT).contains("ku_view"), request);
            }
        } finally {
            other.stop(0);
        }
    }
}
