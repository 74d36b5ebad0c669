// Shared state of the camera library on libaravis: the cameras seen on the
// network, the open handles and their capture, link registrations.
//
// Locks, in the order they may be taken:
//  - registry lock (Registry::mu): the camera list, the handle table, the
//    link registrations; held only for short bookkeeping, never across an
//    Aravis call that talks to a camera;
//  - a camera's node lock (OpenCamera::nodes): every GenICam node access and
//    register access of that camera (Aravis's node code is not safe from two
//    threads at once);
//  - a camera's capture lock (Capture::mu): the set of queued records; taken
//    by a completion on Aravis's stream thread, so nothing that waits for
//    that thread is done while holding it. Queueing holds it across Aravis's
//    push, so a clear or end either drops the pushed buffer or refuses it;
//  - a camera's dropped-records lock (Capture::droppedMu), the innermost:
//    taken inside Aravis's queue lock by a buffer's destroy notification.
// Aravis's device list (arv_update_device_list and its readers) is used only
// under the discovery lock.
#ifndef KU_ARAVIS_STATE_H
#define KU_ARAVIS_STATE_H

#include <arv.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KuApi.h"

#define KUARV_EXPORT __attribute__((visibility("default")))

namespace kuarv {

// A camera as discovery last saw it.
struct SeenCamera {
    uint64_t uid = 0;
    std::string serial, vendor, model, mac;
    uint32_t address = 0;        // device address, network byte order
    uint32_t interfaceAddr = 0;  // the local address of the subnet it lies in, 0 when none
    bool reachable = false;
};

struct OpenCamera;

// One queued record, owned by its ArvBuffer's destroy notification.
struct QueuedFrame {
    tKuFrame *frame = nullptr;
    tKuFrameCallback callback = nullptr;
    OpenCamera *camera = nullptr;
    std::atomic<bool> completed{false};
};

struct Capture {
    std::mutex mu;
    std::condition_variable done;   // a record left the queued set
    std::multiset<const tKuFrame *> queued; // a record requeued from its own completion is in twice
    std::set<const tKuFrame *> pending;      // queued and not yet being completed
    std::mutex streamMu;                     // start, clear and end, one at a time
    ArvStream *stream = nullptr;             // under mu; made and released under streamMu
    bool started = false;
    bool stopping = false;      // a clear or end is dropping the queue: no record is taken
    bool threadRunning = false; // Aravis's stream thread (under streamMu)
    // Frame counters past GigE Vision's 16-bit block identifiers (stream
    // thread only).
    uint64_t lastBlock = 0, wraps = 0;
    // Records whose buffers Aravis dropped without completing them (stream
    // end, queue clear), completed once Aravis has released its own locks.
    // droppedMu is taken inside Aravis's queue lock and guards nothing else.
    std::mutex droppedMu;
    std::vector<QueuedFrame *> dropped;
};

struct OpenCamera {
    uint64_t uid = 0;
    uint32_t access = 0;
    ArvDevice *device = nullptr;
    std::mutex nodes;
    std::atomic<bool> gone{false};
    std::atomic<bool> closing{false};
    Capture capture;
    gulong controlLostSignal = 0;
    // Attribute names and metadata texts handed out, kept while open (under
    // the node lock).
    std::vector<const char *> listed;
    std::map<std::string, std::string> categoryOf;
    std::set<std::string> volatileNodes; // marked IsVolatile in the description
    std::deque<std::string> texts;
    std::map<std::string, const char *> textIndex;
};

struct LinkRegistration {
    tKuLinkCallback callback;
    uint32_t event;
    void *context;
};

struct Registry {
    std::mutex mu;
    bool started = false;
    std::vector<SeenCamera> cameras;     // reachable and unreachable, as last discovered
    std::vector<uint64_t> present;       // identifiers reported as plugged, each once
    uint64_t nextHandle = 0x1000;
    std::vector<std::pair<KuHandle, std::shared_ptr<OpenCamera>>> handles;
    std::vector<LinkRegistration> links;
};

Registry &registry();
std::mutex &discoveryLock();

// The open camera of a handle: kuErrNotStarted, kuErrBadHandle, or (unless
// goneIsFine) kuErrCameraGone when the camera has gone away.
KuError cameraFor(KuHandle handle, std::shared_ptr<OpenCamera> *camera, bool goneIsFine = false);

// A snapshot of the cameras seen, and the one of an identifier.
std::vector<SeenCamera> seenCameras();
bool seenCamera(uint64_t uid, SeenCamera *out);

// Runs one discovery round now and reports what changed.
void discoverNow();

// Posts a link event for the event thread, once per change of presence.
void postUnplugged(uint64_t uid);

// Capture of a camera that went away or is being closed: every queued record
// comes back with status (kuErrCameraGone or kuErrCancelled).
void captureShutdown(OpenCamera &camera, uint32_t status, bool releaseStream);

// The project's format, bit depth and Bayer pattern of a PFNC pixel format;
// false for a format the conversion does not read.
bool pixelFormatOf(guint32 pfnc, uint32_t *format, uint32_t *bitDepth, uint32_t *bayer);

// Maps a GError of Aravis to a code of ours.
KuError codeOf(const GError *error, KuError fallback);

// Copies text into a record's room, NUL-terminated, cut at a UTF-8 boundary.
void putText(char *room, size_t size, const std::string &text);

} // namespace kuarv

// No C++ exception leaves an exported function.
#define KUARV_CATCH(fallback) \
    catch (...) {             \
        return fallback;      \
    }

#endif
