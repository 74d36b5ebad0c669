package quillaxon.camera;

import java.lang.System.Logger.Level;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import quillaxon.Ku;
import quillaxon.NativeLibraries;

/**
 * A running camera library: the starting point of the API.
 *
 * <pre>{@code
 * try (CameraSystem system = CameraSystem.start();
 *      Camera camera = system.open("KU1240C-0101")) {
 *     System.out.println(camera.getInt("Width"));
 * }
 * }</pre>
 *
 * <p>Several independent parts of one program may each start and close a
 * system: the camera library is started by the first {@link #start()} and
 * stopped when the last started system is closed. Both are safe to call from
 * any thread. Closing a system closes every camera it opened that is still
 * open (and their streams) and withdraws its link listeners.
 *
 * <p>Every method throws {@link CameraException} when the camera library
 * refuses, and {@link IllegalStateException} once the system is closed.
 */
public final class CameraSystem implements AutoCloseable {
    static final System.Logger LOG = System.getLogger("quillaxon.camera");

    private static final Pattern IPV4 = Pattern.compile("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})");
    private static final Object LIBRARY = new Object();
    private static int started; // systems started and not yet closed, under LIBRARY
    private static int closingLater; // camera closes that wait for a blocked consumer, under LIBRARY
    private static boolean stopLater; // the library stops once they are done, under LIBRARY
    /** Set on a thread of the camera library while it delivers a link event to a listener. */
    private static final ThreadLocal<Boolean> DELIVERING = new ThreadLocal<>();
    /** Link listeners registered by open systems. */
    private static final AtomicInteger LISTENING = new AtomicInteger();
    /** Registered and withdrawn at once to register the bridge with the library again. */
    private static final Ku.LinkListener REARM = (event, cameraId) -> {};

    private final List<Camera> cameras = new ArrayList<>();
    private final List<LinkSubscription> subscriptions = new ArrayList<>();
    private boolean closed;

    private CameraSystem() {}

    /**
     * Starts the camera library, unless another system keeps it running.
     *
     * @return a system to close when done
     * @throws CameraException when the library cannot be started
     */
    public static CameraSystem start() {
        refuseInsideListener("starting a camera system");
        synchronized (LIBRARY) {
            if (started == 0 && stopLater) {
                stopLater = false; // still running: a camera's close is pending
            } else if (started == 0) {
                CameraException.check(Ku.Initialize(), "starting the camera library");
            } else if (LISTENING.get() > 0 && rearmLinkEvents() != Ku.tError.Success) {
                // Stopped under the open systems (through quillaxon.Ku): started
                // again, and their link listeners with it.
                CameraException.check(Ku.Initialize(), "starting the camera library");
                rearmLinkEvents();
            }
            started++;
        }
        return new CameraSystem();
    }

    /**
     * A stop of the library withdraws the bridge's registration for link
     * events, and a start does not renew it: only a registration does. So a
     * registration made and withdrawn at once brings the open systems'
     * listeners back after a stop and a start made through quillaxon.Ku; it
     * fails while the library is stopped. Under LIBRARY.
     */
    private static Ku.tError rearmLinkEvents() {
        Ku.tError registered = Ku.LinkListenerRegister(REARM);
        if (registered == Ku.tError.Success) {
            Ku.LinkListenerUnRegister(REARM);
        }
        return registered;
    }

    /**
     * Closes the cameras this system opened that are still open, withdraws
     * its link listeners and, when no other system is open, stops the camera
     * library. Closing again does nothing.
     *
     * @throws CameraException when a camera could not be closed cleanly (the
     *     library is stopped all the same; further failures are suppressed in it)
     */
    @Override
    public void close() {
        refuseInsideListener("closing a camera system");
        List<Camera> open;
        List<LinkSubscription> listening;
        synchronized (this) {
            if (closed) {
                return;
            }
            closed = true;
            open = new ArrayList<>(cameras);
            listening = new ArrayList<>(subscriptions);
            cameras.clear();
            subscriptions.clear();
        }
        CameraException failure = null;
        for (int i = open.size() - 1; i >= 0; i--) {
            try {
                open.get(i).close();
            } catch (CameraException e) {
                failure = joined(failure, e);
            }
        }
        for (LinkSubscription subscription : listening) {
            Ku.tError withdrawn = subscription.unregister();
            if (withdrawn != Ku.tError.Success) {
                failure = joined(failure, new CameraException(withdrawn, "withdrawing a link event listener", null));
            }
        }
        synchronized (LIBRARY) {
            if (--started == 0) {
                if (closingLater > 0) {
                    stopLater = true; // stopping now would wait for the blocked consumer too
                } else {
                    Ku.UnInitialize();
                }
            }
        }
        if (failure != null) {
            throw failure;
        }
    }

    private static CameraException joined(CameraException first, CameraException next) {
        if (first == null) {
            return next;
        }
        first.addSuppressed(next);
        return first;
    }

    /**
     * The cameras the library can reach.
     *
     * @return their descriptions, in the library's order
     */
    public List<CameraInfo> cameras() {
        return list(false);
    }

    /**
     * The cameras the library sees but cannot reach.
     *
     * @return their descriptions, in the library's order
     */
    public List<CameraInfo> unreachableCameras() {
        return list(true);
    }

    private List<CameraInfo> list(boolean unreachable) {
        ensureOpen();
        int room = 16;
        while (true) {
            Ku.tCameraInfo[] infos = new Ku.tCameraInfo[room];
            int count = unreachable ? Ku.CameraListUnreachable(infos, room) : Ku.CameraList(infos, room);
            if (count <= room) {
                List<CameraInfo> found = new ArrayList<>();
                for (Ku.tCameraInfo info : Arrays.asList(infos).subList(0, Math.max(count, 0))) {
                    if (info != null) {
                        found.add(CameraInfo.of(info));
                    }
                }
                return List.copyOf(found);
            }
            room = count; // more cameras than room: list again with room for all
        }
    }

    /**
     * The camera a text names: a unique identifier in decimal or {@code 0x}
     * hexadecimal, an IPv4 address ({@code 169.254.10.21}), or a serial
     * (any case). Null names the first reachable camera.
     *
     * @param camera the name, or null
     * @return its description
     * @throws CameraException with {@link Ku.tError#UnknownCamera} when no camera fits
     */
    public CameraInfo find(String camera) {
        ensureOpen();
        if (camera == null) {
            List<CameraInfo> reachable = cameras();
            if (reachable.isEmpty()) {
                throw new CameraException(Ku.tError.UnknownCamera, "finding a camera", "no camera is reachable");
            }
            return reachable.get(0);
        }
        byte[] address = parseAddress(camera);
        if (address != null) {
            Ku.tCameraInfo info = new Ku.tCameraInfo();
            Ku.tError found = Ku.CameraInfoByAddr(address, info);
            if (found != Ku.tError.Success) {
                throw new CameraException(found, "finding the camera at " + camera,
                        found == Ku.tError.UnknownCamera ? "no camera has that address" : null);
            }
            return CameraInfo.of(info);
        }
        Long id = parseUnsigned(camera);
        Ku.tError byId = null;
        if (id != null) {
            Ku.tCameraInfo info = new Ku.tCameraInfo();
            byId = Ku.CameraInfo(id, info);
            if (byId == Ku.tError.Success) {
                return CameraInfo.of(info);
            }
        }
        List<CameraInfo> all = new ArrayList<>(cameras());
        all.addAll(unreachableCameras());
        for (CameraInfo info : all) {
            if (camera.equalsIgnoreCase(info.serial())) {
                return info;
            }
        }
        throw new CameraException(byId != null ? byId : Ku.tError.UnknownCamera, "finding camera '" + camera + "'",
                "no camera has that identifier, address or serial");
    }

    /**
     * Opens the camera a text names (see {@link #find}), with control access
     * when the camera permits it and monitor access otherwise.
     *
     * @param camera the name, or null for the first reachable camera
     * @return the open camera, closed with this system unless closed before
     * @throws CameraException when it cannot be found or opened
     */
    public Camera open(String camera) {
        CameraInfo info = find(camera);
        return open(info, info.permittedAccess().contains(Access.CONTROL) || info.permittedAccess().isEmpty()
                ? Access.CONTROL : Access.MONITOR);
    }

    /**
     * Opens a camera.
     *
     * @param info its description, from {@link #cameras()} or {@link #find}
     * @param access how to open it
     * @return the open camera, closed with this system unless closed before
     * @throws CameraException when the library refuses (for example
     *     {@link Ku.tError#AccessDenied} when another program controls it)
     */
    public Camera open(CameraInfo info, Access access) {
        ensureOpen();
        Ku.tCamera handle = new Ku.tCamera();
        CameraException.check(Ku.CameraOpen(info.id(), access.bit(), handle),
                "opening camera " + info.label() + " for " + access.name().toLowerCase(java.util.Locale.ROOT));
        Camera camera = new Camera(this, handle, info, access);
        synchronized (this) {
            if (!closed) {
                cameras.add(camera);
                return camera;
            }
        }
        camera.close(); // the system was closed meanwhile
        throw new IllegalStateException("the camera system is closed");
    }

    /**
     * Runs a camera's close on a thread of its own (it waits for a frame
     * consumer that blocks); the library, when its last system closed
     * meanwhile, stops once every such close is done.
     */
    static void closeLater(Runnable close) {
        synchronized (LIBRARY) {
            closingLater++;
        }
        Thread closer = new Thread(() -> {
            try {
                close.run();
            } finally {
                synchronized (LIBRARY) {
                    if (--closingLater == 0 && stopLater) {
                        stopLater = false;
                        Ku.UnInitialize();
                    }
                }
            }
        }, "ku-camera-close");
        closer.setDaemon(true);
        closer.start();
    }

    /** Forgets a camera that was closed on its own. */
    synchronized void closed(Camera camera) {
        cameras.remove(camera);
    }

    /**
     * A camera's IP configuration; the camera need not be open.
     *
     * @param camera the camera's description
     * @return the settings
     * @throws CameraException with the library's code
     */
    public IpSettings ipSettings(CameraInfo camera) {
        ensureOpen();
        Ku.tIpSettings ip = new Ku.tIpSettings();
        CameraException.check(Ku.CameraIpSettingsGet(camera.id(), ip), "reading the IP settings of " + camera.label());
        return IpSettings.of(ip);
    }

    /**
     * Changes a camera's IP mode and its persistent address, subnet mask and
     * gateway to those of {@code settings}; the camera need not be open.
     * Start from {@link #ipSettings(CameraInfo)} and
     * {@link IpSettings#withMode}/{@link IpSettings#withPersistent}.
     *
     * @param camera the camera's description
     * @param settings the settings to apply
     * @throws CameraException {@link Ku.tError#InvalidArgument} for settings
     *     without a mode, else the library's code
     */
    public void changeIpSettings(CameraInfo camera, IpSettings settings) {
        ensureOpen();
        String changing = "changing the IP settings of " + camera.label();
        if (settings == null || settings.mode() == null) {
            throw new CameraException(Ku.tError.InvalidArgument, changing, "no mode");
        }
        CameraException.check(Ku.CameraIpSettingsChange(camera.id(), settings.toRecord()), changing);
    }

    /**
     * Registers a listener for link events of every camera.
     *
     * <p>The listener is called on a thread of the camera library, for events
     * from now until the returned handle or this system is closed, after every
     * start of the library (when the library is stopped and started again
     * through {@link Ku} while systems are open, from the next {@link #start()},
     * which also starts a library found stopped). It should
     * return quickly. Starting or closing a {@link CameraSystem} and registering
     * listeners from inside a listener throw {@link IllegalStateException};
     * closing a handle (its own or another's) from inside is allowed and takes
     * effect at once.
     *
     * @param listener the listener
     * @return the registration, whose {@code close()} withdraws the listener (closing again does nothing)
     * @throws CameraException when the library refuses the registration
     */
    public LinkRegistration onLinkEvent(LinkEventListener listener) {
        refuseInsideListener("registering a link event listener");
        ensureOpen();
        LinkSubscription subscription = new LinkSubscription(listener);
        CameraException.check(Ku.LinkListenerRegister(subscription), "registering a link event listener");
        LISTENING.incrementAndGet();
        synchronized (this) {
            if (!closed) {
                subscriptions.add(subscription);
                return subscription;
            }
        }
        subscription.unregister(); // the system's close withdrew the others; this one goes too
        throw new IllegalStateException("the camera system is closed");
    }

    /**
     * The camera library's version.
     *
     * @return {@code major.minor}
     */
    public String version() {
        ensureOpen();
        Ku.tVersion version = new Ku.tVersion();
        Ku.Version(version);
        return version.Major + "." + version.Minor;
    }

    /**
     * Which camera library runs: its version, its file and whether it is the
     * simulator. The library is chosen by the system property
     * {@code ku.camera.library} or the variable {@code KU_CAMERA_LIBRARY}
     * ({@code simulator}, {@code aravis} or a file), else found as
     * {@link quillaxon.NativeLibraries} says.
     *
     * @return the camera library
     */
    public CameraLibrary cameraLibrary() {
        String version = version();
        return new CameraLibrary(version, NativeLibraries.cameraLibraryFile(),
                NativeLibraries.cameraLibraryCopiedFrom(), NativeLibraries.cameraLibraryIsSimulator());
    }

    /**
     * Starting and stopping the library and registering listeners take a
     * lock that stopping the library holds while it waits for the library's
     * threads: a link event listener must not make them.
     */
    private static void refuseInsideListener(String what) {
        if (DELIVERING.get() != null) {
            throw new IllegalStateException(what + " from inside a link event listener");
        }
    }

    private synchronized void ensureOpen() {
        if (closed) {
            throw new IllegalStateException("the camera system is closed");
        }
    }

    /** The unsigned number in decimal or 0x-hex, or null when it is not one. */
    static Long parseUnsigned(String text) {
        try {
            if (text.startsWith("0x") || text.startsWith("0X")) {
                return Long.parseUnsignedLong(text.substring(2), 16);
            }
            if (!text.isEmpty() && text.chars().allMatch(c -> c >= '0' && c <= '9')) {
                return Long.parseUnsignedLong(text);
            }
        } catch (NumberFormatException e) {
            return null; // beyond 64 bits, or no hex digits
        }
        return null;
    }

    /** The four bytes of a dotted IPv4 address, first byte first, or null. */
    static byte[] parseAddress(String text) {
        Matcher m = IPV4.matcher(text);
        if (!m.matches()) {
            return null;
        }
        byte[] bytes = new byte[4];
        for (int i = 0; i < 4; i++) {
            int part = Integer.parseInt(m.group(i + 1));
            if (part > 255) {
                return null;
            }
            bytes[i] = (byte) part;
        }
        return bytes;
    }

    /**
     * One registered link listener. Delivery runs on the library's thread;
     * a close from inside a delivery only silences the listener (the
     * library's registration call is not made from its own thread) and the
     * registration is withdrawn when the system closes.
     */
    private final class LinkSubscription implements Ku.LinkListener, LinkRegistration {
        private final LinkEventListener listener;
        private volatile boolean active = true;
        private boolean registered = true; // under the system's monitor

        LinkSubscription(LinkEventListener listener) {
            this.listener = listener;
        }

        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long cameraId) {
            if (!active) {
                return;
            }
            DELIVERING.set(Boolean.TRUE);
            try {
                listener.onLinkEvent(LinkEvent.of(event), cameraId);
            } catch (RuntimeException | Error e) {
                LOG.log(Level.WARNING, "link event listener failed on " + event + " of camera "
                        + String.format("0x%016X", cameraId), e);
            } finally {
                DELIVERING.remove();
            }
        }

        @Override
        public void close() {
            active = false;
            if (DELIVERING.get() == null) {
                synchronized (CameraSystem.this) {
                    subscriptions.remove(this);
                }
                CameraException.check(unregister(), "withdrawing a link event listener");
            }
        }

        /** Withdraws the registration once; the library's code. */
        Ku.tError unregister() {
            active = false;
            synchronized (CameraSystem.this) {
                if (!registered) {
                    return Ku.tError.Success;
                }
                registered = false;
            }
            LISTENING.decrementAndGet();
            return Ku.LinkListenerUnRegister(this);
        }
    }
}
