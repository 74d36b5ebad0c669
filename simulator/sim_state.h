// Internal state of the simulated camera library, shared by its families
// (core, cameras, attributes, capture, demosaicking).
//
// Locking: State::mu guards the inventory, the handles, the registrations
// and every Camera field not marked otherwise. No lock of the simulator is
// held while it calls a routine of its user, so callbacks may call back in.
#ifndef KU_SIM_STATE_H
#define KU_SIM_STATE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KuApi.h"
#include "KuSimControl.h"

#define KUSIM_EXPORT __attribute__((visibility("default")))

// No C++ exception leaves an exported function: each body is a function try
// block ending in one of these, which turn whatever escaped (no memory, a
// thread that cannot start) into one line on stderr and the fallback result.
#define KUSIM_CATCH(fallback)                                                                                  \
    catch (...) {                                                                                              \
        kusim::reportEscaped(__func__);                                                                        \
        return fallback;                                                                                       \
    }
#define KUSIM_CATCH_VOID                                                                                       \
    catch (...) {                                                                                              \
        kusim::reportEscaped(__func__);                                                                        \
    }

namespace kusim {

// Cuts a UTF-8 text to at most maxBytes, on a character boundary.
void cutUtf8(std::string *text, size_t maxBytes);

// The stderr line of KUSIM_CATCH, for the exception being handled.
void reportEscaped(const char *function) noexcept;

struct CaptureState; // defined by the capture family (sim_capture.cpp)
struct AttrState;    // defined by the attribute family (sim_attributes.cpp)
struct ReplaySource; // defined by the replay family (sim_replay.h)

// Acquisition modes (the AcquisitionMode attribute).
enum AcquisitionMode {
    kAcquireContinuous = 0, // frames at FrameRate until AcquisitionStop
    kAcquireSingleFrame = 1, // one frame per AcquisitionStart
    kAcquireTriggered = 2    // one frame per TriggerSoftware command
};

struct Camera {
    // Identity, as listed.
    uint64_t uid = 0;
    std::string serial;      // at most 31 bytes
    std::string name;        // display name, at most 51 bytes
    std::string model;       // model name
    std::string firmware;    // firmware version text
    uint64_t partNumber = 0;
    uint16_t partVersion = 0;
    uint64_t permittedAccess = kuAccessMonitor | kuAccessControl;
    uint64_t interfaceId = 1;
    bool reachable = true;   // false: listed as unreachable, cannot be opened
    bool plugged = true;     // false: gone from the network

    tKuIpSettings ip{};      // current IP configuration

    // Image geometry and format: written through attributes, read by the
    // streaming thread (under State::mu).
    uint64_t sensorWidth = 640, sensorHeight = 480;
    uint64_t width = 640, height = 480, regionX = 0, regionY = 0;
    uint32_t format = kuFmtMono8;
    uint32_t bayerPattern = kuBayerRGGB;
    uint64_t sensorBits = 8;         // significant bits of 16-bit formats
    std::vector<uint32_t> formats;   // pixel formats the camera offers
    float frameRate = 30.0f;         // frames per second while acquiring
    float frameRateMin = 1.0f, frameRateMax = 1000.0f; // limits of FrameRate
    double minFrameInterval = 0;     // seconds; a slow link spaces frames at least this far
    bool freeRun = false;            // true: frames as fast as possible (benchmarks)
    float exposureUs = 10000.0f;
    float gain = 0.0f;
    // The sensor model (sim_sensor.h): binning, mirroring and the automatic
    // exposure and gain loops, which the streaming thread runs.
    uint64_t binH = 1, binV = 1;      // sensor pixels per image pixel, across and down
    bool reverseX = false, reverseY = false;
    int exposureAuto = 0, gainAuto = 0; // kAutoOff, kAutoOnce, kAutoContinuous
    float autoTarget = 50.0f;         // percent of full scale the loops aim the mean at
    // Triggers and input lines (sim_trigger.h).
    int triggerSource = 0;            // kTriggerSoftware, kTriggerLine0, kTriggerLine1
    int triggerActivation = 0;        // kRisingEdge, kFallingEdge
    int lineSelector = 0;             // the line LineStatus reads
    bool lineLevel[2] = {false, false};
    uint64_t packetSize = 1500;
    int acquisitionMode = kAcquireContinuous;

    // Statistics, kept by the streaming thread (readable without State::mu).
    std::atomic<uint64_t> framesCompleted{0};
    std::atomic<uint64_t> framesDropped{0};  // queued frames cancelled or lost
    std::atomic<uint64_t> framesFailed{0};   // completed with a failure status
    std::atomic<uint64_t> triggersMissed{0}; // triggers that came while a frame was pending

    // Family-owned state.
    std::shared_ptr<AttrState> attrs;
    std::shared_ptr<ReplaySource> replay; // a recording or images streamed instead of the pattern
    std::shared_ptr<CaptureState> capture;
};

// Names of the pixel formats as the PixelFormat attribute offers them: the
// names of the Java tImageFormat constants (kuFmtRgb48 is never offered).
inline const char *formatName(uint32_t format) {
    static const char *const names[kuFmtCount] = {"Mono8",  "Mono16", "Bayer8", "Bayer16",
                                                  "Rgb24",  "Rgb48",  "Yuv411", "Yuv422",
                                                  "Yuv444", "Bgr24",  "Rgba32", "Bgra32"};
    return format < kuFmtCount ? names[format] : "";
}

// Bytes of an image of the camera's current width, height and format.
inline uint64_t frameBytes(uint64_t width, uint64_t height, uint32_t format) {
    static const uint8_t num[kuFmtCount] = {1, 2, 1, 2, 3, 6, 3, 2, 3, 3, 4, 4};
    static const uint8_t den[kuFmtCount] = {1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1};
    if (format >= kuFmtCount) return 0;
    return width * height * num[format] / den[format];
}

// Significant bits per sample: 8, or the sensor's bits for 16-bit formats.
inline uint64_t bitDepthOf(uint32_t format, uint64_t sensorBits) {
    switch (format) {
    case kuFmtMono16:
    case kuFmtBayer16:
    case kuFmtRgb48: return sensorBits;
    default: return 8;
    }
}

// An open camera.
struct OpenHandle {
    std::shared_ptr<Camera> camera;
    uint32_t access = 0;
    bool gone = false;      // camera unplugged since it was opened
};

struct LinkRegistration {
    tKuLinkCallback callback;
    uint32_t event;
    void *context;
};

struct Fault {
    std::string function;
    uint32_t code;
};

struct State {
    std::recursive_mutex mu;
    bool started = false;
    // Set by the first start after a power-up, once saved settings are
    // applied and the timeline runs.
    bool configured = false;
    // Why the power-up's scenario cannot be used (one line); empty when it can.
    std::string configError;
    // Why the last stop could not write KU_SIM_STATE's file ("" when it could).
    std::string stateSaveError;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::map<KuHandle, OpenHandle> handles;
    KuHandle nextHandle = 0x4B550000001ull;
    std::vector<LinkRegistration> linkRegistrations;
    // The host's network interface (sim_host_network.cpp), first byte most significant.
    uint32_t hostAddress = 0xA9FE0001u; // 169.254.0.1
    uint32_t hostMask = 0xFFFF0000u;    // 255.255.0.0

    // Faults and call log have a lock of their own (taken on every call).
    std::mutex logMu;
    std::deque<Fault> faults;
    std::vector<KuSimCall> log;
    bool logging = true;
};

// The one state; never destroyed, so no exit-time destructor races a thread
// of the simulator or of its user.
State &state();

// Logs the call and tells whether a fault is pending for it; then *code is
// the code to return. Texts may be null.
bool enter(const char *function, std::initializer_list<uint64_t> args,
           const char *text0, const char *text1, uint32_t *code);

inline uint64_t ptr(const void *p) { return reinterpret_cast<uint64_t>(p); }

// Logs the call (its texts, then its integer and pointer arguments) and
// returns the injected code of a pending fault.
#define KUSIM_ENTER(fn, t0, t1, ...)                                               \
    do {                                                                           \
        uint32_t injected_;                                                        \
        if (::kusim::enter(fn, {__VA_ARGS__}, t0, t1, &injected_)) return injected_; \
    } while (0)

// Looks up an open camera under State::mu. Returns kuErrSuccess and the camera,
// or kuErrNotStarted / kuErrBadHandle / kuErrCameraGone. With needControl, a
// handle opened for monitoring only gives kuErrAccessDenied.
KuError cameraFor(KuHandle handle, std::shared_ptr<Camera> *camera, bool needControl = false,
                  uint32_t *access = nullptr);

// Finds a camera by unique identifier (plugged or not); null if unknown.
std::shared_ptr<Camera> findCamera(uint64_t uid);

// Posts a link event to the dispatcher thread, which calls every routine
// registered for the code, in order of registration, without any lock held.
void postLinkEvent(uint32_t code, uint64_t uid);

// Drops the cameras family's test switches (at every power-up).
void camerasControlReset();
// Runs the test hook of kusim_after_callback, if one is set, on the thread
// whose routine (frame completion or link event) just returned.
void afterCallback();
// Drops the capture family's test switches (at every reset).
void captureControlReset();
// Adds a plugged camera and raises kuLinkPlugged; false if its identifier
// is 0 or taken.
bool addCamera(const std::shared_ptr<Camera> &camera);

// ---- the host's network (sim_host_network.cpp)

// The address bytes of an address field as a number, first byte most significant.
uint32_t addressNumber(KuUint field);
// Reachable: not kept out by the scenario, and its current address in the host's subnet (State::mu held).
bool cameraReachable(const State &s, const Camera &camera);
// After a change of the camera's IP settings (State::mu not held): a link
// event when it came into or left the host's subnet.
void afterReachabilityChange(const std::shared_ptr<Camera> &camera, bool wasReachable);

// ---- scenarios (sim_scenario.cpp), timeline (sim_timeline.cpp) and saved
// settings (sim_saved_settings.cpp)

// One scheduled event of a scenario: at a time after the start, or after a
// camera's N-th streamed frame.
struct TimelineEvent {
    enum Kind { kUnplug, kPlug, kAdd, kFailFrames, kDropFrames, kFailNext, kFrameInterval, kLine, kPulses };
    Kind kind = kUnplug;
    double atSeconds = -1;        // >= 0: a time event
    uint64_t afterFrames = 0;     // > 0: a frame event of `camera`
    uint64_t camera = 0;          // the camera acted on (or counted)
    uint64_t count = 0;           // frames to fail or drop
    uint32_t code = 0;            // status of failed frames, or code of failNext
    std::string function;         // failNext
    double seconds = 0;           // frameInterval
    std::shared_ptr<Camera> added; // add
    int line = 0;                 // line, pulses: the input line
    bool high = false;            // line: the level it goes to
    double rate = 0;              // pulses: pulses per second (count of them, 50 % high)
    uint64_t edge = 0;            // pulses: the next edge (even: rising, odd: falling)
};

struct Scenario {
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<TimelineEvent> timeline;
    uint32_t hostAddress = 0xA9FE0001u; // the host's interface: 169.254.0.1
    uint32_t hostMask = 0xFFFF0000u;    // 255.255.0.0
};

// Parses a scenario whose relative paths start from folder (empty: the
// working folder); false with *error (one line naming source, place and
// reason) when it is malformed.
bool parseScenario(const std::string &text, const std::string &source, const std::string &folder,
                   Scenario *scenario, std::string *error);
// The built-in scenario: today's default inventory.
const char *defaultScenarioText();

// Replaces the inventory by a fresh power-up of the scenario (State::mu held).
void powerUp(State &s, Scenario scenario);
// Reads and parses a scenario file; its relative paths start from its folder.
bool loadScenarioFile(const std::string &path, Scenario *scenario, std::string *error);
// Back to the state of a fresh load (library stopped, no handles, faults,
// replies or log) with the scenario, or with the start scenario when null.
void restart(Scenario *scenario);
// Power-up of the scenario the process starts with: KU_SIM_SCENARIO or the
// built-in one; a malformed file leaves no camera and sets configError.
void powerUpStartScenario(State &s);

// The timeline: armed at power-up, run from the start by every KuInitialize
// (each start is a power-up of the cameras), stopped (its pending events
// dropped) by KuUnInitialize and resets. The stop returns the cameras of the
// plug events it dropped, which KuUnInitialize plugs back.
void timelineArm(std::vector<TimelineEvent> events);
void timelineStart();
std::vector<uint64_t> timelineStop();
// The streaming thread has handed back one more frame of the camera.
void timelineOnFrame(const std::shared_ptr<Camera> &camera);

// KU_SIM_STATE: applies the saved settings (State::mu held); false with
// *error when the file exists but cannot be used.
bool savedSettingsLoad(State &s, std::string *error);
// Writes them back, atomically; false with *error.
bool savedSettingsSave(State &s, std::string *error);

// Opens a regular file for reading, links followed (sim_whole_file.cpp); -1
// with *why for anything else ("is a directory", "not a regular file", or the
// system's reason): a pipe would block its reader, a device would never end.
int openRegular(const std::string &file, std::string *why);

// Writes text to path whole (sim_whole_file.cpp): a temporary file renamed
// into place, a link's target replaced, a device or pipe written as a
// stream, an existing file's mode kept; false with *why.
bool writeWholeFile(const std::string &path, const std::string &text, std::string *why);
// The file writeWholeFile writes for path: the end of its chain of links
// (which need not exist); false with *why.
bool wholeFileTarget(const std::string &path, std::string *target, std::string *why);

// Attribute values, for scenarios and saved settings (State::mu held).
struct AttrSetting {
    std::string name;
    uint32_t type = kuTypeUnknown;
    uint64_t uintValue = 0; // Uint32, Boolean
    float floatValue = 0;   // Float32
    std::string text;       // Enum, String, Raw (hexadecimal)
};
// The type of a camera's attribute and whether it keeps a written value;
// false when the camera has no attribute of that name.
bool attrDescribe(const Camera &camera, const std::string &name, uint32_t *type, bool *writable);
// Writes the value through the attribute's own checks.
KuError attrWrite(Camera &camera, const AttrSetting &setting);
// The values of the camera's writable attributes, in table order.
std::vector<AttrSetting> attrWritableValues(const Camera &camera);

// Hooks of the attribute family.
void attrsInit(Camera &camera); // fills camera.attrs for a new camera

// Hooks of the capture family. Called without State::mu held.
void captureOnClose(const std::shared_ptr<Camera> &camera);   // last handle closed
void captureOnUnplug(const std::shared_ptr<Camera> &camera);  // camera unplugged
void captureOnShutdown();                                     // KuUnInitialize / reset
KuError acquisitionStart(const std::shared_ptr<Camera> &camera);
KuError acquisitionStop(const std::shared_ptr<Camera> &camera);
// The TriggerSoftware command (sim_trigger.cpp): a trigger when the camera
// triggers on software.
KuError triggerSoftware(const std::shared_ptr<Camera> &camera);
// A trigger of any source: one frame in triggered acquisition, or a missed
// trigger (StatTriggersMissed) while the frame of the last is pending;
// Unavailable outside triggered acquisition.
KuError captureTrigger(const std::shared_ptr<Camera> &camera);
bool acquisitionRunning(const std::shared_ptr<Camera> &camera);
// The next count frames the camera streams complete with status, unrendered.
void captureFailFrames(const std::shared_ptr<Camera> &camera, uint64_t count, uint32_t status);
// The camera loses count frames: its frame counter skips them.
void captureDropFrames(const std::shared_ptr<Camera> &camera, uint64_t count);

} // namespace kusim

#endif // KU_SIM_STATE_H
