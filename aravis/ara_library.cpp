// Start and stop, discovery and link events of the camera library on
// libaravis.
//
// Discovery runs on a poller thread of its own (each Aravis round listens
// for a second) and keeps a snapshot that the list and info calls answer
// from; KuInitialize runs the first round itself, so that cameras present at
// the start are listed at once. Link events go out on an event thread: a
// camera that a round no longer sees, or whose control channel Aravis
// reports lost, is unplugged once; one seen again is plugged once.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "ara_state.h"

namespace kuarv {

namespace {

struct Events {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::pair<uint32_t, uint64_t>> pending;
    bool stop = false;
    std::thread poller, deliverer;
    std::map<uint64_t, int> misses;
};

Events &events() {
    static Events *e = new Events; // lives for the process: threads may still read it at exit
    return *e;
}

uint64_t fnv1a(const std::string &text, uint64_t hash = 1469598103934665603ull) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// 48 bits of a MAC written aa:bb:cc:dd:ee:ff, 0 when unreadable.
uint64_t macNumber(const char *text) {
    if (text == nullptr) return 0;
    unsigned b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return 0;
    uint64_t value = 0;
    for (unsigned byte : b) value = (value << 8) | (byte & 0xFFu);
    return value;
}

std::string textOf(const char *text) { return text ? text : ""; }

// The local IPv4 addresses with their masks (network byte order).
std::vector<std::pair<uint32_t, uint32_t>> localSubnets() {
    std::vector<std::pair<uint32_t, uint32_t>> subnets;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return subnets;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        subnets.emplace_back(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr,
                             reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return subnets;
}

// One Aravis discovery round: the GigE Vision cameras it saw.
std::vector<SeenCamera> discoverRound() {
    std::vector<SeenCamera> seen;
    const auto subnets = localSubnets();
    std::lock_guard<std::mutex> lock(discoveryLock());
    arv_update_device_list();
    const unsigned n = arv_get_n_devices();
    for (unsigned i = 0; i < n; ++i) {
        if (textOf(arv_get_device_protocol(i)) != "GigEVision") continue; // USB3 Vision is not driven here
        SeenCamera c;
        c.serial = textOf(arv_get_device_serial_nbr(i));
        c.vendor = textOf(arv_get_device_vendor(i));
        c.model = textOf(arv_get_device_model(i));
        c.mac = textOf(arv_get_device_physical_id(i));
        in_addr address{};
        if (inet_pton(AF_INET, textOf(arv_get_device_address(i)).c_str(), &address) != 1) continue;
        c.address = address.s_addr;
        // A camera without a MAC (Aravis's fake camera) is named by a hash of
        // what it says of itself, above the 48 bits of MACs.
        const uint64_t mac = macNumber(arv_get_device_physical_id(i));
        c.uid = mac != 0 ? mac
                         : ((fnv1a(c.serial, fnv1a(c.model, fnv1a(c.vendor))) & 0x00FFFFFFFFFFFFFFull) |
                            0x0100000000000000ull);
        for (const auto &subnet : subnets)
            if ((subnet.first & subnet.second) == (c.address & subnet.second)) {
                c.interfaceAddr = subnet.first;
                c.reachable = true;
                break;
            }
        if (std::none_of(seen.begin(), seen.end(), [&](const SeenCamera &s) { return s.uid == c.uid; }))
            seen.push_back(c);
    }
    return seen;
}

void post(uint32_t event, uint64_t uid) {
    Events &e = events();
    {
        std::lock_guard<std::mutex> lock(e.mu);
        e.pending.emplace_back(event, uid);
    }
    e.wake.notify_all();
}

// Takes a round's result: the snapshot, and an event for every change of
// presence. A camera open in control mode is given two rounds to answer, as
// its control channel reports a loss sooner.
void takeRound(std::vector<SeenCamera> seen, bool announce) {
    Registry &r = registry();
    std::vector<std::pair<uint32_t, uint64_t>> changes;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (!r.started && announce) return;
        Events &e = events();
        for (const SeenCamera &c : seen) {
            e.misses.erase(c.uid);
            if (std::find(r.present.begin(), r.present.end(), c.uid) == r.present.end()) {
                r.present.push_back(c.uid);
                changes.emplace_back(kuLinkPlugged, c.uid);
            }
        }
        for (auto it = r.present.begin(); it != r.present.end();) {
            const uint64_t uid = *it;
            if (std::any_of(seen.begin(), seen.end(), [&](const SeenCamera &c) { return c.uid == uid; })) {
                ++it;
                continue;
            }
            const bool controlled = std::any_of(r.handles.begin(), r.handles.end(), [&](const auto &h) {
                return h.second->uid == uid && (h.second->access & kuAccessControl) && !h.second->gone;
            });
            if (++e.misses[uid] < (controlled ? 2 : 1)) {
                // still listed until its next miss
                for (const SeenCamera &c : r.cameras)
                    if (c.uid == uid) seen.push_back(c);
                ++it;
                continue;
            }
            e.misses.erase(uid);
            it = r.present.erase(it);
            changes.emplace_back(kuLinkUnplugged, uid);
        }
        r.cameras = std::move(seen);
    }
    if (announce)
        for (const auto &change : changes) post(change.first, change.second);
}

void pollerLoop() {
    Events &e = events();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(e.mu);
            if (e.stop) return;
        }
        takeRound(discoverRound(), true);
        std::unique_lock<std::mutex> lock(e.mu);
        e.wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return e.stop; });
    }
}

// An unplugged camera: its open handles are gone, the event is told, then
// every queued frame comes back as gone.
void deliver(uint32_t event, uint64_t uid) {
    Registry &r = registry();
    std::vector<LinkRegistration> links;
    std::vector<std::shared_ptr<OpenCamera>> opened;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (!r.started) return;
        links = r.links;
        for (const auto &h : r.handles)
            if (h.second->uid == uid) opened.push_back(h.second);
    }
    if (event == kuLinkUnplugged)
        for (const auto &camera : opened) camera->gone = true;
    for (const LinkRegistration &link : links)
        if (link.event == event) link.callback(link.context, 0, event, uid);
    if (event == kuLinkUnplugged)
        for (const auto &camera : opened) captureShutdown(*camera, kuErrCameraGone, false);
}

void delivererLoop() {
    Events &e = events();
    std::unique_lock<std::mutex> lock(e.mu);
    for (;;) {
        e.wake.wait(lock, [&] { return e.stop || !e.pending.empty(); });
        if (e.stop) return;
        auto next = e.pending.front();
        e.pending.pop_front();
        lock.unlock();
        deliver(next.first, next.second);
        lock.lock();
    }
}

void stopThreads() {
    Events &e = events();
    {
        std::lock_guard<std::mutex> lock(e.mu);
        e.stop = true;
        e.pending.clear();
    }
    e.wake.notify_all();
    if (e.poller.joinable()) e.poller.join();
    if (e.deliverer.joinable()) e.deliverer.join();
    std::lock_guard<std::mutex> lock(e.mu);
    e.stop = false;
    e.misses.clear();
}

} // namespace

Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

std::mutex &discoveryLock() {
    static std::mutex *m = new std::mutex;
    return *m;
}

KuError cameraFor(KuHandle handle, std::shared_ptr<OpenCamera> *camera, bool goneIsFine) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!r.started) return kuErrNotStarted;
    for (const auto &h : r.handles)
        if (h.first == handle) {
            if (!goneIsFine && h.second->gone) return kuErrCameraGone;
            *camera = h.second;
            return kuErrSuccess;
        }
    return kuErrBadHandle;
}

std::vector<SeenCamera> seenCameras() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.started ? r.cameras : std::vector<SeenCamera>{};
}

bool seenCamera(uint64_t uid, SeenCamera *out) {
    for (const SeenCamera &c : seenCameras())
        if (c.uid == uid) {
            *out = c;
            return true;
        }
    return false;
}

void discoverNow() { takeRound(discoverRound(), true); }

void postUnplugged(uint64_t uid) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        auto it = std::find(r.present.begin(), r.present.end(), uid);
        if (it == r.present.end()) return; // already told
        r.present.erase(it);
        r.cameras.erase(std::remove_if(r.cameras.begin(), r.cameras.end(),
                                       [&](const SeenCamera &c) { return c.uid == uid; }),
                        r.cameras.end());
    }
    post(kuLinkUnplugged, uid);
}

KuError codeOf(const GError *error, KuError fallback) {
    if (error == nullptr) return fallback;
    if (error->domain == arv_gc_error_quark()) {
        switch (error->code) {
        case ARV_GC_ERROR_OUT_OF_RANGE: return kuErrOutOfRange;
        case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND: return kuErrOutOfRange;
        case ARV_GC_ERROR_READ_ONLY: return kuErrNotWritable;
        case ARV_GC_ERROR_NODE_NOT_FOUND: return kuErrUnknownAttribute;
        default: return fallback;
        }
    }
    if (error->domain == arv_device_error_quark()) {
        switch (error->code) {
        case ARV_DEVICE_ERROR_TIMEOUT: return kuErrTimeout;
        case ARV_DEVICE_ERROR_NOT_CONTROLLER: return kuErrAccessDenied;
        case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND: return kuErrUnknownAttribute;
        case ARV_DEVICE_ERROR_WRONG_FEATURE: return kuErrWrongType;
        case ARV_DEVICE_ERROR_NOT_FOUND: return kuErrUnknownCamera;
        case ARV_DEVICE_ERROR_INVALID_PARAMETER: return kuErrInvalidArgument;
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_NOT_IMPLEMENTED: return kuErrNotSupported;
        default: return fallback;
        }
    }
    return fallback;
}

void putText(char *room, size_t size, const std::string &text) {
    std::memset(room, 0, size);
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(room, text.data(), n);
}

void closeEverything(); // ara_cameras.cpp

} // namespace kuarv

using namespace kuarv;

extern "C" {

namespace {

// GIO ignores SIGPIPE process-wide when its socket class is first made. Make
// that class here and put back a handler that was installed before (a Java
// VM's, which -Xcheck:jni checks and reports as modified); a process without
// one keeps GIO's ignoring. Aravis sends only UDP, which raises no SIGPIPE.
void makeSocketClassKeepingSigpipeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The type and its parent class first, so that only the socket
        // class's own set-up lies between the two sigaction calls: the VM's
        // periodic check must not see the signal ignored meanwhile.
        g_type_ensure(G_TYPE_SOCKET);
        g_type_class_unref(g_type_class_ref(G_TYPE_OBJECT));
        struct sigaction before {};
        bool known = sigaction(SIGPIPE, nullptr, &before) == 0;
        g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET));
        bool installed = (before.sa_flags & SA_SIGINFO) != 0 ||
                         (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN);
        if (known && installed) sigaction(SIGPIPE, &before, nullptr);
    });
}

} // namespace

KUARV_EXPORT KuError KuInitialize(void) try {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (r.started) return kuErrSuccess;
    }
    makeSocketClassKeepingSigpipeHandler();
    {
        // USB3 Vision cameras are not driven: discovery need not scan USB.
        std::lock_guard<std::mutex> lock(discoveryLock());
        arv_disable_interface("USB3Vision");
    }
    std::vector<SeenCamera> first = discoverRound();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.started) return kuErrSuccess;
    r.started = true;
    r.present.clear();
    for (const SeenCamera &c : first) r.present.push_back(c.uid); // there from the start: no event
    r.cameras = std::move(first);
    Events &e = events();
    try {
        e.deliverer = std::thread(delivererLoop);
        e.poller = std::thread(pollerLoop);
    } catch (const std::exception &) {
        r.started = false;
        r.mu.unlock();
        stopThreads();
        r.mu.lock();
        return kuErrInternal;
    }
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuUnInitialize(void) try {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (!r.started) return kuErrSuccess;
    }
    stopThreads();
    closeEverything();
    std::lock_guard<std::mutex> lock(r.mu);
    r.started = false;
    r.links.clear();
    r.cameras.clear();
    r.present.clear();
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuVersion(KuUint *major, KuUint *minor) try {
    if (major == nullptr || minor == nullptr) return kuErrInvalidArgument;
    *major = arv_get_major_version();
    *minor = arv_get_minor_version();
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT int32_t KuCameraCount(void) try {
    return static_cast<int32_t>(seenCameras().size());
} KUARV_CATCH(0)

KUARV_EXPORT KuError KuLinkCallbackRegister(tKuLinkCallback callback, uint32_t event, void *context) try {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (!r.started) return kuErrNotStarted;
    if (callback == nullptr || (event != kuLinkPlugged && event != kuLinkUnplugged)) return kuErrInvalidArgument;
    r.links.push_back(LinkRegistration{callback, event, context});
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuLinkCallbackUnRegister(tKuLinkCallback callback, uint32_t event) try {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = std::find_if(r.links.begin(), r.links.end(), [&](const LinkRegistration &l) {
        return l.callback == callback && l.event == event;
    });
    if (it == r.links.end()) return kuErrInvalidArgument;
    r.links.erase(it);
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

} // extern "C"
