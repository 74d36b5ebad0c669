package quillaxon.tool.view;

import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The viewer's server while another local client holds N connections that
 * sent half a request ("slow") or nothing ("idle"), on the loopback address:
 * the owner's request latency meanwhile (median and worst of 50), and how
 * long the server takes to close the held connections. Figures, not checks.
 * Arguments: the counts (default 100 1000).
 */
public final class ViewerConnectionsBench {
    private ViewerConnectionsBench() {}

    public static void main(String[] args) throws Exception {
        int[] counts = args.length > 0 ? Arrays.stream(args).mapToInt(Integer::parseInt).toArray() : new int[] {100, 1000};
        try (ViewServer server = new ViewServer(0, 16)) {
            server.read("/api/state", r -> ViewServer.Reply.json(200, Map.of("ok", true)));
            server.start();
            String token = server.address().replaceAll("^http://127\\.0\\.0\\.1:[0-9]+/|/$", "");
            int port = server.port();
            System.out.printf(Locale.ROOT, "bench_viewer_connections: at most %d connections, requests closed after %d s%n",
                    ServerLimits.maxConnections(), ServerLimits.REQUEST_SECONDS);
            double[] idle = owner(port, token, 50);
            System.out.printf(Locale.ROOT, "  nothing held: owner's request median %.2f ms, worst %.2f ms%n", idle[0], idle[1]);
            for (int n : counts) {
                for (boolean slow : new boolean[] {true, false}) {
                    List<Socket> held = new ArrayList<>();
                    long opened = System.nanoTime();
                    for (int i = 0; i < n; i++) {
                        Socket s = new Socket();
                        s.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 5000);
                        if (slow) {
                            s.getOutputStream().write(("GET /" + token + "/api/state HTTP/1.1\r\nHost: 127.0.0.1:"
                                    + port + "\r\n").getBytes(StandardCharsets.US_ASCII));
                        }
                        held.add(s);
                    }
                    Thread.sleep(200);
                    double[] f = owner(port, token, 50);
                    double closedAfter = 0;
                    for (Socket s : held) {
                        s.setSoTimeout(60_000);
                        try {
                            while (s.getInputStream().read() >= 0) {
                                // nothing is answered to half a request
                            }
                        } catch (IOException reset) {
                            // closed with a reset
                        }
                        closedAfter = (System.nanoTime() - opened) / 1e9;
                        s.close();
                    }
                    System.out.printf(Locale.ROOT, "  %5d %s held: owner's request median %.2f ms, worst %.2f ms; "
                            + "all closed by the server %.1f s after they opened%n", n, slow ? "slow" : "idle", f[0], f[1],
                            closedAfter);
                }
            }
        }
    }

    /** Median and worst milliseconds of the owner's requests, each on a new connection. */
    static double[] owner(int port, String token, int count) throws IOException {
        double[] ms = new double[count];
        for (int i = 0; i < count; i++) {
            long t = System.nanoTime();
            try (Socket s = new Socket()) {
                s.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 10_000);
                s.setSoTimeout(60_000);
                OutputStream out = s.getOutputStream();
                out.write(("GET /" + token + "/api/state HTTP/1.1\r\nHost: 127.0.0.1:" + port
                        + "\r\nConnection: close\r\n\r\n").getBytes(StandardCharsets.US_ASCII));
                String reply = new String(s.getInputStream().readAllBytes(), StandardCharsets.US_ASCII);
                if (!reply.startsWith("HTTP/1.1 200")) {
                    throw new IOException("the owner's request was refused: " + reply);
                }
            }
            ms[i] = (System.nanoTime() - t) / 1e6;
        }
        Arrays.sort(ms);
        return new double[] {ms[count / 2], ms[count - 1]};
    }
}
