// Scenario files: the cameras of the simulated library, their attribute
// values and a timeline of events, read with nlohmann-json. The built-in
// inventory is itself a scenario (scenarios/default.json, compiled in).
//
// A malformed scenario is refused whole: one line names the file, the place
// (a path such as $.cameras[1].sensor.width, or the parser's line and
// column) and the reason, and no camera of it is used.
#include "sim_state.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_replay.h"
#include "sim_scenario_json.h"
#include "sim_trigger.h"

namespace kusim {

using nlohmann::json;

// The position of a name is its error code: errorName indexes the table by code, and a scenario's
// "status" is turned back into a code by the position choice finds. Reordering or inserting a name
// therefore shifts both directions at once. An entry left out would stay a null pointer, which
// choice dereferences.
const char *const kErrorNames[kuErrCount] = {
    "Success",       "InternalFault",    "NotStarted",      "BadHandle",        "InvalidArgument",
    "FrameQueued",   "UnknownCamera",    "AccessDenied",    "Unreachable",      "Timeout",
    "OutOfMemory",   "NotSupported",     "UnknownAttribute", "BufferTooSmall",  "WrongType",
    "OutOfRange",    "NotWritable",      "NotReadable",     "Unavailable",      "Cancelled",
    "FrameIncomplete", "CameraGone",     "NotCapturing",    "Busy",             "BadConfiguration"};

const char *errorName(uint32_t code) { return code < kuErrCount ? kErrorNames[code] : "?"; }

// The match is exact and case-sensitive, and a null name is simply not found. readEvent uses it to
// refuse a "failNext" event whose function is misspelled and would otherwise never fire.
bool isLibraryFunction(const char *name) {
    static const char *const names[] = {
        "KuInitialize", "KuUnInitialize", "KuVersion", "KuCameraCount", "KuCameraList",
        "KuCameraListUnreachable", "KuCameraInfo", "KuCameraInfoByAddr", "KuCameraOpen",
        "KuCameraClose", "KuCameraIpSettingsGet", "KuCameraIpSettingsChange", "KuAttrUint32Get",
        "KuAttrUint32Set", "KuAttrFloat32Get", "KuAttrFloat32Set", "KuAttrRangeUint32",
        "KuAttrRangeFloat32", "KuAttrExists", "KuAttrIsAvailable", "KuAttrIsValid", "KuCommandRun",
        "KuAttrEnumGet", "KuAttrEnumSet", "KuAttrStringGet", "KuAttrStringSet", "KuAttrRangeEnum",
        "KuAttrList", "KuAttrInfo", "KuCaptureStart", "KuCaptureEnd", "KuCaptureQuery",
        "KuCaptureAdjustPacketSize", "KuCaptureQueueFrame", "KuCaptureQueueClear",
        "KuCaptureWaitForFrameDone", "KuLinkCallbackRegister", "KuLinkCallbackUnRegister",
        "KuUtilityColorInterpolate"};
    if (name == nullptr) return false;
    for (const char *n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// Pads to 16 digits, so 42 becomes 0x000000000000002A: 18 characters and the terminator, within
// the 24 bytes. The result can be pasted into a scenario, since id() reads the same form.
std::string hexId(uint64_t uid) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, uid);
    return text;
}

// Takes the bytes in memory order, so the first byte is the A of A.B.C.D whatever the host's byte
// order. ipAddress is the inverse; a field made by arithmetic on a host-order number would print
// reversed on a little-endian machine.
std::string ipText(KuUint field) {
    uint8_t b[4];
    std::memcpy(b, &field, 4);
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

namespace json_read {

// Leaves the whole read at once: the exception passes through all the nested readers and
// parseScenario turns it into the one-line message. Being noreturn also lets choice end in a call
// to it without a return value.
[[noreturn]] void fail(const std::string &where, const std::string &why) { throw Malformed{where, why}; }

std::string child(const std::string &path, const std::string &key) { return path + "." + key; }
std::string item(const std::string &path, size_t k) { return path + "[" + std::to_string(k) + "]"; }

// Scalars are shown with their value, lists and objects only by type so that a large one cannot
// flood the message. In parsed JSON the types left for the last line are "array" and "object",
// which is why "an" fits.
std::string found(const json &j) {
    if (j.is_number() || j.is_boolean() || j.is_null()) return "found " + j.dump();
    if (j.is_string()) return "found the string " + j.dump();
    return std::string("found an ") + j.type_name();
}

std::string joined(std::initializer_list<const char *> names) {
    std::string text;
    for (const char *n : names) text += (text.empty() ? "" : ", ") + std::string(n);
    return text;
}

// Besides refusing misspelled keys, this is where a reader makes sure that it was given an object
// at all, so it comes before the reader's calls to optional and required.
void onlyKeys(const json &j, const std::string &path, std::initializer_list<const char *> keys) {
    if (!j.is_object()) fail(path, "expected an object, " + found(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char *k : keys) known = known || it.key() == k;
        if (!known) fail(child(path, it.key()), "unknown key \"" + it.key() + "\" (known: " + joined(keys) + ")");
    }
}

// A key present with the value null is not the same as a missing key: it yields a pointer to the
// null value, which the type checks then refuse. The pointer leads into j, so j must outlive it
// unchanged.
const json *optional(const json &j, const char *key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

const json &required(const json &j, const std::string &path, const char *key) {
    const json *v = optional(j, key);
    if (v == nullptr) fail(path, std::string("missing key \"") + key + "\"");
    return *v;
}

uint64_t whole(const json &j, const std::string &path, uint64_t lo, uint64_t hi) {
    std::string expected = "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    // The parser stores only integers without a minus sign and up to 2^64 - 1 as unsigned, so -1,
    // 1.0 and 1e3 are refused here. A larger integer is parsed as a floating-point number and is
    // refused as well, instead of wrapping.
    if (!j.is_number_unsigned()) fail(path, expected + ", " + found(j));
    uint64_t v = j.get<uint64_t>();
    if (v < lo || v > hi) fail(path, expected + ", " + found(j));
    return v;
}

double number(const json &j, const std::string &path, double lo, double hi) {
    std::ostringstream expected;
    expected << "expected a number from " << lo << " to " << hi;
    if (!j.is_number()) fail(path, expected.str() + ", " + found(j));
    double v = j.get<double>();
    // Written as a negated "in range" so that a NaN, for which both comparisons are false, would
    // be refused too.
    if (!(v >= lo && v <= hi)) fail(path, expected.str() + ", " + found(j));
    return v;
}

bool boolean(const json &j, const std::string &path) {
    if (!j.is_boolean()) fail(path, "expected true or false, " + found(j));
    return j.get<bool>();
}

std::string text(const json &j, const std::string &path, size_t maxBytes) {
    if (!j.is_string()) fail(path, "expected a string, " + found(j));
    std::string s = j.get<std::string>();
    // The limit counts bytes of UTF-8, not characters: an accented letter usually takes two.
    if (s.size() > maxBytes) fail(path, "longer than " + std::to_string(maxBytes) + " bytes");
    if (s.find('\0') != std::string::npos) fail(path, "holds a NUL character");
    return s;
}

uint32_t choice(const json &j, const std::string &path, const char *what, const char *const *names,
                size_t count) {
    // Returns the position of the matching name, which callers store as an enum value, cast to
    // one, or use as an index into a parallel table. With kBayerNames, "GRBG" gives 2. Entries
    // with an empty name are left out of both the list of known names and the match, but keep
    // their position, so the ones after them do not shift.
    std::string known;
    for (size_t k = 0; k < count; ++k)
        if (names[k][0]) known += (known.empty() ? "" : ", ") + std::string(names[k]);
    if (!j.is_string()) fail(path, std::string("expected ") + what + " (" + known + "), " + found(j));
    std::string s = j.get<std::string>();
    for (size_t k = 0; k < count; ++k)
        if (names[k][0] && s == names[k]) return static_cast<uint32_t>(k);
    fail(path, std::string("unknown ") + what + " \"" + s + "\" (known: " + known + ")");
}

uint64_t id(const json &j, const std::string &path) {
    uint64_t v = 0;
    if (j.is_number_unsigned()) {
        v = j.get<uint64_t>();
    } else if (j.is_string()) {
        std::string s = j.get<std::string>();
        // "0x" alone is too short to count as hexadecimal; it is then read as decimal, stops at
        // the x and is refused below.
        bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char *digits = s.c_str() + (hex ? 2 : 0);
        char *end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE from
        // an earlier call would refuse a good identifier.
        errno = 0;
        // The base is given explicitly, so "010" is ten and not an octal eight.
        v = std::strtoull(digits, &end, hex ? 16 : 10);
        // The first character is checked because strtoull itself accepts a sign and would turn
        // "-1" into the largest 64-bit value. The test of *end refuses trailing characters, as in
        // "12ab".
        if (*digits == '\0' || *digits == '-' || *digits == '+' || *digits == ' ' || *end != '\0' || errno == ERANGE)
            fail(path, "expected a camera identifier (0x-hex or decimal), found \"" + s + "\"");
    } else {
        fail(path, "expected a camera identifier (0x-hex or decimal), " + found(j));
    }
    if (v == 0) fail(path, "a camera identifier is never 0");
    return v;
}

namespace {
const char *const kModeNames[] = {"persistent", "dhcp", "autoip"};
// Parallel to kModeNames: ipMode goes from a name's position to the flag here, ipModeName goes
// back. A new mode has to be added to both tables at the same position, and the counts of 3
// raised.
const uint32_t kModeBits[] = {kuIpModePersistent, kuIpModeDhcp, kuIpModeAutoIp};
} // namespace

uint32_t ipMode(const json &j, const std::string &path) { return kModeBits[choice(j, path, "IP mode", kModeNames, 3)]; }

// Compares for equality, so it expects a single mode. A combination of modes, such as
// ConfigModeSupport can hold, or an unknown value comes out as "persistent".
const char *ipModeName(uint32_t mode) {
    for (int k = 0; k < 3; ++k)
        if (mode == kModeBits[k]) return kModeNames[k];
    return "persistent";
}

KuUint ipAddress(const json &j, const std::string &path) {
    if (!j.is_string()) fail(path, "expected an IPv4 address \"A.B.C.D\", " + found(j));
    std::string s = j.get<std::string>();
    unsigned parts[4];
    char tail;
    // Exactly four conversions are wanted. "10.0.0" gives three; "10.0.0.1234" gives five, because
    // %3u stops after 123 and the 4 lands in tail. The width also keeps the numbers from
    // overflowing. The character check is needed because %u skips spaces and accepts signs.
    if (std::sscanf(s.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4 ||
        s.find_first_not_of("0123456789.") != std::string::npos)
        fail(path, "expected an IPv4 address \"A.B.C.D\", found \"" + s + "\"");
    uint8_t bytes[4];
    for (int k = 0; k < 4; ++k) {
        if (parts[k] > 255) fail(path, "expected an IPv4 address \"A.B.C.D\", found \"" + s + "\"");
        bytes[k] = static_cast<uint8_t>(parts[k]);
    }
    // The bytes are copied in the order written, so the field is not a number to compute with:
    // readHost passes it through addressNumber before it tests the bits of a mask.
    KuUint field = 0;
    std::memcpy(&field, bytes, 4);
    return field;
}

} // namespace json_read

namespace {

using namespace json_read;

const char *const kBayerNames[kuBayerCount] = {"RGGB", "GBRG", "GRBG", "BGGR"};
// The positions serve as access bits: "monitor" is 1 and "control" is 2, and readCamera ORs them,
// so a camera listing both gets 3. A further name at position 3 would be confused with that
// combination.
const char *const kAccessNames[] = {"", "monitor", "control"};
// In the order of TimelineEvent::Kind: readEvent casts the position straight to the enum and
// indexes this table by kind for its messages.
const char *const kEventNames[] = {"unplug", "plug", "add", "failFrames", "dropFrames", "failNext",
                                   "frameInterval", "line", "pulses"};

// Names of the formats a camera may offer: all but Rgb48, which no camera does.
const char *offeredFormatName(uint32_t format) { return format == kuFmtRgb48 ? "" : formatName(format); }

// A square sensor of this side has 2^28 pixels, so at one byte a pixel it just reaches
// kMaxFrameBytes. With wider formats checkFrameSize is the tighter limit.
constexpr uint64_t kMaxSensorSide = 16384;
constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 28; // what a camera's frame holds at most
constexpr size_t kMaxCameras = 1024;

// The IP configuration of a camera: one mode, which it supports; the
// persistent settings are also the current ones at power-up.
void readIp(Camera &c, const json *j, const std::string &path, size_t index) {
    uint8_t fallback[4] = {169, 254, static_cast<uint8_t>(20 + index / 250), static_cast<uint8_t>(1 + index % 250)};
    KuUint address = 0;
    std::memcpy(&address, fallback, 4);
    KuUint subnet = 0, gateway = 0;
    uint8_t mask[4] = {255, 255, 0, 0};
    std::memcpy(&subnet, mask, 4);
    uint32_t mode = kuIpModePersistent;
    uint32_t support = kuIpModePersistent | kuIpModeDhcp | kuIpModeAutoIp;
    if (j != nullptr) {
        onlyKeys(*j, path, {"mode", "modes", "address", "subnet", "gateway"});
        // "modes" is read before "mode" because the chosen mode is checked against the supported
        // ones.
        if (const json *m = optional(*j, "modes")) {
            std::string p = child(path, "modes");
            if (!m->is_array() || m->empty()) fail(p, "expected a list of IP modes (persistent, dhcp, autoip), " + found(*m));
            // A given list replaces the default of all three modes. Naming a mode twice does no
            // harm, as the flags are ORed.
            support = 0;
            for (size_t k = 0; k < m->size(); ++k) support |= ipMode((*m)[k], item(p, k));
        }
        if (const json *m = optional(*j, "mode")) {
            mode = ipMode(*m, child(path, "mode"));
            // Without a "mode" key the persistent default stands, but only if it is supported:
            // "modes": ["dhcp"] on its own is refused by the next branch rather than silently
            // switched to dhcp.
            if (!(support & mode)) fail(child(path, "mode"), "the mode is not among the camera's \"modes\"");
        } else if (!(support & mode)) {
            fail(path, "missing key \"mode\" (persistent is not among the camera's \"modes\")");
        }
        if (const json *a = optional(*j, "address")) address = ipAddress(*a, child(path, "address"));
        if (const json *a = optional(*j, "subnet")) subnet = ipAddress(*a, child(path, "subnet"));
        if (const json *a = optional(*j, "gateway")) gateway = ipAddress(*a, child(path, "gateway"));
    }
    c.ip = tKuIpSettings{};
    c.ip.ConfigMode = mode;
    c.ip.ConfigModeSupport = support;
    c.ip.PersistentIpAddr = c.ip.CurrentIpAddress = address;
    c.ip.PersistentIpSubnet = c.ip.CurrentIpSubnet = subnet;
    c.ip.PersistentIpGateway = c.ip.CurrentIpGateway = gateway;
}

void readSensor(Camera &c, const json *j, const std::string &path) {
    if (j == nullptr) return; // 640 x 480
    onlyKeys(*j, path, {"width", "height"});
    // Once "sensor" is given, both sides are required; there is no mixing with the default size.
    // The lower limits equal the steps checked below, so the smallest sensor is a single step each
    // way. A width of 642 is in range but leaves 2 when divided by 4 and is refused.
    c.sensorWidth = whole(required(*j, path, "width"), child(path, "width"), 4, kMaxSensorSide);
    c.sensorHeight = whole(required(*j, path, "height"), child(path, "height"), 2, kMaxSensorSide);
    if (c.sensorWidth % 4) fail(child(path, "width"), "the sensor width must be a multiple of 4 (the step of Width)");
    if (c.sensorHeight % 2) fail(child(path, "height"), "the sensor height must be a multiple of 2 (the step of Height)");
}

void readFormats(Camera &c, const json &j, const std::string &path) {
    std::string p = child(path, "formats");
    if (const json *f = optional(j, "formats")) {
        // The list must not be empty, because the first entry is taken below as the starting
        // format.
        if (!f->is_array() || f->empty()) fail(p, "expected a list of pixel formats, " + found(*f));
        c.formats.clear();
        for (size_t k = 0; k < f->size(); ++k) {
            uint32_t format = choice((*f)[k], item(p, k), "pixel format", kFormatNames(), kuFmtCount);
            for (uint32_t earlier : c.formats)
                if (earlier == format) fail(item(p, k), std::string(formatName(format)) + " is listed twice");
            c.formats.push_back(format);
        }
    } else {
        c.formats = {kuFmtMono8, kuFmtMono16};
    }
    // The order of the list matters: its first format is the active one unless "format" names
    // another.
    c.format = c.formats.front();
    if (const json *f = optional(j, "format")) {
        // A name that is no format at all fails in choice, while a real format this camera does
        // not offer gets the separate message below.
        c.format = choice(*f, child(path, "format"), "pixel format", kFormatNames(), kuFmtCount);
        bool offered = false;
        for (uint32_t o : c.formats) offered = offered || o == c.format;
        if (!offered)
            fail(child(path, "format"), std::string(formatName(c.format)) + " is not among the camera's \"formats\"");
    }
}

// The whole sensor in each offered format fits a camera's frame.
void checkFrameSize(const Camera &c, const std::string &path) {
    // Goes through each offered format and not just the active one. For example, 16384 x 16384
    // pixels at two bytes each make 2^29 bytes, so a sensor of that size is refused as soon as one
    // such format is offered.
    for (uint32_t format : c.formats) {
        uint64_t bytes = frameBytes(c.sensorWidth, c.sensorHeight, format);
        if (bytes > kMaxFrameBytes)
            fail(path, "a " + std::to_string(c.sensorWidth) + " x " + std::to_string(c.sensorHeight) + " frame of " +
                           formatName(format) + " is " + std::to_string(bytes) + " bytes, more than a camera's " +
                           std::to_string(kMaxFrameBytes) + " (2^28)");
    }
}

void readFrameRate(Camera &c, const json *j, const std::string &path) {
    if (j == nullptr) return;
    onlyKeys(*j, path, {"min", "max"});
    if (const json *v = optional(*j, "min")) c.frameRateMin = static_cast<float>(number(*v, child(path, "min"), 0.01, 100000));
    if (const json *v = optional(*j, "max")) c.frameRateMax = static_cast<float>(number(*v, child(path, "max"), 0.01, 100000));
    // A bound that is left out keeps the camera's default, and the comparison includes it. Giving
    // just a "max" that lies below the default minimum is therefore refused.
    if (c.frameRateMin > c.frameRateMax) fail(path, "\"min\" is above \"max\"");
    // Moves the starting rate into the new range: with limits of 50 to 60, a rate of 20 becomes
    // 50. This needs min <= max, which the line above ensures.
    c.frameRate = std::min(std::max(c.frameRate, c.frameRateMin), c.frameRateMax);
}

} // namespace

namespace json_read {

// Builds the table on the first call and hands out the same one afterwards, so the pointers from
// formatName must stay valid for the life of the process. The list has to cover kuFmtCount
// entries: one too few would leave a null pointer that choice dereferences.
const char *const *kFormatNames() {
    static const char *const names[kuFmtCount] = {
        offeredFormatName(0), offeredFormatName(1), offeredFormatName(2),  offeredFormatName(3),
        offeredFormatName(4), offeredFormatName(5), offeredFormatName(6),  offeredFormatName(7),
        offeredFormatName(8), offeredFormatName(9), offeredFormatName(10), offeredFormatName(11)};
    return names;
}

// The attribute's type, not the JSON's, decides how the value is read: 1 is valid for an integer,
// a boolean or a float attribute. The camera is not changed, and just the form of the value is
// checked; whether the camera takes it shows in applyAttributes, through attrWrite.
AttrSetting attrSetting(const Camera &c, const std::string &name, const json &v, const std::string &path) {
    AttrSetting s;
    bool writable = false;
    if (!attrDescribe(c, name, &s.type, &writable)) fail(path, "unknown attribute \"" + name + "\"");
    if (!writable) fail(path, "attribute " + name + " cannot be written");
    s.name = name;
    switch (s.type) {
    case kuTypeUint32: s.uintValue = whole(v, path, 0, UINT64_MAX); break;
    case kuTypeBoolean:
        // A boolean may be written as true or false, or as 0 or 1.
        if (v.is_boolean()) s.uintValue = v.get<bool>() ? 1 : 0;
        else s.uintValue = whole(v, path, 0, 1);
        break;
    // The limits lie just inside what a float can hold, so the cast from double cannot go out of
    // range.
    case kuTypeFloat32: s.floatValue = static_cast<float>(number(v, path, -3.4e38, 3.4e38)); break;
    // All remaining types are read as text, so an attribute of such a type needs a JSON string
    // even if its value looks like a number.
    default: s.text = text(v, path, 4096); break;
    }
    return s;
}

std::vector<std::string> applyAttributes(Camera &c, std::vector<AttrSetting> settings,
                                         const std::vector<std::string> &paths, bool lenient) {
    // A value may depend on another (RegionX on Width): retry the refused
    // ones while each round makes progress.
    std::vector<size_t> left(settings.size());
    for (size_t k = 0; k < left.size(); ++k) left[k] = k;
    std::vector<KuError> codes(settings.size(), kuErrSuccess);
    // Suppose RegionX is refused until Width is smaller. In round one RegionX fails and Width
    // succeeds, in round two RegionX succeeds, and the loop ends. A round that gets nothing
    // accepted ends it too, so there are at most as many rounds as settings.
    for (bool progress = true; progress && !left.empty();) {
        progress = false;
        std::vector<size_t> refused;
        for (size_t k : left) {
            codes[k] = attrWrite(c, settings[k]);
            if (codes[k] == kuErrSuccess) progress = true;
            else refused.push_back(k);
        }
        // The refused ones keep their order, so in strict mode the error names the first of them.
        left.swap(refused);
    }
    std::vector<std::string> skipped;
    // What is left was refused in a last round that changed nothing, so each code is the answer to
    // the camera's final state. Strict mode throws although other values are already written, so
    // the caller has to discard the camera; lenient mode keeps it and returns the names that were
    // skipped.
    for (size_t k : left) {
        std::string why = "value refused by " + settings[k].name + ": " + errorName(codes[k]) + " (error " +
                          std::to_string(codes[k]) + ")";
        if (!lenient) fail(paths[k], why);
        skipped.push_back(settings[k].name);
    }
    return skipped;
}

} // namespace json_read

namespace {

std::shared_ptr<Camera> readCamera(const json &j, const std::string &path, size_t index, const std::string &folder) {
    onlyKeys(j, path, {"id", "serial", "name", "model", "firmware", "partNumber", "partVersion", "access",
                       "interface", "reachable", "plugged", "ip", "sensor", "formats", "format",
                       "bayerPattern", "bitDepth", "frameRate", "attributes", "recording", "images", "replay"});
    // The camera is filled in an order that matters: sensor and formats before the frame size
    // check, and both of them, with the frame rate, before the attributes. An exception on the way
    // drops the half-filled camera with its shared_ptr.
    auto c = std::make_shared<Camera>();
    c->uid = id(required(j, path, "id"), child(path, "id"));
    c->serial = text(required(j, path, "serial"), child(path, "serial"), 31);
    // A camera without a "name" goes by its serial.
    c->name = c->serial;
    if (const json *v = optional(j, "name")) c->name = text(*v, child(path, "name"), 51);
    c->model = "KU-640M";
    if (const json *v = optional(j, "model")) c->model = text(*v, child(path, "model"), 255);
    c->firmware = "1.4.0";
    if (const json *v = optional(j, "firmware")) c->firmware = text(*v, child(path, "firmware"), 255);
    c->partNumber = 640;
    if (const json *v = optional(j, "partNumber")) c->partNumber = whole(*v, child(path, "partNumber"), 0, UINT64_MAX);
    c->partVersion = 1;
    if (const json *v = optional(j, "partVersion"))
        c->partVersion = static_cast<uint16_t>(whole(*v, child(path, "partVersion"), 0, 65535));
    if (const json *v = optional(j, "access")) {
        std::string p = child(path, "access");
        if (!v->is_array() || v->empty()) fail(p, "expected a list of access modes (monitor, control), " + found(*v));
        // A given list replaces the default access instead of adding to it.
        c->permittedAccess = 0;
        for (size_t k = 0; k < v->size(); ++k) c->permittedAccess |= choice((*v)[k], item(p, k), "access mode", kAccessNames, 3);
    }
    if (const json *v = optional(j, "interface")) c->interfaceId = whole(*v, child(path, "interface"), 0, UINT64_MAX);
    if (const json *v = optional(j, "reachable")) c->reachable = boolean(*v, child(path, "reachable"));
    if (const json *v = optional(j, "plugged")) c->plugged = boolean(*v, child(path, "plugged"));
    readIp(*c, optional(j, "ip"), child(path, "ip"), index);
    readSensor(*c, optional(j, "sensor"), child(path, "sensor"));
    // The image starts at the full sensor size, so this has to follow readSensor.
    c->width = c->sensorWidth;
    c->height = c->sensorHeight;
    readFormats(*c, j, path);
    checkFrameSize(*c, child(path, "sensor"));
    if (const json *v = optional(j, "bayerPattern"))
        c->bayerPattern = choice(*v, child(path, "bayerPattern"), "Bayer pattern", kBayerNames, kuBayerCount);
    if (const json *v = optional(j, "bitDepth")) c->sensorBits = whole(*v, child(path, "bitDepth"), 8, 16);
    readFrameRate(*c, optional(j, "frameRate"), child(path, "frameRate"));
    readReplay(*c, j, path, folder);
    // Has to come before "attributes", whose names and types are looked up on this camera.
    attrsInit(*c);
    if (const json *v = optional(j, "attributes")) {
        std::string p = child(path, "attributes");
        if (!v->is_object()) fail(p, "expected an object of attribute values, " + found(*v));
        // Every value is converted before the first is written, so an unknown name or a wrong type
        // is reported ahead of any refusal by the camera. JSON objects are walked in key order and
        // not in file order, so a scenario cannot arrange its attributes to suit their
        // dependencies; the rounds of applyAttributes make up for that.
        std::vector<AttrSetting> settings;
        std::vector<std::string> paths;
        for (auto it = v->begin(); it != v->end(); ++it) {
            paths.push_back(child(p, it.key()));
            settings.push_back(attrSetting(*c, it.key(), it.value(), paths.back()));
        }
        // Strict: a single refused value refuses the whole scenario.
        applyAttributes(*c, std::move(settings), paths, false);
    }
    return c;
}

// An event of the timeline; ids are the inventory's cameras, added those
// the timeline adds anywhere, seenAdded those added by earlier events.
TimelineEvent readEvent(const json &j, const std::string &path, const std::set<uint64_t> &ids,
                        const std::set<uint64_t> &added, std::set<uint64_t> *seenAdded, size_t cameraIndex,
                        const std::string &folder) {
    onlyKeys(j, path, {"at", "afterFrames", "event", "camera", "newCamera", "count", "status", "function",
                       "milliseconds", "line", "high", "rate"});
    TimelineEvent e;
    // Relies on kEventNames being in the order of the enum.
    e.kind = static_cast<TimelineEvent::Kind>(choice(required(j, path, "event"), child(path, "event"), "event",
                                                     kEventNames, sizeof kEventNames / sizeof *kEventNames));
    const json *at = optional(j, "at");
    const json *afterFrames = optional(j, "afterFrames");
    // An event has exactly one trigger. The two checks compare pointers, so "at": 0 counts as
    // given.
    if (at && afterFrames) fail(path, "give \"at\" or \"afterFrames\", not both");
    if (!at && !afterFrames) fail(path, "missing key \"at\" (seconds after the start) or \"afterFrames\"");
    if (at) e.atSeconds = number(*at, child(path, "at"), 0, 1e6);
    if (afterFrames) e.afterFrames = whole(*afterFrames, child(path, "afterFrames"), 1, UINT64_MAX);

    // Which keys an event takes beyond its trigger.
    using K = TimelineEvent::Kind;
    bool actsOnCamera = e.kind != K::kAdd && e.kind != K::kFailNext;
    // An event that does not act on a camera still has to name one when it is triggered by
    // "afterFrames". An "add" after 10 frames thus takes both "camera" and "newCamera".
    bool needsCamera = actsOnCamera || afterFrames;
    // A key without a test here counts as allowed. A new event key therefore needs an entry in
    // onlyKeys above, a test here and a place in the loop below.
    auto allowed = [&](const char *key) {
        std::string k = key;
        if (k == "camera") return needsCamera;
        if (k == "newCamera") return e.kind == K::kAdd;
        if (k == "count") return e.kind == K::kFailFrames || e.kind == K::kDropFrames || e.kind == K::kPulses;
        if (k == "line") return e.kind == K::kLine || e.kind == K::kPulses;
        if (k == "high") return e.kind == K::kLine;
        if (k == "rate") return e.kind == K::kPulses;
        if (k == "status") return e.kind == K::kFailFrames || e.kind == K::kFailNext;
        if (k == "function") return e.kind == K::kFailNext;
        if (k == "milliseconds") return e.kind == K::kFrameInterval;
        return true;
    };
    // A key that is known but belongs to another kind of event is refused rather than ignored, so
    // "rate" on an "unplug" is an error.
    for (const char *key : {"camera", "newCamera", "count", "status", "function", "milliseconds", "line", "high", "rate"})
        if (optional(j, key) && !allowed(key))
            fail(child(path, key), std::string("an event \"") + kEventNames[e.kind] + "\"" +
                                       (at && std::string(key) == "camera" ? " at a time" : "") + " takes no \"" +
                                       key + "\"");
    if (needsCamera) {
        e.camera = id(required(j, path, "camera"), child(path, "camera"));
        // The set added covers the whole timeline, so an event may name a camera that a later
        // entry in the list adds.
        if (!ids.count(e.camera) && !added.count(e.camera))
            fail(child(path, "camera"), "no camera " + hexId(e.camera) + " in this scenario");
    }
    switch (e.kind) {
    case K::kAdd: {
        e.added = readCamera(required(j, path, "newCamera"), child(path, "newCamera"), cameraIndex, folder);
        // Overrides a "plugged": false in the new camera's description.
        e.added->plugged = true;
        // The check uses seenAdded, not added: added was collected beforehand and already holds
        // this very identifier, so it would report each new camera as a duplicate. The insert both
        // tests and records it.
        if (ids.count(e.added->uid) || !seenAdded->insert(e.added->uid).second)
            fail(child(child(path, "newCamera"), "id"), "identifier " + hexId(e.added->uid) + " is used twice");
        // With "afterFrames" the field already holds the camera named by "camera" and must keep
        // it.
        if (!afterFrames) e.camera = e.added->uid;
        break;
    }
    case K::kFailFrames:
    case K::kDropFrames:
        e.count = 1;
        if (const json *v = optional(j, "count")) e.count = whole(*v, child(path, "count"), 1, 1000000000);
        e.code = kuErrFrameIncomplete;
        // "dropFrames" takes no status and is done; "failFrames" goes on into the next case to
        // read its optional status and share the check for Success.
        if (e.kind == K::kDropFrames) break;
        [[fallthrough]];
    case K::kFailNext:
        // "failNext" must state both function and status, while "failFrames" falls back to the
        // code set above.
        if (e.kind == K::kFailNext) {
            std::string p = child(path, "function");
            e.function = text(required(j, path, "function"), p, 64);
            if (!isLibraryFunction(e.function.c_str())) fail(p, "no library function is named \"" + e.function + "\"");
            e.code = choice(required(j, path, "status"), child(path, "status"), "error code", kErrorNames, kuErrCount);
        } else if (const json *v = optional(j, "status")) {
            e.code = choice(*v, child(path, "status"), "error code", kErrorNames, kuErrCount);
        }
        // "Success" is in the table of error names, so choice accepts it and it has to be refused
        // here.
        if (e.code == kuErrSuccess) fail(child(path, "status"), "a fault needs a code other than Success");
        break;
    case K::kFrameInterval:
        // Stored in seconds: 250 milliseconds become 0.25. Zero is accepted, and the upper limit
        // is one hour.
        e.seconds = number(required(j, path, "milliseconds"), child(path, "milliseconds"), 0, 3600000) / 1000.0;
        break;
    case K::kLine:
    case K::kPulses:
        e.line = static_cast<int>(choice(required(j, path, "line"), child(path, "line"), "input line", kLineNames, kLineCount));
        if (e.kind == K::kLine) {
            e.high = boolean(required(j, path, "high"), child(path, "high"));
            break;
        }
        // "afterFrames" is a trigger and so is not covered by the test of allowed keys above;
        // pulses have to refuse it themselves.
        if (afterFrames) fail(child(path, "afterFrames"), "pulses start at a time (\"at\"), not after frames");
        e.rate = number(required(j, path, "rate"), child(path, "rate"), 0.001, 100000);
        e.count = whole(required(j, path, "count"), child(path, "count"), 1, 100000000);
        break;
    // "unplug" and "plug" need nothing beyond their trigger and camera.
    default: break;
    }
    return e;
}

// The host's network interface: "address" and "subnet" (169.254.0.1 and
// 255.255.0.0 when left out); cameras outside its subnet are unreachable.
void readHost(const json *j, Scenario *scenario) {
    // Without "host", or without one of its keys, the scenario keeps its own default for that
    // part.
    if (j == nullptr) return;
    if (!j->is_object()) fail("$.host", "expected an object with \"address\" and \"subnet\", " + found(*j));
    onlyKeys(*j, "$.host", {"address", "subnet"});
    if (const json *a = optional(*j, "address")) scenario->hostAddress = addressNumber(ipAddress(*a, "$.host.address"));
    if (const json *m = optional(*j, "subnet")) {
        uint32_t mask = addressNumber(ipAddress(*m, "$.host.subnet"));
        if (mask == 0 || (~mask & (~mask + 1)) != 0)
            fail("$.host.subnet", "expected a subnet mask (ones, then zeros), found \"" + m->get<std::string>() + "\"");
        scenario->hostMask = mask;
    }
}

Scenario readScenario(const json &root, const std::string &folder) {
    onlyKeys(root, "$", {"description", "host", "cameras", "timeline"});
    // The description is checked but not kept.
    if (const json *d = optional(root, "description")) text(*d, "$.description", 65536);
    Scenario scenario;
    readHost(optional(root, "host"), &scenario);
    const json &cameras = required(root, "$", "cameras");
    if (!cameras.is_array()) fail("$.cameras", "expected a list of cameras, " + found(cameras));
    // Checked before any camera is read, so an oversized list costs no work on its entries.
    if (cameras.size() > kMaxCameras) fail("$.cameras", "more than " + std::to_string(kMaxCameras) + " cameras");
    // Remembers the path of each identifier's first use, so that the message on a duplicate can
    // name both places.
    std::map<uint64_t, std::string> firstUse;
    std::set<uint64_t> ids;
    for (size_t k = 0; k < cameras.size(); ++k) {
        std::string path = item("$.cameras", k);
        auto camera = readCamera(cameras[k], path, k, folder);
        auto seen = firstUse.find(camera->uid);
        if (seen != firstUse.end())
            fail(child(path, "id"), "identifier " + hexId(camera->uid) + " is used twice (first at " + seen->second + ")");
        firstUse[camera->uid] = child(path, "id");
        ids.insert(camera->uid);
        scenario.cameras.push_back(camera);
    }
    if (const json *timeline = optional(root, "timeline")) {
        if (!timeline->is_array()) fail("$.timeline", "expected a list of events, " + found(*timeline));
        // Cameras added by the timeline may be named by any event.
        std::set<uint64_t> addedIds;
        // A first pass that collects just the identifiers, since the events themselves are read
        // one by one in the second pass and may refer forward.
        for (size_t k = 0; k < timeline->size(); ++k) {
            const json &e = (*timeline)[k];
            const json *added = e.is_object() ? optional(e, "newCamera") : nullptr;
            if (added && added->is_object() && added->contains("id")) {
                try {
                    // The path is left empty because an error here is swallowed; the second pass
                    // reads the same value again with its real path and reports it.
                    addedIds.insert(id((*added)["id"], ""));
                } catch (const Malformed &) {
                    // reported where the event is read
                }
            }
        }
        std::set<uint64_t> seenAdded;
        // Events are kept in file order. The index passed on continues the count of the inventory,
        // so the default address of an added camera follows on from it: with three cameras, the
        // first event's camera has index 3 and gets 169.254.20.4.
        for (size_t k = 0; k < timeline->size(); ++k)
            scenario.timeline.push_back(readEvent((*timeline)[k], item("$.timeline", k), ids, addedIds,
                                                  &seenAdded, cameras.size() + k, folder));
    }
    return scenario;
}

// The text of a regular file of at most kMaxFileBytes; anything else (a
// pipe, which would block; a device, which never ends) is refused up front.
std::string readFile(const std::string &path, std::string *error) {
    // Failure is told by *error and not by the returned text, since an empty file also gives an
    // empty string. *error must be empty on entry, because the end of the function takes any
    // content as a failure.
    int fd = openRegular(path, error);
    if (fd < 0) return {};
    struct stat st;
    std::string text;
    if (fstat(fd, &st) != 0) {
        *error = std::strerror(errno);
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        *error = "larger than 16 MiB";
    } else {
        char chunk[65536];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            // A signal that interrupts the read is no error; the same chunk is asked for again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<size_t>(n));
            if (text.size() > kMaxFileBytes) { // grew while read
                *error = "larger than 16 MiB";
                break;
            }
        }
    }
    close(fd);
    // A failure halfway leaves part of the file in text; it is cleared so that no caller parses a
    // truncated scenario.
    if (!error->empty()) text.clear();
    return text;
}

} // namespace

namespace json_read {

// source is the name used in messages and may differ from the path. When the file cannot be read,
// *out is left as it was.
bool readJsonFile(const std::string &path, const std::string &source, json *out, std::string *error) {
    std::string why;
    std::string text = readFile(path, &why);
    if (!why.empty()) {
        *error = source + ": cannot be read: " + why;
        return false;
    }
    return parseJson(text, source, out, error);
}

} // namespace json_read

bool parseScenario(const std::string &text, const std::string &source, const std::string &folder, Scenario *scenario,
                   std::string *error) {
    json root;
    // Syntax errors are reported by parseJson itself; the handlers below deal with text that is
    // valid JSON but no valid scenario.
    if (!json_read::parseJson(text, source, &root, error)) return false;
    try {
        *scenario = readScenario(root, folder);
        // The assignment happens only once readScenario has returned, so after a failure *scenario
        // still holds what it held before.
        return true;
    } catch (const Malformed &m) {
        *error = source + ": " + m.where + ": " + m.why;
    } catch (const json::exception &e) {
        *error = source + ": " + e.what();
    }
    return false;
}

bool loadScenarioFile(const std::string &path, Scenario *scenario, std::string *error) {
    std::string source = "scenario " + path;
    std::string why;
    std::string text = readFile(path, &why);
    if (!why.empty()) {
        *error = source + ": cannot be read: " + why;
        return false;
    }
    std::string::size_type slash = path.rfind('/');
    // "a/b.json" gives "a", "/b.json" gives "/" because cutting at the slash would leave nothing,
    // and a bare "b.json" gives the empty string.
    std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
    return parseScenario(text, source, folder, scenario, error);
}

// Takes the scenario by value and moves its cameras and timeline into place. The timeline is armed
// last, when the cameras its events refer to are already in the state. Any earlier configError is
// cleared, so a caller that wants to report one must set it afterwards.
void powerUp(State &s, Scenario scenario) {
    camerasControlReset();
    s.cameras = std::move(scenario.cameras);
    s.hostAddress = scenario.hostAddress;
    s.hostMask = scenario.hostMask;
    s.configError.clear();
    s.configured = false;
    timelineArm(std::move(scenario.timeline));
}

// The scenario the process starts with: KU_SIM_SCENARIO's file or the built-in one.
bool readStartScenario(Scenario *scenario, std::string *error) {
    const char *file = std::getenv("KU_SIM_SCENARIO");
    // A variable that is set but empty counts as not set and selects the built-in scenario.
    if (file && *file) return loadScenarioFile(file, scenario, error);
    return parseScenario(defaultScenarioText(), "built-in scenario", "", scenario, error);
}

void powerUpStartScenario(State &s) {
    Scenario scenario;
    std::string error;
    if (readStartScenario(&scenario, &error)) {
        powerUp(s, std::move(scenario));
        return;
    }
    // A start scenario that cannot be read leaves a simulator without cameras instead of stopping
    // the process. The error is stored after powerUp, which would otherwise clear it.
    powerUp(s, Scenario{});
    s.configError = error;
}

} // namespace kusim

using namespace kusim;

namespace {
// Powers up with a scenario read by read(), unless the library runs.
template <typename Read>
int loadWhileStopped(Read read, char *message, size_t room) {
    std::string error;
    bool running;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        running = state().started;
    }
    // Three outcomes: Busy while the library runs, in which case read() is not called;
    // BadConfiguration when the scenario is refused, in which case restart is not called and the
    // present scenario stays; Success once the new one has been handed to restart.
    int code = kuErrSuccess;
    Scenario scenario;
    if (running) {
        error = "the camera library is running: load a scenario before it starts";
        code = kuErrBusy;
    } else if (!read(&scenario, &error)) {
        code = kuErrBadConfig;
    } else {
        restart(&scenario);
    }
    // The message is written on success too, as an empty string, so a caller's buffer holds no
    // stale text. A longer message is cut to room - 1 bytes and stays terminated.
    if (message != nullptr && room > 0) std::snprintf(message, room, "%s", error.c_str());
    return code;
}
} // namespace

extern "C" {

KUSIM_EXPORT int kusim_load_scenario(const char *path, char *message, size_t room) try {
    // A null path means the start scenario, so this also serves to return to it after another one
    // was loaded.
    return loadWhileStopped(
        [&](Scenario *scenario, std::string *error) {
            return path ? loadScenarioFile(path, scenario, error) : readStartScenario(scenario, error);
        },
        message, room);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_load_scenario_text(const char *text, size_t length, const char *source, char *message,
                                          size_t room) try {
    // Without a folder the empty string is used, the same as for the built-in scenario.
    return kusim_load_scenario_text_in(text, length, source, nullptr, message, room);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_load_scenario_text_in(const char *text, size_t length, const char *source,
                                             const char *folder, char *message, size_t room) try {
    return loadWhileStopped(
        [&](Scenario *scenario, std::string *error) {
            // The length is passed on, so the text need not end in a NUL. With a null text the
            // length is ignored and an empty text is parsed.
            return parseScenario(std::string(text ? text : "", text ? length : 0), source ? source : "scenario",
                                 folder ? folder : "", scenario, error);
        },
        message, room);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_is_library_function(const char *name) try { return isLibraryFunction(name) ? 1 : 0; } KUSIM_CATCH(kuErrInternal)

} // extern "C"
