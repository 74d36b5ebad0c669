// Cameras that keep their settings: with KU_SIM_STATE=FILE, the writable
// attribute values and the persistent IP settings of every camera are read
// from FILE at the first start after a power-up and written back when the
// library stops. The file is written whole (writeWholeFile: a temporary file
// renamed into place, links, devices and modes kept), so a crash never
// leaves half of it. Several processes may share the file: a save locks
// a lock file beside it, reads the file again and writes over it only the values this
// process changed since it read it, so no process loses another's change.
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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sim_scenario_json.h"

namespace kusim {

using json_read::json;

namespace {

// Each camera's values as the file left them (or as it powered up without
// one): a save writes back only what differs from these, what this process
// changed, so that another process's changes to the same file stay.
std::map<uint64_t, json> &baseValues() {
    static std::map<uint64_t, json> *values = new std::map<uint64_t, json>;
    return *values;
}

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

void rememberBase(State &s) {
    baseValues().clear();
    for (const auto &camera : s.cameras) baseValues()[camera->uid] = settingsOf(*camera);
}

// An exclusive lock, held by writers of the file while they read it again
// and write it, on a lock file beside the file where it really is (its
// links followed): .NAME.lock, which only its owner may open (mode 0600),
// so no other user can hold it, and which the holder removes when it is
// done, so no file of its own is left beside the state file. A lock counts
// only on the file still at the path (another writer may have removed the
// one this writer opened); one that is not this user's own regular file is
// refused. Released when the object goes.
class FileLock {
public:
    explicit FileLock(const std::string &file) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            held_ = true; // a device or pipe, written as a stream: nothing is read back to merge
            return;
        }
        std::string target;
        if (!wholeFileTarget(file, &target, &why_)) return;
        size_t slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        path_ = folder + "/." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".lock";
        // 10 s in all: another writer never holds it that long.
        for (int tries = 0; !held_; ++tries) {
            if (tries > 0) usleep(10000);
            if (!lockOnce()) return;
            if (!held_ && tries == 1000) {
                why_ = "its lock file " + path_ + " is locked by another process";
                return;
            }
        }
    }
    ~FileLock() {
        if (held_ && fd_ >= 0) unlink(path_.c_str()); // still locked: a writer that opened it tries again
        release();
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return held_; }
    const std::string &why() const { return why_; }

private:
    // One attempt: false with why_ on a failure; held_ once locked.
    bool lockOnce() {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st, there;
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            why_ = std::strerror(errno);
            release();
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            why_ = "its lock file " + path_ + " is not this user's own (remove it)";
            release();
            return false;
        }
        if ((st.st_mode & 077) != 0 && fchmod(fd_, 0600) != 0) { // made by another program of this user's
            why_ = std::strerror(errno);
            release();
            return false;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            if (error != EWOULDBLOCK) why_ = std::strerror(error);
            release();
            return error == EWOULDBLOCK;
        }
        if (lstat(path_.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
            held_ = true;
        } else {
            release(); // removed by the writer before: the next attempt opens the one at the path
        }
        return true;
    }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    bool held_ = false;
    std::string path_;
    std::string why_;
};

// The file's list of camera entries as it stands now, or null when there
// is none to go by (no file, or one of another shape).
bool currentEntries(const char *file, json *cameras) {
    if (access(file, F_OK) != 0) return false;
    json root;
    std::string ignored;
    if (!json_read::readJsonFile(file, "state", &root, &ignored)) return false;
    if (!root.is_object() || !root.contains("cameras") || !root["cameras"].is_array()) return false;
    *cameras = root["cameras"];
    return true;
}

// The index of the entry of camera uid among cameras, or -1.
long entryOf(const json &cameras, uint64_t uid) {
    for (size_t k = 0; k < cameras.size(); ++k) {
        try {
            const json &entry = cameras[k];
            if (entry.is_object() && entry.contains("id") && json_read::id(entry["id"], "$") == uid)
                return static_cast<long>(k);
        } catch (const json_read::Malformed &) {
            // not a camera of ours
        }
    }
    return -1;
}

// Writes ours into the file's entry: the values that differ from base.
void mergeInto(json *entry, const json &ours, const json *base) {
    if (!entry->is_object()) *entry = json::object();
    json &attributes = (*entry)["attributes"];
    if (!attributes.is_object()) attributes = json::object();
    const json *baseAttributes = base && base->contains("attributes") ? &(*base)["attributes"] : nullptr;
    for (auto it = ours["attributes"].begin(); it != ours["attributes"].end(); ++it) {
        bool changed = !baseAttributes || !baseAttributes->contains(it.key()) || (*baseAttributes)[it.key()] != it.value();
        if (changed || !attributes.contains(it.key())) attributes[it.key()] = it.value();
    }
    if (!base || !base->contains("ip") || (*base)["ip"] != ours["ip"] || !entry->contains("ip")) (*entry)["ip"] = ours["ip"];
    (*entry)["id"] = ours["id"];
}

} // namespace

bool savedSettingsLoad(State &s, std::string *error) {
    foreignEntries().clear();
    const char *file = stateFile();
    if (file == nullptr) return true;
    std::string source = "state " + std::string(file);
    if (access(file, F_OK) != 0 && errno == ENOENT) { // nothing saved yet
        rememberBase(s);
        return true;
    }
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
    rememberBase(s);
    return true;
}

bool savedSettingsSave(State &s, std::string *error) {
    const char *file = stateFile();
    if (file == nullptr) return true;
    // Under the lock, the file as another process may have left it since it
    // was read, with what this process changed written over it.
    FileLock lock(file);
    if (!lock.held()) {
        *error = "state " + std::string(file) + ": cannot be written (settings not kept): " + lock.why();
        return false;
    }
    json cameras = json::array();
    if (!currentEntries(file, &cameras)) {
        cameras = json::array();
        for (const json &entry : foreignEntries()) cameras.push_back(entry);
    }
    std::map<uint64_t, json> written;
    for (const auto &camera : s.cameras) {
        json ours = settingsOf(*camera);
        auto base = baseValues().find(camera->uid);
        long at = entryOf(cameras, camera->uid);
        if (at < 0) {
            cameras.push_back(ours);
        } else {
            mergeInto(&cameras[static_cast<size_t>(at)], ours, base == baseValues().end() ? nullptr : &base->second);
        }
        written[camera->uid] = std::move(ours);
    }
    // Texts a camera holds that are no UTF-8 (a program's other charset)
    // are written with U+FFFD in place of each bad byte. Indented unless
    // that would make a file larger than a start reads; never larger.
    json root{{"cameras", cameras}};
    std::string text = root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (text.size() > json_read::kMaxFileBytes) text = root.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::string why = cameras.size() > kMaxSavedCameras ? "more than " + std::to_string(kMaxSavedCameras) + " cameras"
                                                       : "larger than 16 MiB";
    if (cameras.size() <= kMaxSavedCameras && text.size() <= json_read::kMaxFileBytes && writeWholeFile(file, text, &why)) {
        baseValues() = std::move(written);
        return true;
    }
    *error = "state " + std::string(file) + ": cannot be written (settings not kept): " + why;
    return false;
}

} // namespace kusim
