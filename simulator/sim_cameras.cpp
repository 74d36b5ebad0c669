// Cameras of the simulated library: the default inventory, listing,
// information, IP configuration, plugging and unplugging.
#include "sim_state.h"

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

std::vector<std::shared_ptr<Camera>> defaultInventory() {
    std::vector<std::shared_ptr<Camera>> cameras;

    // A colour camera with a Bayer sensor.
    auto colour = makeCamera(0x00001A2B00000101ull, "KU1240C-0101", "Bench colour camera",
                             "KU-1240C", 1240, 3, 21);
    colour->sensorWidth = colour->width = 640;
    colour->sensorHeight = colour->height = 480;
    colour->format = kuFmtBayer8;
    colour->bayerPattern = kuBayerRGGB;
    colour->formats = {kuFmtBayer8, kuFmtBayer16, kuFmtMono8, kuFmtMono16, kuFmtRgb24,
                       kuFmtBgr24, kuFmtRgba32, kuFmtBgra32, kuFmtYuv411, kuFmtYuv422, kuFmtYuv444};
    colour->sensorBits = 12;
    cameras.push_back(colour);

    // A 12-bit monochrome camera; its identifier has the top bit set.
    auto mono = makeCamera(0x8000000000000042ull, "KU2048M-0042", "Inspection mono camera",
                           "KU-2048M", 2048, 65, 22);
    mono->sensorWidth = mono->width = 800;
    mono->sensorHeight = mono->height = 600;
    mono->format = kuFmtMono16;
    mono->sensorBits = 12;
    mono->formats = {kuFmtMono16, kuFmtMono8};
    mono->permittedAccess = kuAccessMonitor | kuAccessControl;
    cameras.push_back(mono);

    // A YUV camera on a second network interface.
    auto yuv = makeCamera(0x00001A2B00000303ull, "KU640Y-0303", "Lobby YUV camera", "KU-640Y",
                          640, 1, 23);
    yuv->format = kuFmtYuv422;
    yuv->formats = {kuFmtYuv422, kuFmtYuv411, kuFmtYuv444, kuFmtMono8};
    yuv->interfaceId = 2;
    cameras.push_back(yuv);

    // A camera on another subnet: seen, but unreachable.
    auto far = makeCamera(0x00001A2B00000404ull, "KU1240C-0404", "Yard colour camera",
                          "KU-1240C", 1240, 3, 24);
    far->reachable = false;
    far->format = kuFmtBayer8;
    far->formats = {kuFmtBayer8, kuFmtMono8};
    cameras.push_back(far);

    return cameras;
}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT int32_t KuCameraList(tKuCameraInfo *list, KuUint size, KuUint *reserved) {
    KUSIM_ENTER("KuCameraList", nullptr, nullptr, ptr(list), size, ptr(reserved));
    return 0;
}

KUSIM_EXPORT int32_t KuCameraListUnreachable(tKuCameraInfo *list, KuUint size, KuUint *reserved) {
    KUSIM_ENTER("KuCameraListUnreachable", nullptr, nullptr, ptr(list), size, ptr(reserved));
    return 0;
}

KUSIM_EXPORT KuError KuCameraInfo(uint64_t uniqueId, tKuCameraInfo *info) {
    KUSIM_ENTER("KuCameraInfo", nullptr, nullptr, uniqueId, ptr(info));
    return kuErrNotSupported;
}

KUSIM_EXPORT KuError KuCameraInfoByAddr(KuUint address, tKuCameraInfo *info, void *reserved) {
    KUSIM_ENTER("KuCameraInfoByAddr", nullptr, nullptr, address, ptr(info), ptr(reserved));
    return kuErrNotSupported;
}

KUSIM_EXPORT KuError KuCameraIpSettingsGet(uint64_t uniqueId, tKuIpSettings *settings) {
    KUSIM_ENTER("KuCameraIpSettingsGet", nullptr, nullptr, uniqueId, ptr(settings));
    return kuErrNotSupported;
}

KUSIM_EXPORT KuError KuCameraIpSettingsChange(uint64_t uniqueId, const tKuIpSettings *settings) {
    KUSIM_ENTER("KuCameraIpSettingsChange", nullptr, nullptr, uniqueId, ptr(settings));
    return kuErrNotSupported;
}

} // extern "C"
