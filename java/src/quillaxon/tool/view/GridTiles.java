package quillaxon.tool.view;

import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.ReconnectEvent;
import quillaxon.camera.ReconnectingStream;

/**
 * The other cameras of the grid view, beside the one the viewer sets up:
 * each opened and streamed only while a page asks for its pictures, and
 * closed a few seconds after the last ask, so the cost grows with the
 * cameras shown. At most {@link #MOST} are open; asking for one more closes
 * the one asked for least recently. Each tile hands its newest frame to
 * pages as the live view does: encoded once, when a page is ready for it.
 */
final class GridTiles implements AutoCloseable {
    /** Tiles open at most, besides the viewed camera. */
    static final int MOST = 3;
    /** A tile no page asked for in this long is closed. */
    static final long IDLE_NANOS = 5_000_000_000L;
    private static final Duration TAKE_TIMEOUT = Duration.ofMillis(200);

    /** One camera of the grid: its stream, the pump that takes its frames, its newest picture. */
    final class Tile {
        final CameraInfo info;
        private final Camera camera;
        private final ReconnectingStream stream;
        private final LivePictures pictures = new LivePictures();
        final NewestFrame<Frame, Viewer.Picture> newest = new NewestFrame<>(pictures::encode, Viewer::release);
        private final Thread pump;
        private volatile boolean running = true;
        private volatile long asked = System.nanoTime();
        volatile String problem;

        Tile(CameraInfo info) {
            this.info = info;
            camera = system.open(info, Access.CONTROL);
            try {
                stream = camera.reconnectingStream(buffers, this::onEvent);
            } catch (RuntimeException e) {
                camera.close();
                throw e;
            }
            pump = new Thread(this::run, "ku-view-grid-" + info.serial());
            pump.setDaemon(true);
            pump.start();
        }

        private void onEvent(ReconnectEvent event) {
            switch (event.kind()) {
                case WENT_AWAY -> problem = "gone: it was unplugged";
                case REOPEN_FAILED -> problem = "back but cannot be opened: " + event.problem().getMessage();
                case RECONNECTED -> problem = null;
            }
        }

        private void run() {
            while (running) {
                try {
                    newest.offer(stream.take(TAKE_TIMEOUT));
                } catch (CameraException e) {
                    if (e.error() != Ku.tError.Timeout) {
                        if (running) {
                            problem = "cannot stream: " + e.getMessage();
                        }
                        return;
                    }
                } catch (IllegalStateException e) {
                    return; // closed under the pump
                }
            }
        }

        /** Frames per second over the stream's life, or 0 while the camera is away. */
        Map<String, Object> state() {
            Map<String, Object> m = new LinkedHashMap<>();
            m.put("id", info.hexId());
            m.put("serial", info.serial());
            ReconnectingStream.Stats s = stream.stats();
            m.put("completed", s.completed());
            m.put("problem", problem);
            return m;
        }

        void touch() {
            asked = System.nanoTime();
        }

        void close() {
            running = false;
            try {
                pump.join(10_000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            newest.close();
            try {
                stream.close();
            } finally {
                camera.close();
                pictures.close();
            }
        }
    }

    private final CameraSystem system;
    private final int buffers;
    private final Map<Long, Tile> tiles = new LinkedHashMap<>(); // under this
    private final ScheduledExecutorService reaper = Executors.newSingleThreadScheduledExecutor(r -> {
        Thread t = new Thread(r, "ku-view-grid-reaper");
        t.setDaemon(true);
        return t;
    });
    private boolean closed;
    // Cameras the viewer is opening for set-up: no tile opens them meanwhile (under this).
    private final java.util.Set<Long> reserved = new java.util.HashSet<>();

    GridTiles(CameraSystem system, int buffers) {
        this.system = system;
        this.buffers = buffers;
        reaper.scheduleWithFixedDelay(this::closeIdle, 1, 1, TimeUnit.SECONDS);
    }

    /** The tile of the camera, opened now if it is not open (closing the least recently asked one beyond MOST). */
    Tile tile(CameraInfo info) {
        Tile evicted = null;
        Tile tile;
        synchronized (this) {
            if (closed) {
                throw new IllegalStateException("the grid is closed");
            }
            if (reserved.contains(info.id())) {
                throw new IllegalStateException("the camera is being set up");
            }
            tile = tiles.get(info.id());
            if (tile == null) {
                if (tiles.size() >= MOST) {
                    Tile oldest = null;
                    for (Tile t : tiles.values()) {
                        if (oldest == null || t.asked < oldest.asked) {
                            oldest = t;
                        }
                    }
                    evicted = tiles.remove(oldest.info.id());
                }
                tile = new Tile(info);
                tiles.put(info.id(), tile);
            }
            tile.touch();
        }
        if (evicted != null) {
            evicted.close();
        }
        return tile;
    }

    /** The open tile of the camera, or null. */
    synchronized Tile open(long id) {
        return tiles.get(id);
    }

    /**
     * Closes the camera's tile, if open, and keeps tiles from opening it
     * until {@link #unreserve}: the viewer opens it for set-up meanwhile.
     */
    void reserve(long id) {
        Tile tile;
        synchronized (this) {
            reserved.add(id);
            tile = tiles.remove(id);
        }
        if (tile != null) {
            tile.close();
        }
    }

    /** Tiles may open the camera again (the viewer has it, or failed to open it). */
    synchronized void unreserve(long id) {
        reserved.remove(id);
    }

    /** The states of the open tiles. */
    synchronized List<Map<String, Object>> states() {
        List<Map<String, Object>> list = new ArrayList<>();
        for (Tile t : tiles.values()) {
            list.add(t.state());
        }
        return list;
    }

    private void closeIdle() {
        List<Tile> idle = new ArrayList<>();
        long now = System.nanoTime();
        synchronized (this) {
            tiles.values().removeIf(t -> {
                boolean old = now - t.asked > IDLE_NANOS;
                if (old) {
                    idle.add(t);
                }
                return old;
            });
        }
        idle.forEach(Tile::close);
    }

    /** Number of tiles open now. */
    synchronized int size() {
        return tiles.size();
    }

    @Override
    public void close() {
        reaper.shutdownNow();
        List<Tile> all;
        synchronized (this) {
            closed = true;
            all = new ArrayList<>(tiles.values());
            tiles.clear();
        }
        all.forEach(Tile::close);
    }
}
