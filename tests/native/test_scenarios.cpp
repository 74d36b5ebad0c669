// Scenario files, the timeline and saved settings of the simulator: what a
// good file powers up, how each kind of malformed file is refused, that a
// timeline gives the same events and frames on every run, and that settings
// survive a stop and a fresh power-up through KU_SIM_STATE.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// Builds scenario texts from small JSON helpers, loads them into the simulated camera library,
// starts it and reads the outcome back through the library's own calls and its call log. A load is
// refused while the library runs, so a test that loads again stops the library first. The
// simulator's state belongs to the whole process: an environment variable set here takes effect
// through a later kusim_reset, which also gives a fresh power-up. Stream makes frames flow, the
// frame counts set off timeline events, and timelineLog and awaitTimeline show which events have
// run. Saved settings are tested by writing them at a stop and reading them after a reset.
constexpr uint64_t kColour = 0x00001A2B00000101ull;

// Returns the loader's message, which the tests expect to be empty after a good load; the error
// code goes to code when the caller asks for it.
std::string loadText(const std::string &text, int *code = nullptr) {
    char message[1024] = "";
    // The length is passed along with the data, so an empty text is a valid input and gets its own
    // syntax error. The name "t" comes back as the prefix of the messages, as in "t: $.lights:
    // ...".
    int c = kusim_load_scenario_text(text.data(), text.size(), "t", message, sizeof message);
    if (code) *code = c;
    return message;
}

// A camera of the default inventory needs no more than this.
std::string camera(const std::string &extra = "", const std::string &id = "7") {
    // The serial takes just the letters and digits of the identifier. The identifier "0x1A2B",
    // passed with its JSON quotes, gives S-0x1A2B; with the quotes kept, the serial string would
    // end too early.
    std::string serial = "S-";
    for (char c : id)
        if (std::isalnum(static_cast<unsigned char>(c))) serial += c;
    // The id is pasted as raw JSON: a number stands as it is, while a hex identifier must bring
    // its own quotes. The extra text is one or more "key": value pairs without a leading comma,
    // which is added here.
    return R"({"id": )" + id + R"(, "serial": ")" + serial + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Both arguments are the insides of JSON lists, so a caller with several cameras or events puts
// the commas between them. Without events the timeline key is left out altogether.
std::string scenario(const std::string &cameras, const std::string &timeline = "") {
    return R"({"cameras": [)" + cameras + "]" + (timeline.empty() ? "" : R"(, "timeline": [)" + timeline + "]") + "}";
}

// A folder of the test's own, removed with what it holds.
struct TempDir {
    std::string path;
    TempDir() {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char name[] = "/tmp/ku-scenario-XXXXXX";
        path = mkdtemp(name);
    }
    // rmdir removes only an empty folder, so the files go first. unlink takes files and not
    // folders, so a test must keep its folder flat.
    ~TempDir() {
        for (const std::string &f : files()) unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    // Gives the bare names without the entries for the folder itself and its parent. readdir
    // promises no order, so a comparison with a list of several names would need sorting first.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string write(const std::string &name, const std::string &text) const {
        std::string file = path + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the text is out
        // of its buffer before the path is handed to the library.
        std::ofstream(file) << text;
        return file;
    }
};

// Sets an environment variable for the scope and powers the simulator up again afterwards.
struct ScopedEnv {
    // The pointer is kept for the destructor, so the name has to outlive the scope; the tests pass
    // string literals.
    const char *name;
    // Setting the variable does not reset the simulator. The tests call kusim_reset themselves
    // right after it, before they start the library.
    ScopedEnv(const char *n, const std::string &value) : name(n) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() {
        // The variable goes before the reset, so the new power-up no longer sees it. Where a
        // TempDir is declared ahead of this object, the reset also comes before the folder is
        // deleted.
        unsetenv(name);
        kusim_reset();
    }
};

// A failed read is reported under the attribute's name without ending the test, so the comparison
// in the caller still runs.
uint64_t uintAttr(KuHandle h, const char *name) {
    KuUint v = 0;
    EXPECT_EQ(KuAttrUint32Get(h, name, &v), 0u) << name;
    return v;
}

// Enumerations and plain strings are read through different library calls, and isEnum picks the
// one that fits the attribute. The value has to fit in 256 bytes with its terminator.
std::string textAttr(KuHandle h, const char *name, bool isEnum) {
    char buffer[256] = "";
    KuUint size = 0;
    KuError e = isEnum ? KuAttrEnumGet(h, name, buffer, sizeof buffer, &size)
                       : KuAttrStringGet(h, name, buffer, sizeof buffer, &size);
    EXPECT_EQ(e, 0u) << name;
    return buffer;
}

// The handle is the caller's to close. A refused open is reported with the identifier in hex, and
// the test goes on.
KuHandle open(uint64_t uid, uint32_t access = kuAccessControl) {
    KuHandle h = 0;
    EXPECT_EQ(KuCameraOpen(uid, access, &h), 0u) << std::hex << uid;
    return h;
}

class Scenarios : public KuTest {};

// ---- good files -------------------------------------------------------------

TEST_F(Scenarios, GoodFilesPowerUpTheirCameras) {
    // Each row loads a scenario, opens the camera uid and compares one whole-number attribute. The
    // payload row shows that the first listed format is the default: 8 x 2 pixels in Mono16 at 2
    // bytes each make 32, where Mono8 would give 16.
    struct Case {
        const char *what;
        std::string text;
        uint64_t uid;
        const char *attribute;
        uint64_t expected;
    } cases[] = {
        {"defaults of a bare camera", scenario(camera()), 7, "Width", 640},
        {"hex identifier and sensor", scenario(camera(R"("sensor": {"width": 2448, "height": 2048})", R"("0x1A2B")")),
         0x1A2B, "SensorWidth", 2448},
        {"payload of the default format", scenario(camera(R"("formats": ["Mono16", "Mono8"], "sensor": {"width": 8, "height": 2})")),
         7, "PayloadSize", 32},
        {"bit depth", scenario(camera(R"("formats": ["Mono16"], "bitDepth": 10)")), 7, "BitDepth", 10},
        // RegionX is written first (keys are read in order) and refused until Width is narrower.
        {"values that depend on each other", scenario(camera(R"("attributes": {"RegionX": 100, "Width": 320})")), 7,
         "RegionX", 100},
        {"boolean attribute", scenario(camera(R"("attributes": {"FreeRun": true})")), 7, "FreeRun", 1},
        {"a camera among others", scenario(camera("", "1") + "," + camera(R"("sensor": {"width": 16, "height": 4})", "2")),
         2, "Height", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int code = -1;
        // The message is compared before the code, so a refused row prints the loader's reason and
        // not just a number.
        EXPECT_EQ(loadText(c.text, &code), "");
        ASSERT_EQ(code, 0);
        ASSERT_EQ(KuInitialize(), 0u);
        KuHandle h = open(c.uid);
        EXPECT_EQ(uintAttr(h, c.attribute), c.expected);
        // The library has to stop here, or the load of the next row would be refused as busy.
        KuUnInitialize();
    }
}

TEST_F(Scenarios, ACameraIsDescribedInFull) {
    // Most values differ from what a bare camera would show, so a key that is read but not applied
    // is noticed. "format" names the second listed format, which tells it from the default choice
    // of the first.
    std::string full = camera(R"("name": "Dock", "model": "M-1", "firmware": "9.9", "partNumber": 77,
        "partVersion": 65, "access": ["monitor"], "interface": 3,
        "ip": {"mode": "dhcp", "modes": ["dhcp", "persistent"], "address": "10.0.0.9", "subnet": "255.0.0.0", "gateway": "10.0.0.1"},
        "formats": ["Bayer8", "Rgb24"], "format": "Rgb24", "bayerPattern": "GBRG",
        "frameRate": {"min": 2, "max": 60}, "attributes": {"FrameRate": 12.5, "Gain": 3})");
    std::string unreachable = camera(R"("reachable": false)", "8");
    std::string unplugged = camera(R"("plugged": false)", "9");
    std::string text = scenario(full + "," + unreachable + "," + unplugged);
    // Position 1 is just behind the opening brace, so the host becomes the first key and its
    // trailing comma joins it to "cameras".
    text.insert(1, R"("host": {"address": "10.0.0.1", "subnet": "255.0.0.0"}, )"); // the network of 7's address
    ASSERT_EQ(loadText(text), "");
    ASSERT_EQ(KuInitialize(), 0u);
    // Counts reachable and unreachable cameras together: 7 and 8 make 2, while the unplugged 9
    // counts once it is plugged in below.
    EXPECT_EQ(KuCameraCount(), 2);
    tKuCameraInfo infos[4] = {};
    ASSERT_EQ(KuCameraListUnreachable(infos, 4, nullptr), 1);
    EXPECT_EQ(infos[0].UniqueId, 8u);
    ASSERT_EQ(KuCameraList(infos, 4, nullptr), 1);
    EXPECT_STREQ(infos[0].DisplayName, "Dock");
    EXPECT_EQ(infos[0].PartNumber, 77u);
    EXPECT_EQ(infos[0].PartVersion, 65);
    // The file grants monitor access alone. That is why the open with control is denied next and
    // the later one for monitoring succeeds.
    EXPECT_EQ(infos[0].PermittedAccess, uint64_t{kuAccessMonitor});
    EXPECT_EQ(infos[0].InterfaceId, 3u);
    KuHandle denied = 0;
    EXPECT_EQ(KuCameraOpen(7, kuAccessControl, &denied), uint32_t{kuErrAccessDenied});
    tKuIpSettings ip{};
    ASSERT_EQ(KuCameraIpSettingsGet(7, &ip), 0u);
    EXPECT_EQ(ip.ConfigMode, uint32_t{kuIpModeDhcp});
    EXPECT_EQ(ip.ConfigModeSupport, uint64_t{kuIpModeDhcp | kuIpModePersistent});
    // The address is compared byte by byte in the order it is written, first octet at the lowest
    // address, so the check does not depend on the machine's byte order.
    const uint8_t address[4] = {10, 0, 0, 9};
    EXPECT_EQ(std::memcmp(&ip.CurrentIpAddress, address, 4), 0);
    KuHandle h = open(7, kuAccessMonitor);
    EXPECT_EQ(textAttr(h, "PixelFormat", true), "Rgb24");
    EXPECT_EQ(textAttr(h, "DeviceModel", false), "M-1");
    EXPECT_EQ(textAttr(h, "DeviceFirmware", false), "9.9");
    EXPECT_EQ(textAttr(h, "DeviceName", false), "Dock");
    float value = 0, lo = 0, hi = 0;
    EXPECT_EQ(KuAttrFloat32Get(h, "FrameRate", &value), 0u);
    // Exact comparison is right here: 12.5, 2 and 60 all have exact binary float values. The 12.5
    // also lies inside the range of 2 to 60 given in the same file.
    EXPECT_EQ(value, 12.5f);
    EXPECT_EQ(KuAttrRangeFloat32(h, "FrameRate", &lo, &hi), 0u);
    EXPECT_EQ(lo, 2.0f);
    EXPECT_EQ(hi, 60.0f);
    EXPECT_EQ(kusim_plug(9), 0); // the unplugged camera can be plugged in
    EXPECT_EQ(KuCameraCount(), 3);
}

// A scenario file named by path (KU_SIM_SCENARIO, kusim_load_scenario) takes
// relative paths from its own folder: the recording "." beside it, not the
// working folder; a folder that is not there is named as it was tried.
TEST_F(Scenarios, RelativePathsStartFromTheScenarioFilesFolder) {
    TempDir t;
    // A recording is a folder with this header, an index of its frames and the raw frame data; the
    // three writes make the smallest one the test needs.
    t.write("recording.json", R"({"format": "ku-recording", "version": 1, "camera": {"id": "0x7", "serial": "S-7"},
        "settings": {}})");
    // Eight bytes are one 4 x 2 frame in Mono8, which agrees with the "bytes", "width" and
    // "height" of the index line. A change to one of them has to be made in all.
    t.write("frames.raw", std::string(8, '\x55'));
    t.write("index.jsonl", R"({"frame": 0, "offset": 0, "bytes": 8, "width": 4, "height": 2, "regionX": 0, "regionY": 0,)"
                           R"( "format": "Mono8", "bitDepth": 8, "bayerPattern": "RGGB", "frameCount": 1, "timestamp": 0,)"
                           R"( "status": "Success", "time": 0})" "\n");
    std::string file = t.write("replay.json", scenario(camera(R"("recording": ".")")));
    // No folder "pictures" is made, so the load must fail, and its message shows which path was
    // tried.
    std::string missing = t.write("missing.json", scenario(camera(R"("images": "pictures")")));
    char message[1024] = "";
    ASSERT_EQ(kusim_load_scenario(file.c_str(), message, sizeof message), 0) << message;
    ASSERT_EQ(KuInitialize(), 0u);
    KuHandle h = open(7);
    // The width 4 comes from the recording's frame; a camera without a recording would show 640.
    EXPECT_EQ(uintAttr(h, "Width"), 4u);
    EXPECT_EQ(textAttr(h, "PixelFormat", true), "Mono8");
    KuCameraClose(h);
    KuUnInitialize();
    {
        ScopedEnv env("KU_SIM_SCENARIO", file);
        // The same file now comes in through the environment. The reset drops the scenario loaded
        // by the call above, so the single camera counted below is the work of the variable.
        kusim_reset();
        ASSERT_EQ(KuInitialize(), 0u);
        EXPECT_EQ(KuCameraCount(), 1);
        KuUnInitialize();
    }
    EXPECT_EQ(kusim_load_scenario(missing.c_str(), message, sizeof message), int{kuErrBadConfig});
    // The full path with the folder of the scenario file in front is the proof: a path taken from
    // the working folder would read differently.
    EXPECT_NE(std::string(message).find("$.cameras[0].images: " + t.path + "/pictures: No such file"), std::string::npos)
        << message;
}

TEST_F(Scenarios, EveryShippedScenarioLoads) {
    struct Case {
        // The numbers are what the two listing calls return after a start. The default file's 3
        // and 1 add up to the 4 cameras other tests count when no scenario is loaded.
        const char *file;
        int reachable, unreachable;
    } cases[] = {{"default.json", 3, 1},
                 {"unplug-while-streaming.json", 2, 0},
                 {"flaky-link.json", 1, 0},
                 {"many-cameras.json", 16, 0},
                 {"big-sensor.json", 1, 0},
                 {"repeated-unplug.json", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        char message[1024] = "";
        // The joined path is a temporary string that lives until the end of the whole expression,
        // so the pointer from c_str stays valid during the load.
        ASSERT_EQ(kusim_load_scenario((std::string(KU_SCENARIO_DIR) + "/" + c.file).c_str(), message, sizeof message), 0)
            << message;
        ASSERT_EQ(KuInitialize(), 0u);
        // Room for 32 entries is more than the largest row needs, which has 16, so a list cut
        // short by the array cannot pass for the right count.
        tKuCameraInfo infos[32];
        EXPECT_EQ(KuCameraList(infos, 32, nullptr), c.reachable);
        EXPECT_EQ(KuCameraListUnreachable(infos, 32, nullptr), c.unreachable);
        KuUnInitialize();
    }
}

// The built-in scenario and its file are one description of the default cameras.
TEST_F(Scenarios, TheDefaultFileIsTheBuiltInInventory) {
    // Writes down whatever inventory the next start powers up. It is called once with the built-in
    // cameras and once after the file is loaded, and the two texts must be equal.
    auto describe = [] {
        std::ostringstream out;
        EXPECT_EQ(KuInitialize(), 0u);
        tKuCameraInfo infos[8] = {};
        int reachable = KuCameraList(infos, 8, nullptr);
        // The unreachable cameras are put right behind the reachable ones in the same array, so k
        // < reachable tells below which cameras can be opened.
        int unreachable = KuCameraListUnreachable(infos + reachable, 8 - reachable, nullptr);
        for (int k = 0; k < reachable + unreachable; ++k) {
            tKuIpSettings ip{};
            KuCameraIpSettingsGet(infos[k].UniqueId, &ip);
            // The hex setting stays on for all later numbers in this stream. That does no harm,
            // since both descriptions are written in the same way and just compared with each
            // other.
            out << std::hex << infos[k].UniqueId << ' ' << infos[k].SerialString << ' ' << infos[k].DisplayName << ' '
                << infos[k].PartNumber << ' ' << infos[k].PartVersion << ' ' << infos[k].InterfaceId << ' '
                << ip.CurrentIpAddress << ' ' << ip.ConfigModeSupport << '\n';
            if (k < reachable) {
                // Monitor access is enough, as the attributes are only read.
                KuHandle h = open(infos[k].UniqueId, kuAccessMonitor);
                for (const char *a : {"SensorWidth", "SensorHeight", "SensorBits", "PayloadSize"}) out << uintAttr(h, a) << ' ';
                char names[512] = "";
                KuUint size = 0;
                KuAttrRangeEnum(h, "PixelFormat", names, sizeof names, &size);
                out << textAttr(h, "PixelFormat", true) << ' ' << names << ' ' << textAttr(h, "DeviceModel", false) << '\n';
            }
        }
        // Stops the library inside the lambda, because the load between the two descriptions needs
        // it stopped.
        KuUnInitialize();
        return out.str();
    };
    std::string builtIn = describe();
    char message[1024] = "";
    // The folder macro has to be a string literal, since it is joined to the file name by the
    // preprocessor's rule for adjacent literals.
    ASSERT_EQ(kusim_load_scenario(KU_SCENARIO_DIR "/default.json", message, sizeof message), 0) << message;
    EXPECT_EQ(describe(), builtIn);
}

// ---- malformed files --------------------------------------------------------

TEST_F(Scenarios, MalformedFilesAreRefusedWithPlaceAndReason) {
    // The messages are compared whole, so a new camera key, event or pixel format also changes the
    // "known:" lists here. Columns count from 1: in the second line of the first row, two spaces
    // and {"id": 7, fill columns 1 to 11, and the second comma stands at 12.
    struct Case {
        const char *what;
        std::string text;
        std::string message;
    } cases[] = {
        {"not JSON", "{\"cameras\": [\n  {\"id\": 7,,}]}",
         "t: line 2, column 12: syntax error while parsing object key - unexpected ','; expected string literal"},
        {"empty file", "", "t: line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"unknown key", R"({"cameras": [], "lights": 1})",
         "t: $.lights: unknown key \"lights\" (known: description, host, cameras, timeline)"},
        {"unknown camera key", scenario(camera(R"("colour": true)")), "t: $.cameras[0].colour: unknown key \"colour\" (known: id, "
         "serial, name, model, firmware, partNumber, partVersion, access, interface, reachable, plugged, ip, sensor, formats, "
         "format, bayerPattern, bitDepth, frameRate, attributes, recording, images, replay)"},
        {"no cameras list", R"({"timeline": []})", "t: $: missing key \"cameras\""},
        {"wrong type", scenario(R"({"id": 7, "serial": 5})"), "t: $.cameras[0].serial: expected a string, found 5"},
        {"identifier used twice", scenario(camera() + "," + camera()),
         "t: $.cameras[1].id: identifier 0x0000000000000007 is used twice (first at $.cameras[0].id)"},
        {"identifier 0", scenario(camera("", "\"0x0\"")), "t: $.cameras[0].id: a camera identifier is never 0"},
        {"identifier not a number", scenario(camera("", "\"cam\"")),
         "t: $.cameras[0].id: expected a camera identifier (0x-hex or decimal), found \"cam\""},
        {"default format not offered", scenario(camera(R"("formats": ["Mono8"], "format": "Bayer8")")),
         "t: $.cameras[0].format: Bayer8 is not among the camera's \"formats\""},
        {"unknown format", scenario(camera(R"("formats": ["Mono8", "Rgb48"])")),
         "t: $.cameras[0].formats[1]: unknown pixel format \"Rgb48\" (known: Mono8, Mono16, Bayer8, Bayer16, Rgb24, Yuv411, "
         "Yuv422, Yuv444, Bgr24, Rgba32, Bgra32)"},
        {"negative size", scenario(camera(R"("sensor": {"width": -640, "height": 480})")),
         "t: $.cameras[0].sensor.width: expected a whole number from 4 to 16384, found -640"},
        {"size off the step", scenario(camera(R"("sensor": {"width": 642, "height": 480})")),
         "t: $.cameras[0].sensor.width: the sensor width must be a multiple of 4 (the step of Width)"},
        {"serial too long", scenario(R"({"id": 7, "serial": "0123456789012345678901234567890123"})"),
         "t: $.cameras[0].serial: longer than 31 bytes"},
        {"bad address", scenario(camera(R"("ip": {"address": "10.0.0.300"})")),
         "t: $.cameras[0].ip.address: expected an IPv4 address \"A.B.C.D\", found \"10.0.0.300\""},
        {"unknown attribute", scenario(camera(R"("attributes": {"Zoom": 2})")), "t: $.cameras[0].attributes.Zoom: unknown attribute \"Zoom\""},
        {"read-only attribute", scenario(camera(R"("attributes": {"SensorWidth": 2})")),
         "t: $.cameras[0].attributes.SensorWidth: attribute SensorWidth cannot be written"},
        {"refused value", scenario(camera(R"("attributes": {"Width": 5000})")),
         "t: $.cameras[0].attributes.Width: value refused by Width: OutOfRange (error 15)"},
        {"event for a camera that does not exist", scenario(camera(), R"({"at": 1, "event": "unplug", "camera": 8})"),
         "t: $.timeline[0].camera: no camera 0x0000000000000008 in this scenario"},
        {"unknown event", scenario(camera(), R"({"at": 1, "event": "explode", "camera": 7})"),
         "t: $.timeline[0].event: unknown event \"explode\" (known: unplug, plug, add, failFrames, dropFrames, failNext, "
         "frameInterval, line, pulses)"},
        {"two triggers", scenario(camera(), R"({"at": 1, "afterFrames": 3, "event": "unplug", "camera": 7})"),
         "t: $.timeline[0]: give \"at\" or \"afterFrames\", not both"},
        {"no trigger", scenario(camera(), R"({"event": "unplug", "camera": 7})"),
         "t: $.timeline[0]: missing key \"at\" (seconds after the start) or \"afterFrames\""},
        {"key of another event", scenario(camera(), R"({"at": 1, "event": "unplug", "camera": 7, "count": 2})"),
         "t: $.timeline[0].count: an event \"unplug\" takes no \"count\""},
        {"unknown library function", scenario(camera(), R"({"at": 1, "event": "failNext", "function": "KuFly", "status": "Busy"})"),
         "t: $.timeline[0].function: no library function is named \"KuFly\""},
        {"fault without a failure", scenario(camera(), R"({"afterFrames": 1, "camera": 7, "event": "failFrames", "status": "Success"})"),
         "t: $.timeline[0].status: a fault needs a code other than Success"},
        {"added camera twice", scenario(camera(), R"({"at": 1, "event": "add", "newCamera": {"id": 7, "serial": "B"}})"),
         "t: $.timeline[0].newCamera.id: identifier 0x0000000000000007 is used twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int code = -1;
        EXPECT_EQ(loadText(c.text, &code), c.message);
        EXPECT_EQ(code, kuErrBadConfig);
        // Nothing of the refused file is used: the default cameras stay.
        ASSERT_EQ(KuInitialize(), 0u);
        // Four is the size of the default inventory; none of the refused texts would give that
        // number, as they hold at most two cameras.
        EXPECT_EQ(KuCameraCount(), 4);
        KuUnInitialize();
    }
}

// Every limit of a scenario at its bound, just inside it and just outside:
// the bounds given are inclusive.
TEST_F(Scenarios, LimitsAtTheirEdges) {
    // Sizes come as text and go into the JSON unquoted. Without a formats argument the camera
    // keeps its default formats, which include Mono16, and that matters for the frame size limit.
    auto sensor = [](const char *w, const char *h, const char *formats = nullptr) {
        return camera(std::string(R"("sensor": {"width": )") + w + R"(, "height": )" + h + "}" +
                      (formats ? std::string(R"(, "formats": )") + formats : ""));
    };
    auto rate = [](const char *range) { return camera(std::string(R"("frameRate": )") + range); };
    auto ip = [](const char *address) { return camera(std::string(R"("ip": {"address": ")") + address + "\"}"); };
    // The value is raw JSON, so a string value has to carry its own quotes, as the name rows do.
    auto field = [](const char *key, const std::string &value) { return camera("\"" + std::string(key) + "\": " + value); };
    auto event = [](const std::string &e) { return scenario(camera(), e); };
    // Identifiers run from 1, since 0 is refused, and each is used once. The count is therefore
    // the one thing that can make these texts fail.
    auto cameras = [](size_t n) {
        std::string list;
        for (size_t k = 1; k <= n; ++k) list += (k > 1 ? "," : "") + camera("", std::to_string(k));
        return scenario(list);
    };
    // Both strings are exactly as long as their limit allows; the refused rows add one more
    // character.
    const std::string big = std::string(31, 's'), name51(51, 'n');
    // The width and height rows keep the other side small to stay clear of the frame size limit.
    // That limit has its own rows: 16384 x 4096 x 4 bytes of Rgba32 is 2^28 and passes, and two
    // more lines add 2 x 16384 x 4 = 2^17 bytes and are refused. In Mono16, 16384 x 8192 x 2 is
    // again 2^28, and the largest sensor would need 2^29.
    struct Case {
        const char *what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"sensor width 4 (lowest)", scenario(sensor("4", "480")), true},
        {"sensor width 0", scenario(sensor("0", "480")), false},
        {"sensor width 16380", scenario(sensor("16380", "2")), true},
        {"sensor width 16384 (largest)", scenario(sensor("16384", "2")), true},
        {"sensor width 16388", scenario(sensor("16388", "2")), false},
        {"sensor width 642 (off the step of 4)", scenario(sensor("642", "480")), false},
        {"sensor height 2 (lowest)", scenario(sensor("640", "2")), true},
        {"sensor height 0", scenario(sensor("640", "0")), false},
        {"sensor height 479 (odd)", scenario(sensor("640", "479")), false},
        {"sensor height 16382", scenario(sensor("4", "16382")), true},
        {"sensor height 16384 (largest)", scenario(sensor("4", "16384")), true},
        {"sensor height 16386", scenario(sensor("4", "16386")), false},
        {"frame of 2^28 bytes (Rgba32)", scenario(sensor("16384", "4096", R"(["Mono8", "Rgba32"])")), true},
        {"frame of 2^28 + 2^17 bytes (Rgba32)", scenario(sensor("16384", "4098", R"(["Mono8", "Rgba32"])")), false},
        {"frame of 2^28 bytes (Mono16, the default formats)", scenario(sensor("16384", "8192")), true},
        {"largest sensor in Mono16", scenario(sensor("16384", "16384")), false},
        {"bit depth 8 (lowest)", scenario(field("bitDepth", "8")), true},
        {"bit depth 7", scenario(field("bitDepth", "7")), false},
        {"bit depth 15", scenario(field("bitDepth", "15")), true},
        {"bit depth 16 (highest)", scenario(field("bitDepth", "16")), true},
        {"bit depth 17", scenario(field("bitDepth", "17")), false},
        {"frame rate minimum 0.01 (lowest)", scenario(rate(R"({"min": 0.01})")), true},
        {"frame rate minimum 0.009", scenario(rate(R"({"min": 0.009})")), false},
        {"frame rate maximum 100000 (highest)", scenario(rate(R"({"max": 100000})")), true},
        {"frame rate maximum 100001", scenario(rate(R"({"max": 100001})")), false},
        {"frame rate minimum equal to its maximum", scenario(rate(R"({"min": 30, "max": 30})")), true},
        {"frame rate minimum just above its maximum", scenario(rate(R"({"min": 30.5, "max": 30})")), false},
        {"frame rate minimum above the default maximum", scenario(rate(R"({"min": 1000.5})")), false},
        {"frame rate maximum below the default minimum", scenario(rate(R"({"max": 0.5})")), false},
        {"IPv4 octets 255 (highest)", scenario(ip("255.255.255.255")), true},
        {"IPv4 octets 0 (lowest)", scenario(ip("0.0.0.0")), true},
        {"IPv4 first octet 256", scenario(ip("256.0.0.1")), false},
        {"IPv4 last octet 256", scenario(ip("10.0.0.256")), false},
        {"IPv4 of three octets", scenario(ip("10.0.0")), false},
        {"IPv4 of five octets", scenario(ip("10.0.0.1.2")), false},
        {"IPv4 subnet octet 256", scenario(camera(R"("ip": {"subnet": "255.256.0.0"})")), false},
        {"part version 65535 (highest)", scenario(field("partVersion", "65535")), true},
        {"part version 65536", scenario(field("partVersion", "65536")), false},
        {"serial of 31 bytes (longest)", scenario(R"({"id": 7, "serial": ")" + big + "\"}"), true},
        {"serial of 32 bytes", scenario(R"({"id": 7, "serial": ")" + big + "s\"}"), false},
        {"name of 51 bytes (longest)", scenario(field("name", "\"" + name51 + "\"")), true},
        {"name of 52 bytes", scenario(field("name", "\"" + name51 + "n\"")), false},
        {"1024 cameras (most)", cameras(1024), true},
        {"1025 cameras", cameras(1025), false},
        {"event at 10^6 s (latest)", event(R"({"at": 1000000, "event": "unplug", "camera": 7})"), true},
        {"event after 10^6 s", event(R"({"at": 1000000.5, "event": "unplug", "camera": 7})"), false},
        {"event after frame 1 (earliest)", event(R"({"afterFrames": 1, "event": "unplug", "camera": 7})"), true},
        {"event after frame 0", event(R"({"afterFrames": 0, "event": "unplug", "camera": 7})"), false},
        {"10^9 failed frames (most)", event(R"({"at": 1, "event": "failFrames", "camera": 7, "count": 1000000000})"), true},
        {"10^9 + 1 failed frames", event(R"({"at": 1, "event": "failFrames", "camera": 7, "count": 1000000001})"), false},
        {"0 failed frames", event(R"({"at": 1, "event": "failFrames", "camera": 7, "count": 0})"), false},
        {"frame interval of an hour (longest)", event(R"({"at": 1, "event": "frameInterval", "camera": 7, "milliseconds": 3600000})"), true},
        {"frame interval beyond an hour", event(R"({"at": 1, "event": "frameInterval", "camera": 7, "milliseconds": 3600001})"), false},
    };
    // The rows load without ever starting the library, so nothing has to be stopped between them.
    // A good row simply replaces the scenario of the row before.
    for (const Case &c : cases) {
        int code = -1;
        std::string message = loadText(c.text, &code);
        // An accepted row is judged by its code alone; the message is printed with it so that an
        // unexpected refusal explains itself.
        EXPECT_EQ(code, c.accepted ? 0 : kuErrBadConfig) << c.what << ": " << message;
        if (!c.accepted) {
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": one line";
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for the prefix: the text's name followed by a place inside the document.
            EXPECT_EQ(message.rfind("t: $.", 0), 0u) << c.what << ": " << message;
        }
    }
}

TEST_F(Scenarios, ALoadWhileTheLibraryRunsIsRefused) {
    ASSERT_EQ(KuInitialize(), 0u);
    int code = -1;
    // The text itself is a good scenario, so the running library is the one reason for the
    // refusal. The unchanged count of 4 below shows that the camera of the text was not taken
    // over.
    EXPECT_EQ(loadText(scenario(camera()), &code), "the camera library is running: load a scenario before it starts");
    EXPECT_EQ(code, kuErrBusy);
    EXPECT_EQ(KuCameraCount(), 4);
}

// KU_SIM_SCENARIO: a malformed file stops KuInitialize with one line on the
// error stream, every time it is tried; a missing file likewise.
TEST_F(Scenarios, AMalformedStartScenarioFailsInitializeWithOneLine) {
    // Declared outside the loop so that the folder outlives each ScopedEnv and the reset it makes.
    TempDir dir;
    struct Case {
        // The line is what follows the file's path in the error output; the fixed words before it
        // are added in the comparison.
        std::string file, line;
    } cases[] = {
        {dir.write("bad.json", scenario(camera(R"("bitDepth": 20)"))),
         "$.cameras[0].bitDepth: expected a whole number from 8 to 16, found 20"},
        {dir.path + "/missing.json", "cannot be read: No such file or directory"},
    };
    for (const Case &c : cases) {
        ScopedEnv env("KU_SIM_SCENARIO", c.file);
        kusim_reset();
        // The second attempt shows that a failed start is not remembered as done: the file is read
        // again and the same line printed again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The capture encloses the start alone, and the exact comparison below then proves
            // that one line came out and nothing more.
            testing::internal::CaptureStderr();
            // This start goes through the Java bridge and not straight to the library, so the code
            // also has to survive the way through the bridge's error object.
            int result = code(callObject("Initialize", "()Lquillaxon/Ku$tError;"));
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, kuErrBadConfig);
            EXPECT_EQ(err, "simulated camera library: scenario " + c.file + ": " + c.line + "\n");
            EXPECT_EQ(KuCameraCount(), 0);
            callVoid("UnInitialize", "()V");
        }
    }
}

// ---- the timeline -----------------------------------------------------------

// Streams frames of a camera straight from the library, each frame queued
// again at its completion, until `frames` have come back.
struct Stream {
    // Guards seen, which the completion callback fills while run waits on it. The other members
    // are set before a frame is queued that could read them.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uint64_t>> seen; // status, frame counter
    size_t wanted = 0;
    KuHandle handle = 0;
    // The library is given pointers into buffers and records, so neither may be resized or
    // destroyed while frames are queued.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<tKuFrame> records;

    // The completion callback receives just the frame, so the stream it belongs to is found
    // through this one static pointer. Two streams can therefore not run at the same time.
    static Stream *&current() {
        static Stream *s = nullptr;
        return s;
    }
    static void done(tKuFrame *f) {
        Stream &s = *current();
        bool again;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            s.seen.emplace_back(f->Status, f->FrameCount);
            // Decided under the lock, on the count that includes this frame. A cancelled frame or
            // one from a vanished camera is not queued again, otherwise ending the capture or an
            // unplug would keep producing completions.
            again = s.seen.size() < s.wanted && f->Status != kuErrCancelled && f->Status != kuErrCameraGone;
        }
        s.cv.notify_all();
        // Queued after the lock is released: should another completion arrive during this call, it
        // can take the mutex without waiting for the call to return.
        if (again) KuCaptureQueueFrame(s.handle, f, done);
    }

    // Streams in free run; false when the frames did not all come within a minute.
    bool run(uint64_t uid, size_t frames) {
        // Has to be set before the first frame is queued, because done follows the pointer without
        // a check.
        current() = this;
        wanted = frames;
        handle = open(uid);
        EXPECT_EQ(KuAttrUint32Set(handle, "FreeRun", 1), 0u);
        EXPECT_EQ(KuCaptureStart(handle), 0u);
        KuUint payload = uintAttr(handle, "PayloadSize");
        // Three buffers keep frames queued while one is being handled. The size is read after the
        // camera is configured, so each buffer holds one whole frame.
        buffers.assign(3, std::vector<uint8_t>(payload));
        records.assign(3, tKuFrame{});
        for (size_t k = 0; k < records.size(); ++k) {
            records[k].ImageBuffer = buffers[k].data();
            records[k].ImageBufferSize = payload;
            EXPECT_EQ(KuCaptureQueueFrame(handle, &records[k], done), 0u);
        }
        // Acquisition starts once all three frames are queued, so the first images already find a
        // buffer.
        EXPECT_EQ(KuCommandRun(handle, "AcquisitionStart"), 0u);
        bool complete;
        {
            std::unique_lock<std::mutex> lock(mu);
            // The predicate covers both a wakeup without cause and frames that were all done
            // before the wait began.
            complete = cv.wait_for(lock, std::chrono::minutes(1), [&] { return seen.size() >= wanted; });
        }
        // Called with the mutex released, because the cancelled frames pass through done, which
        // locks it.
        KuCaptureEnd(handle); // the frames still queued come back cancelled
        KuCameraClose(handle);
        // Cuts off the leftovers. With 13 wanted and 3 buffers, 12 completions queue their frame
        // again, which makes 15 queued in all, so up to 2 entries follow the 13th. No lock is
        // taken, which relies on the callbacks being over once the capture has ended.
        seen.resize(std::min(seen.size(), wanted));
        return complete;
    }
};

// Turns the timeline's entries in the simulator's call log into one text each: the name, the
// numbers and the first string if there is one. Calls of library functions are skipped by the
// prefix of nine characters, the space included.
std::vector<std::string> timelineLog() {
    std::vector<std::string> entries;
    KuSimCall call;
    for (int k = 0; kusim_log_get(nullptr, k, &call); ++k) {
        if (std::strncmp(call.function, "timeline ", 9) != 0) continue;
        std::ostringstream line;
        line << call.function;
        for (int a = 0; a < call.argCount; ++a) line << ' ' << call.args[a];
        if (call.textCount) line << ' ' << call.text[0];
        entries.push_back(line.str());
    }
    return entries;
}

// Waits (a minute at most) until the log holds n timeline entries.
bool awaitTimeline(size_t n) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // limit.
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The count covers the whole log, which goes on growing over several starts, so a caller that
    // restarts the library has to wait for the running total. More than n entries also satisfy it.
    while (timelineLog().size() < n) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(Scenarios, TheTimelineGivesTheSameEventsAndFramesOnEveryRun) {
    // The time events are deliberately listed out of order and concern cameras 8 and 9, while the
    // frame events follow the frames of camera 7. Two events share frame 6, which shows that equal
    // triggers run in the order of the file.
    const std::string text = scenario(
        camera(R"("sensor": {"width": 16, "height": 4})", "7") + "," + camera("", "8"),
        R"({"afterFrames": 3, "camera": 7, "event": "failFrames", "count": 2, "status": "FrameIncomplete"},
           {"afterFrames": 6, "camera": 7, "event": "dropFrames", "count": 4},
           {"afterFrames": 6, "camera": 7, "event": "failFrames", "status": "InternalFault"},
           {"afterFrames": 9, "camera": 7, "event": "failNext", "function": "KuCameraInfo", "status": "Timeout"},
           {"afterFrames": 12, "camera": 7, "event": "unplug"},
           {"at": 0.002, "event": "plug", "camera": 8},
           {"at": 0, "event": "unplug", "camera": 8},
           {"at": 0.001, "event": "add", "newCamera": {"id": 9, "serial": "Late"}})");
    auto runOnce = [&](std::vector<std::pair<uint32_t, uint64_t>> *frames) {
        // Without the reset the second run would add to the log of the first, and the two logs
        // could not be equal.
        kusim_reset();
        EXPECT_EQ(loadText(text), "");
        EXPECT_EQ(KuInitialize(), 0u);
        // Streaming waits for the three time events, so their entries stand before those of the
        // frame events. If both ran together, the order in the log would depend on the timing of
        // the threads.
        EXPECT_TRUE(awaitTimeline(3)) << "the time events did not run";
        Stream stream;
        // Twelve frames come from the camera, and the thirteenth completion reports the unplug
        // that follows frame 12.
        EXPECT_TRUE(stream.run(7, 13));
        *frames = stream.seen;
        tKuCameraInfo info;
        // The fault is used up by one call, so the order of these two calls matters: the first
        // gets the timeout, the second the real answer.
        EXPECT_EQ(KuCameraInfo(9, &info), uint32_t{kuErrTimeout}); // the fault set after the 9th frame
        EXPECT_EQ(KuCameraInfo(9, &info), 0u);                     // the camera added at 1 ms
        std::vector<std::string> log = timelineLog();
        KuUnInitialize();
        return log;
    };
    std::vector<std::pair<uint32_t, uint64_t>> first, second;
    std::vector<std::string> log = runOnce(&first);
    EXPECT_EQ(runOnce(&second), log);
    EXPECT_EQ(second, first);

    // Time events in order of time, then frame events in order of frames.
    std::vector<std::string> expected = {
        "timeline unplug 8 0 0",     "timeline add 9 0 1",        "timeline plug 8 0 2",
        "timeline failFrames 7 2 3", "timeline dropFrames 7 4 6", "timeline failFrames 7 1 6",
        "timeline failNext 7 9 9 KuCameraInfo", "timeline unplug 7 0 12"};
    // The last number of an entry is its trigger, in milliseconds for time events and in frames
    // for the others. The plug at 0.002 s ends in 2, and "failFrames 7 2 3" means camera 7, two
    // frames, after the third.
    EXPECT_EQ(log, expected);
    // Frames 4 and 5 incomplete, 4 frames lost before the 7th, which fails;
    // the 13th is the camera going away.
    ASSERT_EQ(first.size(), 13u);
    // Counters are compared relative to the first frame, so the test does not depend on where the
    // camera begins to count.
    uint64_t base = first[0].second;
    std::vector<std::pair<uint32_t, uint64_t>> frames;
    // k counts from 0, so 3 and 4 are the fourth and fifth frames and 6 is the seventh. From there
    // the four lost frames shift the counter: the seventh frame carries base + 6 + 4 = base + 10.
    for (uint64_t k = 0; k < 12; ++k) {
        uint32_t status = (k == 3 || k == 4) ? kuErrFrameIncomplete : k == 6 ? kuErrInternal : kuErrSuccess;
        frames.emplace_back(status, base + k + (k >= 6 ? 4 : 0));
    }
    // The thirteenth entry is taken off because just its status is of interest. It is checked on
    // second, which was equal to first before this line.
    first.pop_back();
    EXPECT_EQ(first, frames);
    EXPECT_EQ(second.back().first, uint32_t{kuErrCameraGone});
}

// 100 kHz pulses beside 100,000 events still to come: each edge is taken
// and put back at a cost that does not grow with the pending events, so an
// unplug due at 1 s comes (the minute of awaitTimeline is a watchdog).
TEST_F(Scenarios, PulsesBesideManyPendingEventsLeaveTheTimelineOnTime) {
    // 100000 pulses at 100000 a second last one second from 0.001 s, so edges are still being made
    // when the unplug falls due at 1 s.
    std::string events = R"({"at": 0.001, "event": "pulses", "camera": 7, "line": "Line0", "rate": 100000, "count": 100000},
                            {"at": 1, "event": "unplug", "camera": 7})";
    // These events fill the queue without running: 999999 s is just within the limit of 10^6 s, so
    // the file is accepted, but they come due long after the test is over.
    for (int k = 0; k < 100000; ++k)
        events += R"(, {"at": 999999, "event": "line", "camera": 7, "line": "Line0", "high": true})";
    ASSERT_EQ(loadText(scenario(camera(), events)), "");
    ASSERT_EQ(KuInitialize(), 0u);
    // Two entries are enough, since a pulse train is logged once when it starts and not for each
    // edge.
    EXPECT_TRUE(awaitTimeline(2)) << "the unplug due at 1 s did not come within a minute";
    KuUnInitialize();
    // Read after the stop, when the timeline no longer adds entries.
    std::vector<std::string> log = timelineLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "timeline pulses 7 100000 1");
    EXPECT_EQ(log[1], "timeline unplug 7 0 1000");
}

TEST_F(Scenarios, StoppingTheLibraryDropsEventsNotYetDue) {
    // The event lies 1000 s ahead. A stop that waited for it would hold the test up for more than
    // a quarter of an hour.
    ASSERT_EQ(loadText(scenario(camera(), R"({"at": 1000, "event": "unplug", "camera": 7})")), "");
    ASSERT_EQ(KuInitialize(), 0u);
    KuUnInitialize(); // joins the timeline thread at once
    ASSERT_EQ(KuInitialize(), 0u);
    EXPECT_EQ(KuCameraCount(), 1);
    // An empty log shows that the event was dropped and not run early by the stop.
    EXPECT_TRUE(timelineLog().empty());
}

// Each start is a power-up: the timeline runs again from it, and a camera
// whose plug was still due when the library stopped is back at the next start.
TEST_F(Scenarios, EveryStartRunsTheTimelineAgainAndKeepsAPendingPlug) {
    // Camera 8 has no events and stays throughout, so the count moves between 2 and 1 and an
    // unplug can be told from a library that lists no cameras.
    ASSERT_EQ(loadText(scenario(camera() + "," + camera("", "8"),
                                R"({"at": 0.2, "event": "unplug", "camera": 7},
                                   {"at": 1000, "event": "plug", "camera": 7})")),
              "");
    for (size_t start = 1; start <= 3; ++start) {
        ASSERT_EQ(KuInitialize(), 0u);
        // The check relies on running within the 0.2 s before the unplug. From the second start
        // on, it shows that camera 7 is back although its plug at 1000 s did not come.
        EXPECT_EQ(KuCameraCount(), 2) << "start " << start << ": the pending plug was lost";
        // The log is kept from start to start, so the number of the start is also the number of
        // entries to wait for.
        ASSERT_TRUE(awaitTimeline(start)) << "start " << start << ": the timeline did not run again";
        // The event is logged just before the unplug is made: give it a moment.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (KuCameraCount() != 1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(KuCameraCount(), 1) << "start " << start;
        EXPECT_EQ(KuInitialize(), 0u); // a start while running restarts nothing
        // One stop is enough after two calls of KuInitialize: starts are not counted, or the
        // library would still be running and the next round would find no new timeline.
        KuUnInitialize();
    }
    // Exactly three entries, one for each round, also prove that the extra start inside the loop
    // did not run the timeline a second time.
    EXPECT_EQ(timelineLog(), std::vector<std::string>(3, "timeline unplug 7 0 200"));
}

// ---- KU_SIM_STATE -------------------------------------------------------------

TEST_F(Scenarios, SettingsSurviveAStopAndAFreshPowerUp) {
    TempDir dir;
    std::string file = dir.path + "/cameras.json";
    ScopedEnv env("KU_SIM_STATE", file);
    kusim_reset();
    ASSERT_EQ(KuInitialize(), 0u);
    KuHandle h = open(kColour);
    // The width is narrowed first, because RegionX is refused while the image fills the sensor.
    // With 320 it fits: 200 + 320 = 520 of the 640 columns.
    EXPECT_EQ(KuAttrUint32Set(h, "Width", 320), 0u);
    EXPECT_EQ(KuAttrUint32Set(h, "RegionX", 200), 0u);
    EXPECT_EQ(KuAttrEnumSet(h, "PixelFormat", "Mono16"), 0u);
    EXPECT_EQ(KuAttrFloat32Set(h, "Gain", 6.5f), 0u);
    // 0.1f + 12 has no short decimal form, so the exact comparison after the reload fails if the
    // file drops digits of the float.
    EXPECT_EQ(KuAttrFloat32Set(h, "FrameRate", 0.1f + 12), 0u);
    EXPECT_EQ(KuAttrUint32Set(h, "FreeRun", 1), 0u);
    EXPECT_EQ(KuAttrStringSet(h, "DeviceName", "Renamed"), 0u);
    EXPECT_EQ(KuAttrStringSet(h, "UserData", "beef"), 0u);
    tKuIpSettings ip{};
    ip.ConfigMode = kuIpModePersistent;
    const uint8_t a[4] = {169, 254, 2, 3}, m[4] = {255, 255, 255, 0}; // in the host's network: reachable
    std::memcpy(&ip.PersistentIpAddr, a, 4);
    std::memcpy(&ip.PersistentIpSubnet, m, 4);
    ASSERT_EQ(KuCameraIpSettingsChange(kColour, &ip), 0u);
    KuCameraClose(h);
    // The settings are written at this stop, and the result 0 says that the writing worked as
    // well.
    EXPECT_EQ(KuUnInitialize(), 0u);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"cameras.json"}); // no temporary file left

    // Drops what the simulator holds in memory, so the values read below can come only from the
    // file.
    kusim_reset(); // a fresh power-up
    ASSERT_EQ(KuInitialize(), 0u);
    h = open(kColour);
    EXPECT_EQ(uintAttr(h, "Width"), 320u);
    EXPECT_EQ(uintAttr(h, "RegionX"), 200u);
    EXPECT_EQ(uintAttr(h, "FreeRun"), 1u);
    EXPECT_EQ(textAttr(h, "PixelFormat", true), "Mono16");
    EXPECT_EQ(textAttr(h, "DeviceName", false), "Renamed");
    EXPECT_EQ(textAttr(h, "UserData", false), "beef");
    float gain = 0, rate = 0;
    EXPECT_EQ(KuAttrFloat32Get(h, "Gain", &gain), 0u);
    EXPECT_EQ(KuAttrFloat32Get(h, "FrameRate", &rate), 0u);
    EXPECT_EQ(gain, 6.5f);
    EXPECT_EQ(rate, 0.1f + 12);
    tKuIpSettings back{};
    ASSERT_EQ(KuCameraIpSettingsGet(kColour, &back), 0u);
    // The camera now uses the address that was saved as its persistent one, so the mode was
    // restored along with the numbers.
    EXPECT_EQ(std::memcmp(&back.CurrentIpAddress, a, 4), 0);
    EXPECT_EQ(std::memcmp(&back.PersistentIpSubnet, m, 4), 0);
    KuCameraClose(h);
    KuUnInitialize();

    // Taken away while the ScopedEnv is still alive; its destructor removes the variable again,
    // which unsetenv accepts for a name that is not set.
    unsetenv("KU_SIM_STATE"); // without it, every start is a fresh power-up
    kusim_reset();
    ASSERT_EQ(KuInitialize(), 0u);
    // 640 is the width the camera powers up with, so the saved 320 was not used.
    EXPECT_EQ(uintAttr(open(kColour), "Width"), 640u);
}

TEST_F(Scenarios, AStateFileThatCannotBeUsedIsReportedAndTheLibraryStillStops) {
    TempDir dir;
    {
        // Unwritable: the folder does not exist.
        std::string file = dir.path + "/no/such/folder/cameras.json";
        ScopedEnv env("KU_SIM_STATE", file);
        kusim_reset();
        ASSERT_EQ(KuInitialize(), 0u);
        testing::internal::CaptureStderr();
        // The stop reports the failed write by its code but is carried out all the same, which the
        // refused open below confirms.
        EXPECT_EQ(KuUnInitialize(), uint32_t{kuErrBadConfig});
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "simulated camera library: state " + file +
                      ": cannot be written (settings not kept): No such file or directory\n");
        KuHandle h = 0;
        EXPECT_EQ(KuCameraOpen(kColour, kuAccessControl, &h), uint32_t{kuErrNotStarted}); // stopped
        ASSERT_EQ(KuInitialize(), 0u);
        // The folder still does not exist, so the second stop fails like the first. The output is
        // captured here to keep it out of the test's own and is not compared again.
        testing::internal::CaptureStderr();
        EXPECT_EQ(KuUnInitialize(), uint32_t{kuErrBadConfig});
        testing::internal::GetCapturedStderr();
    }
    {
        // Malformed: refused at the start, and left as it is by the stop.
        std::string text = R"({"cameras": [{"id": "0x00001A2B00000101", "attributes": {"Width": "wide"}}]})";
        std::string file = dir.write("bad.json", text);
        ScopedEnv env("KU_SIM_STATE", file);
        kusim_reset();
        // The capture has to begin before the start, since that is when the state file is read and
        // its one line printed.
        testing::internal::CaptureStderr();
        EXPECT_EQ(KuInitialize(), uint32_t{kuErrBadConfig});
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "simulated camera library: state " + file +
                      ": $.cameras[0].attributes.Width: expected a whole number from 0 to 18446744073709551615, "
                      "found the string \"wide\"\n");
        // After a refused start the stop must not save. Writing here would replace the user's
        // damaged file with defaults and lose what could still be repaired by hand.
        KuUnInitialize();
        std::ifstream in(file);
        // The extra parentheses around the first argument keep this line from being read as the
        // declaration of a function.
        std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, text);
    }
}

} // namespace
