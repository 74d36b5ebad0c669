package quillaxon.camera;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A program that ends while a callback stream of the fake camera runs, for
 * AravisCamerasTest: "exit" calls System.exit, "return" returns from main
 * with the camera still open (the VM must not wait for the stream's thread).
 */
public final class AravisExitWhileStreaming {
    private AravisExitWhileStreaming() {}

    public static void main(String[] args) throws InterruptedException {
        CameraSystem system = CameraSystem.start();
        Camera camera = system.open(system.find(System.getenv("KU_FAKE_CAMERA_SERIAL")), Access.CONTROL);
        CountDownLatch frames = new CountDownLatch(20);
        camera.stream(8, frame -> frames.countDown());
        if (!frames.await(30, TimeUnit.SECONDS)) {
            System.out.println("no frames");
            System.exit(2);
        }
        System.out.println("streaming");
        if (args[0].equals("exit")) {
            System.exit(0);
        }
    }
}
