package quillaxon.tool.view;

import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import java.io.File;
import java.io.IOException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.WebSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Predicate;

/**
 * Headless Chromium driven over the DevTools protocol, for tests: one
 * browser, one page. Every wait has a deadline; {@link #close} kills the
 * browser. Chromium is the {@code ku.chromium} property or environment
 * variable {@code KU_CHROMIUM}, else {@code chromium} on the PATH.
 */
final class Chromium implements AutoCloseable {
    private static final long CALL_SECONDS = 20;

    private final Process process;
    private final WebSocket socket;
    private final AtomicInteger ids = new AtomicInteger();
    private final Map<Integer, CompletableFuture<JsonObject>> calls = new ConcurrentHashMap<>();
    private final List<JsonObject> events = new CopyOnWriteArrayList<>();
    private final String session;

    /** The browser to run, or null when there is none. */
    static Path find() {
        String chosen = System.getProperty("ku.chromium", System.getenv("KU_CHROMIUM"));
        if (chosen != null && !chosen.isBlank()) {
            Path p = Path.of(chosen);
            return Files.isExecutable(p) ? p : null;
        }
        for (String dir : System.getenv().getOrDefault("PATH", "").split(File.pathSeparator)) {
            for (String name : new String[] {"chromium", "chromium-browser"}) {
                Path p = Path.of(dir.isEmpty() ? "." : dir, name);
                if (Files.isExecutable(p)) {
                    return p;
                }
            }
        }
        return null;
    }

    /** Starts the browser with a fresh profile under {@code profile}, its output in {@code log}, one blank page. */
    Chromium(Path executable, Path profile, Path log) throws IOException, InterruptedException {
        Files.createDirectories(profile);
        List<String> command = new java.util.ArrayList<>(List.of(executable.toString(),
                "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=1280,900",
                "about:blank"));
        if ("root".equals(System.getProperty("user.name"))) {
            command.add(1, "--no-sandbox"); // Chromium refuses to start its sandbox as root
        }
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile());
        // The sanitizer build preloads its runtime into this VM; the browser must not inherit it.
        builder.environment().keySet().removeIf(k -> k.equals("LD_PRELOAD") || k.endsWith("SAN_OPTIONS"));
        process = builder.start();
        try {
            String endpoint = endpoint(profile.resolve("DevToolsActivePort"));
            socket = HttpClient.newHttpClient().newWebSocketBuilder().connectTimeout(Duration.ofSeconds(10))
                    .buildAsync(URI.create(endpoint), new Listener()).get(CALL_SECONDS, TimeUnit.SECONDS);
            JsonObject targets = call(null, "Target.getTargets", new JsonObject());
            String pageTarget = null;
            for (JsonElement t : targets.getAsJsonArray("targetInfos")) {
                if (t.getAsJsonObject().get("type").getAsString().equals("page")) {
                    pageTarget = t.getAsJsonObject().get("targetId").getAsString();
                }
            }
            if (pageTarget == null) {
                throw new IOException("the browser opened no page");
            }
            JsonObject attach = new JsonObject();
            attach.addProperty("targetId", pageTarget);
            attach.addProperty("flatten", true);
            session = call(null, "Target.attachToTarget", attach).get("sessionId").getAsString();
            call("Page.enable", new JsonObject());
            call("Runtime.enable", new JsonObject());
        } catch (IOException | InterruptedException | RuntimeException e) {
            process.destroyForcibly();
            throw e;
        } catch (ExecutionException | TimeoutException e) {
            process.destroyForcibly();
            throw new IOException("could not reach the browser's DevTools endpoint", e);
        }
    }

    /** The browser's WebSocket address, from the file it writes once it listens. */
    private String endpoint(Path portFile) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (System.nanoTime() < deadline) {
            if (!process.isAlive()) {
                throw new IOException("the browser exited with " + process.exitValue() + " before it listened");
            }
            if (Files.exists(portFile)) {
                List<String> lines = Files.readAllLines(portFile, StandardCharsets.UTF_8);
                if (lines.size() >= 2 && !lines.get(1).isBlank()) {
                    return "ws://127.0.0.1:" + lines.get(0).trim() + lines.get(1).trim();
                }
            }
            Thread.sleep(50);
        }
        throw new IOException("the browser did not listen within 30 s");
    }

    /** A command to the page; its result, or an exception with the browser's error. */
    JsonObject call(String method, JsonObject params) throws IOException {
        return call(session, method, params);
    }

    private JsonObject call(String sessionId, String method, JsonObject params) throws IOException {
        int id = ids.incrementAndGet();
        JsonObject message = new JsonObject();
        message.addProperty("id", id);
        message.addProperty("method", method);
        message.add("params", params);
        if (sessionId != null) {
            message.addProperty("sessionId", sessionId);
        }
        CompletableFuture<JsonObject> reply = new CompletableFuture<>();
        calls.put(id, reply);
        try {
            socket.sendText(message.toString(), true).get(CALL_SECONDS, TimeUnit.SECONDS);
            JsonObject answer = reply.get(CALL_SECONDS, TimeUnit.SECONDS);
            if (answer.has("error")) {
                throw new IOException(method + ": " + answer.get("error"));
            }
            return answer.getAsJsonObject("result");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException(method + ": interrupted", e);
        } catch (ExecutionException | TimeoutException e) {
            throw new IOException(method + ": no answer from the browser", e);
        } finally {
            calls.remove(id);
        }
    }

    /** Loads the address and waits until the page's load event. */
    void open(String address) throws IOException, InterruptedException {
        events.clear();
        JsonObject params = new JsonObject();
        params.addProperty("url", address);
        call("Page.navigate", params);
        awaitEvent(e -> e.get("method").getAsString().equals("Page.loadEventFired"), 20);
    }

    /** The value of a JavaScript expression (promises awaited), as JSON. */
    JsonElement evaluate(String expression) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("expression", expression);
        params.addProperty("returnByValue", true);
        params.addProperty("awaitPromise", true);
        params.addProperty("userGesture", true); // as if clicked: a window may open
        JsonObject result = call("Runtime.evaluate", params);
        if (result.has("exceptionDetails")) {
            throw new IOException("the page threw: " + result.get("exceptionDetails"));
        }
        JsonObject value = result.getAsJsonObject("result");
        return value.has("value") ? value.get("value") : null;
    }

    /**
     * Waits until the expression is true in the page (asked every 100 ms);
     * fails the test with {@code what} after {@code seconds}. A question that
     * a navigation cut short counts as not yet true.
     */
    void waitFor(String expression, int seconds, String what) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        while (true) {
            JsonElement v;
            try {
                v = evaluate("Boolean(" + expression + ")");
            } catch (IOException e) {
                if (!isNavigationUnderway(e)) {
                    throw e;
                }
                v = null; // the page was being replaced: ask the next one
            }
            if (v != null && v.getAsBoolean()) {
                return;
            }
            if (System.nanoTime() > deadline) {
                throw new AssertionError("the page did not show " + what + " within " + seconds + " s");
            }
            Thread.sleep(100);
        }
    }

    /**
     * Whether an evaluation failed only because the page it ran in went away
     * (a navigation committed while it was asked), so the same question may be
     * put to the page that follows.
     */
    private static boolean isNavigationUnderway(IOException e) {
        String m = String.valueOf(e.getMessage());
        return m.contains("Inspected target navigated or closed")
                || m.contains("Execution context was destroyed")
                || m.contains("Cannot find context with specified id");
    }

    /** The events of the given method since the last {@link #open}. */
    List<JsonObject> events(String method) {
        return events.stream().filter(e -> e.get("method").getAsString().equals(method)).toList();
    }

    /** Waits for an event of the browser that the predicate accepts. */
    JsonObject awaitEvent(Predicate<JsonObject> wanted, int seconds) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        while (System.nanoTime() < deadline) {
            for (JsonObject e : events) {
                if (wanted.test(e)) {
                    return e;
                }
            }
            Thread.sleep(50);
        }
        throw new IOException("the browser sent no awaited event within " + seconds + " s");
    }

    /** The window's size in CSS pixels, as a phone or a desktop would have it. */
    void viewport(int width, int height, boolean mobile) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("width", width);
        params.addProperty("height", height);
        params.addProperty("deviceScaleFactor", 1);
        params.addProperty("mobile", mobile);
        call("Emulation.setDeviceMetricsOverride", params);
    }

    /** A PNG of the whole page into {@code file}. */
    void screenshot(Path file) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("format", "png");
        params.addProperty("captureBeyondViewport", true);
        JsonObject metrics = call("Page.getLayoutMetrics", new JsonObject()).getAsJsonObject("cssContentSize");
        JsonObject clip = new JsonObject();
        clip.addProperty("x", 0);
        clip.addProperty("y", 0);
        clip.addProperty("width", metrics.get("width").getAsDouble());
        clip.addProperty("height", metrics.get("height").getAsDouble());
        clip.addProperty("scale", 1);
        params.add("clip", clip);
        String data = call("Page.captureScreenshot", params).get("data").getAsString();
        Files.createDirectories(file.toAbsolutePath().getParent());
        Files.write(file, Base64.getDecoder().decode(data));
    }

    /**
     * A PNG of what the viewport shows now into {@code file}: the page keeps its
     * layout (a whole-page capture lays it out again at the page's height, which
     * moves anything sized by the viewport).
     */
    void viewportScreenshot(Path file) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("format", "png");
        String data = call("Page.captureScreenshot", params).get("data").getAsString();
        Files.createDirectories(file.toAbsolutePath().getParent());
        Files.write(file, Base64.getDecoder().decode(data));
    }

    /** Downloads go into {@code folder}; their progress arrives as events. */
    void downloadsTo(Path folder) throws IOException {
        JsonObject params = new JsonObject();
        params.addProperty("behavior", "allow");
        params.addProperty("downloadPath", folder.toAbsolutePath().toString());
        params.addProperty("eventsEnabled", true);
        call(null, "Browser.setDownloadBehavior", params);
    }

    @Override
    public void close() {
        try {
            socket.abort();
        } finally {
            process.descendants().forEach(ProcessHandle::destroyForcibly); // renderers, in case a wrapper did not exec
            process.destroyForcibly();
            try {
                process.waitFor(10, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    /** Collects the parts of each message; answers complete their call, events are kept. */
    private final class Listener implements WebSocket.Listener {
        private final StringBuilder text = new StringBuilder();

        @Override
        public CompletionStage<?> onText(WebSocket webSocket, CharSequence data, boolean last) {
            text.append(data);
            if (last) {
                JsonObject message = JsonParser.parseString(text.toString()).getAsJsonObject();
                text.setLength(0);
                if (message.has("id")) {
                    CompletableFuture<JsonObject> call = calls.get(message.get("id").getAsInt());
                    if (call != null) {
                        call.complete(message);
                    }
                } else {
                    events.add(message);
                }
            }
            webSocket.request(1);
            return null;
        }
    }
}
