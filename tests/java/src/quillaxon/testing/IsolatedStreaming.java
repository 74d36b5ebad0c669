package quillaxon.testing;

import java.time.Duration;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import quillaxon.Ku;
import quillaxon.camera.Access;
import quillaxon.camera.Camera;
import quillaxon.camera.CameraException;
import quillaxon.camera.CameraInfo;
import quillaxon.camera.CameraSystem;
import quillaxon.camera.Frame;
import quillaxon.camera.FrameStream;
import quillaxon.camera.LinkEvent;
import quillaxon.camera.LinkRegistration;
import quillaxon.sim.SimulatedCameras;

/**
 * A user's program for {@link IsolatedLoader}: ten frames taken, ten frames
 * through a callback, and the unplugging of the camera heard, each reported
 * on a line of its own ("take 10", "callback 10", "unplugged ID"). Exits
 * with 1 when any of them fell short.
 */
public final class IsolatedStreaming {
    private IsolatedStreaming() {}

    public static void main(String[] args) throws Exception {
        ClassLoader peerLoader = Ku.class.getClassLoader();
        System.out.println("peer class loader " + (peerLoader == null ? "bootstrap" : peerLoader.getName()));
        boolean complete = peerLoader != ClassLoader.getSystemClassLoader();
        try (CameraSystem system = CameraSystem.start()) {
            CameraInfo info = system.cameras().get(0);
            try (Camera camera = system.open(info, Access.CONTROL)) {
                int taken = 0;
                try (FrameStream stream = camera.stream(4)) {
                    for (; taken < 10; taken++) {
                        try (Frame frame = stream.take(Duration.ofSeconds(10))) {
                            if (frame.status() != Ku.tError.Success || frame.format() == null
                                    || frame.pixels().remaining() == 0) {
                                System.out.println("take: frame " + frame.status() + " " + frame.format());
                                break;
                            }
                        }
                    }
                } catch (CameraException e) {
                    System.out.println("take: " + e.getMessage());
                }
                System.out.println("take " + taken);
                complete &= taken == 10;

                CountDownLatch ten = new CountDownLatch(10);
                AtomicReference<String> wrong = new AtomicReference<>();
                try (FrameStream stream = camera.stream(4, frame -> {
                    if (frame.status() != Ku.tError.Success || frame.format() == null) {
                        wrong.compareAndSet(null, frame.status() + " " + frame.format());
                    }
                    ten.countDown();
                })) {
                    boolean all = ten.await(30, TimeUnit.SECONDS);
                    System.out.println("callback " + (10 - ten.getCount()) + (wrong.get() == null ? "" : " " + wrong.get()));
                    complete &= all && wrong.get() == null;
                }
            }

            CountDownLatch unplugged = new CountDownLatch(1);
            AtomicLong heard = new AtomicLong();
            try (LinkRegistration registration = system.onLinkEvent((event, id) -> {
                if (event == LinkEvent.UNPLUGGED) {
                    heard.set(id);
                    unplugged.countDown();
                }
            })) {
                SimulatedCameras.unplug(info.id());
                boolean got = unplugged.await(30, TimeUnit.SECONDS);
                System.out.println(got ? "unplugged " + Long.toHexString(heard.get()) : "no unplug heard");
                complete &= got && heard.get() == info.id();
                SimulatedCameras.plug(info.id());
            }
        }
        System.out.flush();
        System.exit(complete ? 0 : 1);
    }
}
