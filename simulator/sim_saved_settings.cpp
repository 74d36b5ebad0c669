// Cameras that keep their settings: with KU_SIM_STATE=FILE, the writable
// attribute values and the persistent IP settings of every camera are read
// from FILE at the first start after a power-up and written back when the
// library stops. The file is written whole (writeWholeFile: a temporary file
// renamed into place, links, devices and modes kept), so a crash never
// leaves half of it.
//
// {"cameras": [{"id": "0x00001A2B00000101", "attributes": {"Width": 320},
//   "ip": {"mode": "persistent", "address": "169.254.10.21",
//          "subnet": "255.255.0.0", "gateway": "0.0.0.0"}}]}
//
// Values a camera no longer accepts (another scenario, another sensor) keep
// their power-up value; entries of cameras the scenario does not have are
// kept in the file. A file of any other shape (other keys, values that are
// not plain, more than the limits below) is refused whole with one line, and
// the library never writes a file that it would refuse to read.
#include "sim_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim_scenario_json.h"

namespace kusim {

using json_read::json;

namespace {

// Entries of cameras the inventory did not have when the file was read.
std::vector<json> &foreignEntries() {
    static std::vector<json> *entries = new std::vector<json>;
    return *entries;
}

const char *stateFile() {
    const char *file = std::getenv("KU_SIM_STATE");
    return file && *file ? file : nullptr;
}

// The file's own shape: at most this many cameras (those of the scenario and
// others'), of at most this many values each, texts at most this long.
constexpr size_t kMaxSavedCameras = 4096;
constexpr size_t kMaxSavedValues = 256;
constexpr size_t kMaxSavedText = 256;

// An entry's attribute values: an object of names and plain values (a
// number, a boolean or a text), whichever camera it belongs to.
void checkValues(const json &attrs, const std::string &path) {
    using namespace json_read;
    if (!attrs.is_object()) fail(path, "expected an object of attribute values, " + found(attrs));
    if (attrs.size() > kMaxSavedValues) fail(path, "more than " + std::to_string(kMaxSavedValues) + " values");
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
        std::string p = child(path, it.key());
        if (it.key().empty() || it.key().size() > kMaxSavedText) fail(p, "not an attribute name");
        const json &v = it.value();
        if (v.is_string()) {
            text(v, p, kMaxSavedText);
        } else if (!v.is_number() && !v.is_boolean()) {
            fail(p, "expected a number, a boolean or a text, " + found(v));
        }
    }
}

struct CameraSettings {
    std::shared_ptr<Camera> camera;
    std::vector<AttrSetting> attributes;
    std::vector<std::string> paths;
    bool haveIp = false;
    uint32_t mode = 0;
    KuUint address = 0, subnet = 0, gateway = 0;
};

void readIp(const json &ip, const std::string &p, CameraSettings *settings) {
    using namespace json_read;
    onlyKeys(ip, p, {"mode", "address", "subnet", "gateway"});
    settings->haveIp = true;
    settings->mode = ipMode(required(ip, p, "mode"), child(p, "mode"));
    settings->address = ipAddress(required(ip, p, "address"), child(p, "address"));
    settings->subnet = ipAddress(required(ip, p, "subnet"), child(p, "subnet"));
    settings->gateway = ipAddress(required(ip, p, "gateway"), child(p, "gateway"));
}

// Reads the whole file before anything is applied: a malformed one changes nothing.
std::vector<CameraSettings> readSettings(State &s, const json &root, std::vector<json> *foreign) {
    using namespace json_read;
    onlyKeys(root, "$", {"cameras"});
    const json &cameras = required(root, "$", "cameras");
    if (!cameras.is_array()) fail("$.cameras", "expected a list of cameras, " + found(cameras));
    if (cameras.size() > kMaxSavedCameras)
        fail("$.cameras", "more than " + std::to_string(kMaxSavedCameras) + " cameras");
    std::vector<CameraSettings> all;
    for (size_t k = 0; k < cameras.size(); ++k) {
        std::string path = item("$.cameras", k);
        const json &entry = cameras[k];
        onlyKeys(entry, path, {"id", "attributes", "ip"});
        uint64_t uid = id(required(entry, path, "id"), child(path, "id"));
        CameraSettings settings;
        for (auto &camera : s.cameras)
            if (camera->uid == uid) settings.camera = camera;
        const json *attrs = optional(entry, "attributes");
        if (attrs) checkValues(*attrs, child(path, "attributes"));
        const json *ip = optional(entry, "ip");
        if (ip) readIp(*ip, child(path, "ip"), &settings);
        if (!settings.camera) {
            foreign->push_back(entry);
            continue;
        }
        if (attrs) {
            std::string p = child(path, "attributes");
            for (auto it = attrs->begin(); it != attrs->end(); ++it) {
                uint32_t type;
                bool writable;
                if (!attrDescribe(*settings.camera, it.key(), &type, &writable) || !writable) continue;
                settings.paths.push_back(child(p, it.key()));
                settings.attributes.push_back(attrSetting(*settings.camera, it.key(), it.value(), settings.paths.back()));
            }
        }
        all.push_back(std::move(settings));
    }
    return all;
}

void apply(CameraSettings &settings) {
    Camera &c = *settings.camera;
    json_read::applyAttributes(c, std::move(settings.attributes), settings.paths, true);
    if (settings.haveIp && (c.ip.ConfigModeSupport & settings.mode)) {
        c.ip.ConfigMode = settings.mode;
        c.ip.PersistentIpAddr = settings.address;
        c.ip.PersistentIpSubnet = settings.subnet;
        c.ip.PersistentIpGateway = settings.gateway;
        if (settings.mode == kuIpModePersistent) {
            c.ip.CurrentIpAddress = settings.address;
            c.ip.CurrentIpSubnet = settings.subnet;
            c.ip.CurrentIpGateway = settings.gateway;
        }
    }
}

json settingsOf(const Camera &c) {
    json attributes = json::object();
    for (const AttrSetting &a : attrWritableValues(c)) {
        switch (a.type) {
        case kuTypeUint32: attributes[a.name] = a.uintValue; break;
        case kuTypeBoolean: attributes[a.name] = a.uintValue != 0; break;
        case kuTypeFloat32: attributes[a.name] = static_cast<double>(a.floatValue); break;
        default: attributes[a.name] = a.text; break;
        }
    }
    json ip = {{"mode", json_read::ipModeName(c.ip.ConfigMode)},
               {"address", ipText(c.ip.PersistentIpAddr)},
               {"subnet", ipText(c.ip.PersistentIpSubnet)},
               {"gateway", ipText(c.ip.PersistentIpGateway)}};
    return json{{"id", hexId(c.uid)}, {"attributes", attributes}, {"ip", ip}};
}

} // namespace

bool savedSettingsLoad(State &s, std::string *error) {
    foreignEntries().clear();
    const char *file = stateFile();
    if (file == nullptr) return true;
    std::string source = "state " + std::string(file);
    if (access(file, F_OK) != 0 && errno == ENOENT) return true; // nothing saved yet
    json root;
    if (!json_read::readJsonFile(file, source, &root, error)) return false;
    std::vector<json> foreign;
    std::vector<CameraSettings> all;
    try {
        all = readSettings(s, root, &foreign);
    } catch (const json_read::Malformed &m) {
        *error = source + ": " + m.where + ": " + m.why;
        return false;
    } catch (const json::exception &e) {
        *error = source + ": " + e.what();
        return false;
    }
    for (CameraSettings &settings : all) apply(settings);
    foreignEntries() = std::move(foreign);
    return true;
}

bool savedSettingsSave(State &s, std::string *error) {
    const char *file = stateFile();
    if (file == nullptr) return true;
    json cameras = json::array();
    for (const auto &camera : s.cameras) cameras.push_back(settingsOf(*camera));
    for (const json &entry : foreignEntries()) cameras.push_back(entry);
    // Texts a camera holds that are no UTF-8 (a program's other charset)
    // are written with U+FFFD in place of each bad byte. Indented unless
    // that would make a file larger than a start reads; never larger.
    json root{{"cameras", cameras}};
    std::string text = root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (text.size() > json_read::kMaxFileBytes) text = root.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::string why = cameras.size() > kMaxSavedCameras ? "more than " + std::to_string(kMaxSavedCameras) + " cameras"
                                                       : "larger than 16 MiB";
    if (cameras.size() <= kMaxSavedCameras && text.size() <= json_read::kMaxFileBytes && writeWholeFile(file, text, &why)) return true;
    *error = "state " + std::string(file) + ": cannot be written (settings not kept): " + why;
    return false;
}

} // namespace kusim
