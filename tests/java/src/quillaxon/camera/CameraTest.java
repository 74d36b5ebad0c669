package quillaxon.camera;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.Inet4Address;
import java.net.InetAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import quillaxon.Ku;
import quillaxon.sim.SimulatedCameras;
import quillaxon.testing.SimControl;

/** Finding and opening cameras, attributes, commands, settings files, IP settings, link events. */
class CameraTest {
    static final long COLOUR = 0x00001A2B00000101L;
    static final long MONO = 0x8000000000000042L;
    static final long UNREACHABLE = 0x00001A2B00000404L;

    CameraSystem system;
    Camera camera;

    @TempDir
    Path dir;

    @BeforeEach
    void open() {
        SimulatedCameras.reset();
        system = CameraSystem.start();
        camera = system.open("KU1240C-0101");
    }

    @AfterEach
    void close() {
        system.close();
        assertEquals(0, SimControl.lentRecords());
    }

    @Test
    void camerasAreFoundByEveryNameTheToolAccepts() {
        String[][] names = {
            {"0x00001A2B00000101", "KU1240C-0101"},
            {"0x1a2b00000101", "KU1240C-0101"},
            {Long.toUnsignedString(MONO), "KU2048M-0042"},
            {"169.254.10.22", "KU2048M-0042"},
            {"ku640y-0303", "KU640Y-0303"},
            {"KU1240C-0404", "KU1240C-0404"}, // unreachable cameras are found too
        };
        for (String[] n : names) {
            assertEquals(n[1], system.find(n[0]).serial(), n[0]);
        }
        assertEquals(system.cameras().get(0), system.find(null));
        CameraInfo info = system.find("KU1240C-0101");
        assertEquals(COLOUR, info.id());
        assertEquals(Set.of(Access.MONITOR, Access.CONTROL), info.permittedAccess());
        assertEquals(List.of("KU1240C-0404"), system.unreachableCameras().stream().map(CameraInfo::serial).toList());
    }

    @Test
    void setAndGetEachType() {
        camera.set("Width", 320L);
        assertEquals(320, camera.getInt("Width"));
        camera.set("Gain", 6.5f);
        assertEquals(6.5f, camera.getFloat("Gain"));
        camera.set("PixelFormat", "Mono8");
        assertEquals("Mono8", camera.getString("PixelFormat"));
        camera.set("FreeRun", true);
        assertEquals(true, camera.getBoolean("FreeRun"));
        camera.set("DeviceName", "bench");
        assertEquals("bench", camera.getString("DeviceName"));
        String[][] texts = {
            {"Width", "0x100", "256"}, {"Gain", "2.25", "2.25"}, {"FrameRate", "60", "60"},
            {"FreeRun", "off", "false"}, {"FreeRun", "1", "true"},
            {"PixelFormat", "Bayer8", "Bayer8"}, {"UserData", "c0ffee", "c0ffee"}, {"DeviceName", " two words", " two words"},
        };
        for (String[] t : texts) {
            camera.setFromText(t[0], t[1]);
            assertEquals(t[2], camera.getAsText(t[0]), t[0] + " = " + t[1]);
        }
        assertEquals(Ku.tError.WrongType,
                assertThrows(CameraException.class, () -> camera.getAsText("AcquisitionStart")).error());
    }

    @Test
    void attributesDescribeTypesFlagsAndRanges() {
        Attribute width = camera.attribute("Width");
        assertEquals(new Attribute("Width", Ku.tDatatype.Uint32, "/ImageFormat", "PayloadSize,RegionX", true, true,
                false, false, new Range.IntBounds(4, 640)), width);
        assertEquals(new Range.FloatBounds(0, 24), camera.attribute("Gain").range());
        Range formats = camera.attribute("PixelFormat").range();
        assertTrue(formats instanceof Range.Names names && names.names().containsAll(List.of("Bayer8", "Bayer16", "Mono8")),
                formats.toString());
        Attribute stat = camera.attribute("StatFramesCompleted");
        assertTrue(stat.isVolatile() && stat.readable() && !stat.writable());
        assertTrue(camera.attribute("SensorWidth").isConstant());
        assertEquals(Range.NONE, camera.attribute("AcquisitionStart").range());
        List<Attribute> all = camera.attributes();
        assertEquals("SensorWidth", all.get(0).name());
        assertTrue(all.size() > 20);
    }

    /** Every kind of refusal, with its code and what the message says. */
    @Test
    void everyFailingCallIsACameraExceptionWithItsCodeAndContext() {
        Map<String, Object[]> cases = new LinkedHashMap<>();
        cases.put("unknown attribute", new Object[] {(Executable) () -> camera.getInt("NoSuch"),
            Ku.tError.UnknownAttribute, "reading NoSuch on KU1240C-0101: UnknownAttribute (error 12)"});
        cases.put("wrong type", new Object[] {(Executable) () -> camera.getFloat("Width"),
            Ku.tError.WrongType, "reading Width on KU1240C-0101: WrongType (error 14)"});
        cases.put("read-only", new Object[] {(Executable) () -> camera.set("PayloadSize", 10L),
            Ku.tError.NotWritable, "setting PayloadSize to 10 on KU1240C-0101: NotWritable (error 16)"});
        cases.put("float out of range", new Object[] {(Executable) () -> camera.set("Gain", 100f),
            Ku.tError.OutOfRange, "setting Gain to 100 on KU1240C-0101: OutOfRange (error 15), accepted 0..24"});
        cases.put("name out of range", new Object[] {(Executable) () -> camera.set("AcquisitionMode", "Sometimes"),
            Ku.tError.OutOfRange, "setting AcquisitionMode to Sometimes on KU1240C-0101: OutOfRange (error 15), "
                + "accepted Continuous|SingleFrame|Triggered"});
        cases.put("text not a number", new Object[] {(Executable) () -> camera.setFromText("Width", "wide"),
            Ku.tError.WrongType, "setting Width to 'wide' on KU1240C-0101: WrongType (error 14), not an unsigned integer"});
        cases.put("text to a command", new Object[] {(Executable) () -> camera.setFromText("AcquisitionStart", "1"),
            Ku.tError.WrongType, "setting AcquisitionStart to '1' on KU1240C-0101: WrongType (error 14)"});
        cases.put("unknown command", new Object[] {(Executable) () -> camera.run("Explode"),
            Ku.tError.UnknownAttribute, "running Explode on KU1240C-0101: UnknownAttribute (error 12)"});
        cases.put("library fault", new Object[] {(Executable) () -> {
            SimulatedCameras.failNext("KuAttrFloat32Get", Ku.tError.CameraGone);
            camera.getFloat("Gain");
        }, Ku.tError.CameraGone, "reading Gain on KU1240C-0101: CameraGone (error 21)"});
        cases.put("unknown camera", new Object[] {(Executable) () -> system.find("nobody"),
            Ku.tError.UnknownCamera, "finding camera 'nobody': UnknownCamera (error 6)"});
        cases.put("unreachable camera", new Object[] {(Executable) () -> system.open("KU1240C-0404"),
            Ku.tError.Unreachable, "opening camera KU1240C-0404 for control: Unreachable (error 8)"});
        cases.put("no buffers", new Object[] {(Executable) () -> camera.stream(0),
            Ku.tError.InvalidArgument, "streaming from KU1240C-0101 into 0 buffers: InvalidArgument (error 4)"});
        cases.put("second stream", new Object[] {(Executable) () -> {
            try (FrameStream first = camera.stream(1)) {
                camera.stream(1);
            }
        }, Ku.tError.Busy, "streaming from KU1240C-0101: Busy (error 23), a stream is already open"});
        cases.put("failing start", new Object[] {(Executable) () -> {
            SimulatedCameras.failNext("KuCaptureStart", Ku.tError.InternalFault);
            camera.stream(2);
        }, Ku.tError.InternalFault, "starting capture on KU1240C-0101: InternalFault (error 1)"});
        cases.put("failing stop", new Object[] {(Executable) () -> {
            FrameStream stream = camera.stream(2);
            SimulatedCameras.failNext("KuCaptureEnd", Ku.tError.InternalFault);
            stream.close();
        }, Ku.tError.InternalFault, "ending capture on KU1240C-0101: InternalFault (error 1), the stream is closed"});
        cases.put("snap while held", new Object[] {(Executable) () -> {
            SimControl.hold(COLOUR, true);
            try {
                camera.snap(Duration.ofMillis(30));
            } finally {
                SimControl.hold(COLOUR, false);
            }
        }, Ku.tError.Timeout, "taking a frame from KU1240C-0101: Timeout (error 9), none within 30 ms"});
        for (Map.Entry<String, Object[]> c : cases.entrySet()) {
            CameraException e = assertThrows(CameraException.class, (Executable) c.getValue()[0], c.getKey());
            assertEquals(c.getValue()[1], e.error(), c.getKey());
            assertTrue(e.getMessage().startsWith((String) c.getValue()[2]), c.getKey() + ": " + e.getMessage());
            assertEquals(0, SimControl.lentRecords(), c.getKey());
        }
        camera.stream(1).close(); // nothing stayed open after the failures
    }

    @Test
    void aClosedCameraRefusesUse() {
        camera.close();
        camera.close();
        assertThrows(IllegalStateException.class, () -> camera.getInt("Width"));
        assertThrows(IllegalStateException.class, () -> camera.stream(1));
    }

    @Test
    void settingsSavedLoadIntoAFreshCamera() throws IOException {
        camera.set("Width", 320L);
        camera.set("RegionX", 16L);
        camera.set("PixelFormat", "Mono16");
        camera.set("Gain", 3.75f);
        camera.set("DeviceName", "left bench");
        Path file = dir.resolve("colour.txt");
        camera.saveSettings(file);
        List<String> lines = Files.readAllLines(file);
        assertTrue(lines.get(0).startsWith("# "), lines.get(0));
        assertTrue(lines.contains("Width = 320"), lines.toString());
        assertTrue(lines.contains("Gain = 3.75"), lines.toString());
        assertTrue(lines.stream().noneMatch(l -> l.startsWith("PayloadSize") || l.startsWith("AcquisitionStart")));

        system.close();
        SimulatedCameras.reset();
        system = CameraSystem.start();
        camera = system.open("KU1240C-0101");
        assertEquals(640, camera.getInt("Width"));
        camera.loadSettings(file);
        assertEquals(320, camera.getInt("Width"));
        assertEquals(16, camera.getInt("RegionX"));
        assertEquals("Mono16", camera.getString("PixelFormat"));
        assertEquals(3.75f, camera.getFloat("Gain"));
        assertEquals("left bench", camera.getString("DeviceName"));
    }

    /** Every camera's changed settings survive a save and a load into the same camera, fresh. */
    @Test
    void everyCamerasSettingsRoundTrip() throws IOException {
        camera.close();
        for (String serial : List.of("KU1240C-0101", "KU2048M-0042", "KU640Y-0303")) {
            try (Camera c = system.open(serial)) {
                c.set("Width", c.getInt("Width") / 2);
                c.set("RegionX", 8L);
                c.set("AcquisitionMode", "SingleFrame");
                c.set("ExposureValue", 1234.5f);
                c.saveSettings(dir.resolve(serial));
            }
        }
        system.close();
        SimulatedCameras.reset();
        system = CameraSystem.start();
        for (String serial : List.of("KU1240C-0101", "KU2048M-0042", "KU640Y-0303")) {
            try (Camera c = system.open(serial)) {
                c.loadSettings(dir.resolve(serial));
                c.saveSettings(dir.resolve(serial + ".again"));
            }
            assertEquals(Files.readAllLines(dir.resolve(serial)), Files.readAllLines(dir.resolve(serial + ".again")), serial);
        }
        camera = system.open("KU1240C-0101");
    }

    /**
     * A file that is valid as a whole loads whatever region the camera has,
     * although its sizes come before its offsets; one that is not is still
     * refused at its own line.
     */
    @Test
    void aValidFileLoadsWhateverRegionTheCameraHas() throws IOException {
        // camera Width, RegionX, Height, RegionY before; the file; the refused line (0: none); then Width, RegionX, Height, RegionY
        Object[][] cases = {
            {new long[] {320, 320, 240, 240}, "Width = 640\nHeight = 480\nRegionX = 0\nRegionY = 0\n", 0,
                new long[] {640, 0, 480, 0}},
            {new long[] {640, 0, 480, 0}, "Width = 320\nHeight = 240\nRegionX = 320\nRegionY = 240\n", 0,
                new long[] {320, 320, 240, 240}},
            {new long[] {100, 500, 200, 200}, "Width = 500\nHeight = 200\nRegionX = 100\nRegionY = 2\n", 0,
                new long[] {500, 100, 200, 2}},
            {new long[] {320, 320, 240, 240}, "Width = 640\nRegionX = 2\n", 2, new long[] {320, 320, 240, 240}},
            // the refusal that undid an applied size: RegionX moved to its minimum for Width = 600
            {new long[] {320, 100, 240, 0}, "Width = 320\nRegionX = 100\nWidth = 600\n", 3,
                new long[] {320, 100, 240, 0}},
            {new long[] {640, 0, 480, 0}, "Width = 320\nRegionX = 100\nWidth = 600\n", 3, new long[] {640, 0, 480, 0}},
            {new long[] {320, 320, 240, 240}, "Width = 640\n", 1, new long[] {320, 320, 240, 240}},
        };
        for (Object[] c : cases) {
            long[] before = (long[]) c[0];
            camera.set("RegionX", 0L);
            camera.set("RegionY", 0L);
            camera.set("Width", before[0]);
            camera.set("RegionX", before[1]);
            camera.set("Height", before[2]);
            camera.set("RegionY", before[3]);
            Path file = dir.resolve("region.txt");
            Files.writeString(file, (String) c[1]);
            int refused = (int) c[2];
            if (refused == 0) {
                camera.loadSettings(file);
            } else {
                CameraException e = assertThrows(CameraException.class, () -> camera.loadSettings(file), (String) c[1]);
                assertEquals(Ku.tError.OutOfRange, e.error(), e.getMessage());
                assertTrue(e.getMessage().startsWith("loading settings from " + file + " line " + refused + " "), e.getMessage());
            }
            long[] after = {camera.getInt("Width"), camera.getInt("RegionX"), camera.getInt("Height"), camera.getInt("RegionY")};
            assertEquals(java.util.Arrays.toString((long[]) c[3]), java.util.Arrays.toString(after), (String) c[1]);
        }

        // A saved file of the full sensor loads into a camera whose region was moved.
        Path whole = dir.resolve("whole.txt");
        camera.set("RegionX", 0L);
        camera.set("Width", 640L);
        camera.saveSettings(whole);
        camera.set("Width", 320L);
        camera.set("RegionX", 320L);
        camera.loadSettings(whole);
        assertEquals(640, camera.getInt("Width"));
        assertEquals(0, camera.getInt("RegionX"));
    }

    /** A load stops at the first refused line, names it, and undoes the lines before it. */
    @Test
    void aLoadStopsAtTheFirstRefusalAndSaysWhere() throws IOException {
        String[][] cases = {
            {"Nonsense = 1", "UnknownAttribute"},
            {"Width = wide", "WrongType"},
            {"SensorWidth = 100", "NotWritable"},
            {"Width 100", "InvalidArgument"},
        };
        for (String[] c : cases) {
            camera.set("Gain", 0f);
            Path file = dir.resolve("bad.txt");
            Files.writeString(file, "# a comment\n\nGain = 5\n" + c[0] + "\nHeight = 8\n");
            CameraException e = assertThrows(CameraException.class, () -> camera.loadSettings(file));
            assertEquals(Ku.tError.valueOf(c[1]), e.error(), c[0]);
            assertTrue(e.getMessage().startsWith("loading settings from " + file + " line 4 (" + c[0] + ") on KU1240C-0101: "
                    + c[1]), e.getMessage());
            assertTrue(e.getMessage().endsWith("nothing applied: the camera's settings are as they were"), e.getMessage());
            assertEquals(0f, camera.getFloat("Gain"), "the line before is undone");
            assertEquals(480, camera.getInt("Height"), "the line after is not");
        }
        for (Executable unusable : new Executable[] {() -> camera.loadSettings(dir.resolve("none")),
                () -> camera.saveSettings(dir.resolve("no folder").resolve("file"))}) {
            CameraException e = assertThrows(CameraException.class, unusable);
            assertEquals(Ku.tError.InternalFault, e.error());
            assertTrue(e.getCause() instanceof IOException, String.valueOf(e.getCause()));
        }
        try (java.util.stream.Stream<Path> files = Files.list(dir)) {
            assertTrue(files.noneMatch(p -> p.getFileName().toString().endsWith(".tmp")), "no temporary file left");
        }
    }

    @Test
    void ipSettingsChangeTheModeAndPersistentValues() throws IOException {
        IpSettings before = camera.ipSettings();
        assertEquals(IpSettings.Mode.PERSISTENT, before.mode());
        assertEquals(Set.of(IpSettings.Mode.values()), before.supportedModes());
        assertEquals(InetAddress.getByName("169.254.10.21"), before.currentAddress());
        Inet4Address address = (Inet4Address) InetAddress.getByName("169.254.10.77");
        Inet4Address subnet = (Inet4Address) InetAddress.getByName("255.255.255.0");
        camera.changeIpSettings(before.withPersistent(address, subnet, null));
        IpSettings after = camera.ipSettings();
        assertEquals(address, after.persistentAddress());
        assertEquals(subnet, after.persistentSubnet());
        assertEquals(before.persistentGateway(), after.persistentGateway());
        CameraInfo other = system.find("KU640Y-0303"); // not open
        system.changeIpSettings(other, system.ipSettings(other).withMode(IpSettings.Mode.DHCP));
        assertEquals(IpSettings.Mode.DHCP, system.ipSettings(other).mode());
        assertEquals(IpSettings.Mode.PERSISTENT, camera.ipSettings().mode());
    }

    @Test
    void linkEventsReachListenersUntilTheirHandleCloses() throws Exception {
        List<String> heard = Collections.synchronizedList(new ArrayList<>());
        AutoCloseable recorder = system.onLinkEvent((event, id) -> heard.add(event + " " + Long.toHexString(id)));
        AutoCloseable thrower = system.onLinkEvent((event, id) -> {
            throw new IllegalStateException("listener fault");
        });
        AutoCloseable[] self = new AutoCloseable[1];
        self[0] = system.onLinkEvent((event, id) -> {
            heard.add("once");
            try {
                self[0].close();
            } catch (Exception e) {
                throw new AssertionError(e);
            }
        });
        AutoCloseable refusing = system.onLinkEvent((event, id) -> {
            for (Executable forbidden : new Executable[] {CameraSystem::start, system::close,
                    () -> system.onLinkEvent((e, i) -> { })}) {
                heard.add(assertThrows(IllegalStateException.class, forbidden).getMessage());
            }
        });
        SimulatedCameras.unplug(MONO);
        SimControl.flushLinkEvents();
        refusing.close();
        recorder.close();
        recorder.close();
        SimulatedCameras.plug(MONO);
        SimControl.flushLinkEvents();
        thrower.close();
        assertEquals(List.of("UNPLUGGED 8000000000000042", "once",
                "starting a camera system from inside a link event listener",
                "closing a camera system from inside a link event listener",
                "registering a link event listener from inside a link event listener"), heard);
        assertEquals(4, system.cameras().size() + system.unreachableCameras().size(), "the system still runs");
    }

    /**
     * A name the camera lacks: the error names the camera's own name for the standard one typed, or
     * the names nearest to it (a slip, another case, a prefix), in one line; a name near nothing adds nothing.
     */
    @Test
    void anUnknownNameSuggestsTheNearestNames() {
        String[][] cases = {
            {"ExposureTime", "did you mean ExposureValue (GenICam's ExposureTime)?"},
            {"OffsetY", "did you mean RegionY (GenICam's OffsetY)?"},
            {"DeviceSerialNumber", "did you mean DeviceSerial (GenICam's DeviceSerialNumber)?"},
            {"Widht", "did you mean Width?"},
            {"gain", "did you mean Gain or GainAuto?"},
            {"Exposure", "did you mean ExposureAuto or ExposureValue?"},
            {"Zebra", null},
        };
        for (String[] c : cases) {
            for (java.util.function.Consumer<String> call : List.<java.util.function.Consumer<String>>of(
                    camera::getInt, camera::getAsText, n -> camera.set(n, 1L), n -> camera.setFromText(n, "1"))) {
                CameraException e = assertThrows(CameraException.class, () -> call.accept(c[0]), c[0]);
                assertEquals(Ku.tError.UnknownAttribute, e.error(), e.getMessage());
                assertTrue(c[1] == null ? e.getMessage().endsWith("UnknownAttribute (error 12)")
                        : e.getMessage().endsWith("UnknownAttribute (error 12), " + c[1]), e.getMessage());
                assertFalse(e.getMessage().contains("\n"), e.getMessage());
            }
        }
    }
}
