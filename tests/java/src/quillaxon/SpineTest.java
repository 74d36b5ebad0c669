package quillaxon;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

class SpineTest {
    @BeforeEach
    void reset() {
        SimulatedCameras.reset();
    }

    @AfterEach
    void stop() {
        Ku.UnInitialize();
    }

    @Test
    void startsReportsVersionAndCountsCameras() {
        assertEquals(Ku.tError.Success, Ku.Initialize());
        Ku.tVersion version = new Ku.tVersion();
        Ku.Version(version);
        assertEquals(2, version.Major);
        assertEquals(7, version.Minor);
        assertEquals(4, Ku.CameraCount());
        assertEquals(1, SimControl.logCount("KuInitialize"));
    }
}
