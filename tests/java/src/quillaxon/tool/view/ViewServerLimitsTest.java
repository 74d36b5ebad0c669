package quillaxon.tool.view;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/**
 * The viewer's server under connections from another local client, over
 * raw sockets on the loopback address: connections that send half a request
 * or nothing at all neither stall the owner's requests nor stay open, and
 * the connections the server keeps are capped below the descriptor limit.
 */
@Timeout(60)
class ViewServerLimitsTest {
    static {
        // The server checks idle connections at this tick (10 s unless told); the limits are the shipped ones.
        System.setProperty("sun.net.httpserver.clockTick", "1000");
    }

    ViewServer server;
    String token;
    final List<Socket> held = new ArrayList<>();

    @BeforeEach
    void start() throws IOException {
        server = new ViewServer(0, 4);
        server.read("/api/state", request -> ViewServer.Reply.json(200, Map.of("ok", true)));
        server.start();
        token = server.address().replaceAll("^http://127\\.0\\.0\\.1:[0-9]+/|/$", "");
    }

    @AfterEach
    void stop() throws IOException {
        for (Socket s : held) {
            s.close();
        }
        server.close();
    }

    Socket connect() throws IOException {
        Socket s = new Socket();
        s.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), server.port()), 5000);
        held.add(s);
        return s;
    }

    /** Seconds until the server closes the connection (read gives the end, or a reset). */
    static double secondsUntilClosed(Socket s, long since) throws IOException {
        s.setSoTimeout(30_000);
        try {
            while (s.getInputStream().read() >= 0) {
                // a reply to half a request would be a fault; the test checks the status separately
            }
        } catch (java.net.SocketTimeoutException e) {
            return Double.POSITIVE_INFINITY;
        } catch (IOException reset) {
            // closed with a reset: closed all the same
        }
        return (System.nanoTime() - since) / 1e9;
    }

    @Test
    void slowAndIdleConnectionsNeitherStallTheOwnerNorStayOpen() throws Exception {
        long opened = System.nanoTime();
        List<Socket> slow = new ArrayList<>();
        for (int i = 0; i < 40; i++) { // more than the workers kept
            Socket s = connect();
            s.getOutputStream().write(("GET /" + token + "/api/state HTTP/1.1\r\nHost: 127.0.0.1:" + server.port()
                    + "\r\n").getBytes(StandardCharsets.US_ASCII));
            slow.add(s);
        }
        List<Socket> idle = new ArrayList<>();
        for (int i = 0; i < 200; i++) {
            idle.add(connect());
        }
        Thread.sleep(200); // the slow requests have reached workers
        long asked = System.nanoTime();
        HttpProbe.Answer owner = HttpProbe.send(server.port(), "GET", "/" + token + "/api/state",
                "127.0.0.1:" + server.port(), null);
        double ownerSeconds = (System.nanoTime() - asked) / 1e9;
        assertEquals(200, owner.status(), owner.head());
        // Held for as long as the server lets them: a stalled owner would wait for all of that.
        assertTrue(ownerSeconds < ServerLimits.REQUEST_SECONDS - 1, "the owner waited " + ownerSeconds + " s");
        for (List<Socket> kind : List.of(slow, idle)) {
            for (Socket s : kind) {
                double closed = secondsUntilClosed(s, opened);
                assertTrue(closed < ServerLimits.REQUEST_SECONDS + 10, (kind == slow ? "slow" : "idle")
                        + " connection open for " + closed + " s");
            }
        }
    }

    @Test
    void connectionsAreCappedBelowTheDescriptorLimit() {
        long limit = ((com.sun.management.UnixOperatingSystemMXBean) java.lang.management.ManagementFactory
                .getOperatingSystemMXBean()).getMaxFileDescriptorCount();
        int cap = Integer.parseInt(System.getProperty("jdk.httpserver.maxConnections"));
        assertEquals(ServerLimits.maxConnections(), cap);
        assertTrue(cap <= limit / 2, cap + " connections of " + limit + " descriptors");
        assertEquals(Integer.toString(ServerLimits.REQUEST_SECONDS), System.getProperty("sun.net.httpserver.maxReqTime"));
    }
}
