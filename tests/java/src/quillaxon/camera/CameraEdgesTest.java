package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.net.Inet4Address;
import java.net.InetAddress;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;

/** Rough edges of the camera API: numbers of another type than the attribute's, frame timestamps as time. */
class CameraEdgesTest {
    record Case(String what, Consumer<Camera> write, String attribute, String value, String refusal) {}

    @Test
    void numbersConvertWhereNothingIsLostAndAreRefusedWithTheTypeOtherwise() {
        Case[] cases = {
            new Case("int to Float32", c -> c.set("Gain", 6), "Gain", "6", null),
            new Case("double to Float32", c -> c.set("Gain", 6.5), "Gain", "6.5", null),
            new Case("whole float to Uint32", c -> c.set("Width", 320f), "Width", "320", null),
            new Case("whole double to Uint32", c -> c.set("Width", 336.0), "Width", "336", null),
            new Case("float with a fraction", c -> c.set("Width", 320.5), "Width", "336",
                    "setting Width to 320.5 on KU1240C-0101: WrongType (error 14), Width is an unsigned integer "
                            + "(Uint32) attribute; 320.5 has a fraction"),
            new Case("negative", c -> c.set("Width", -64.0), "Width", "336",
                    "Width is an unsigned integer (Uint32) attribute; -64 is outside 0 to 2^64 - 1"),
            new Case("integer a float cannot hold", c -> c.set("Gain", 16_777_217L), "Gain", "6.5",
                    "Gain is a Float32 attribute, which holds the integer 16777217 only as 16777216"),
            new Case("beyond a float", c -> c.set("Gain", 1e300), "Gain", "6.5",
                    "setting Gain to 1.0E300 on KU1240C-0101: WrongType (error 14), beyond the range of a Float32 attribute"),
            new Case("integer to an enumeration", c -> c.set("PixelFormat", 6), "PixelFormat", "Bayer8",
                    "PixelFormat is an enumeration (Enum) attribute; an integer was given"),
            new Case("number to a string", c -> c.set("DeviceName", 2.5f), "DeviceName", "Bench colour camera",
                    "DeviceName is a String attribute; a number was given"),
        };
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start(); Camera camera = system.open("KU1240C-0101")) {
            for (Case c : cases) {
                if (c.refusal() == null) {
                    c.write().accept(camera);
                } else {
                    CameraException e = assertThrows(CameraException.class, () -> c.write().accept(camera), c.what());
                    assertEquals(Ku.tError.WrongType, e.error(), c.what());
                    assertTrue(e.getMessage().endsWith(c.refusal()), c.what() + ": " + e.getMessage());
                }
                assertEquals(c.value(), camera.getAsText(c.attribute()), c.what());
            }
            // A registration closes without a checked exception: this compiles without "throws Exception".
            try (LinkRegistration registration = system.onLinkEvent((event, id) -> { })) {
                assertTrue(registration != null);
            }
        }
    }

    /** The simulated camera counts nanoseconds: its frames give their timestamps as time since its epoch. */
    @Test
    void framesGiveTheirTimestampAsTimeWhenTheCameraReportsItsFrequency() {
        SimulatedCameras.reset();
        try (CameraSystem system = CameraSystem.start(); Camera camera = CameraSystemTest.openFast(system)) {
            assertEquals(1_000_000_000L, camera.getInt("TimestampTickFrequency"));
            Attribute frequency = camera.attribute("TimestampTickFrequency");
            assertTrue(frequency.readable() && !frequency.writable(), frequency.toString());
            try (FrameStream stream = camera.stream(2)) {
                try (Frame first = stream.take(Duration.ofSeconds(20))) {
                    Duration time = first.timestampDuration().orElseThrow();
                    assertEquals(first.timestamp(), time.toNanos());
                }
            }
            Frame snapped = camera.snap(Duration.ofSeconds(20));
            assertEquals(snapped.timestamp(), snapped.timestampDuration().orElseThrow().toNanos());
        }
    }

    /** Reachability follows the address: into the host's link-local network and out again, each with its link event. */
    @Test
    void anAddressInTheHostsNetworkMakesACameraReachable() throws Exception {
        SimulatedCameras.reset();
        long far = 0x00001A2B00000404L;
        try (CameraSystem system = CameraSystem.start()) {
            BlockingQueue<String> events = new LinkedBlockingQueue<>();
            system.onLinkEvent((event, id) -> events.add(event + " " + Long.toHexString(id)));
            CameraInfo info = system.find("KU1240C-0404");
            assertTrue(system.unreachableCameras().contains(info));
            CameraException refused = assertThrows(CameraException.class, () -> system.open(info, Access.CONTROL));
            assertEquals(Ku.tError.Unreachable, refused.error());
            Inet4Address linkLocal = (Inet4Address) InetAddress.getByName("169.254.10.24");
            Inet4Address mask = (Inet4Address) InetAddress.getByName("255.255.0.0");
            system.changeIpSettings(info, system.ipSettings(info).withPersistent(linkLocal, mask, null));
            assertEquals("PLUGGED " + Long.toHexString(far), events.poll(20, TimeUnit.SECONDS));
            assertTrue(system.cameras().stream().anyMatch(c -> c.id() == far), system.cameras().toString());
            try (Camera camera = system.open(info, Access.CONTROL)) {
                Inet4Address elsewhere = (Inet4Address) InetAddress.getByName("10.9.9.9");
                camera.changeIpSettings(camera.ipSettings().withPersistent(elsewhere,
                        (Inet4Address) InetAddress.getByName("255.255.255.0"), null));
                assertEquals("UNPLUGGED " + Long.toHexString(far), events.poll(20, TimeUnit.SECONDS));
                assertEquals(List.of(info.id()), system.unreachableCameras().stream().map(CameraInfo::id).toList());
                assertEquals(Ku.tError.CameraGone,
                        assertThrows(CameraException.class, () -> camera.getInt("Width")).error());
            }
        }
    }
}
