// Core of the simulated camera library: start and stop, version, open and
// close, link event registration and delivery, call log and fault injection.
#include "sim_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

namespace kusim {

namespace {

// Once the log holds this many entries, further calls run normally but are not recorded until the
// log is cleared.
constexpr size_t kLogLimit = 65536;

// Link events waiting for the dispatcher thread.
struct LinkQueue {
    // Guards every field of this struct. The dispatcher releases it while callbacks run, so a
    // callback may post further events.
    std::mutex mu;
    // Shared by two kinds of waiters, the dispatcher (a new event) and flushing threads (a higher
    // delivered count), so signals use notify_all.
    std::condition_variable cv;
    std::deque<std::pair<uint32_t, uint64_t>> events;
    // Both counters only grow. Their difference is the number of events still queued or being
    // delivered.
    uint64_t posted = 0, delivered = 0;
    // Set when the dispatcher thread is first started and never reset, so the process has at most
    // one dispatcher.
    bool running = false;
};

LinkQueue &linkQueue() {
    // Never deleted: the detached dispatcher may still be waiting on this queue while static
    // objects are destroyed at exit.
    static LinkQueue *queue = new LinkQueue;
    return *queue;
}

void dispatchLinkEvents() {
    LinkQueue &q = linkQueue();
    std::unique_lock<std::mutex> lock(q.mu);
    for (;;) {
        q.cv.wait(lock, [&] { return !q.events.empty(); });
        auto event = q.events.front();
        q.events.pop_front();
        // The queue lock is dropped before the state lock is taken, so this thread never holds
        // both.
        lock.unlock();
        std::vector<LinkRegistration> targets;
        {
            // The matching registrations are copied under the state lock and called without it, so
            // a callback can register or unregister without disturbing this loop. A callback
            // unregistered after the copy can still be called once for this event.
            std::lock_guard<std::recursive_mutex> stateLock(state().mu);
            for (const LinkRegistration &r : state().linkRegistrations)
                if (r.event == event.first) targets.push_back(r);
        }
        for (const LinkRegistration &r : targets) {
            r.callback(r.context, 1, event.first, event.second);
            afterCallback();
        }
        lock.lock();
        // Counted only after every callback for the event has returned, which is what a flush
        // waits for. An event with no matching registration counts as delivered too.
        ++q.delivered;
        q.cv.notify_all();
    }
}

} // namespace

// Must be called from inside a catch handler: the bare throw raises the current exception again to
// find its type, and with no exception being handled it would end the process.
void reportEscaped(const char *function) noexcept {
    const char *why = "unknown exception";
    try {
        throw;
    } catch (const std::exception &e) {
        // The text outlives this inner handler because the caller's handler still keeps the
        // exception object alive.
        why = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "simulated camera library: %s failed: %s\n", function, why);
}

// The state is built on first use and powered up before the reference is handed out. Code run by
// that power-up must use the State it is given, since calling state() there would re-enter this
// initialisation.
State &state() {
    static State *s = [] {
        auto *fresh = new State;
        powerUpStartScenario(*fresh);
        return fresh;
    }();
    return *s;
}

namespace {
// Test hook run at the start of every library call, on the calling thread.
std::atomic<void (*)(const char *, void *)> gOnCallHook{nullptr};
std::atomic<void *> gOnCallContext{nullptr};
} // namespace

bool enter(const char *function, std::initializer_list<uint64_t> args, const char *text0,
           const char *text1, uint32_t *code) {
    // Runs before logMu is taken. That mutex is not recursive, so a hook that itself calls the
    // library would otherwise deadlock.
    if (auto hook = gOnCallHook.load()) hook(function, gOnCallContext.load());
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    if (s.logging && s.log.size() < kLogLimit) {
        KuSimCall call{};
        // The entry starts zeroed and one byte is left over, so a longer name is cut but still
        // terminated.
        std::strncpy(call.function, function, sizeof call.function - 1);
        for (uint64_t a : args) {
            // Arguments beyond the sixth are dropped from the log entry.
            if (call.argCount == 6) break;
            call.args[call.argCount++] = a;
        }
        const char *texts[2] = {text0, text1};
        for (const char *t : texts) {
            // The first null ends the list, so text1 is recorded only when text0 is present.
            if (t == nullptr) break;
            std::strncpy(call.text[call.textCount++], t, sizeof call.text[0] - 1);
        }
        s.log.push_back(call);
    }
    // The oldest fault queued for this function is used up by one call. With codes 5 and 9 queued
    // for the same function, its next call gets 5, the one after gets 9, and the third returns
    // false. Faults are matched even when logging is off or the log is full.
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->function == function) {
            *code = it->code;
            s.faults.erase(it);
            return true;
        }
    }
    return false;
}

// Turns a handle into its camera. On failure neither output is written. The shared pointer keeps
// the camera object alive after the lock is released, even if another thread closes the handle.
KuError cameraFor(KuHandle handle, std::shared_ptr<Camera> *camera, bool needControl,
                  uint32_t *access) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    if (!s.started) return kuErrNotStarted;
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return kuErrBadHandle;
    // A handle whose camera has gone stays in the table until it is closed, so it is reported
    // differently from an unknown handle.
    if (it->second.gone) return kuErrCameraGone;
    if (needControl && !(it->second.access & kuAccessControl)) return kuErrAccessDenied;
    *camera = it->second.camera;
    if (access) *access = it->second.access;
    return kuErrSuccess;
}

// Returns unplugged cameras as well, so callers that need a connected one must check plugged
// themselves.
std::shared_ptr<Camera> findCamera(uint64_t uid) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    for (auto &camera : s.cameras)
        if (camera->uid == uid) return camera;
    return nullptr;
}

void postLinkEvent(uint32_t code, uint64_t uid) {
    LinkQueue &q = linkQueue();
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.running) {
        // Started by the first event posted. The new thread blocks on q.mu until this function
        // returns, and if it cannot be created, running stays false and the event is not queued.
        std::thread(dispatchLinkEvents).detach();
        q.running = true;
    }
    q.events.emplace_back(code, uid);
    ++q.posted;
    q.cv.notify_all();
}

// A configuration that cannot be used: one line on the error stream.
static KuError refuseConfiguration(const std::string &why) {
    std::fprintf(stderr, "simulated camera library: %s\n", why.c_str());
    return kuErrBadConfig;
}

// Returns the simulator to a fresh power-up, with the given scenario, which is moved from, or with
// the start scenario when the pointer is null.
void restart(Scenario *scenario) {
    timelineStop();
    captureOnShutdown();
    // Pending events go out while their listeners are still registered. The state lock must not be
    // held here: the dispatcher needs it to read the registrations, and this wait would never end.
    kusim_link_events_flush();
    State &s = state();
    {
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        s.started = false;
        s.handles.clear();
        s.linkRegistrations.clear();
        if (scenario) powerUp(s, std::move(*scenario));
        else powerUpStartScenario(s);
    }
    kusim_attr_replies_clear();
    captureControlReset();
    gOnCallHook.store(nullptr);
    // The log and faults are guarded by logMu, not by the state mutex. They are cleared last,
    // which also drops entries recorded during the teardown above.
    std::lock_guard<std::mutex> lock(s.logMu);
    s.faults.clear();
    s.log.clear();
    s.logging = true;
}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT KuError KuInitialize(void) try {
    KUSIM_ENTER("KuInitialize", nullptr, nullptr);
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    if (!s.configError.empty()) return refuseConfiguration(s.configError);
    if (!s.configured) {
        // The first start after a power-up: the cameras take their saved
        // settings.
        std::string error;
        // If loading fails, configured stays false, so the next KuInitialize tries to load the
        // settings again.
        if (!savedSettingsLoad(s, &error)) return refuseConfiguration(error);
        s.configured = true;
    }
    // Every start is a power-up of the cameras: the scenario's clock starts
    // again from now (a start while running changes nothing).
    if (!s.started) timelineStart();
    s.started = true;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuUnInitialize(void) try {
    KUSIM_ENTER("KuUnInitialize", nullptr, nullptr);
    // No scheduled event runs while the library stops; a camera whose plug
    // was still due is plugged back below, once no listener is registered.
    std::vector<uint64_t> pendingPlugs = timelineStop();
    // Remembers whether this call really stopped a running library. A repeated stop then neither
    // saves the settings again nor clears an earlier save error.
    bool wasStarted;
    {
        // Stopped first, so that no call starts or queues anything anew
        // while capture is ended below.
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        wasStarted = state().started;
        state().started = false;
    }
    // Queued frames are completed (cancelled) before the handles go.
    captureOnShutdown();
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    state().handles.clear();
    state().linkRegistrations.clear();
    for (uint64_t uid : pendingPlugs) kusim_plug(uid); // a camera already plugged stays as it is
    std::string error;
    if (wasStarted) state().stateSaveError.clear();
    if (wasStarted && !savedSettingsSave(state(), &error)) {
        // The library is already stopped at this point. The text is kept so that
        // kusim_state_save_error can report it later.
        state().stateSaveError = error;
        return refuseConfiguration(error);
    }
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuVersion(KuUint *major, KuUint *minor) try {
    KUSIM_ENTER("KuVersion", nullptr, nullptr, ptr(major), ptr(minor));
    // Both pointers are required, and neither is written if one is null. The library need not be
    // started.
    if (major == nullptr || minor == nullptr) return kuErrInvalidArgument;
    *major = 2;
    *minor = 7;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int32_t KuCameraCount(void) try {
    KUSIM_ENTER("KuCameraCount", nullptr, nullptr);
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    if (!state().started) return 0;
    // Counts plugged cameras without testing reachability, so the count can include one that
    // KuCameraOpen refuses as unreachable.
    return static_cast<int32_t>(std::count_if(state().cameras.begin(), state().cameras.end(),
                                              [](const auto &c) { return c->plugged; }));
} KUSIM_CATCH(0)

KUSIM_EXPORT KuError KuCameraOpen(uint64_t uniqueId, uint32_t accessMode, KuHandle *handle) try {
    KUSIM_ENTER("KuCameraOpen", nullptr, nullptr, uniqueId, accessMode, ptr(handle));
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    if (!s.started) return kuErrNotStarted;
    if (handle == nullptr) return kuErrInvalidArgument;
    std::shared_ptr<Camera> camera = findCamera(uniqueId);
    if (!camera || !camera->plugged) return kuErrUnknownCamera;
    if (!cameraReachable(s, *camera)) return kuErrUnreachable;
    // Checked after the camera itself, so a bad mode for an unknown camera reports
    // kuErrUnknownCamera.
    if (accessMode != kuAccessMonitor && accessMode != kuAccessControl) return kuErrInvalidArgument;
    if (!(camera->permittedAccess & accessMode)) return kuErrAccessDenied;
    // Only control is exclusive: monitor handles are not limited, and a handle whose camera has
    // gone no longer blocks a new controller.
    if (accessMode == kuAccessControl) {
        for (const auto &entry : s.handles)
            if (entry.second.camera == camera && !entry.second.gone &&
                (entry.second.access & kuAccessControl))
                return kuErrAccessDenied; // one controller at a time
    }
    // Consecutive opens give values 16 apart. Closing a handle does not give its value back, so a
    // stale one is not confused with the next camera opened.
    KuHandle h = s.nextHandle;
    s.nextHandle += 0x10;
    s.handles[h] = OpenHandle{camera, accessMode, false};
    *handle = h;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCameraClose(KuHandle handle) try {
    KUSIM_ENTER("KuCameraClose", nullptr, nullptr, handle);
    State &s = state();
    std::shared_ptr<Camera> camera;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        if (!s.started) return kuErrNotStarted;
        auto it = s.handles.find(handle);
        if (it == s.handles.end()) return kuErrBadHandle;
        // Copied before the erase, which invalidates the iterator and drops the table's own
        // reference to the camera.
        camera = it->second.camera;
        s.handles.erase(it);
        for (const auto &entry : s.handles)
            if (entry.second.camera == camera) return kuErrSuccess; // still open elsewhere
    }
    // Reached only when the last handle to this camera is closed, and called with the state lock
    // released.
    captureOnClose(camera);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuLinkCallbackRegister(tKuLinkCallback callback, uint32_t event, void *context) try {
    KUSIM_ENTER("KuLinkCallbackRegister", nullptr, nullptr, ptr(reinterpret_cast<void *>(callback)), event, ptr(context));
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    if (!s.started) return kuErrNotStarted;
    if (callback == nullptr || (event != kuLinkPlugged && event != kuLinkUnplugged))
        return kuErrInvalidArgument;
    // Duplicates are kept: a callback registered twice for an event is called twice and must be
    // unregistered twice.
    s.linkRegistrations.push_back(LinkRegistration{callback, event, context});
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuLinkCallbackUnRegister(tKuLinkCallback callback, uint32_t event) try {
    KUSIM_ENTER("KuLinkCallbackUnRegister", nullptr, nullptr, ptr(reinterpret_cast<void *>(callback)), event);
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    auto &regs = s.linkRegistrations;
    // The context is not compared. If one callback is registered for the same event with several
    // contexts, the earliest registration is removed.
    auto it = std::find_if(regs.begin(), regs.end(), [&](const LinkRegistration &r) {
        return r.callback == callback && r.event == event;
    });
    if (it == regs.end()) return kuErrInvalidArgument;
    regs.erase(it);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

// ---- control interface ------------------------------------------------------

KUSIM_EXPORT int kusim_state_save_error(char *message, size_t room) try {
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    const std::string &error = state().stateSaveError;
    // Text longer than the buffer is cut and still terminated. Passing null just asks whether the
    // last save failed.
    if (message != nullptr && room > 0) std::snprintf(message, room, "%s", error.c_str());
    return error.empty() ? 0 : 1;
} KUSIM_CATCH(0)

KUSIM_EXPORT void kusim_reset(void) try { restart(nullptr); } KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_on_call(void (*hook)(const char *function, void *context), void *context) try {
    // Stored before the hook, so a call that sees the new hook does not pair it with the previous
    // context.
    gOnCallContext.store(context);
    gOnCallHook.store(hook);
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_fail_next(const char *function, uint32_t code) try {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    // The name is not checked, so one that matches no call stays queued until the faults are
    // cleared.
    s.faults.push_back(Fault{function, code});
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_clear_faults(void) try {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    s.faults.clear();
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_log_enable(int on) try {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    // Switching off keeps the entries already recorded.
    s.logging = on != 0;
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_log_clear(void) try {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    s.log.clear();
} KUSIM_CATCH_VOID

KUSIM_EXPORT int kusim_log_count(const char *function) try {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    if (function == nullptr) return static_cast<int>(s.log.size());
    return static_cast<int>(std::count_if(s.log.begin(), s.log.end(), [&](const KuSimCall &c) {
        return std::strcmp(c.function, function) == 0;
    }));
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_log_get(const char *function, int k, KuSimCall *out) try {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.logMu);
    for (const KuSimCall &c : s.log) {
        if (function != nullptr && std::strcmp(c.function, function) != 0) continue;
        // k counts matching entries from zero. With calls A, B, A logged, asking for A with k = 1
        // passes the first A, skips B and returns the second A. A negative or too large k returns
        // 0 and leaves out untouched.
        if (k-- == 0) {
            *out = c;
            return 1;
        }
    }
    return 0;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT void kusim_raise_link_event(uint32_t code, uint64_t uniqueId) try {
    // The code is not checked, and the event is queued even while the library is stopped.
    postLinkEvent(code, uniqueId);
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_link_events_flush(void) try {
    LinkQueue &q = linkQueue();
    std::unique_lock<std::mutex> lock(q.mu);
    // Fixed once, so later events do not prolong the wait: with 5 posted and 3 delivered, it ends
    // at 5 delivered even if a sixth arrives. With nothing outstanding it returns at once. A link
    // callback must not flush, because its own event is counted only after it returns.
    uint64_t target = q.posted;
    q.cv.wait(lock, [&] { return q.delivered >= target; });
} KUSIM_CATCH_VOID

KUSIM_EXPORT int kusim_link_registrations(uint32_t code) try {
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mu);
    // Counts registrations, not distinct callbacks, so duplicates add up.
    return static_cast<int>(std::count_if(s.linkRegistrations.begin(), s.linkRegistrations.end(),
                                          [&](const LinkRegistration &r) { return r.event == code; }));
} KUSIM_CATCH(kuErrInternal)

} // extern "C"
