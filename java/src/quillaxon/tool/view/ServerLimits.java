package quillaxon.tool.view;

import java.lang.management.ManagementFactory;
import java.lang.management.OperatingSystemMXBean;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.SynchronousQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * What keeps any local user from stalling the viewer's server (the JDK's
 * {@code com.sun.net.httpserver}, tuned through the properties it reads once,
 * when the first server is made):
 * <ul>
 * <li>a request whose line and headers have not all come within
 *     {@link #REQUEST_SECONDS} is closed ({@code sun.net.httpserver.maxReqTime});
 * <li>connections are capped at {@link #maxConnections()}, well below the
 *     process's descriptor limit, so a flood of connections never exhausts the
 *     descriptors the server (and the rest of the VM) needs; connections
 *     beyond it are closed at once ({@code jdk.httpserver.maxConnections});
 *     idle ones are closed after {@link #IDLE_SECONDS};
 * <li>each request gets a thread of its own (the server reads a request's
 *     headers on the thread that serves it), so connections that send half a
 *     request hold their own threads until they are closed, never the ones
 *     the owner's requests need.
 * </ul>
 * A user's own setting of any of these properties stands.
 */
final class ServerLimits {
    private ServerLimits() {
    }

    /** The longest a request may take to arrive. */
    static final int REQUEST_SECONDS = 5;
    /** The longest a connection may stay idle (before or between requests). */
    static final int IDLE_SECONDS = 30;
    /** The most connections, whatever the descriptor limit allows. */
    static final int MOST_CONNECTIONS = 4096;

    /** Sets the server's properties unless set already; before the first server is made. */
    static void apply() {
        setDefault("sun.net.httpserver.maxReqTime", Integer.toString(REQUEST_SECONDS));
        setDefault("sun.net.httpserver.idleInterval", Integer.toString(IDLE_SECONDS));
        setDefault("jdk.httpserver.maxConnections", Integer.toString(maxConnections()));
        // Without TCP_NODELAY a reply's headers and body meet the browser's delayed
        // acknowledgement, and every frame waits some 40 ms.
        setDefault("sun.net.httpserver.nodelay", "true");
    }

    /** Half the descriptors the process may open, at most {@link #MOST_CONNECTIONS}. */
    static int maxConnections() {
        long limit = 1024;
        OperatingSystemMXBean os = ManagementFactory.getOperatingSystemMXBean();
        if (os instanceof com.sun.management.UnixOperatingSystemMXBean) {
            limit = ((com.sun.management.UnixOperatingSystemMXBean) os).getMaxFileDescriptorCount();
        }
        return (int) Math.max(64, Math.min(MOST_CONNECTIONS, limit / 2));
    }

    /** Workers: {@code kept} threads kept, more made as requests come, each idle one ending after a minute. */
    static ExecutorService workers(int kept) {
        AtomicInteger count = new AtomicInteger();
        return new ThreadPoolExecutor(kept, Integer.MAX_VALUE, 60, TimeUnit.SECONDS, new SynchronousQueue<>(), r -> {
            Thread t = new Thread(r, "ku-view-http-" + count.incrementAndGet());
            t.setDaemon(true);
            return t;
        });
    }

    private static void setDefault(String property, String value) {
        if (System.getProperty(property) == null) {
            System.setProperty(property, value);
        }
    }
}
