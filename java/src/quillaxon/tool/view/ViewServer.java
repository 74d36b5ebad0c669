package quillaxon.tool.view;

import com.google.gson.Gson;
import com.google.gson.JsonObject;
import com.google.gson.JsonParseException;
import com.google.gson.JsonParser;
import com.sun.net.httpserver.Headers;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URI;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.TimeUnit;

/**
 * A small HTTP server on the loopback address for the viewer's page and its
 * calls. Every request must name the loopback address and this port in its
 * {@code Host} header (so a page of another site cannot reach it through a
 * name that resolves to 127.0.0.1) and carry the access token as the first
 * segment of its path ({@code /TOKEN/api/state}: the page's relative addresses
 * carry it that way) or in the query; writes are POSTs that carry the token in
 * the {@code X-Ku-Token} header, which a page of another origin cannot send
 * without a preflight this server never grants. Anything else gets 403.
 *
 * <p>The token never travels in a cookie: cookies are not scoped by port, so
 * every other server on 127.0.0.1 would receive it. Every reply says
 * {@code Referrer-Policy: no-referrer}, so the page's address never leaves it.
 */
final class ViewServer implements AutoCloseable {
    static final String TOKEN_HEADER = "X-Ku-Token";
    private static final String RESOURCES = "/quillaxon/tool/view/";
    private static final Map<String, String> PAGE_FILES = Map.of(
            "/", "index.html",
            "/viewer.css", "viewer.css",
            "/viewer.js", "viewer.js",
            "/viewer-setup.js", "viewer-setup.js",
            "/viewer-controls.js", "viewer-controls.js",
            "/viewer-grid.js", "viewer-grid.js");
    private static final Map<String, String> CONTENT_TYPES = Map.of(
            "html", "text/html; charset=utf-8",
            "css", "text/css; charset=utf-8",
            "js", "text/javascript; charset=utf-8");
    private static final int MAX_BODY = 64 * 1024;
    static final Gson GSON = new Gson();

    static {
        ServerLimits.apply(); // read when the first server is made
    }

    /** A reply: status, content type and body. */
    record Reply(int status, String contentType, byte[] body, Map<String, String> headers) {
        static Reply json(int status, Object value) {
            return new Reply(status, "application/json; charset=utf-8",
                    GSON.toJson(value).getBytes(StandardCharsets.UTF_8), Map.of());
        }

        static Reply noContent() {
            return new Reply(204, null, new byte[0], Map.of());
        }
    }

    /** A request as a route sees it: the decoded query, and the JSON body of a POST. */
    record Request(Map<String, String> query, JsonObject body) {
        String parameter(String name) {
            return query.get(name);
        }

        long longParameter(String name, long otherwise) {
            String text = query.get(name);
            if (text == null) {
                return otherwise;
            }
            try {
                return Long.parseLong(text);
            } catch (NumberFormatException e) {
                throw new BadRequest("'" + name + "' is not a whole number");
            }
        }

        String field(String name) {
            if (body == null || !body.has(name) || !body.get(name).isJsonPrimitive()) {
                throw new BadRequest("the request lacks the text field '" + name + "'");
            }
            return body.get(name).getAsString();
        }
    }

    /** A request that cannot be understood: 400 with the reason. */
    static final class BadRequest extends RuntimeException {
        private static final long serialVersionUID = 1L;

        BadRequest(String message) {
            super(message);
        }
    }

    /** What a route answers. */
    @FunctionalInterface
    interface Route {
        Reply handle(Request request) throws IOException;
    }

    private final HttpServer server;
    private final ExecutorService workers;
    private final String token;
    private final int port;
    private final Map<String, Route> reads = new HashMap<>();
    private final Map<String, Route> writes = new HashMap<>();

    /**
     * Binds 127.0.0.1:{@code port} (0: a free port) with a new random token;
     * requests are served once {@link #start} runs, by {@code threads} workers
     * kept and more while requests wait ({@link ServerLimits}).
     */
    ViewServer(int port, int threads) throws IOException {
        byte[] secret = new byte[32];
        new SecureRandom().nextBytes(secret);
        token = Base64.getUrlEncoder().withoutPadding().encodeToString(secret);
        server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 64);
        this.port = server.getAddress().getPort();
        workers = ServerLimits.workers(threads);
        server.setExecutor(workers);
        server.createContext("/", this::serve);
    }

    /** A GET route at {@code path}. */
    void read(String path, Route route) {
        reads.put(path, route);
    }

    /** A POST route at {@code path}. */
    void write(String path, Route route) {
        writes.put(path, route);
    }

    void start() {
        server.start();
    }

    int port() {
        return port;
    }

    /** The address to open, with the token: for the terminal only, never for a log. */
    String address() {
        return "http://127.0.0.1:" + port + "/" + token + "/";
    }

    @Override
    public void close() {
        server.stop(0);
        workers.shutdownNow();
        try {
            workers.awaitTermination(5, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** What routes hold for the reply being made on this thread, released once it is sent. */
    private static final ThreadLocal<List<Runnable>> AFTER_SEND = ThreadLocal.withInitial(ArrayList::new);

    /**
     * Runs {@code release} once the reply being made on this thread has been
     * sent, or could not be: a route that bounds its replies in memory holds
     * its permit until then.
     */
    static void afterSend(Runnable release) {
        AFTER_SEND.get().add(release);
    }

    private void serve(HttpExchange exchange) throws IOException {
        try {
            serveOne(exchange);
        } finally {
            List<Runnable> releases = AFTER_SEND.get();
            for (Runnable release : releases) {
                release.run();
            }
            releases.clear();
        }
    }

    private void serveOne(HttpExchange exchange) throws IOException {
        try (exchange) {
            Reply reply;
            try {
                reply = answer(exchange);
            } catch (BadRequest e) {
                reply = Reply.json(400, Map.of("error", e.getMessage()));
            } catch (RuntimeException e) {
                reply = Reply.json(500, Map.of("error", "fault of the viewer: " + e.getClass().getSimpleName()));
            } catch (OutOfMemoryError e) {
                reply = Reply.json(503, Map.of("error", "the viewer is out of memory; try again"));
            }
            send(exchange, reply);
        }
    }

    private Reply answer(HttpExchange exchange) throws IOException {
        Headers headers = exchange.getRequestHeaders();
        URI uri = exchange.getRequestURI();
        Map<String, String> query = parseQuery(uri.getRawQuery());
        if (!loopbackHost(headers.getFirst("Host"))) {
            return forbidden();
        }
        String method = exchange.getRequestMethod();
        String path = uri.getRawPath();
        boolean queryToken = matches(query.get("token"));
        int segmentEnd = path.indexOf('/', 1);
        boolean pathToken = segmentEnd > 0 && matches(path.substring(1, segmentEnd));
        if (!pathToken && !queryToken && segmentEnd < 0 && matches(path.substring(1))
                && (method.equals("GET") || method.equals("HEAD"))) {
            // The token without its last slash: the page's relative addresses need it.
            return new Reply(303, null, new byte[0], Map.of("Location", "/" + token + "/"));
        }
        if (!pathToken && !queryToken) {
            return forbidden();
        }
        if (pathToken) {
            path = path.substring(segmentEnd);
        } else if (path.equals("/") && (method.equals("GET") || method.equals("HEAD"))) {
            // The page lives under its token, so that its relative addresses carry it.
            return new Reply(303, null, new byte[0], Map.of("Location", "/" + token + "/"));
        }
        if (method.equals("POST")) {
            Route route = writes.get(path);
            if (route == null) {
                return notAllowed(path);
            }
            if (!matches(headers.getFirst(TOKEN_HEADER))) {
                return forbidden();
            }
            return route.handle(new Request(query, parseBody(exchange.getRequestBody())));
        }
        if (!method.equals("GET") && !method.equals("HEAD")) {
            return notAllowed(path);
        }
        String file = PAGE_FILES.get(path);
        if (file != null) {
            return resource(file);
        }
        Route route = reads.get(path);
        if (route != null) {
            return route.handle(new Request(query, null));
        }
        return notAllowed(path);
    }

    /** 404 for a path nobody serves, 405 for a path served by the other method. */
    private Reply notAllowed(String path) {
        if (reads.containsKey(path) || writes.containsKey(path) || PAGE_FILES.containsKey(path)) {
            String allow = writes.containsKey(path) ? "POST" : "GET, HEAD";
            return new Reply(405, "application/json; charset=utf-8",
                    GSON.toJson(Map.of("error", "use " + allow)).getBytes(StandardCharsets.UTF_8),
                    Map.of("Allow", allow));
        }
        return Reply.json(404, Map.of("error", "nothing here"));
    }

    private static Reply forbidden() {
        return new Reply(403, "text/plain; charset=utf-8", "forbidden\n".getBytes(StandardCharsets.UTF_8), Map.of());
    }

    /** True for 127.0.0.1, localhost or [::1] with this server's port. */
    boolean loopbackHost(String host) {
        if (host == null) {
            return false;
        }
        String h = host.trim().toLowerCase(Locale.ROOT);
        String suffix = ":" + port;
        if (!h.endsWith(suffix)) {
            return false;
        }
        String name = h.substring(0, h.length() - suffix.length());
        return name.equals("127.0.0.1") || name.equals("localhost") || name.equals("[::1]");
    }

    private boolean matches(String candidate) {
        return candidate != null && MessageDigest.isEqual(
                candidate.getBytes(StandardCharsets.UTF_8), token.getBytes(StandardCharsets.UTF_8));
    }

    static Map<String, String> parseQuery(String raw) {
        Map<String, String> query = new HashMap<>();
        if (raw == null || raw.isEmpty()) {
            return query;
        }
        for (String pair : raw.split("&")) {
            int eq = pair.indexOf('=');
            String name = eq < 0 ? pair : pair.substring(0, eq);
            String value = eq < 0 ? "" : pair.substring(eq + 1);
            try {
                query.putIfAbsent(URLDecoder.decode(name, StandardCharsets.UTF_8),
                        URLDecoder.decode(value, StandardCharsets.UTF_8));
            } catch (IllegalArgumentException e) {
                throw new BadRequest("the query is not well formed");
            }
        }
        return query;
    }

    private static JsonObject parseBody(InputStream in) throws IOException {
        byte[] body = in.readNBytes(MAX_BODY + 1);
        if (body.length > MAX_BODY) {
            throw new BadRequest("the request body is larger than " + MAX_BODY + " bytes");
        }
        if (body.length == 0) {
            return new JsonObject();
        }
        try {
            var element = JsonParser.parseString(new String(body, StandardCharsets.UTF_8));
            if (!element.isJsonObject()) {
                throw new BadRequest("the request body is not a JSON object");
            }
            return element.getAsJsonObject();
        } catch (JsonParseException e) {
            throw new BadRequest("the request body is not JSON");
        }
    }

    private static Reply resource(String name) throws IOException {
        try (InputStream in = ViewServer.class.getResourceAsStream(RESOURCES + name)) {
            if (in == null) {
                return Reply.json(500, Map.of("error", "the page file " + name + " is missing from the jar"));
            }
            String extension = name.substring(name.lastIndexOf('.') + 1);
            return new Reply(200, CONTENT_TYPES.get(extension), in.readAllBytes(), Map.of());
        }
    }

    private static void send(HttpExchange exchange, Reply reply) throws IOException {
        Headers out = exchange.getResponseHeaders();
        if (reply.contentType() != null) {
            out.set("Content-Type", reply.contentType());
        }
        out.set("Cache-Control", "no-store");
        out.set("X-Content-Type-Options", "nosniff");
        out.set("X-Frame-Options", "DENY");
        out.set("Referrer-Policy", "no-referrer");
        out.set("Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; object-src 'none'; "
                + "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        reply.headers().forEach(out::set);
        boolean head = exchange.getRequestMethod().equals("HEAD");
        if (reply.status() == 204 || reply.status() == 304 || reply.body().length == 0) {
            exchange.sendResponseHeaders(reply.status(), -1);
            return;
        }
        exchange.sendResponseHeaders(reply.status(), head ? -1 : reply.body().length);
        if (!head) {
            try (OutputStream body = exchange.getResponseBody()) {
                body.write(reply.body());
            }
        }
    }
}
