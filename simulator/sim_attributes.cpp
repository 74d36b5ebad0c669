// Attributes of the simulated cameras: one table per camera, mapped onto the
// Camera fields the streaming thread reads, plus the scripted replies of the
// control interface.
//
// Locking: the table of a camera is fixed once attrsInit has built it, so it
// is read without a lock; attribute values live in Camera fields (and the
// table's user data) and are read and written under State::mu. Commands and
// the acquisition check run without State::mu held.
#include "sim_state.h"
#include "sim_replay.h"
#include "sim_sensor.h"
#include "sim_trigger.h"

#include <cmath>
#include <cstring>
#include <deque>

namespace kusim {

// One attribute: its metadata and the accessors of its value. Accessors that
// take a Camera run under State::mu; `run` runs without it.
struct AttrDef {
    // AttrState::names and the pointers handed out by KuAttrInfo point into the strings of this
    // struct, so an entry must not be moved or edited once its table is built.
    std::string name;
    uint32_t type = kuTypeUnknown;
    uint64_t flags = 0;
    std::string category, impact, unit;
    bool lockedWhileAcquiring = false; // writes refused while acquisition runs
    // Null means no extra rule. KuAttrIsAvailable and KuAttrIsValid consult it; the getters and
    // setters do not.
    bool (*available)(const Camera &) = nullptr; // extra availability rule

    // Uint32 and Boolean (0/1) values.
    uint64_t (*getUint)(const Camera &) = nullptr;
    // A setter checks the value itself and leaves the camera unchanged when it refuses. Its limits
    // must agree with what rangeUint reports, since nothing compares the two.
    KuError (*setUint)(Camera &, uint64_t) = nullptr;
    void (*rangeUint)(const Camera &, uint64_t &, uint64_t &) = nullptr;
    // Float32 values.
    float (*getFloat)(const Camera &) = nullptr;
    KuError (*setFloat)(Camera &, float) = nullptr;
    // KuAttrRangeFloat32 reports these two when rangeFloat is null. They do not limit writes:
    // setFloat carries its own bounds, so a change here needs the same change there.
    float minFloat = 0, maxFloat = 0;
    void (*rangeFloat)(const Camera &, float &, float &) = nullptr; // a range of the camera's own
    // Enum, String and Raw values (Raw as hexadecimal text).
    std::string (*getText)(const Camera &) = nullptr;
    // Also used for Enum values, where the text must be one of the names that enumNames returns.
    KuError (*setText)(Camera &, const std::string &) = nullptr;
    std::vector<std::string> (*enumNames)(const Camera &) = nullptr;
    // Commands.
    KuError (*run)(const std::shared_ptr<Camera> &) = nullptr;
};

// Owned through Camera::attrs by a shared pointer, so the table keeps its address and the pointers
// into it stay good for as long as that object lives.
struct AttrState {
    std::vector<AttrDef> defs;       // fixed after attrsInit
    // Each pointer is the c_str() of the name in defs at the same index. Growing or reordering
    // defs after these are taken would leave them dangling.
    std::vector<const char *> names; // KuAttrList's array, into defs
    // Starts empty, so UserData reads as an empty text until the first write.
    std::vector<uint8_t> userData;   // the UserData bytes (under State::mu)
};

namespace {

// ---- value rules ------------------------------------------------------------

uint64_t roundDown(uint64_t v, uint64_t step) { return v - v % step; }

// Geometry: Width a multiple of 4, Height of 2, offsets of 2; the region must
// lie inside the sensor.
constexpr uint64_t kWidthStep = 4, kHeightStep = 2, kOffsetStep = 2;

// A recording's frames keep their recorded size and region, and no replay
// bins its pictures: such writes would only make frames that cannot be
// filled, so the ranges hold the one value the replay can show.
bool replayFixesGeometry(const Camera &c) { return c.replay && !c.replay->images; }
// Wider than the geometry rule: a replay with images still lets the region change, but its binning
// stays fixed as well.
bool replayFixesBinning(const Camera &c) { return c.replay != nullptr; }
// Writing back the value already in force succeeds, so settings saved from a replaying camera can
// be applied to it again; any other value is out of range.
KuError keepValue(uint64_t now, uint64_t v) { return v == now ? kuErrSuccess : kuErrOutOfRange; }

// The room for Width depends on the current RegionX. With a binned sensor width of 1280 and
// RegionX 256 the limit is 1024: 1024 is accepted, 1022 fails the step of 4, and 1028 runs past
// the edge. Zero is refused by the lower limit, as it would pass the step test.
KuError setWidth(Camera &c, uint64_t v) {
    if (replayFixesGeometry(c)) return keepValue(c.width, v);
    if (v < kWidthStep || v % kWidthStep || v > binnedSensorWidth(c) - c.regionX) return kuErrOutOfRange;
    c.width = v;
    return kuErrSuccess;
}
// The same rule as setWidth along the other axis, with a step of 2 and the room left below
// RegionY.
KuError setHeight(Camera &c, uint64_t v) {
    if (replayFixesGeometry(c)) return keepValue(c.height, v);
    if (v < kHeightStep || v % kHeightStep || v > binnedSensorHeight(c) - c.regionY) return kuErrOutOfRange;
    c.height = v;
    return kuErrSuccess;
}
// The mirror image of setWidth: the offset may use only what Width leaves free. At full width the
// sole valid offset is 0, so a caller must shrink Width before moving the region. Zero passes the
// step test and needs no lower limit.
KuError setRegionX(Camera &c, uint64_t v) {
    if (replayFixesGeometry(c)) return keepValue(c.regionX, v);
    if (v % kOffsetStep || v > binnedSensorWidth(c) - c.width) return kuErrOutOfRange;
    c.regionX = v;
    return kuErrSuccess;
}
// Bound by the current Height as setRegionX is by Width, so Height has to shrink before the region
// can move down from a full-height setting.
KuError setRegionY(Camera &c, uint64_t v) {
    if (replayFixesGeometry(c)) return keepValue(c.regionY, v);
    if (v % kOffsetStep || v > binnedSensorHeight(c) - c.height) return kuErrOutOfRange;
    c.regionY = v;
    return kuErrSuccess;
}

bool isBayer(uint32_t format) { return format == kuFmtBayer8 || format == kuFmtBayer16; }

// Indexed by the Bayer pattern value, so the order must follow the kuBayer constants.
const char *const kBayerNames[kuBayerCount] = {"RGGB", "GBRG", "GRBG", "BGGR"};
// The index into this list is what Camera::acquisitionMode stores, so reordering the names would
// change the meaning of the stored number.
const char *const kModeNames[] = {"Continuous", "SingleFrame", "Triggered"};

// Counts decoded bytes; the attribute's text uses two hexadecimal digits for each, so up to 64
// characters. The setter's limit and the UserDataMaxLength attribute both come from this constant.
constexpr size_t kUserDataBytes = 32;
// Counts bytes without the terminating NUL, so reading back a name of full length takes a buffer
// of 52.
constexpr size_t kDeviceNameBytes = 51;

// Both bounds are inclusive, and the field keeps its old value on a refusal.
KuError setFloatIn(float v, float lo, float hi, float &field) {
    if (!(v >= lo && v <= hi)) return kuErrOutOfRange; // NaN fails too
    field = v;
    return kuErrSuccess;
}

// Reports a range of a single value, as constants, derived values and settings held by a replay
// need.
void fixed(uint64_t v, uint64_t &lo, uint64_t &hi) { lo = hi = v; }

// Only 0 and 1 are accepted. A value such as 2 is refused instead of counting as true, which
// matches the range of 0 to 1 reported for Boolean attributes.
KuError setFlag(uint64_t v, bool &field) {
    if (v > 1) return kuErrOutOfRange;
    field = v == 1;
    return kuErrSuccess;
}

// An enumeration attribute over a fixed list of names, stored as its index.
KuError setChoice(const std::string &v, const char *const *names, int count, int &field) {
    // The match is exact, including case, and the stored index is left alone when no name fits.
    for (int k = 0; k < count; ++k)
        if (v == names[k]) {
            field = k;
            return kuErrSuccess;
        }
    return kuErrOutOfRange;
}
// The reverse of setChoice. An index outside the list gives an empty text, so a bad field value
// never indexes past the array.
std::string choiceName(int v, const char *const *names, int count) {
    return v >= 0 && v < count ? names[v] : "";
}

// Accepts both cases and returns -1 for anything else, including the terminating NUL. For example
// 'b' gives 1 + 10 = 11.
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// ---- the table --------------------------------------------------------------

AttrDef def(const char *name, uint32_t type, uint64_t flags, const char *category,
            const char *impact = "", const char *unit = "") {
    // Starts from a fresh AttrDef, so each assignment of the result in buildTable clears the
    // accessors, limits and lock flag left by the attribute before it.
    AttrDef d;
    d.name = name;
    d.type = type;
    d.flags = flags;
    d.category = category;
    d.impact = impact;
    d.unit = unit;
    return d;
}

constexpr uint64_t R = kuFlagRead, W = kuFlagWrite, V = kuFlagVolatile, C = kuFlagConst;

// A constant beside an attribute that states the rule its writes follow, so a
// refusal can say why: the step of an integer (NameIncrement) or the most
// bytes of a text (NameMaxLength).
template <uint64_t Value>
AttrDef rule(const char *name, const char *category, const char *unit) {
    // The value is a template argument because the accessors are plain function pointers: a lambda
    // that captured a runtime value could not convert to one. rule<4> thus yields an attribute
    // that reads 4 and has the range 4 to 4.
    AttrDef d = def(name, kuTypeUint32, R | C, category, "", unit);
    d.getUint = [](const Camera &) { return Value; };
    d.rangeUint = [](const Camera &, uint64_t &lo, uint64_t &hi) { fixed(Value, lo, hi); };
    return d;
}

// The callers test types and flags but not the accessors for null, so each entry must be complete.
// Uint32 and Boolean need getUint and rangeUint, Float32 needs getFloat, Enum needs getText and
// enumNames, String and Raw need getText, and Command needs run. A writable value also needs its
// setter. The order of the entries is the order KuAttrList reports and attrWritableValues saves.
std::vector<AttrDef> buildTable() {
    std::vector<AttrDef> t;
    AttrDef d;

    // Image format.
    d = def("SensorWidth", kuTypeUint32, R | C, "/ImageFormat", "", "px");
    d.getUint = [](const Camera &c) { return c.sensorWidth; };
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) { fixed(c.sensorWidth, lo, hi); };
    t.push_back(d);
    d = def("SensorHeight", kuTypeUint32, R | C, "/ImageFormat", "", "px");
    d.getUint = [](const Camera &c) { return c.sensorHeight; };
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) { fixed(c.sensorHeight, lo, hi); };
    t.push_back(d);
    // Binning comes before the geometry it rescales, so saved settings set it first.
    for (bool across : {true, false}) {
        // The impact text names the attributes whose value or range can move with this one;
        // callers get it through KuAttrInfo.
        d = def(across ? "BinningHorizontal" : "BinningVertical", kuTypeUint32, R | W, "/ImageFormat",
                across ? "Width,RegionX,PayloadSize" : "Height,RegionY,PayloadSize", "px");
        d.lockedWhileAcquiring = true;
        // The two axes need separate lambdas, because one that captured `across` could not be
        // stored in a function pointer.
        if (across) {
            d.getUint = [](const Camera &c) { return c.binH; };
            d.setUint = [](Camera &c, uint64_t v) {
                // Under a replay only the current factor is accepted. Otherwise setBinning decides
                // on the value and updates the camera, so the range of 1 to 4 reported below has
                // to agree with what it accepts.
                return replayFixesBinning(c) ? keepValue(c.binH, v) : setBinning(c, true, v);
            };
            d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
                // Reports the single value the setter accepts during a replay, so the reported
                // range and the outcome of a write agree.
                if (replayFixesBinning(c)) return fixed(c.binH, lo, hi);
                lo = 1;
                hi = 4;
            };
        } else {
            d.getUint = [](const Camera &c) { return c.binV; };
            d.setUint = [](Camera &c, uint64_t v) {
                return replayFixesBinning(c) ? keepValue(c.binV, v) : setBinning(c, false, v);
            };
            d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
                if (replayFixesBinning(c)) return fixed(c.binV, lo, hi);
                lo = 1;
                hi = 4;
            };
        }
        t.push_back(d);
    }
    d = def("Width", kuTypeUint32, R | W, "/ImageFormat", "PayloadSize,RegionX", "px");
    d.lockedWhileAcquiring = true;
    d.getUint = [](const Camera &c) { return c.width; };
    d.setUint = setWidth;
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
        if (replayFixesGeometry(c)) return fixed(c.width, lo, hi);
        lo = kWidthStep;
        // Rounded down so that the reported maximum is itself a valid width: with 1296 binned
        // pixels and RegionX 6 there are 1290 left, and the range ends at 1288, the largest value
        // setWidth takes.
        hi = roundDown(binnedSensorWidth(c) - c.regionX, kWidthStep);
    };
    t.push_back(d);
    t.push_back(rule<kWidthStep>("WidthIncrement", "/ImageFormat", "px"));
    d = def("Height", kuTypeUint32, R | W, "/ImageFormat", "PayloadSize,RegionY", "px");
    d.lockedWhileAcquiring = true;
    d.getUint = [](const Camera &c) { return c.height; };
    d.setUint = setHeight;
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
        if (replayFixesGeometry(c)) return fixed(c.height, lo, hi);
        lo = kHeightStep;
        // Follows the current RegionY, so this range must be read again after the offset or the
        // binning changes.
        hi = roundDown(binnedSensorHeight(c) - c.regionY, kHeightStep);
    };
    t.push_back(d);
    t.push_back(rule<kHeightStep>("HeightIncrement", "/ImageFormat", "px"));
    d = def("RegionX", kuTypeUint32, R | W, "/ImageFormat", "Width", "px");
    d.lockedWhileAcquiring = true;
    d.getUint = [](const Camera &c) { return c.regionX; };
    d.setUint = setRegionX;
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
        if (replayFixesGeometry(c)) return fixed(c.regionX, lo, hi);
        lo = 0;
        // At full width the difference is 0 and the range collapses to 0 to 0, matching
        // setRegionX.
        hi = roundDown(binnedSensorWidth(c) - c.width, kOffsetStep);
    };
    t.push_back(d);
    t.push_back(rule<kOffsetStep>("RegionXIncrement", "/ImageFormat", "px"));
    d = def("RegionY", kuTypeUint32, R | W, "/ImageFormat", "Height", "px");
    d.lockedWhileAcquiring = true;
    d.getUint = [](const Camera &c) { return c.regionY; };
    d.setUint = setRegionY;
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
        if (replayFixesGeometry(c)) return fixed(c.regionY, lo, hi);
        lo = 0;
        // Uses the current Height, just as setRegionY does, so the reported maximum is also the
        // largest offset a write accepts.
        hi = roundDown(binnedSensorHeight(c) - c.height, kOffsetStep);
    };
    t.push_back(d);
    t.push_back(rule<kOffsetStep>("RegionYIncrement", "/ImageFormat", "px"));
    d = def("PixelFormat", kuTypeEnum, R | W, "/ImageFormat", "BitDepth,PayloadSize,BayerPattern");
    d.lockedWhileAcquiring = true;
    d.getText = [](const Camera &c) { return std::string(formatName(c.format)); };
    d.setText = [](Camera &c, const std::string &v) {
        // Only formats in this camera's own list can be chosen, and enumNames below reads the same
        // list. A name the simulator knows but the camera lacks is out of range.
        for (uint32_t f : c.formats)
            if (v == formatName(f)) {
                c.format = f;
                // The cast gives the lambda the return type KuError, which the function pointer
                // type requires; returning the bare constant would deduce the type of the constant
                // instead. The other setter lambdas cast for the same reason.
                return static_cast<KuError>(kuErrSuccess);
            }
        return static_cast<KuError>(kuErrOutOfRange);
    };
    d.enumNames = [](const Camera &c) {
        std::vector<std::string> names;
        for (uint32_t f : c.formats) names.push_back(formatName(f));
        return names;
    };
    t.push_back(d);
    d = def("SensorBits", kuTypeUint32, R | C, "/ImageFormat", "", "bit");
    d.getUint = [](const Camera &c) { return c.sensorBits; };
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) { fixed(c.sensorBits, lo, hi); };
    t.push_back(d);
    d = def("BitDepth", kuTypeUint32, R, "/ImageFormat", "", "bit");
    // Derived at each read from the pixel format and the sensor, so it follows a PixelFormat write
    // without being stored.
    d.getUint = [](const Camera &c) { return bitDepthOf(c.format, c.sensorBits); };
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
        lo = 8;
        // Keeps the upper end from falling below the lower: a 12-bit sensor gives 8 to 12, a
        // sensor of 8 bits or fewer gives 8 to 8.
        hi = c.sensorBits > 8 ? c.sensorBits : 8;
    };
    t.push_back(d);
    d = def("PayloadSize", kuTypeUint32, R, "/ImageFormat", "", "B");
    // Computed from the current width, height and format instead of being stored, so it cannot lag
    // behind a geometry change. The range is the same single number.
    d.getUint = [](const Camera &c) { return frameBytes(c.width, c.height, c.format); };
    d.rangeUint = [](const Camera &c, uint64_t &lo, uint64_t &hi) {
        fixed(frameBytes(c.width, c.height, c.format), lo, hi);
    };
    t.push_back(d);
    d = def("BayerPattern", kuTypeEnum, R, "/ImageFormat");
    // Decides what KuAttrIsAvailable and KuAttrIsValid answer: with a format that is not Bayer
    // both report the attribute as unavailable.
    d.available = [](const Camera &c) { return isBayer(c.format); };
    d.getText = [](const Camera &c) {
        // The pattern shown is that of the delivered picture: mirroring swaps the colour
        // positions, so it depends on ReverseX and ReverseY as well as on the sensor's own
        // pattern. That is why both flags list BayerPattern as their impact.
        uint32_t shown = mirroredBayer(c.bayerPattern, c.reverseX, c.reverseY);
        return std::string(shown < kuBayerCount ? kBayerNames[shown] : "");
    };
    d.enumNames = [](const Camera &) {
        return std::vector<std::string>(std::begin(kBayerNames), std::end(kBayerNames));
    };
    t.push_back(d);
    for (bool across : {true, false}) {
        d = def(across ? "ReverseX" : "ReverseY", kuTypeBoolean, R | W, "/ImageFormat", "BayerPattern");
        if (across) {
            d.getUint = [](const Camera &c) { return static_cast<uint64_t>(c.reverseX ? 1 : 0); };
            d.setUint = [](Camera &c, uint64_t v) { return setFlag(v, c.reverseX); };
        } else {
            d.getUint = [](const Camera &c) { return static_cast<uint64_t>(c.reverseY ? 1 : 0); };
            d.setUint = [](Camera &c, uint64_t v) { return setFlag(v, c.reverseY); };
        }
        d.rangeUint = [](const Camera &, uint64_t &lo, uint64_t &hi) {
            lo = 0;
            hi = 1;
        };
        t.push_back(d);
    }

    // Acquisition.
    d = def("AcquisitionMode", kuTypeEnum, R | W, "/Acquisition");
    d.getText = [](const Camera &c) {
        int m = c.acquisitionMode;
        // The literal 3 here and in the setter must match the length of kModeNames; a new mode
        // needs all of them changed.
        return std::string(m >= 0 && m < 3 ? kModeNames[m] : "");
    };
    d.setText = [](Camera &c, const std::string &v) {
        for (int m = 0; m < 3; ++m)
            if (v == kModeNames[m]) {
                c.acquisitionMode = m;
                return static_cast<KuError>(kuErrSuccess);
            }
        return static_cast<KuError>(kuErrOutOfRange);
    };
    d.enumNames = [](const Camera &) {
        return std::vector<std::string>(std::begin(kModeNames), std::end(kModeNames));
    };
    t.push_back(d);
    // Commands carry the write flag alone, so they are looked up with control access like a write,
    // and keepsValue leaves them out of saved settings.
    d = def("AcquisitionStart", kuTypeCommand, W, "/Acquisition",
            "Width,Height,RegionX,RegionY,PixelFormat");
    d.run = acquisitionStart;
    t.push_back(d);
    d = def("AcquisitionStop", kuTypeCommand, W, "/Acquisition",
            "Width,Height,RegionX,RegionY,PixelFormat");
    d.run = acquisitionStop;
    t.push_back(d);
    d = def("TriggerSoftware", kuTypeCommand, W, "/Acquisition", "StatFramesCompleted");
    d.run = triggerSoftware;
    t.push_back(d);
    d = def("TriggerSource", kuTypeEnum, R | W, "/Acquisition", "TriggerSoftware");
    // The count 3 is repeated in the setter and in enumNames, and all of them must match the
    // length of kTriggerSourceNames.
    d.getText = [](const Camera &c) { return choiceName(c.triggerSource, kTriggerSourceNames, 3); };
    d.setText = [](Camera &c, const std::string &v) { return setChoice(v, kTriggerSourceNames, 3, c.triggerSource); };
    d.enumNames = [](const Camera &) { return std::vector<std::string>(kTriggerSourceNames, kTriggerSourceNames + 3); };
    t.push_back(d);
    d = def("TriggerActivation", kuTypeEnum, R | W, "/Acquisition");
    d.getText = [](const Camera &c) { return choiceName(c.triggerActivation, kTriggerActivationNames, 2); };
    d.setText = [](Camera &c, const std::string &v) {
        return setChoice(v, kTriggerActivationNames, 2, c.triggerActivation);
    };
    d.enumNames = [](const Camera &) {
        return std::vector<std::string>(kTriggerActivationNames, kTriggerActivationNames + 2);
    };
    t.push_back(d);
    d = def("LineSelector", kuTypeEnum, R | W, "/Acquisition", "LineStatus");
    // Chooses which line LineStatus reports; the selector itself changes no line level.
    d.getText = [](const Camera &c) { return choiceName(c.lineSelector, kLineNames, kLineCount); };
    d.setText = [](Camera &c, const std::string &v) { return setChoice(v, kLineNames, kLineCount, c.lineSelector); };
    d.enumNames = [](const Camera &) { return std::vector<std::string>(kLineNames, kLineNames + kLineCount); };
    t.push_back(d);
    d = def("LineStatus", kuTypeBoolean, R | V, "/Acquisition");
    d.getUint = [](const Camera &c) {
        // The selector is checked before it indexes lineLevel, so an invalid index reads as 0
        // instead of reaching outside the array.
        return static_cast<uint64_t>(c.lineSelector >= 0 && c.lineSelector < kLineCount && c.lineLevel[c.lineSelector]);
    };
    d.rangeUint = [](const Camera &, uint64_t &lo, uint64_t &hi) {
        lo = 0;
        hi = 1;
    };
    t.push_back(d);
    d = def("FrameRate", kuTypeFloat32, R | W, "/Acquisition", "", "Hz");
    d.getFloat = [](const Camera &c) { return c.frameRate; };
    // Reads the limits from the camera, so minFloat and maxFloat stay unused at 0 for this
    // attribute. The setter tests against the same two fields.
    d.rangeFloat = [](const Camera &c, float &lo, float &hi) {
        lo = c.frameRateMin;
        hi = c.frameRateMax;
    };
    d.setFloat = [](Camera &c, float v) { return setFloatIn(v, c.frameRateMin, c.frameRateMax, c.frameRate); };
    t.push_back(d);
    d = def("FreeRun", kuTypeBoolean, R | W, "/Acquisition", "FrameRate");
    d.getUint = [](const Camera &c) { return static_cast<uint64_t>(c.freeRun ? 1 : 0); };
    // The same rule as setFlag: 0 or 1, anything else is refused and the flag is kept.
    d.setUint = [](Camera &c, uint64_t v) {
        if (v > 1) return static_cast<KuError>(kuErrOutOfRange);
        c.freeRun = v == 1;
        return static_cast<KuError>(kuErrSuccess);
    };
    d.rangeUint = [](const Camera &, uint64_t &lo, uint64_t &hi) {
        lo = 0;
        hi = 1;
    };
    t.push_back(d);

    // Controls.
    // ExposureValue and Gain are volatile: the automatic loops move them.
    d = def("ExposureValue", kuTypeFloat32, R | W | V, "/Controls", "", "us");
    d.getFloat = [](const Camera &c) { return c.exposureUs; };
    d.minFloat = 10.0f;
    d.maxFloat = 1000000.0f;
    // The bounds repeat minFloat and maxFloat because the stored function sees only the camera,
    // not its AttrDef. Both pairs must change together, here and for Gain and
    // AutoTargetBrightness.
    d.setFloat = [](Camera &c, float v) { return setFloatIn(v, 10.0f, 1000000.0f, c.exposureUs); };
    t.push_back(d);
    d = def("Gain", kuTypeFloat32, R | W | V, "/Controls", "", "dB");
    d.getFloat = [](const Camera &c) { return c.gain; };
    d.minFloat = 0.0f;
    d.maxFloat = 24.0f;
    d.setFloat = [](Camera &c, float v) { return setFloatIn(v, 0.0f, 24.0f, c.gain); };
    t.push_back(d);
    d = def("ExposureAuto", kuTypeEnum, R | W | V, "/Controls", "ExposureValue");
    d.getText = [](const Camera &c) { return choiceName(c.exposureAuto, kAutoModeNames, 3); };
    d.setText = [](Camera &c, const std::string &v) { return setChoice(v, kAutoModeNames, 3, c.exposureAuto); };
    d.enumNames = [](const Camera &) { return std::vector<std::string>(kAutoModeNames, kAutoModeNames + 3); };
    t.push_back(d);
    d = def("GainAuto", kuTypeEnum, R | W | V, "/Controls", "Gain");
    d.getText = [](const Camera &c) { return choiceName(c.gainAuto, kAutoModeNames, 3); };
    d.setText = [](Camera &c, const std::string &v) { return setChoice(v, kAutoModeNames, 3, c.gainAuto); };
    d.enumNames = [](const Camera &) { return std::vector<std::string>(kAutoModeNames, kAutoModeNames + 3); };
    t.push_back(d);
    d = def("AutoTargetBrightness", kuTypeFloat32, R | W, "/Controls", "", "%");
    d.getFloat = [](const Camera &c) { return c.autoTarget; };
    d.minFloat = 1.0f;
    d.maxFloat = 99.0f;
    d.setFloat = [](Camera &c, float v) { return setFloatIn(v, 1.0f, 99.0f, c.autoTarget); };
    t.push_back(d);

    // Device information.
    d = def("DeviceName", kuTypeString, R | W, "/Info");
    d.getText = [](const Camera &c) { return c.name; };
    d.setText = [](Camera &c, const std::string &v) {
        // size() counts bytes, not characters, so a name in UTF-8 with accented letters reaches
        // the limit with fewer than 51 characters. An empty name is accepted.
        if (v.size() > kDeviceNameBytes) return static_cast<KuError>(kuErrOutOfRange);
        c.name = v;
        return static_cast<KuError>(kuErrSuccess);
    };
    t.push_back(d);
    t.push_back(rule<kDeviceNameBytes>("DeviceNameMaxLength", "/Info", "B"));
    d = def("DeviceModel", kuTypeString, R | C, "/Info");
    d.getText = [](const Camera &c) { return c.model; };
    t.push_back(d);
    d = def("DeviceSerial", kuTypeString, R | C, "/Info");
    d.getText = [](const Camera &c) { return c.serial; };
    t.push_back(d);
    d = def("DeviceFirmware", kuTypeString, R | C, "/Info");
    d.getText = [](const Camera &c) { return c.firmware; };
    t.push_back(d);
    d = def("UserData", kuTypeRaw, R | W, "/Info", "", "hex");
    d.getText = [](const Camera &c) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (uint8_t b : c.attrs->userData) {
            // High half first, so the byte 0x3f becomes "3f". The digits are lower case even when
            // the value was written in upper case.
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    };
    d.setText = [](Camera &c, const std::string &v) {
        // Two digits make one byte, so an odd length is refused, and so is more than 64 digits. An
        // empty text passes and clears the data.
        if (v.size() % 2 || v.size() > 2 * kUserDataBytes) return static_cast<KuError>(kuErrOutOfRange);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < v.size(); i += 2) {
            int hi = hexDigit(v[i]), lo = hexDigit(v[i + 1]);
            // Decoding goes into a local vector, so a bad digit anywhere in the text leaves the
            // stored bytes as they were.
            if (hi < 0 || lo < 0) return static_cast<KuError>(kuErrOutOfRange);
            // Joins the two digits into one byte: "4f" gives 4 << 4 | 15 = 79.
            bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        c.attrs->userData = bytes;
        return static_cast<KuError>(kuErrSuccess);
    };
    t.push_back(d);
    t.push_back(rule<kUserDataBytes>("UserDataMaxLength", "/Info", "B"));

    // Transport.
    // Frame timestamps count nanoseconds of the simulator's steady clock.
    d = def("TimestampTickFrequency", kuTypeUint32, R | C, "/Info", "", "Hz");
    d.getUint = [](const Camera &) { return uint64_t{1000000000}; };
    d.rangeUint = [](const Camera &, uint64_t &lo, uint64_t &hi) { fixed(1000000000, lo, hi); };
    t.push_back(d);
    d = def("PacketSize", kuTypeUint32, R | W, "/Transport", "", "B");
    d.getUint = [](const Camera &c) { return c.packetSize; };
    d.setUint = [](Camera &c, uint64_t v) {
        // Both bounds are inclusive and are repeated in rangeUint below, so they have to change
        // together.
        if (v < 576 || v > 9000) return static_cast<KuError>(kuErrOutOfRange);
        c.packetSize = v;
        return static_cast<KuError>(kuErrSuccess);
    };
    d.rangeUint = [](const Camera &, uint64_t &lo, uint64_t &hi) {
        lo = 576;
        hi = 9000;
    };
    t.push_back(d);

    // Statistics.
    auto counterRange = [](const Camera &, uint64_t &lo, uint64_t &hi) {
        lo = 0;
        hi = UINT32_MAX; // the range of the type
    };
    d = def("StatFramesCompleted", kuTypeUint32, R | V, "/Stats");
    d.getUint = [](const Camera &c) { return c.framesCompleted.load(); };
    d.rangeUint = counterRange;
    t.push_back(d);
    d = def("StatFramesDropped", kuTypeUint32, R | V, "/Stats");
    d.getUint = [](const Camera &c) { return c.framesDropped.load(); };
    d.rangeUint = counterRange;
    t.push_back(d);
    d = def("StatFramesFailed", kuTypeUint32, R | V, "/Stats");
    d.getUint = [](const Camera &c) { return c.framesFailed.load(); };
    d.rangeUint = counterRange;
    t.push_back(d);
    d = def("StatTriggersMissed", kuTypeUint32, R | V, "/Stats");
    d.getUint = [](const Camera &c) { return c.triggersMissed.load(); };
    d.rangeUint = counterRange;
    t.push_back(d);
    return t;
}

// ---- scripted replies (control interface) -----------------------------------

struct Reply {
    // The key takeReply searches by: the exact name of the exported function that is to give this
    // answer.
    std::string function;
    std::string text;
    // The size to report for a text reply. It is independent of the real length of text, so a test
    // can announce a size that does not match.
    uint64_t size = 0;
    uint32_t code = 0;
    // The value, or the minimum and maximum of a range. For the Float32 functions the low 32 bits
    // hold the bit pattern of the float, not a converted number.
    uint64_t first = 0, second = 0;
    std::vector<std::string> names;
    // What a scripted KuAttrList hands out: pointers into names, or null where the script gave a
    // null name.
    std::vector<const char *> pointers;
    tKuAttributeInfo info{};
    bool fill = true; // false: answer the code and write no out-value
};

struct Script {
    // Guards the queue and lastList. It is separate from State::mu, and the functions using it do
    // not take State::mu while holding it.
    std::mutex mu;
    std::deque<std::shared_ptr<Reply>> replies;
    // The list handed out last stays alive until the next one or a clear.
    std::shared_ptr<Reply> lastList;
};

Script &script() {
    // Created on first use and never deleted, so it still exists while other static objects are
    // being destroyed at exit.
    static Script *s = new Script;
    return *s;
}

void addReply(std::shared_ptr<Reply> reply) {
    Script &s = script();
    std::lock_guard<std::mutex> lock(s.mu);
    s.replies.push_back(std::move(reply));
}

// The next scripted reply for the function, or null.
std::shared_ptr<Reply> takeReply(const char *function) {
    Script &s = script();
    std::lock_guard<std::mutex> lock(s.mu);
    // Replies for other functions are passed over and keep their place, so each function sees its
    // own replies in the order they were added, whatever the interleaving.
    for (auto it = s.replies.begin(); it != s.replies.end(); ++it) {
        if ((*it)->function == function) {
            // The pointer is copied before the erase, which destroys the queue's own reference and
            // would otherwise free the reply.
            std::shared_ptr<Reply> r = *it;
            s.replies.erase(it);
            // KuAttrList returns the address of the reply's pointer array, and its own reference
            // ends with the call. This one keeps the array alive for the caller.
            if (r->function == "KuAttrList") s.lastList = r;
            return r;
        }
    }
    return nullptr;
}

// A scripted text reply: reported size (unless told to leave it), then as
// much of the text with its NUL as the buffer holds.
KuError scriptedText(const Reply &r, char *buffer, KuUint length, KuUint *size) {
    if (size != nullptr && r.size != KUSIM_SIZE_UNTOUCHED) *size = r.size;
    if (buffer != nullptr && length > 0) {
        size_t n = r.text.size() + 1;
        // A short buffer gets a cut text without a NUL: "Gain" into 3 bytes gives just "Gai". The
        // returned code does not depend on this; it is the one the script gave.
        if (n > length) n = length;
        std::memcpy(buffer, r.text.c_str(), n);
    }
    return r.code;
}

// ---- lookups ----------------------------------------------------------------

const AttrDef *findDef(const Camera &camera, const char *name) {
    // A camera without a table has no attributes, so each lookup on it ends as an unknown name.
    // The name itself must not be null; resolve checks that for the exported calls.
    if (!camera.attrs) return nullptr;
    for (const AttrDef &d : camera.attrs->defs)
        if (d.name == name) return &d;
    return nullptr;
}

// The camera and the attribute of a call; needControl for writes and commands.
KuError resolve(KuHandle handle, const char *name, bool needControl, std::shared_ptr<Camera> *camera,
                const AttrDef **attr) {
    // The order decides which error wins: first the handle and its access, then a null name, then
    // an unknown one. The shared pointer filled here must outlive the use of *attr, which points
    // into that camera's table.
    KuError code = cameraFor(handle, camera, needControl);
    if (code != kuErrSuccess) return code;
    if (name == nullptr) return kuErrInvalidArgument;
    *attr = findDef(**camera, name);
    return *attr ? kuErrSuccess : kuErrUnknownAttribute;
}

// Boolean values travel through the Uint32 functions as 0 or 1; there is no separate pair of calls
// for them.
bool isUintType(uint32_t type) { return type == kuTypeUint32 || type == kuTypeBoolean; }
bool isTextType(uint32_t type) { return type == kuTypeString || type == kuTypeRaw; }

KuError checkReadable(const AttrDef &d) { return (d.flags & kuFlagRead) ? kuErrSuccess : kuErrNotReadable; }

// Write checks common to every type, after the type check.
KuError checkWritable(const std::shared_ptr<Camera> &camera, const AttrDef &d) {
    if (!(d.flags & kuFlagWrite)) return kuErrNotWritable;
    // acquisitionRunning must be called without State::mu, so callers run this check before they
    // take the lock for the write. A missing write flag is reported ahead of a running
    // acquisition.
    if (d.lockedWhileAcquiring && acquisitionRunning(camera)) return kuErrBusy;
    return kuErrSuccess;
}

// Copies a text with the size protocol: short buffers fail with shortCode and
// the needed size (NUL included) at *size.
KuError copyText(const std::string &text, char *buffer, KuUint length, KuUint *size, KuError shortCode) {
    KuUint needed = text.size() + 1;
    // The size is written on success as well as on failure. A call with a null buffer therefore
    // works as a size query: for "RGGB" it stores 5 and returns shortCode.
    if (size != nullptr) *size = needed;
    if (buffer == nullptr || length < needed) return shortCode;
    std::memcpy(buffer, text.c_str(), needed);
    return kuErrSuccess;
}

// Separates the names with commas and adds none at the end; an empty list gives an empty text. The
// three acquisition modes join to 32 characters, so KuAttrRangeEnum asks for 33 bytes.
std::string joinNames(const std::vector<std::string> &names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) text += ',';
        text += names[i];
    }
    return text;
}

KuError textGet(const char *function, KuHandle handle, const char *name, char *buffer, KuUint length,
                KuUint *size, bool wantEnum) {
    // Scripted replies come before any check, so they answer even for an invalid handle or an
    // unknown name.
    if (auto r = takeReply(function)) return scriptedText(*r, buffer, length, size);
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    // The enum call accepts Enum alone, while the string call accepts String and Raw but not Enum.
    if (wantEnum ? d->type != kuTypeEnum : !isTextType(d->type)) return kuErrWrongType;
    if ((code = checkReadable(*d)) != kuErrSuccess) return code;
    std::string text;
    {
        // The lock covers only the read of the value. Copying to the caller's buffer works on the
        // local text and needs no lock.
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        text = d->getText(*camera);
    }
    return copyText(text, buffer, length, size, kuErrBufferTooSmall);
}

KuError textSet(KuHandle handle, const char *name, const char *value, bool wantEnum) {
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, true, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (wantEnum ? d->type != kuTypeEnum : !isTextType(d->type)) return kuErrWrongType;
    if ((code = checkWritable(camera, *d)) != kuErrSuccess) return code;
    // A null value is reported only after the type and write checks, so a null written to a
    // read-only attribute gives kuErrNotWritable.
    if (value == nullptr) return kuErrInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    return d->setText(*camera, value);
}

} // namespace

// Must run before the camera's attributes are used; until then lookups find nothing and KuAttrList
// reports an empty list. The table is built in full before it is attached to the camera.
void attrsInit(Camera &camera) {
    auto attrs = std::make_shared<AttrState>();
    attrs->defs = buildTable();
    // Taken only once defs has its final size, because a vector that grows moves its strings and
    // would invalidate the pointers collected so far.
    for (const AttrDef &d : attrs->defs) attrs->names.push_back(d.name.c_str());
    camera.attrs = attrs;
}

namespace {
// Attributes whose written value the camera keeps: writable, not commands.
bool keepsValue(const AttrDef &d) { return (d.flags & kuFlagWrite) && d.type != kuTypeCommand; }
} // namespace

// Type and flags are fixed with the table, so State::mu is not needed. For an unknown name it
// returns false and leaves both outputs untouched; a command is known but counts as not writable.
bool attrDescribe(const Camera &camera, const std::string &name, uint32_t *type, bool *writable) {
    const AttrDef *d = findDef(camera, name.c_str());
    if (d == nullptr) return false;
    *type = d->type;
    *writable = keepsValue(*d);
    return true;
}

// Takes no lock itself, so the caller must hold State::mu for the setter. Unlike the exported
// setters it does not look at lockedWhileAcquiring; a caller that cares has to check for a running
// acquisition first.
KuError attrWrite(Camera &camera, const AttrSetting &setting) {
    const AttrDef *d = findDef(camera, setting.name.c_str());
    if (d == nullptr) return kuErrUnknownAttribute;
    // The types must be equal, so a Uint32 setting does not fit a Boolean attribute although both
    // use setUint. Commands and read-only attributes also end here with kuErrWrongType.
    if (!keepsValue(*d) || d->type != setting.type) return kuErrWrongType;
    if (isUintType(d->type)) return d->setUint(camera, setting.uintValue);
    if (d->type == kuTypeFloat32) return d->setFloat(camera, setting.floatValue);
    return d->setText(camera, setting.text);
}

// The caller must hold State::mu, as the getters read live fields. The result keeps the table's
// order, which matters when the values are written back one at a time through attrWrite.
std::vector<AttrSetting> attrWritableValues(const Camera &camera) {
    std::vector<AttrSetting> values;
    if (!camera.attrs) return values;
    for (const AttrDef &d : camera.attrs->defs) {
        if (!keepsValue(d)) continue;
        AttrSetting s;
        s.name = d.name;
        s.type = d.type;
        // Fills just the member that belongs to the type, the same one attrWrite reads for it.
        // Enum, String and Raw all share the text.
        if (isUintType(d.type)) s.uintValue = d.getUint(camera);
        else if (d.type == kuTypeFloat32) s.floatValue = d.getFloat(camera);
        else s.text = d.getText(camera);
        values.push_back(s);
    }
    return values;
}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT KuError KuAttrUint32Get(KuHandle handle, const char *name, KuUint *value) try {
    KUSIM_ENTER("KuAttrUint32Get", name, nullptr, handle, ptr(name), ptr(value));
    if (auto r = takeReply("KuAttrUint32Get")) {
        // The value is stored only for a successful reply that is meant to fill it; the scripted
        // code is returned in either case.
        if (r->code == kuErrSuccess && r->fill && value) *value = r->first;
        return r->code;
    }
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (!isUintType(d->type)) return kuErrWrongType;
    if ((code = checkReadable(*d)) != kuErrSuccess) return code;
    // Checked last, so a wrong name or type is reported even when the output pointer is null as
    // well.
    if (value == nullptr) return kuErrInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    *value = d->getUint(*camera);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrUint32Set(KuHandle handle, const char *name, KuUint value) try {
    KUSIM_ENTER("KuAttrUint32Set", name, nullptr, handle, ptr(name), value);
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, true, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (!isUintType(d->type)) return kuErrWrongType;
    if ((code = checkWritable(camera, *d)) != kuErrSuccess) return code;
    // Taken after checkWritable, which has to run without State::mu, and held until setUint has
    // tested and stored the value.
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    return d->setUint(*camera, value);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrFloat32Get(KuHandle handle, const char *name, float *value) try {
    KUSIM_ENTER("KuAttrFloat32Get", name, nullptr, handle, ptr(name), ptr(value));
    if (auto r = takeReply("KuAttrFloat32Get")) {
        if (r->code == kuErrSuccess && r->fill && value) {
            uint32_t bits = static_cast<uint32_t>(r->first);
            // Copies the bit pattern instead of converting the number: a scripted 0x3F800000
            // arrives as 1.0. memcpy does this without breaking the aliasing rules.
            std::memcpy(value, &bits, 4);
        }
        return r->code;
    }
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (d->type != kuTypeFloat32) return kuErrWrongType;
    if ((code = checkReadable(*d)) != kuErrSuccess) return code;
    if (value == nullptr) return kuErrInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    *value = d->getFloat(*camera);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrFloat32Set(KuHandle handle, const char *name, float value) try {
    uint32_t bits;
    // KUSIM_ENTER receives the float as its bit pattern, so the exact value is passed on, NaN
    // included, where a conversion to an integer would lose the fraction.
    std::memcpy(&bits, &value, 4);
    KUSIM_ENTER("KuAttrFloat32Set", name, nullptr, handle, ptr(name), bits);
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, true, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (d->type != kuTypeFloat32) return kuErrWrongType;
    if ((code = checkWritable(camera, *d)) != kuErrSuccess) return code;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    return d->setFloat(*camera, value);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrRangeUint32(KuHandle handle, const char *name, KuUint *min, KuUint *max) try {
    KUSIM_ENTER("KuAttrRangeUint32", name, nullptr, handle, ptr(name), ptr(min), ptr(max));
    if (auto r = takeReply("KuAttrRangeUint32")) {
        if (r->code == kuErrSuccess && r->fill && min && max) {
            *min = r->first;
            *max = r->second;
        }
        return r->code;
    }
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (!isUintType(d->type)) return kuErrWrongType;
    if (min == nullptr || max == nullptr) return kuErrInvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    // Needs no read check: the range depends on the type alone. It is worked out from the camera's
    // current state, so for the geometry attributes it holds only until a related setting changes.
    d->rangeUint(*camera, *min, *max);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrRangeFloat32(KuHandle handle, const char *name, float *min, float *max) try {
    KUSIM_ENTER("KuAttrRangeFloat32", name, nullptr, handle, ptr(name), ptr(min), ptr(max));
    if (auto r = takeReply("KuAttrRangeFloat32")) {
        if (r->code == kuErrSuccess && r->fill && min && max) {
            // The same bit-pattern convention as in KuAttrFloat32Get, with the minimum in first
            // and the maximum in second.
            uint32_t lo = static_cast<uint32_t>(r->first), hi = static_cast<uint32_t>(r->second);
            std::memcpy(min, &lo, 4);
            std::memcpy(max, &hi, 4);
        }
        return r->code;
    }
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (d->type != kuTypeFloat32) return kuErrWrongType;
    if (min == nullptr || max == nullptr) return kuErrInvalidArgument;
    // Limits kept in camera fields are read under the lock. The fixed pair below belongs to the
    // table and needs none.
    if (d->rangeFloat) {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        d->rangeFloat(*camera, *min, *max);
        return kuErrSuccess;
    }
    *min = d->minFloat;
    *max = d->maxFloat;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrExists(KuHandle handle, const char *name) try {
    KUSIM_ENTER("KuAttrExists", name, nullptr, handle, ptr(name));
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    // The lookup result is the whole answer: success, an unknown name, a null name, or the
    // handle's own error. Availability plays no part.
    return resolve(handle, name, false, &camera, &d);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrIsAvailable(KuHandle handle, const char *name) try {
    KUSIM_ENTER("KuAttrIsAvailable", name, nullptr, handle, ptr(name));
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    // An attribute that is locked during acquisition counts as unavailable while one runs, though
    // its value can still be read. The test comes before the lock because acquisitionRunning must
    // not be called with State::mu held.
    if (d->lockedWhileAcquiring && acquisitionRunning(camera)) return kuErrUnavailable;
    if (d->available) {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        if (!d->available(*camera)) return kuErrUnavailable;
    }
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrIsValid(KuHandle handle, const char *name) try {
    KUSIM_ENTER("KuAttrIsValid", name, nullptr, handle, ptr(name));
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (d->type == kuTypeCommand) return kuErrNotReadable; // a command has no value
    // Unlike KuAttrIsAvailable this ignores a running acquisition: the value of a locked attribute
    // such as Width remains valid while frames arrive.
    if (d->available) {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        if (!d->available(*camera)) return kuErrUnavailable;
    }
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCommandRun(KuHandle handle, const char *name) try {
    KUSIM_ENTER("KuCommandRun", name, nullptr, handle, ptr(name));
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    // Asks for control access, as the setters do, since a command changes the camera's state.
    KuError code = resolve(handle, name, true, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (d->type != kuTypeCommand) return kuErrWrongType;
    return d->run(camera); // without State::mu: the capture family takes it
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrEnumGet(KuHandle handle, const char *name, char *buffer, KuUint length,
                                   KuUint *size) try {
    KUSIM_ENTER("KuAttrEnumGet", name, nullptr, handle, ptr(name), ptr(buffer), length, ptr(size));
    // The function name is the key for scripted replies, so KuAttrEnumGet and KuAttrStringGet each
    // take only their own.
    return textGet("KuAttrEnumGet", handle, name, buffer, length, size, true);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrEnumSet(KuHandle handle, const char *name, const char *value) try {
    KUSIM_ENTER("KuAttrEnumSet", name, value, handle, ptr(name), ptr(value));
    return textSet(handle, name, value, true);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrStringGet(KuHandle handle, const char *name, char *buffer, KuUint length,
                                     KuUint *size) try {
    KUSIM_ENTER("KuAttrStringGet", name, nullptr, handle, ptr(name), ptr(buffer), length, ptr(size));
    return textGet("KuAttrStringGet", handle, name, buffer, length, size, false);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrStringSet(KuHandle handle, const char *name, const char *value) try {
    KUSIM_ENTER("KuAttrStringSet", name, value, handle, ptr(name), ptr(value));
    return textSet(handle, name, value, false);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrRangeEnum(KuHandle handle, const char *name, char *buffer, KuUint length,
                                     KuUint *size) try {
    KUSIM_ENTER("KuAttrRangeEnum", name, nullptr, handle, ptr(name), ptr(buffer), length, ptr(size));
    if (auto r = takeReply("KuAttrRangeEnum")) return scriptedText(*r, buffer, length, size);
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (d->type != kuTypeEnum) return kuErrWrongType;
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        text = joinNames(d->enumNames(*camera));
    }
    // A short or null buffer gives kuErrInvalidArgument here, whereas the value getters give
    // kuErrBufferTooSmall. The needed size is stored in both cases.
    return copyText(text, buffer, length, size, kuErrInvalidArgument);
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrList(KuHandle handle, const char *const **list, KuUint *count) try {
    KUSIM_ENTER("KuAttrList", nullptr, nullptr, handle, ptr(list), ptr(count));
    if (auto r = takeReply("KuAttrList")) {
        if (r->code == kuErrSuccess && list && count) {
            *list = r->pointers.data();
            *count = r->pointers.size();
        }
        return r->code;
    }
    std::shared_ptr<Camera> camera;
    // There is no attribute name to look up, so the camera is fetched directly instead of through
    // resolve.
    KuError code = cameraFor(handle, &camera);
    if (code != kuErrSuccess) return code;
    if (list == nullptr || count == nullptr) return kuErrInvalidArgument;
    *list = camera->attrs ? camera->attrs->names.data() : nullptr;
    *count = camera->attrs ? camera->attrs->names.size() : 0;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuAttrInfo(KuHandle handle, const char *name, tKuAttributeInfo *info) try {
    KUSIM_ENTER("KuAttrInfo", name, nullptr, handle, ptr(name), ptr(info));
    if (auto r = takeReply("KuAttrInfo")) {
        if (r->code == kuErrSuccess && r->fill && info) *info = r->info;
        return r->code;
    }
    std::shared_ptr<Camera> camera;
    const AttrDef *d = nullptr;
    KuError code = resolve(handle, name, false, &camera, &d);
    if (code != kuErrSuccess) return code;
    if (info == nullptr) return kuErrInvalidArgument;
    // Clears the whole struct first, so members not assigned below read as zero or null instead of
    // leftover bytes.
    std::memset(info, 0, sizeof *info);
    info->Datatype = d->type;
    info->Flags = d->flags;
    // The texts are not copied: the pointers lead into the camera's table, so callers must not
    // free them or use them after the table is gone. The table is fixed, so no lock is needed.
    info->Category = d->category.c_str();
    info->Impact = d->impact.c_str();
    info->Name = d->name.c_str();
    info->Unit = d->unit.c_str();
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

// ---- control interface ------------------------------------------------------

KUSIM_EXPORT void kusim_attr_text_reply(const char *function, const char *text, uint64_t reportedSize,
                                        uint32_t code) try {
    auto r = std::make_shared<Reply>();
    r->function = function;
    // A null text is stored as an empty one, so the reply still writes a lone NUL into a buffer
    // that has room.
    r->text = text ? text : "";
    r->size = reportedSize;
    r->code = code;
    addReply(std::move(r));
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_attr_scalar_reply(const char *function, uint64_t first, uint64_t second,
                                          uint32_t code) try {
    auto r = std::make_shared<Reply>();
    r->function = function;
    // For a range these are the minimum and maximum; a single-value getter uses first alone.
    // Replies for the Float32 functions must pass bit patterns, for example 0x40000000 for 2.0.
    r->first = first;
    r->second = second;
    r->code = code;
    addReply(std::move(r));
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_attr_list_reply(const char *const *names, uint64_t count, uint32_t code) try {
    auto r = std::make_shared<Reply>();
    r->function = "KuAttrList";
    r->code = code;
    for (uint64_t i = 0; i < count; ++i) r->names.push_back(names[i] ? names[i] : "");
    // A second loop, because names must be complete before pointers into it are taken: a growing
    // vector moves its strings, and short ones keep their characters inside the string object.
    // Null names stay null, so a test can hand out a list with holes.
    for (uint64_t i = 0; i < count; ++i) r->pointers.push_back(names[i] ? r->names[i].c_str() : nullptr);
    addReply(std::move(r));
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_attr_info_reply(const tKuAttributeInfo *info, uint32_t code) try {
    auto r = std::make_shared<Reply>();
    r->function = "KuAttrInfo";
    r->code = code;
    // Copies the struct but not the texts it points to, so the caller's strings must live as long
    // as anyone may read the reply. Without an info the reply carries an all-zero struct.
    if (info) r->info = *info;
    addReply(std::move(r));
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_attr_unfilled_reply(const char *function) try {
    auto r = std::make_shared<Reply>();
    r->function = function;
    // The getters that test fill (the two scalar getters, the two range calls and KuAttrInfo) then
    // leave the caller's outputs as they were. The code keeps its default of 0.
    r->fill = false;
    addReply(std::move(r));
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_attr_replies_clear(void) try {
    Script &s = script();
    std::lock_guard<std::mutex> lock(s.mu);
    s.replies.clear();
    // Ends the life of the array handed out by the last scripted KuAttrList, so a caller must be
    // done with that list before clearing.
    s.lastList.reset();
} KUSIM_CATCH_VOID

} // extern "C"
