package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The viewer's server on its own: loopback only, token, Host header, POST for writes. */
class ViewServerTest {
    private ViewServer server;
    private String token;
    private String host;
    private final AtomicInteger writes = new AtomicInteger();

    @BeforeEach
    void start() throws IOException {
        server = new ViewServer(0, 2);
        server.read("/api/state", request -> ViewServer.Reply.json(200, Map.of("ok", true)));
        server.write("/api/poke", request -> {
            String what = request.field("what");
            writes.incrementAndGet();
            return ViewServer.Reply.json(200, Map.of("poked", what));
        });
        server.start();
        String address = server.address();
        token = address.substring(address.lastIndexOf(':')).replaceAll("^:[0-9]+/|/$", "");
        host = "127.0.0.1:" + server.port();
    }

    @AfterEach
    void stop() {
        server.close();
    }

    record Case(String what, String method, String target, String host, int status, String... headers) {}

    @Test
    void refusesRequestsWithoutTheTokenOrFromForeignHosts() throws IOException {
        int port = server.port();
        String t = "/" + token;
        String header = ViewServer.TOKEN_HEADER + ": " + token;
        List<Case> cases = List.of(
                new Case("page under the token", "GET", t + "/", host, 200),
                new Case("page through localhost", "GET", t + "/", "localhost:" + port, 200),
                new Case("page by the query, sent under its token", "GET", "/?token=" + token, host, 303),
                new Case("page under the token without its last slash", "GET", t, host, 303),
                new Case("a wrong token without a slash", "GET", "/" + token.substring(1) + "x", host, 403),
                new Case("the token without a slash, by POST", "POST", t, host, 403, header),
                new Case("script under the token", "GET", t + "/viewer.js", host, 200),
                new Case("call under the token", "GET", t + "/api/state", host, 200),
                new Case("call with the token in the query", "GET", "/api/state?token=" + token, host, 200),
                new Case("no token", "GET", "/", host, 403),
                new Case("no token for a call", "GET", "/api/state", host, 403),
                new Case("wrong token", "GET", "/" + token.substring(1) + "x/", host, 403),
                new Case("wrong query token", "GET", "/?token=" + token.substring(1) + "x", host, 403),
                new Case("empty token", "GET", "/?token=", host, 403),
                new Case("token as a cookie", "GET", "/api/state", host, 403, "Cookie: ku_view_token=" + token),
                new Case("foreign host", "GET", t + "/", "evil.example:" + port, 403),
                new Case("rebound name", "GET", t + "/api/state", "127.0.0.1.evil.example:" + port, 403),
                new Case("other port", "GET", t + "/", "127.0.0.1:" + (port + 1), 403),
                new Case("no port", "GET", t + "/", "127.0.0.1", 403),
                new Case("no host", "GET", t + "/", null, 403),
                new Case("write by GET", "GET", t + "/api/poke?what=x", host, 405),
                new Case("read by POST", "POST", t + "/api/state", host, 405, header),
                new Case("write without the token header", "POST", t + "/api/poke", host, 403),
                new Case("write with a wrong token header", "POST", t + "/api/poke", host, 403,
                        ViewServer.TOKEN_HEADER + ": " + token + "x"),
                new Case("write from a foreign host", "POST", t + "/api/poke", "evil.example:" + port, 403, header),
                new Case("unknown path", "GET", t + "/etc/passwd", host, 404));
        for (Case c : cases) {
            HttpProbe.Answer a = HttpProbe.send(port, c.method(), c.target(), c.host(),
                    c.method().equals("POST") ? "{\"what\":\"x\"}" : null, c.headers());
            // Newer JDK updates refuse a request without Host themselves (400), before the viewer sees it.
            boolean refusedByTheJdk = c.host() == null && a.status() == 400;
            assertEquals(c.status(), refusedByTheJdk ? c.status() : a.status(), c.what() + ": " + a.head());
        }
        assertEquals(0, writes.get(), "a refused write reached its route");
        HttpProbe.Answer ok = HttpProbe.send(port, "POST", t + "/api/poke", host, "{\"what\":\"<b>\"}", header);
        assertEquals(200, ok.status(), ok.head());
        assertEquals("{\"poked\":\"\\u003cb\\u003e\"}", ok.text());
        assertEquals(1, writes.get());
    }

    @Test
    void neverSetsACookieNorEchoesTheToken() throws IOException {
        HttpProbe.Answer page = HttpProbe.send(server.port(), "GET", "/" + token + "/", host, null);
        String head = page.head().toLowerCase(java.util.Locale.ROOT);
        assertFalse(head.contains("set-cookie"), page.head());
        assertTrue(head.contains("referrer-policy: no-referrer"), page.head());
        assertTrue(head.contains("content-security-policy: default-src 'self'"), page.head());
        assertFalse(page.text().contains(token), "the page holds the token");
        HttpProbe.Answer moved = HttpProbe.send(server.port(), "GET", "/?token=" + token, host, null);
        assertFalse(moved.head().toLowerCase(java.util.Locale.ROOT).contains("set-cookie"), moved.head());
        assertTrue(moved.head().contains("Location: /" + token + "/"), moved.head());
    }

    @Test
    void answersMalformedWritesWith400() throws IOException {
        String header = ViewServer.TOKEN_HEADER + ": " + token;
        for (String body : new String[] {"not json", "[1,2]", "{}", "{\"what\":{\"x\":1}}"}) {
            HttpProbe.Answer a = HttpProbe.send(server.port(), "POST", "/" + token + "/api/poke", host, body, header);
            assertEquals(400, a.status(), body + ": " + a.head());
        }
        assertEquals(0, writes.get());
    }

    @Test
    void listensOnTheLoopbackAddressOnly() throws IOException {
        for (InetAddress address : java.util.Collections.list(java.net.NetworkInterface.getNetworkInterfaces())
                .stream().flatMap(n -> java.util.Collections.list(n.getInetAddresses()).stream()).toList()) {
            if (address.isLoopbackAddress() || address.isLinkLocalAddress()) {
                continue;
            }
            try (java.net.Socket s = new java.net.Socket()) {
                s.connect(new java.net.InetSocketAddress(address, server.port()), 2000);
                throw new AssertionError("the server answers on " + address);
            } catch (IOException expected) {
                // refused: nothing listens there
            }
        }
    }
}
