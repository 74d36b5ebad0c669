package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.Consumer;
import org.junit.jupiter.api.Test;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;

/** Numbers written to attributes of another numeric type: converted without loss, else refused with a reason. */
class NumberWritesTest {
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
}
