// Cameras of the simulated library: listing,
// information, IP configuration, plugging and unplugging.
#include "sim_state.h"

#include <algorithm>
#include <cstring>

namespace kusim {

namespace {

// An address field holds its four bytes in memory order in its low half.
KuUint ipBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    KuUint field = 0;
    uint8_t bytes[4] = {a, b, c, d};
    std::memcpy(&field, bytes, 4);
    return field;
}

std::shared_ptr<Camera> makeCamera(uint64_t uid, const char *serial, const char *name,
                                   const char *model, uint64_t part, uint16_t version,
                                   uint8_t lastIpByte) {
    auto camera = std::make_shared<Camera>();
    camera->uid = uid;
    camera->serial = serial;
    camera->name = name;
    camera->model = model;
    camera->firmware = "1.4.0";
    camera->partNumber = part;
    camera->partVersion = version;
    camera->ip.ConfigMode = kuIpModePersistent;
    camera->ip.ConfigModeSupport = kuIpModePersistent | kuIpModeDhcp | kuIpModeAutoIp;
    camera->ip.CurrentIpAddress = ipBytes(169, 254, 10, lastIpByte);
    camera->ip.CurrentIpSubnet = ipBytes(255, 255, 0, 0);
    camera->ip.CurrentIpGateway = ipBytes(0, 0, 0, 0);
    camera->ip.PersistentIpAddr = camera->ip.CurrentIpAddress;
    camera->ip.PersistentIpSubnet = camera->ip.CurrentIpSubnet;
    camera->ip.PersistentIpGateway = camera->ip.CurrentIpGateway;
    return camera;
}

} // namespace

namespace {

// Test switches of this family, dropped whenever a fresh inventory is built
// (at load and by kusim_reset).
struct CamerasControl {
    // Guards every field below. listCameras and changeIpSettings take it while State::mu is
    // already held, so code holding this mutex must not then lock State::mu, or two threads could
    // deadlock.
    std::mutex mu;
    bool textsFillRoom = false;   // info texts fill their room, without a NUL
    bool haveLastChange = false;
    // Meaningful only while haveLastChange is true.
    tKuIpSettings lastChange{};   // the last record KuCameraIpSettingsChange was given
    uint8_t nextIpByte = 100;     // last address byte of the next added camera
};

// The object is created on first use and never deleted, so it stays usable while other static
// objects are being destroyed at exit.
CamerasControl &control() {
    static CamerasControl *c = new CamerasControl;
    return *c;
}

// The values set here repeat the member initialisers of CamerasControl. A new switch needs its
// default in both places, or a reset will differ from a fresh load.
void resetControl() {
    CamerasControl &c = control();
    std::lock_guard<std::mutex> lock(c.mu);
    c.textsFillRoom = false;
    c.haveLastChange = false;
    c.lastChange = tKuIpSettings{};
    c.nextIpByte = 100;
}

// Copies text into a room of the record: NUL-terminated within it, or, with
// fillRoom, the whole room filled and no NUL.
void putText(char *room, size_t size, const std::string &text, bool fillRoom) {
    // Clearing the room first supplies the terminator and leaves no old bytes after a short text.
    // The size must be at least 1, because size - 1 below would wrap at 0.
    std::memset(room, 0, size);
    if (fillRoom) {
        // The text is repeated until the room is full: "AB" in a room of 5 becomes "ABABA". An
        // empty text has nothing to repeat, and the modulo would divide by zero, so X is used
        // instead.
        for (size_t i = 0; i < size; ++i) room[i] = text.empty() ? 'X' : text[i % text.size()];
        return;
    }
    // A text that is too long is cut to size - 1 bytes, which keeps the last byte zero.
    std::memcpy(room, text.data(), std::min(text.size(), size - 1));
}

// Overwrites the whole record. It reads the camera without locking State::mu itself, so callers
// hold that mutex, as the listing and both information calls do.
void fillInfo(const Camera &camera, tKuCameraInfo *info) {
    // The switch is read once, so both texts of a record follow the same setting even if a test
    // flips it meanwhile.
    bool fillRoom;
    {
        CamerasControl &c = control();
        std::lock_guard<std::mutex> lock(c.mu);
        fillRoom = c.textsFillRoom;
    }
    std::memset(info, 0, sizeof *info);
    info->UniqueId = camera.uid;
    putText(info->SerialString, sizeof info->SerialString, camera.serial, fillRoom);
    info->PartNumber = camera.partNumber;
    info->PartVersion = camera.partVersion;
    info->PermittedAccess = camera.permittedAccess;
    info->InterfaceId = camera.interfaceId;
    putText(info->DisplayName, sizeof info->DisplayName, camera.name, fillRoom);
}

// Fills at most size records with the plugged cameras whose reachability is
// the one asked for; returns the number filled.
int32_t listCameras(tKuCameraInfo *list, KuUint size, bool reachable) {
    // The lock is held for the whole walk, so the list is one consistent snapshot in the order of
    // State::cameras. A null list gives 0, not the number of cameras available.
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    if (!s.started || list == nullptr) return 0;
    int32_t filled = 0;
    for (const auto &camera : s.cameras) {
        // Tested before the record is written, so a size of 0 fills nothing and a full list stops
        // the walk.
        if (static_cast<KuUint>(filled) >= size) break;
        if (!camera->plugged || cameraReachable(s, *camera) != reachable) continue;
        fillInfo(*camera, &list[filled++]);
    }
    return filled;
}

// The camera of that identifier when the library is started and it is
// plugged; otherwise the code that says why not.
KuError pluggedCamera(uint64_t uid, std::shared_ptr<Camera> *camera) {
    // The caller must hold State::mu. On failure *camera is left as it was; on success the shared
    // pointer keeps the record alive after the lock is released.
    State &s = state();
    if (!s.started) return kuErrNotStarted;
    for (const auto &c : s.cameras)
        if (c->uid == uid && c->plugged) {
            *camera = c;
            return kuErrSuccess;
        }
    return kuErrUnknownCamera;
}

uint32_t low32(KuUint field) { return static_cast<uint32_t>(field & 0xFFFFFFFFu); }

uint32_t hostOrder(KuUint field) { return addressNumber(field); }

// Checks a configuration given to KuCameraIpSettingsChange against the
// camera's supported modes.
KuError validateChange(const Camera &camera, const tKuIpSettings &r) {
    // A power of two has no bit in common with the number below it, so mode & (mode - 1) is zero
    // for exactly one set bit. For example 4 & 3 is 0 and passes, while 6 & 5 is 4 and is refused.
    // Zero needs its own test.
    uint32_t mode = r.ConfigMode;
    if (mode == 0 || (mode & (mode - 1)) != 0) return kuErrInvalidArgument; // one mode
    if (!(camera.ip.ConfigModeSupport & mode)) return kuErrNotSupported;
    // An address lives in the low half of its field; the high half is zero.
    const KuUint fields[6] = {r.CurrentIpAddress, r.CurrentIpSubnet, r.CurrentIpGateway,
                              r.PersistentIpAddr, r.PersistentIpSubnet, r.PersistentIpGateway};
    // All six fields are checked in every mode, including the current-address fields, whose values
    // are otherwise not used by a change.
    for (KuUint f : fields)
        if (f >> 32) return kuErrInvalidArgument;
    if (mode == kuIpModePersistent) {
        // The mask arithmetic below needs the first address byte as the most significant one, so
        // the memory-order fields are converted first.
        uint32_t addr = hostOrder(r.PersistentIpAddr);
        uint32_t mask = hostOrder(r.PersistentIpSubnet);
        uint32_t gateway = hostOrder(r.PersistentIpGateway);
        if (addr == 0 || addr == 0xFFFFFFFFu) return kuErrInvalidArgument;
        if (mask == 0 || (~mask & (~mask + 1)) != 0) return kuErrInvalidArgument; // contiguous
        if (mask != 0xFFFFFFFFu && ((addr & ~mask) == 0 || (addr | mask) == 0xFFFFFFFFu))
            return kuErrInvalidArgument; // network or broadcast address of its subnet
        if (gateway != 0 && (gateway & mask) != (addr & mask)) return kuErrInvalidArgument;
    }
    return kuErrSuccess;
}

// Validates and applies the new settings (State::mu held).
KuError changeIpSettings(const std::shared_ptr<Camera> &camera, const tKuIpSettings *settings) {
    KuError code;
    if (settings == nullptr) return kuErrInvalidArgument;
    {
        CamerasControl &c = control();
        std::lock_guard<std::mutex> controlLock(c.mu);
        // Recorded before validation, so kusim_last_ip_change also shows requests that are then
        // refused. A null record or an unknown camera never gets this far and leaves the previous
        // one in place.
        std::memcpy(&c.lastChange, settings, sizeof c.lastChange);
        c.haveLastChange = true;
    }
    // Nothing in the camera is modified until the whole record has passed, so a refused change
    // leaves its settings intact.
    code = validateChange(*camera, *settings);
    if (code != kuErrSuccess) return code;
    tKuIpSettings &ip = camera->ip;
    ip.ConfigMode = settings->ConfigMode;
    if (settings->ConfigMode == kuIpModePersistent) {
        // A persistent configuration is stored and taken at once.
        ip.PersistentIpAddr = ip.CurrentIpAddress = settings->PersistentIpAddr;
        ip.PersistentIpSubnet = ip.CurrentIpSubnet = settings->PersistentIpSubnet;
        ip.PersistentIpGateway = ip.CurrentIpGateway = settings->PersistentIpGateway;
    }
    // DHCP and link-local modes keep the current address the camera has.
    return kuErrSuccess;
}

} // namespace

void camerasControlReset() { resetControl(); }

// The duplicate check and the insertion share one lock, so two threads cannot both add the same
// identifier. An unplugged camera stays in the list and still occupies its identifier. The event
// is posted after this lock is released.
bool addCamera(const std::shared_ptr<Camera> &camera) {
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        if (camera->uid == 0 || findCamera(camera->uid)) return false;
        state().cameras.push_back(camera);
    }
    postLinkEvent(kuLinkPlugged, camera->uid);
    return true;
}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT int32_t KuCameraList(tKuCameraInfo *list, KuUint size, KuUint *reserved) try {
    KUSIM_ENTER("KuCameraList", nullptr, nullptr, ptr(list), size, ptr(reserved));
    return listCameras(list, size, true);
} KUSIM_CATCH(0)

KUSIM_EXPORT int32_t KuCameraListUnreachable(tKuCameraInfo *list, KuUint size, KuUint *reserved) try {
    KUSIM_ENTER("KuCameraListUnreachable", nullptr, nullptr, ptr(list), size, ptr(reserved));
    return listCameras(list, size, false);
} KUSIM_CATCH(0)

KUSIM_EXPORT KuError KuCameraInfo(uint64_t uniqueId, tKuCameraInfo *info) try {
    KUSIM_ENTER("KuCameraInfo", nullptr, nullptr, uniqueId, ptr(info));
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    std::shared_ptr<Camera> camera;
    // The camera is looked up before info is checked, so an unknown identifier is reported even
    // when info is null.
    KuError code = pluggedCamera(uniqueId, &camera);
    if (code != kuErrSuccess) return code;
    if (info == nullptr) return kuErrInvalidArgument;
    fillInfo(*camera, info);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

// The address is matched against each plugged camera's current address: its
// four bytes in memory order, the high half zero.
KUSIM_EXPORT KuError KuCameraInfoByAddr(KuUint address, tKuCameraInfo *info, void *reserved) try {
    KUSIM_ENTER("KuCameraInfoByAddr", nullptr, nullptr, address, ptr(info), ptr(reserved));
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    if (!s.started) return kuErrNotStarted;
    if (info == nullptr) return kuErrInvalidArgument;
    if (address >> 32) return kuErrUnknownCamera;
    for (const auto &camera : s.cameras) {
        // Reachability plays no part here, so an unreachable camera is found too. If several
        // plugged cameras share an address, the first in the list wins.
        if (camera->plugged && low32(camera->ip.CurrentIpAddress) == address) {
            fillInfo(*camera, info);
            return kuErrSuccess;
        }
    }
    return kuErrUnknownCamera;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCameraIpSettingsGet(uint64_t uniqueId, tKuIpSettings *settings) try {
    KUSIM_ENTER("KuCameraIpSettingsGet", nullptr, nullptr, uniqueId, ptr(settings));
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    std::shared_ptr<Camera> camera;
    KuError code = pluggedCamera(uniqueId, &camera);
    if (code != kuErrSuccess) return code;
    if (settings == nullptr) return kuErrInvalidArgument;
    // Bytes of the caller's record beyond the first 64 are not written.
    std::memcpy(settings, &camera->ip, 64); // the settings half only
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCameraIpSettingsChange(uint64_t uniqueId, const tKuIpSettings *settings) try {
    KUSIM_ENTER("KuCameraIpSettingsChange", nullptr, nullptr, uniqueId, ptr(settings));
    std::shared_ptr<Camera> camera;
    bool wasReachable = false;
    KuError code;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        code = pluggedCamera(uniqueId, &camera);
        if (code == kuErrSuccess) {
            // The old reachability must be read before the change and under the same lock, since
            // the new address may alter it. afterReachabilityChange gets it once the lock is
            // released, and only if the change succeeded.
            wasReachable = cameraReachable(state(), *camera);
            code = changeIpSettings(camera, settings);
        }
    }
    if (code == kuErrSuccess) afterReachabilityChange(camera, wasReachable);
    return code;
} KUSIM_CATCH(kuErrInternal)



// ---- control interface ------------------------------------------------------

KUSIM_EXPORT int kusim_unplug(uint64_t uniqueId) try {
    State &s = state();
    std::shared_ptr<Camera> camera;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        camera = findCamera(uniqueId);
        if (!camera || !camera->plugged) return kuErrUnknownCamera;
        // The record stays in State::cameras, so kusim_plug can bring the same camera back with
        // its settings.
        camera->plugged = false;
        // Handles opened on this camera are only marked, not erased. kusim_plug does not clear the
        // mark, so plugging the camera in again does not revive them.
        for (auto &entry : s.handles)
            if (entry.second.camera == camera) entry.second.gone = true;
    }
    // Both calls run after the lock is released, with the capture side handled before the unplug
    // event is posted. The local shared pointer keeps the camera valid for them.
    captureOnUnplug(camera);
    postLinkEvent(kuLinkUnplugged, uniqueId);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_plug(uint64_t uniqueId) try {
    State &s = state();
    {
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        std::shared_ptr<Camera> camera = findCamera(uniqueId);
        // A camera that is already plugged gets the same code as an unknown one, and no second
        // event is posted.
        if (!camera || camera->plugged) return kuErrUnknownCamera;
        camera->plugged = true;
    }
    postLinkEvent(kuLinkPlugged, uniqueId);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT uint64_t kusim_add_camera(uint64_t uniqueId, const char *serial, const char *name,
                                       int reachable) try {
    // Returning 0 signals failure, so 0 cannot be an identifier. Checking for duplicates here also
    // avoids using up an address byte on a camera that will be refused.
    if (uniqueId == 0 || findCamera(uniqueId)) return 0;
    uint8_t ipByte;
    {
        CamerasControl &c = control();
        std::lock_guard<std::mutex> controlLock(c.mu);
        ipByte = c.nextIpByte++;
    }
    // Null texts become empty strings, because a std::string must not be assigned from a null
    // pointer.
    auto camera = makeCamera(uniqueId, serial ? serial : "", name ? name : "", "KU-640M", 640, 1, ipByte);
    cutUtf8(&camera->serial, 31);
    cutUtf8(&camera->name, 51);
    // The camera is completed before addCamera publishes it, since from then on other threads can
    // list it and the plugged event goes out.
    camera->reachable = reachable != 0;
    camera->format = kuFmtMono8;
    camera->formats = {kuFmtMono8, kuFmtMono16};
    attrsInit(*camera);
    return addCamera(camera) ? uniqueId : 0;
} KUSIM_CATCH(0)

KUSIM_EXPORT void kusim_info_texts_fill_room(int on) try {
    CamerasControl &c = control();
    std::lock_guard<std::mutex> lock(c.mu);
    c.textsFillRoom = on != 0;
} KUSIM_CATCH_VOID

KUSIM_EXPORT int kusim_last_ip_change(tKuIpSettings *out) try {
    CamerasControl &c = control();
    std::lock_guard<std::mutex> lock(c.mu);
    // Returns 0 and leaves out untouched when no change has been recorded since the last reset.
    if (!c.haveLastChange || out == nullptr) return 0;
    *out = c.lastChange;
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_ip_settings_set(uint64_t uniqueId, const tKuIpSettings *settings) try {
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    std::shared_ptr<Camera> camera = findCamera(uniqueId);
    if (!camera || settings == nullptr) return kuErrUnknownCamera;
    // Writes the settings directly: no validation, no link event and no record for
    // kusim_last_ip_change. The camera may also be unplugged, unlike in KuCameraIpSettingsChange.
    std::memcpy(&camera->ip, settings, 64);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

} // extern "C"
