// Capture in the simulated library: one streaming thread per camera in
// capture, a queue of lent frame records, waits,
// and the hold mode of the control interface.
//
// Locking: CaptureState::mu guards a camera's queue and capture flags. It is
// taken after State::mu, never before (the camera's configuration is read
// while it is not held). No lock is held while a completion routine runs.
#include "sim_state.h"
#include "sim_pattern.h"
#include "sim_replay.h"
#include "sim_sensor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace kusim {

namespace {

using Clock = std::chrono::steady_clock;

struct QueuedFrame {
    tKuFrame *frame = nullptr;
    tKuFrameCallback callback = nullptr;
};

// A growable ring of queued frames: steady streaming allocates nothing.
class FrameRing {
  public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void push(const QueuedFrame &item) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = item;
        ++count_;
    }
    QueuedFrame pop() {
        QueuedFrame item = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return item;
    }
    bool contains(const tKuFrame *frame) const {
        for (size_t k = 0; k < count_; ++k)
            if (slots_[(head_ + k) % slots_.size()].frame == frame) return true;
        return false;
    }

  private:
    void grow() {
        std::vector<QueuedFrame> bigger(std::max<size_t>(16, slots_.size() * 2));
        for (size_t k = 0; k < count_; ++k) bigger[k] = slots_[(head_ + k) % slots_.size()];
        slots_.swap(bigger);
        head_ = 0;
    }
    std::vector<QueuedFrame> slots_;
    size_t head_ = 0, count_ = 0;
};

// What a frame is rendered from and how fast, read from the camera under
// State::mu.
struct Config : PatternShape {
    SensorSettings sensor;
    float frameRate = 30.0f;
    bool freeRun = false;
    double minInterval = 0; // seconds between frames at least (a slow link)
    std::shared_ptr<ReplaySource> replay; // frames of a recording or images instead of the pattern
};

std::atomic<uint64_t> gLentRecords{0};

// Stops of the library. A capture call that passed its handle check before
// a stop and reaches the camera's capture state after the stop has ended
// that camera's capture must neither start capture nor queue: the stopped
// library would keep the frame and write into it later.
std::atomic<uint64_t> gStops{0};

// One-shot test hook run by KuCaptureQueueFrame once it holds the frame.
std::atomic<void (*)(void *)> gAfterQueueHook{nullptr};
void *gAfterQueueContext = nullptr;

// Test hook run after every routine the library calls back, on its thread.
std::atomic<void (*)(void *)> gAfterCallbackHook{nullptr};
std::atomic<void *> gAfterCallbackContext{nullptr};

// While set, completed records get only the fields every camera reports.
std::atomic<bool> gSparseReports{false};

} // namespace

struct CaptureState {
    std::mutex mu;
    std::condition_variable cv; // the streaming thread and the waiters
    FrameRing queue;
    std::vector<const tKuFrame *> inFlight; // taken, not yet handed back
    bool capturing = false;
    uint64_t generation = 0; // changes at every start and stop of capture
    std::thread thread;
    bool hold = false;
    bool acquiring = false;
    int mode = kAcquireContinuous;
    uint64_t pending = 0; // frames still allowed in single-frame and triggered modes
    uint64_t frameCounter = 0;
    uint64_t handingBack = 0; // frames taken off the queue whose callback has not returned
    uint64_t parked = 0;      // of those, frames of threads blocked in a stop of their own
    // Injected faults: the next streamed frames fail (count, status), and
    // frames lost before the next one.
    std::deque<std::pair<uint64_t, uint32_t>> failing;
    uint64_t dropping = 0;

    PatternCache pattern;
};

namespace {

// Frames this thread has taken off each camera's queue and not yet handed
// back: a stop waits for the other threads' frames, not for its own callers'.
thread_local std::vector<std::pair<const CaptureState *, uint64_t>> tTaken;

// Counts n frames taken off the queue by this thread (capture mu held).
void takeFrames(CaptureState &cs, uint64_t n) {
    if (n == 0) return; // an entry of 0 would outlive its camera
    cs.handingBack += n;
    for (auto &entry : tTaken)
        if (entry.first == &cs) {
            entry.second += n;
            return;
        }
    tTaken.emplace_back(&cs, n);
}

// After a frame's callback has returned.
void handedBack(CaptureState &cs) {
    {
        std::lock_guard<std::mutex> lock(cs.mu);
        --cs.handingBack;
        for (auto it = tTaken.begin(); it != tTaken.end(); ++it)
            if (it->first == &cs) {
                if (--it->second == 0) tTaken.erase(it);
                break;
            }
    }
    cs.cv.notify_all();
}

// While a thread is blocked in a stop, every frame it has taken (on any
// camera: a callback of one camera may stop another) counts as parked:
// stops nested in callbacks do not wait for them.
struct ParkedScope {
    std::vector<std::pair<CaptureState *, uint64_t>> mine;
    ParkedScope() {
        for (const auto &entry : tTaken) {
            // The frames' camera is alive: this thread is handing them back.
            auto *cs = const_cast<CaptureState *>(entry.first);
            {
                std::lock_guard<std::mutex> lock(cs->mu);
                cs->parked += entry.second;
            }
            cs->cv.notify_all();
            mine.emplace_back(cs, entry.second);
        }
    }
    ~ParkedScope() {
        for (const auto &entry : mine) {
            std::lock_guard<std::mutex> lock(entry.first->mu);
            entry.first->parked -= entry.second;
        }
    }
    bool nested() const { return !mine.empty(); }
};

// ---- capture state ---------------------------------------------------------

std::shared_ptr<CaptureState> captureOf(const std::shared_ptr<Camera> &camera) {
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    if (!camera->capture) {
        auto fresh = std::make_shared<CaptureState>();
        // Counters start close to a wrap: 16-bit for odd identifiers, 32-bit otherwise.
        fresh->frameCounter = (camera->uid & 1) ? 65530u : 0xFFFFFFFBull;
        camera->capture = fresh;
    }
    return camera->capture;
}

Config configOf(const Camera &camera) {
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    Config c;
    static_cast<PatternShape &>(c) = patternShapeOf(camera);
    c.sensor = sensorSettingsOf(camera);
    c.frameRate = camera.frameRate;
    c.freeRun = camera.freeRun;
    c.minInterval = camera.minFrameInterval;
    c.replay = camera.replay;
    return c;
}

// Frames may be taken (capture mu held).
bool ready(const CaptureState &cs) {
    return cs.capturing && !cs.hold && cs.acquiring && !cs.queue.empty() &&
           (cs.mode == kAcquireContinuous || cs.pending > 0);
}

struct Taken {
    QueuedFrame item;
    uint64_t counter = 0;
    uint64_t lost = 0; // frames lost just before this one
    Clock::time_point at; // when the streaming thread took it: the frame's timestamp
};

// Takes the oldest queued frame (capture mu held).
Taken takeOldest(CaptureState &cs) {
    Taken t;
    t.at = Clock::now();
    t.item = cs.queue.pop();
    t.counter = cs.frameCounter++;
    cs.inFlight.push_back(t.item.frame);
    takeFrames(cs, 1);
    if (cs.mode != kAcquireContinuous && cs.pending > 0 && --cs.pending == 0 &&
        cs.mode == kAcquireSingleFrame)
        cs.acquiring = false;
    return t;
}

// The timestamp is when the frame was taken (at), as a camera stamps the
// start of a frame: not after rendering, whose time varies (the first frame
// of a stream renders into cold memory and would come stamped late).
void describe(tKuFrame *f, const Config &c, uint32_t status, uint64_t imageSize, uint64_t counter,
              Clock::time_point at = Clock::now()) {
    uint64_t ticks = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
    f->Status = status;
    f->ImageSize = imageSize;
    f->FrameCount = counter;
    if (gSparseReports.load()) return;
    f->Width = c.width;
    f->Height = c.height;
    f->RegionX = c.regionX;
    f->RegionY = c.regionY;
    f->Format = c.format;
    f->BitDepth = bitDepthOf(c.format, c.bits);
    f->BayerPattern = c.bayer;
    f->TimestampLo = ticks & 0xFFFFFFFFull;
    f->TimestampHi = ticks >> 32;
}

// Applies the injected faults to a frame just taken (capture mu held): lost
// frames skip the counter; the status of a failing frame, else 0.
uint32_t injectedFault(Camera &camera, CaptureState &cs, Taken *t) {
    if (cs.dropping) {
        t->lost = cs.dropping;
        t->counter += cs.dropping;
        cs.frameCounter += cs.dropping;
        camera.framesDropped.fetch_add(cs.dropping, std::memory_order_relaxed);
        cs.dropping = 0;
    }
    if (cs.failing.empty()) return kuErrSuccess;
    uint32_t status = cs.failing.front().second;
    if (--cs.failing.front().first == 0) cs.failing.pop_front();
    return status;
}

// Fills a taken frame (rendering it when status is 0), counts it done and
// hands it back, with no lock held during the callback.
void deliver(Camera &camera, CaptureState &cs, const Taken &t, uint32_t status, const Config &c) {
    tKuFrame *f = t.item.frame;
    uint64_t imageSize = 0;
    bool described = false;
    if (c.replay) {
        replaySkip(*c.replay, t.lost);
        if (status == kuErrSuccess) {
            describe(f, c, status, 0, t.counter, t.at);
            status = replayRender(*c.replay, c, f);
            described = true;
        } else {
            described = replayFail(*c.replay, f, status);
        }
    } else if (status == kuErrSuccess) {
        uint64_t need = frameBytes(c.width, c.height, c.format);
        if (f->ImageBuffer == nullptr || f->ImageBufferSize < need || c.format >= kuFmtCount) {
            status = kuErrFrameIncomplete; // nothing is written
        } else if (!renderPattern(cs.pattern, c, t.counter, static_cast<uint8_t *>(f->ImageBuffer), need)) {
            status = kuErrOutOfMemory;
        } else {
            sensorFinish(camera, c, c.sensor, t.counter, static_cast<uint8_t *>(f->ImageBuffer), need);
            imageSize = need;
        }
    }
    if (!described) describe(f, c, status, imageSize, t.counter, t.at);
    if (status == kuErrSuccess)
        camera.framesCompleted.fetch_add(1, std::memory_order_relaxed);
    else if (status == kuErrCancelled || status == kuErrCameraGone)
        camera.framesDropped.fetch_add(1, std::memory_order_relaxed);
    else
        camera.framesFailed.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(cs.mu);
        auto it = std::find(cs.inFlight.begin(), cs.inFlight.end(), f);
        if (it != cs.inFlight.end()) cs.inFlight.erase(it);
    }
    cs.cv.notify_all();
    gLentRecords.fetch_sub(1, std::memory_order_relaxed);
    t.item.callback(f);
    afterCallback();
    handedBack(cs);
}

// Hands back frames removed from the queue, without rendering them.
void completeDrained(Camera &camera, CaptureState &cs, std::vector<QueuedFrame> &items,
                     uint32_t status, uint64_t counter) {
    if (items.empty()) return;
    Config c = configOf(camera);
    for (QueuedFrame &item : items) {
        describe(item.frame, c, status, 0, counter);
        camera.framesDropped.fetch_add(1, std::memory_order_relaxed);
        gLentRecords.fetch_sub(1, std::memory_order_relaxed);
        item.callback(item.frame);
        afterCallback();
        handedBack(cs);
    }
    cs.cv.notify_all();
}

// Removes every queued frame (capture mu held).
bool drain(CaptureState &cs, std::vector<QueuedFrame> *items) {
    try {
        items->reserve(cs.queue.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    while (!cs.queue.empty()) items->push_back(cs.queue.pop());
    takeFrames(cs, items->size());
    return true;
}

void streamLoop(std::shared_ptr<Camera> camera, std::shared_ptr<CaptureState> cs, uint64_t generation) {
    Clock::time_point last = Clock::now() - std::chrono::hours(1);
    std::unique_lock<std::mutex> lock(cs->mu);
    for (;;) {
        cs->cv.wait(lock, [&] { return cs->generation != generation || ready(*cs); });
        if (cs->generation != generation) break;
        lock.unlock();
        Config c = configOf(*camera);
        lock.lock();
        if (c.replay && replayEnded(*c.replay)) {
            // A replay that does not loop ends as a camera that goes away.
            lock.unlock();
            kusim_unplug(camera->uid);
            lock.lock();
            continue;
        }
        double recorded = c.replay ? replayInterval(*c.replay) : -1;
        if (!c.freeRun || c.minInterval > 0) {
            float rate = c.frameRate > 0.001f ? c.frameRate : 30.0f;
            double pace = recorded >= 0 ? recorded : 1.0 / rate;
            // At most 1e9 s between frames (a recorded time is bounded so, a
            // frame rate is not below 0.001 fps): neither the period nor the
            // time it is due overflows the clock's count.
            double seconds = std::min(std::max(c.freeRun ? 0.0 : pace, c.minInterval), 1e9);
            auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            Clock::time_point now = Clock::now();
            Clock::time_point due = last < now - period ? now : last + period;
            cs->cv.wait_until(lock, due, [&] { return cs->generation != generation; });
            if (cs->generation != generation) break;
            last = due;
        }
        if (!ready(*cs)) continue;
        Taken t = takeOldest(*cs);
        uint32_t status = injectedFault(*camera, *cs, &t);
        lock.unlock();
        deliver(*camera, *cs, t, status, c);
        timelineOnFrame(camera);
        lock.lock();
    }
}

// Ends capture: stops the thread and hands back every queued frame with the
// status, on the calling thread. False when capture was not started.
bool stopCapture(const std::shared_ptr<Camera> &camera, uint32_t status) {
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::thread thread;
    std::vector<QueuedFrame> items;
    bool wasCapturing;
    uint64_t counter;
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        wasCapturing = cs->capturing;
        cs->capturing = false;
        cs->acquiring = false;
        cs->pending = 0;
        ++cs->generation;
        thread = std::move(cs->thread);
        while (!drain(*cs, &items)) {
            // No room for the list: hand the frames back one at a time.
            QueuedFrame one = cs->queue.pop();
            takeFrames(*cs, 1);
            cs->mu.unlock();
            std::vector<QueuedFrame> single(1, one);
            completeDrained(*camera, *cs, single, status, cs->frameCounter);
            cs->mu.lock();
        }
        counter = cs->frameCounter;
    }
    cs->cv.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach(); // ended from a callback of its own: it leaves after it
        } else {
            ParkedScope parked;
            thread.join();
        }
    }
    completeDrained(*camera, *cs, items, status, counter);
    {
        // Frames that other threads took off the queue (a clear, a held
        // completion) are written and handed back before the stop returns:
        // a stopped library keeps nothing and writes nowhere. A stop nested
        // in a callback (this thread holds frames of its own) does not wait
        // for the frames of threads blocked in a stop themselves: they are
        // handed back once that stop returns, and waiting for each other
        // would never end.
        ParkedScope parked;
        std::unique_lock<std::mutex> lock(cs->mu);
        cs->cv.wait(lock, [&] { return cs->handingBack <= (parked.nested() ? cs->parked : 0); });
    }
    return wasCapturing;
}

std::shared_ptr<Camera> cameraById(uint64_t uid) { return findCamera(uid); }

} // namespace

void afterCallback() {
    if (void (*hook)(void *) = gAfterCallbackHook.load()) hook(gAfterCallbackContext.load());
}

void captureControlReset() {
    gAfterCallbackHook.store(nullptr);
    gSparseReports.store(false);
}

void captureOnClose(const std::shared_ptr<Camera> &camera) { stopCapture(camera, kuErrCancelled); }

void captureOnUnplug(const std::shared_ptr<Camera> &camera) { stopCapture(camera, kuErrCameraGone); }

void captureOnShutdown() {
    gStops.fetch_add(1);
    std::vector<std::shared_ptr<Camera>> cameras;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        for (auto &camera : state().cameras)
            if (camera->capture) cameras.push_back(camera);
    }
    for (auto &camera : cameras) stopCapture(camera, kuErrCancelled);
}

KuError acquisitionStart(const std::shared_ptr<Camera> &camera) {
    int mode;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        mode = camera->acquisitionMode;
    }
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        cs->acquiring = true;
        cs->mode = mode;
        cs->pending = mode == kAcquireSingleFrame ? 1 : 0;
    }
    cs->cv.notify_all();
    return kuErrSuccess;
}

KuError acquisitionStop(const std::shared_ptr<Camera> &camera) {
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    cs->acquiring = false;
    cs->pending = 0;
    return kuErrSuccess;
}

KuError captureTrigger(const std::shared_ptr<Camera> &camera) {
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        if (!cs->acquiring || cs->mode != kAcquireTriggered) return kuErrUnavailable;
        if (cs->pending > 0) {
            // The camera is still busy with the last trigger's frame.
            camera->triggersMissed.fetch_add(1, std::memory_order_relaxed);
            return kuErrSuccess;
        }
        cs->pending = 1;
    }
    cs->cv.notify_all();
    return kuErrSuccess;
}

bool acquisitionRunning(const std::shared_ptr<Camera> &camera) {
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    return cs->acquiring;
}

void captureFailFrames(const std::shared_ptr<Camera> &camera, uint64_t count, uint32_t status) {
    if (count == 0 || status == kuErrSuccess) return;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    cs->failing.emplace_back(count, status);
}

void captureDropFrames(const std::shared_ptr<Camera> &camera, uint64_t count) {
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    cs->dropping += count;
}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT KuError KuCaptureStart(KuHandle handle) try {
    KUSIM_ENTER("KuCaptureStart", nullptr, nullptr, handle);
    uint64_t stops = gStops.load();
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera)) return e;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    if (stops != gStops.load()) return kuErrNotStarted;
    if (cs->capturing) return kuErrSuccess;
    uint64_t generation = ++cs->generation;
    try {
        cs->thread = std::thread(streamLoop, camera, cs, generation);
    } catch (const std::exception &) {
        return kuErrInternal;
    }
    cs->capturing = true;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCaptureEnd(KuHandle handle) try {
    KUSIM_ENTER("KuCaptureEnd", nullptr, nullptr, handle);
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera)) return e;
    return stopCapture(camera, kuErrCancelled) ? kuErrSuccess : kuErrNotCapturing;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCaptureQuery(KuHandle handle, KuUint *started) try {
    KUSIM_ENTER("KuCaptureQuery", nullptr, nullptr, handle, ptr(started));
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera)) return e;
    if (started == nullptr) return kuErrInvalidArgument;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    *started = cs->capturing ? 1 : 0;
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCaptureAdjustPacketSize(KuHandle handle, KuUint maxSize) try {
    KUSIM_ENTER("KuCaptureAdjustPacketSize", nullptr, nullptr, handle, maxSize);
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera, true)) return e;
    if (maxSize == 0) return kuErrInvalidArgument;
    if (maxSize < 576) return kuErrOutOfRange;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    camera->packetSize = std::min<KuUint>(maxSize, 9000) & ~KuUint{3};
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCaptureQueueFrame(KuHandle handle, tKuFrame *frame, tKuFrameCallback callback) try {
    KUSIM_ENTER("KuCaptureQueueFrame", nullptr, nullptr, handle, ptr(frame), ptr(reinterpret_cast<void *>(callback)));
    uint64_t stops = gStops.load();
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera)) return e;
    if (frame == nullptr || callback == nullptr) return kuErrInvalidArgument;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    bool capturing;
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        if (stops != gStops.load()) return kuErrNotStarted;
        capturing = cs->capturing;
        if (capturing) {
            if (cs->queue.contains(frame) ||
                std::find(cs->inFlight.begin(), cs->inFlight.end(), frame) != cs->inFlight.end())
                return kuErrInvalidArgument;
            try {
                cs->queue.push(QueuedFrame{frame, callback});
            } catch (const std::bad_alloc &) {
                return kuErrOutOfMemory;
            }
            gLentRecords.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!capturing) {
        // An unplug between the handle's check above and the capture's stops
        // capture too: the caller learns that the camera is gone, as it would
        // a moment later, rather than a bare NotCapturing.
        if (KuError gone = cameraFor(handle, &camera)) return gone;
        return kuErrNotCapturing;
    }
    cs->cv.notify_all();
    if (void (*hook)(void *) = gAfterQueueHook.exchange(nullptr)) hook(gAfterQueueContext);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCaptureQueueClear(KuHandle handle) try {
    KUSIM_ENTER("KuCaptureQueueClear", nullptr, nullptr, handle);
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera)) return e;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::vector<QueuedFrame> items;
    uint64_t counter;
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        if (!drain(*cs, &items)) return kuErrOutOfMemory;
        counter = cs->frameCounter;
    }
    // Cancelled on the calling thread, before returning.
    completeDrained(*camera, *cs, items, kuErrCancelled, counter);
    return kuErrSuccess;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT KuError KuCaptureWaitForFrameDone(KuHandle handle, const tKuFrame *frame, KuUint timeoutMs) try {
    KUSIM_ENTER("KuCaptureWaitForFrameDone", nullptr, nullptr, handle, ptr(frame), timeoutMs);
    std::shared_ptr<Camera> camera;
    if (KuError e = cameraFor(handle, &camera)) return e;
    if (frame == nullptr) return kuErrInvalidArgument;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::unique_lock<std::mutex> lock(cs->mu);
    auto done = [&] {
        return !cs->queue.contains(frame) &&
               std::find(cs->inFlight.begin(), cs->inFlight.end(), frame) == cs->inFlight.end();
    };
    if (timeoutMs == KU_INFINITE) {
        cs->cv.wait(lock, done);
        return kuErrSuccess;
    }
    // Longer than a year is as good as for ever.
    auto limit = std::chrono::milliseconds(std::min<KuUint>(timeoutMs, 366ull * 24 * 3600 * 1000));
    return cs->cv.wait_for(lock, limit, done) ? kuErrSuccess : kuErrTimeout;
} KUSIM_CATCH(kuErrInternal)

// ---- control interface: capture ------------------------------------------

KUSIM_EXPORT void kusim_after_callback(void (*hook)(void *), void *context) try {
    gAfterCallbackContext.store(context);
    gAfterCallbackHook.store(hook);
} KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_sparse_reports(int on) try { gSparseReports.store(on != 0); } KUSIM_CATCH_VOID

KUSIM_EXPORT void kusim_after_next_queue(void (*hook)(void *), void *context) try {
    gAfterQueueContext = context;
    gAfterQueueHook.store(hook);
} KUSIM_CATCH_VOID

KUSIM_EXPORT uint64_t kusim_lent_records(void) try { return gLentRecords.load(); } KUSIM_CATCH(0)

KUSIM_EXPORT int kusim_hold(uint64_t uid, int on) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        cs->hold = on != 0;
    }
    cs->cv.notify_all();
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_complete_held(uint64_t uid, uint32_t status) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    Taken t;
    {
        std::lock_guard<std::mutex> lock(cs->mu);
        if (cs->queue.empty()) return 0;
        t.at = Clock::now();
        t.item = cs->queue.pop();
        t.counter = cs->frameCounter++;
        cs->inFlight.push_back(t.item.frame);
        takeFrames(*cs, 1);
    }
    deliver(*camera, *cs, t, status, configOf(*camera));
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_complete_held_on_thread(uint64_t uid, uint32_t status) try {
    int result = 0;
    std::thread worker([&] { result = kusim_complete_held(uid, status); });
    worker.join();
    return result;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT uint64_t kusim_queued_frames(uint64_t uid) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    std::shared_ptr<CaptureState> cs = captureOf(camera);
    std::lock_guard<std::mutex> lock(cs->mu);
    return cs->queue.size();
} KUSIM_CATCH(0)

KUSIM_EXPORT int kusim_free_run(uint64_t uid, int on) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    camera->freeRun = on != 0;
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_acquisition(uint64_t uid, int on) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    if (on) acquisitionStart(camera);
    else acquisitionStop(camera);
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_capture_configure(uint64_t uid, uint64_t width, uint64_t height, uint32_t format,
                                         uint64_t regionX, uint64_t regionY) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera || width == 0 || height == 0 || format >= kuFmtCount) return 0;
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    camera->width = width;
    camera->height = height;
    camera->format = format;
    camera->regionX = regionX;
    camera->regionY = regionY;
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_fail_frames(uint64_t uid, uint64_t count, uint32_t status) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    captureFailFrames(camera, count, status);
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT int kusim_drop_frames(uint64_t uid, uint64_t count) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (!camera) return 0;
    captureDropFrames(camera, count);
    return 1;
} KUSIM_CATCH(kuErrInternal)

KUSIM_EXPORT void kusim_capture_stats(uint64_t uid, uint64_t *completed, uint64_t *dropped, uint64_t *failed) try {
    std::shared_ptr<Camera> camera = cameraById(uid);
    if (completed) *completed = camera ? camera->framesCompleted.load() : 0;
    if (dropped) *dropped = camera ? camera->framesDropped.load() : 0;
    if (failed) *failed = camera ? camera->framesFailed.load() : 0;
} KUSIM_CATCH_VOID

} // extern "C"
