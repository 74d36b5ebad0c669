// Cameras of the library on libaravis: list, info, open and close, IP
// configuration.
//
// A camera is opened straight by its address through the local address of
// its subnet (no device list needed). Control mode holds GigE Vision's
// control channel, one holder at a time; monitor mode lets go of it at once,
// and its writes are refused here without asking the camera.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "ara_state.h"

namespace kuarv {

void buildAttributeList(OpenCamera &camera); // ara_attributes.cpp

namespace {

// Both access modes are reported for each camera without asking it. Whether control is free shows
// only when KuCameraOpen tries to take it.
void fillInfo(const SeenCamera &c, tKuCameraInfo *info) {
    std::memset(info, 0, sizeof *info);
    info->UniqueId = c.uid;
    putText(info->SerialString, sizeof info->SerialString, c.serial);
    info->PermittedAccess = kuAccessMonitor | kuAccessControl;
    info->InterfaceId = 0; // GigE Vision
    putText(info->DisplayName, sizeof info->DisplayName, c.vendor.empty() ? c.model : c.vendor + " " + c.model);
}

// Writes at most size records and returns how many were written, not how many cameras exist: three
// matches with room for two return 2. A null list or a size of zero returns 0.
int32_t listCameras(tKuCameraInfo *list, KuUint size, bool reachable) {
    if (list == nullptr) return 0;
    int32_t filled = 0;
    for (const SeenCamera &c : seenCameras()) {
        if (static_cast<KuUint>(filled) >= size) break;
        if (c.reachable != reachable) continue;
        fillInfo(c, &list[filled++]);
    }
    return filled;
}

// Owns one GInetAddress made from four bytes in network order and drops it at the end of its
// scope, so early returns need no cleanup. A copy would drop the same reference twice; use it only
// as a local.
struct InetAddress {
    GInetAddress *address;
    explicit InetAddress(uint32_t networkOrder)
        : address(g_inet_address_new_from_bytes(reinterpret_cast<const guint8 *>(&networkOrder),
                                                G_SOCKET_FAMILY_IPV4)) {}
    ~InetAddress() { g_object_unref(address); }
};

// A device object of a seen camera; nullptr with the code when it cannot be
// reached.
ArvDevice *openDevice(const SeenCamera &c, KuError *code) {
    // A camera can be seen from a subnet that cannot reach it; no connection is tried then.
    if (!c.reachable) {
        *code = kuErrUnreachable;
        return nullptr;
    }
    InetAddress local(c.interfaceAddr), device(c.address);
    GError *error = nullptr;
    ArvDevice *d = arv_gv_device_new(local.address, device.address, &error);
    // Error numbers repeat between GLib domains, so the domain is compared before the number. A
    // timeout means that the camera did not answer and counts as unreachable; other errors go
    // through codeOf.
    if (d == nullptr) {
        *code = error && error->domain == arv_device_error_quark() && error->code == ARV_DEVICE_ERROR_TIMEOUT
                    ? static_cast<KuError>(kuErrUnreachable)
                    : codeOf(error, kuErrUnreachable);
        if (error) g_error_free(error);
        return nullptr;
    }
    *code = kuErrSuccess;
    return d;
}

// The data is a bare pointer, so releaseCamera must disconnect this handler before the camera
// object goes. Setting gone frees the camera for a new controller even while the old handle is
// still registered, because the open checks skip gone handles.
void onControlLost(ArvGvDevice *, gpointer data) {
    OpenCamera *camera = static_cast<OpenCamera *>(data);
    if (camera->closing) return;
    camera->gone = true;
    postUnplugged(camera->uid);
}

// The caller has already taken the camera out of the registry, or never put it in. The closing
// flag comes first so that a control loss during the teardown is not posted as an unplug. Capture
// ends next, since its stream was made from the device that is dropped last.
void releaseCamera(const std::shared_ptr<OpenCamera> &camera) {
    camera->closing = true;
    captureShutdown(*camera, camera->gone ? kuErrCameraGone : kuErrCancelled, true);
    // Taken only after captureShutdown has returned: KuCaptureStart locks nodes while holding
    // streamMu, so holding nodes across the shutdown would reverse that order and could deadlock.
    std::lock_guard<std::mutex> lock(camera->nodes);
    if (camera->controlLostSignal) g_signal_handler_disconnect(camera->device, camera->controlLostSignal);
    camera->controlLostSignal = 0;
    g_object_unref(camera->device);
    // Another call may still hold the shared pointer. The null device tells it that the camera was
    // closed, as in KuCaptureStart, which then answers kuErrBadHandle.
    camera->device = nullptr;
}

// Gives 0 for a null address and for any that is not four bytes long, such as IPv6. The bytes stay
// in network order, so the value needs ntohl before any arithmetic.
uint32_t bytesOf(GInetAddress *address) {
    uint32_t value = 0;
    if (address && g_inet_address_get_native_size(address) == 4)
        std::memcpy(&value, g_inet_address_to_bytes(address), 4);
    return value;
}

// The device of an open handle of that camera (control preferred), or a
// device opened for the call: released by the caller through *temporary.
KuError deviceForCall(uint64_t uid, std::shared_ptr<OpenCamera> *opened, ArvDevice **temporary) {
    *temporary = nullptr;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mu);
        if (!r.started) return kuErrNotStarted;
        // The first live handle is taken, and a later one replaces it only if it has control: a
        // monitor handle followed by a control handle yields the control one. The copied shared
        // pointer keeps the object alive after the registry lock is dropped.
        for (const auto &h : r.handles)
            if (h.second->uid == uid && !h.second->gone && (!*opened || (h.second->access & kuAccessControl)))
                *opened = h.second;
    }
    if (*opened) return kuErrSuccess;
    // Opening talks to the camera over the network, so it happens after the registry lock is
    // released.
    SeenCamera c;
    if (!seenCamera(uid, &c)) return kuErrUnknownCamera;
    KuError code;
    *temporary = openDevice(c, &code);
    return code;
}

// Four bytes in memory order in the low half of an address field.
KuUint field(uint32_t networkOrder) {
    KuUint value = 0;
    std::memcpy(&value, &networkOrder, 4);
    return value;
}

// The inverse of field. It drops the high half, so writeIpSettings refuses values that have one
// before it gets here.
uint32_t fromField(KuUint value) {
    uint32_t bytes;
    std::memcpy(&bytes, &value, 4);
    return bytes;
}

// Bits of the IP configuration registers of the bootstrap (LLA, DHCP,
// persistent) as the library's mode bits.
KuUint modeBits(uint32_t reg) {
    // Register value 5 gives automatic and persistent; bits above the lowest three are ignored.
    KuUint bits = 0;
    if (reg & 1u) bits |= kuIpModeAutoIp;
    if (reg & 2u) bits |= kuIpModeDhcp;
    if (reg & 4u) bits |= kuIpModePersistent;
    return bits;
}

constexpr guint64 kSupportedIpConfiguration = 0x0010;

// Only a failure to read the current address fails the call. The other reads are optional and
// leave their fields at the zero set here. For an open camera the caller holds its nodes lock.
KuError readIpSettings(ArvDevice *d, tKuIpSettings *s) {
    std::memset(s, 0, sizeof *s);
    ArvGvDevice *gv = ARV_GV_DEVICE(d);
    GError *error = nullptr;
    GInetAddress *ip = nullptr;
    GInetAddressMask *mask = nullptr;
    GInetAddress *gateway = nullptr;
    if (!arv_gv_device_get_current_ip(gv, &ip, &mask, &gateway, &error)) {
        KuError code = codeOf(error, kuErrUnreachable);
        if (error) g_error_free(error);
        return code;
    }
    s->CurrentIpAddress = field(bytesOf(ip));
    // The subnet is the address part of the mask object, which owns it, so it is read before the
    // mask is released.
    s->CurrentIpSubnet = field(mask ? bytesOf(g_inet_address_mask_get_address(mask)) : 0);
    s->CurrentIpGateway = field(bytesOf(gateway));
    if (ip) g_object_unref(ip);
    if (mask) g_object_unref(mask);
    if (gateway) g_object_unref(gateway);
    // Cleared after the release so that the persistent read cannot leave an old pointer to be used
    // again.
    ip = gateway = nullptr;
    mask = nullptr;
    if (arv_gv_device_get_persistent_ip(gv, &ip, &mask, &gateway, nullptr)) {
        s->PersistentIpAddr = field(bytesOf(ip));
        s->PersistentIpSubnet = field(mask ? bytesOf(g_inet_address_mask_get_address(mask)) : 0);
        s->PersistentIpGateway = field(bytesOf(gateway));
        if (ip) g_object_unref(ip);
        if (mask) g_object_unref(mask);
        if (gateway) g_object_unref(gateway);
    }
    guint32 supported = 0;
    // If this read fails, the supported modes stay 0 and writeIpSettings then refuses every mode.
    if (arv_device_read_register(d, kSupportedIpConfiguration, &supported, nullptr))
        s->ConfigModeSupport = modeBits(supported);
    switch (arv_gv_device_get_ip_configuration_mode(gv, nullptr)) {
    case ARV_GV_IP_CONFIGURATION_MODE_PERSISTENT_IP: s->ConfigMode = kuIpModePersistent; break;
    case ARV_GV_IP_CONFIGURATION_MODE_DHCP: s->ConfigMode = kuIpModeDhcp; break;
    case ARV_GV_IP_CONFIGURATION_MODE_LLA: s->ConfigMode = kuIpModeAutoIp; break;
    default: s->ConfigMode = 0; break;
    }
    return kuErrSuccess;
}

// Checks everything before the first write. A current field may be zero or equal to the value just
// read, so a record from KuCameraIpSettingsGet can be edited and passed back whole.
KuError writeIpSettings(ArvDevice *d, const tKuIpSettings &now, const tKuIpSettings &wanted) {
    const uint32_t mode = wanted.ConfigMode;
    // Exactly one mode bit is allowed. Subtracting one and masking clears the lowest set bit: 4 &
    // 3 is 0 and passes, 6 & 5 is 4 and is refused.
    if (mode == 0 || (mode & (mode - 1)) != 0) return kuErrInvalidArgument;
    const KuUint fields[6] = {wanted.CurrentIpAddress, wanted.CurrentIpSubnet, wanted.CurrentIpGateway,
                              wanted.PersistentIpAddr, wanted.PersistentIpSubnet, wanted.PersistentIpGateway};
    for (KuUint f : fields)
        if (f >> 32) return kuErrInvalidArgument;
    // GigE Vision sets a running camera's address with FORCEIP, which Aravis
    // does not send: a new current address cannot be written.
    if ((wanted.CurrentIpAddress != 0 && wanted.CurrentIpAddress != now.CurrentIpAddress) ||
        (wanted.CurrentIpSubnet != 0 && wanted.CurrentIpSubnet != now.CurrentIpSubnet) ||
        (wanted.CurrentIpGateway != 0 && wanted.CurrentIpGateway != now.CurrentIpGateway))
        return kuErrNotSupported;
    // Also catches a single bit that is no known mode, since modeBits never sets one.
    if (!(now.ConfigModeSupport & mode)) return kuErrNotSupported;
    ArvGvDevice *gv = ARV_GV_DEVICE(d);
    GError *error = nullptr;
    if (mode == kuIpModePersistent) {
        // Host order is needed for the prefix arithmetic below; the address objects are built from
        // the untouched network-order bytes.
        const uint32_t addr = ntohl(fromField(wanted.PersistentIpAddr));
        const uint32_t maskValue = ntohl(fromField(wanted.PersistentIpSubnet));
        const uint32_t gw = ntohl(fromField(wanted.PersistentIpGateway));
        if (addr == 0 || addr == 0xFFFFFFFFu) return kuErrInvalidArgument;
        if (maskValue == 0 || (~maskValue & (~maskValue + 1)) != 0) return kuErrInvalidArgument;
        if (gw != 0 && (gw & maskValue) != (addr & maskValue)) return kuErrInvalidArgument;
        InetAddress ip(fromField(wanted.PersistentIpAddr)), maskAddress(fromField(wanted.PersistentIpSubnet)),
            gateway(fromField(wanted.PersistentIpGateway));
        // The mask's bytes travel as the address part, just as readIpSettings takes them out. GLib
        // refuses address bits beyond the prefix length; with 32 there can be none.
        GInetAddressMask *mask = g_inet_address_mask_new(maskAddress.address, 32, nullptr);
        bool ok = mask != nullptr && arv_gv_device_set_persistent_ip(gv, ip.address, mask, gateway.address, &error);
        if (mask) g_object_unref(mask);
        if (!ok) {
            KuError code = codeOf(error, kuErrNotSupported);
            if (error) g_error_free(error);
            return code;
        }
    }
    const ArvGvIpConfigurationMode m = mode == kuIpModePersistent ? ARV_GV_IP_CONFIGURATION_MODE_PERSISTENT_IP
                                       : mode == kuIpModeDhcp     ? ARV_GV_IP_CONFIGURATION_MODE_DHCP
                                                                  : ARV_GV_IP_CONFIGURATION_MODE_LLA;
    // The mode comes last, so persistent mode is not selected before its address has been stored.
    // If this step fails, an address written above stays in the camera.
    if (!arv_gv_device_set_ip_configuration_mode(gv, m, &error)) {
        KuError code = codeOf(error, kuErrNotSupported);
        if (error) g_error_free(error);
        return code;
    }
    return kuErrSuccess;
}

} // namespace

// The handles are moved out under the lock and released outside it: a release can run frame
// callbacks, and one that calls back into the library, for example to close a handle, would
// deadlock on the registry lock.
void closeEverything() {
    Registry &r = registry();
    std::vector<std::pair<KuHandle, std::shared_ptr<OpenCamera>>> handles;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        handles.swap(r.handles);
    }
    for (auto &h : handles) releaseCamera(h.second);
}

} // namespace kuarv

using namespace kuarv;

extern "C" {

KUARV_EXPORT int32_t KuCameraList(tKuCameraInfo *list, KuUint size, KuUint *) try {
    return listCameras(list, size, true);
} KUARV_CATCH(0)

KUARV_EXPORT int32_t KuCameraListUnreachable(tKuCameraInfo *list, KuUint size, KuUint *) try {
    return listCameras(list, size, false);
} KUARV_CATCH(0)

KUARV_EXPORT KuError KuCameraInfo(uint64_t uniqueId, tKuCameraInfo *info) try {
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        if (!registry().started) return kuErrNotStarted;
    }
    SeenCamera c;
    if (!seenCamera(uniqueId, &c)) return kuErrUnknownCamera;
    // An unreachable camera is described too; only an unknown id fails.
    if (info == nullptr) return kuErrInvalidArgument;
    fillInfo(c, info);
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

// The address's four bytes in memory order, the high half zero.
KUARV_EXPORT KuError KuCameraInfoByAddr(KuUint address, tKuCameraInfo *info, void *) try {
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        if (!registry().started) return kuErrNotStarted;
    }
    if (info == nullptr) return kuErrInvalidArgument;
    // No camera address has anything in the high half, so such a value is answered as unknown, not
    // as invalid.
    if (address >> 32) return kuErrUnknownCamera;
    for (const SeenCamera &c : seenCameras())
        if (field(c.address) == address) {
            fillInfo(c, info);
            return kuErrSuccess;
        }
    return kuErrUnknownCamera;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCameraOpen(uint64_t uniqueId, uint32_t accessMode, KuHandle *handle) try {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (!r.started) return kuErrNotStarted;
        if (handle == nullptr) return kuErrInvalidArgument;
    }
    SeenCamera c;
    if (!seenCamera(uniqueId, &c)) return kuErrUnknownCamera;
    if (!c.reachable) return kuErrUnreachable;
    // The modes cannot be combined; a value with both bits is refused.
    if (accessMode != kuAccessMonitor && accessMode != kuAccessControl) return kuErrInvalidArgument;
    if (accessMode == kuAccessControl) {
        // An early refusal that spares a pointless connection. The lock is dropped while the
        // device opens, so the same test is repeated before the handle is registered.
        std::lock_guard<std::mutex> lock(r.mu);
        for (const auto &h : r.handles)
            if (h.second->uid == uniqueId && !h.second->gone && (h.second->access & kuAccessControl))
                return kuErrAccessDenied; // one controller at a time
    }
    KuError code;
    ArvDevice *device = openDevice(c, &code);
    if (device == nullptr) return code;
    ArvGvDevice *gv = ARV_GV_DEVICE(device);
    // Aravis asks for control while it creates the device, so lacking it here means the request
    // was not granted.
    if (accessMode == kuAccessControl && !arv_gv_device_is_controller(gv)) {
        g_object_unref(device); // another host holds control
        return kuErrAccessDenied;
    }
    if (accessMode == kuAccessMonitor && arv_gv_device_is_controller(gv)) arv_gv_device_leave_control(gv, nullptr);
    // From here on the device belongs to this object, and a failure must go through releaseCamera
    // instead of a bare unref.
    auto camera = std::make_shared<OpenCamera>();
    camera->uid = uniqueId;
    camera->access = accessMode;
    camera->device = device;
    // Aravis checks neither ranges nor access by default; the attribute
    // calls check both themselves.
    buildAttributeList(*camera);
    if (accessMode == kuAccessControl)
        camera->controlLostSignal =
            g_signal_connect(device, "control-lost", G_CALLBACK(onControlLost), camera.get());
    {
        // The library may have stopped while the device was opening. A handle added after
        // closeEverything emptied the list would be missed by it, so started is checked under the
        // same lock as the insertion.
        std::lock_guard<std::mutex> lock(r.mu);
        if (r.started) {
            bool taken = accessMode == kuAccessControl &&
                         std::any_of(r.handles.begin(), r.handles.end(), [&](const auto &h) {
                             return h.second->uid == uniqueId && !h.second->gone &&
                                    (h.second->access & kuAccessControl);
                         });
            if (!taken) {
                // Each open takes the next value, 0x10 above the last, so a closed handle is not
                // handed to the next camera.
                const KuHandle h = r.nextHandle;
                r.nextHandle += 0x10;
                r.handles.emplace_back(h, camera);
                *handle = h;
                return kuErrSuccess;
            }
            code = kuErrAccessDenied;
        } else {
            code = kuErrNotStarted;
        }
    }
    // Reached only when registration was refused; *handle stays unwritten. The registry lock is
    // already free, as releaseCamera needs.
    releaseCamera(camera);
    return code;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCameraClose(KuHandle handle) try {
    Registry &r = registry();
    std::shared_ptr<OpenCamera> camera;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (!r.started) return kuErrNotStarted;
        auto it = std::find_if(r.handles.begin(), r.handles.end(), [&](const auto &h) { return h.first == handle; });
        if (it == r.handles.end()) return kuErrBadHandle;
        // Copied before the erase, which destroys the registry's own pointer. Of two concurrent
        // closes only one finds the entry; the other gets kuErrBadHandle.
        camera = it->second;
        r.handles.erase(it);
    }
    releaseCamera(camera);
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCameraIpSettingsGet(uint64_t uniqueId, tKuIpSettings *settings) try {
    std::shared_ptr<OpenCamera> opened;
    ArvDevice *temporary = nullptr;
    KuError code = deviceForCall(uniqueId, &opened, &temporary);
    if (code != kuErrSuccess) return code;
    // Checked after deviceForCall, so a null argument must still pass the shared exit below, where
    // a temporary device is released.
    if (settings == nullptr) code = kuErrInvalidArgument;
    else if (opened) {
        // An open camera's device is shared with other calls and needs its lock; a temporary one
        // belongs to this call alone.
        std::lock_guard<std::mutex> lock(opened->nodes);
        code = readIpSettings(opened->device, settings);
    } else {
        code = readIpSettings(temporary, settings);
    }
    if (temporary) g_object_unref(temporary);
    return code;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCameraIpSettingsChange(uint64_t uniqueId, const tKuIpSettings *settings) try {
    std::shared_ptr<OpenCamera> opened;
    ArvDevice *temporary = nullptr;
    KuError code = deviceForCall(uniqueId, &opened, &temporary);
    if (code != kuErrSuccess) return code;
    tKuIpSettings now;
    if (settings == nullptr) code = kuErrInvalidArgument;
    else if (opened) {
        // deviceForCall prefers a control handle, so a monitor handle here means that no live
        // control handle was found.
        if (!(opened->access & kuAccessControl)) code = kuErrAccessDenied;
        else {
            // One lock spans the read and the write, so the settings compared in writeIpSettings
            // cannot be changed in between by another call on this handle.
            std::lock_guard<std::mutex> lock(opened->nodes);
            code = readIpSettings(opened->device, &now);
            if (code == kuErrSuccess) code = writeIpSettings(opened->device, now, *settings);
        }
    } else if (!arv_gv_device_is_controller(ARV_GV_DEVICE(temporary))) {
        code = kuErrAccessDenied; // another host holds control
    } else {
        code = readIpSettings(temporary, &now);
        if (code == kuErrSuccess) code = writeIpSettings(temporary, now, *settings);
    }
    if (temporary) g_object_unref(temporary);
    return code;
} KUARV_CATCH(kuErrInternal)

} // extern "C"
