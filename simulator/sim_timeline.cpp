// The timeline of a scenario: events at a time after the start, run in
// order on a thread of the simulator's, and events after a camera's N-th
// streamed frame, run on that camera's streaming thread before it takes the
// next frame. Each event is logged as a call named "timeline <event>" with
// the camera, the count or code, and its trigger (milliseconds or frames),
// so two runs can be compared through the call log.
#include "sim_state.h"
#include "sim_trigger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace kusim {

namespace {

using Clock = std::chrono::steady_clock;

// A pending time event and its place among events of the same time: file
// order, and an edge of pulses put back after those already pending.
struct Pending {
    TimelineEvent event;
    uint64_t order;
};

// The heap's order: the earliest on top, the first placed on ties.
struct Later {
    bool operator()(const Pending &a, const Pending &b) const {
        if (a.event.atSeconds != b.event.atSeconds) return a.event.atSeconds > b.event.atSeconds;
        return a.order > b.order;
    }
};

struct Timeline {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<TimelineEvent> armed;      // the power-up's scenario, in file order
    std::vector<Pending> timeEvents;       // pending, a heap by Later: each take and put back costs log n
    uint64_t nextOrder = 0;
    // Pending, by camera and frame count (file order within each).
    std::multimap<std::pair<uint64_t, uint64_t>, TimelineEvent> frameEvents;
    std::map<uint64_t, uint64_t> framesSeen; // streamed frames per camera since the start
    bool running = false;
    std::thread thread;
};

Timeline &timeline() {
    static Timeline *t = new Timeline;
    return *t;
}

const char *logName(TimelineEvent::Kind kind) {
    switch (kind) {
    case TimelineEvent::kUnplug: return "timeline unplug";
    case TimelineEvent::kPlug: return "timeline plug";
    case TimelineEvent::kAdd: return "timeline add";
    case TimelineEvent::kFailFrames: return "timeline failFrames";
    case TimelineEvent::kDropFrames: return "timeline dropFrames";
    case TimelineEvent::kFailNext: return "timeline failNext";
    case TimelineEvent::kFrameInterval: return "timeline frameInterval";
    case TimelineEvent::kLine: return "timeline line";
    case TimelineEvent::kPulses: return "timeline pulses";
    }
    return "timeline";
}

// One edge of a pulses event; true while more are to come (then e.atSeconds
// is the time of the next). Only the first edge is logged.
bool pulseEdge(TimelineEvent &e) {
    if (e.edge == 0) {
        uint32_t ignored;
        enter(logName(e.kind), {e.camera, e.count, static_cast<uint64_t>(std::llround(e.atSeconds * 1000))}, nullptr,
              nullptr, &ignored);
    }
    lineSet(findCamera(e.camera), e.line, e.edge % 2 == 0);
    if (++e.edge >= 2 * e.count) return false;
    e.atSeconds += 0.5 / e.rate; // a pulse is high for half its period
    return true;
}

void run(const TimelineEvent &e) {
    uint64_t trigger = e.atSeconds >= 0 ? static_cast<uint64_t>(std::llround(e.atSeconds * 1000)) : e.afterFrames;
    uint64_t detail = e.kind == TimelineEvent::kFrameInterval ? static_cast<uint64_t>(std::llround(e.seconds * 1000))
                      : e.kind == TimelineEvent::kLine        ? static_cast<uint64_t>(e.line * 2 + (e.high ? 1 : 0))
                                                              : (e.count ? e.count : e.code);
    uint32_t ignored;
    enter(logName(e.kind), {e.camera, detail, trigger}, e.function.empty() ? nullptr : e.function.c_str(),
          nullptr, &ignored);
    std::shared_ptr<Camera> camera = e.camera ? findCamera(e.camera) : nullptr;
    switch (e.kind) {
    case TimelineEvent::kUnplug: kusim_unplug(e.camera); break;
    case TimelineEvent::kPlug: kusim_plug(e.camera); break;
    case TimelineEvent::kAdd: addCamera(e.added); break;
    case TimelineEvent::kFailFrames:
        if (camera) captureFailFrames(camera, e.count, e.code);
        break;
    case TimelineEvent::kDropFrames:
        if (camera) captureDropFrames(camera, e.count);
        break;
    case TimelineEvent::kFailNext: kusim_fail_next(e.function.c_str(), e.code); break;
    case TimelineEvent::kFrameInterval:
        if (camera) {
            std::lock_guard<std::recursive_mutex> lock(state().mu);
            camera->minFrameInterval = e.seconds;
        }
        break;
    case TimelineEvent::kLine: lineSet(camera, e.line, e.high); break;
    case TimelineEvent::kPulses: break; // edge by edge, by the time thread
    }
}

void runTimeEvents(Clock::time_point origin) {
    Timeline &t = timeline();
    std::unique_lock<std::mutex> lock(t.mu);
    while (t.running && !t.timeEvents.empty()) {
        auto due = origin + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(t.timeEvents.front().event.atSeconds));
        if (t.cv.wait_until(lock, due, [&] { return !t.running; })) break;
        std::pop_heap(t.timeEvents.begin(), t.timeEvents.end(), Later());
        TimelineEvent e = std::move(t.timeEvents.back().event);
        t.timeEvents.pop_back();
        lock.unlock();
        bool again = false;
        if (e.kind == TimelineEvent::kPulses) again = pulseEdge(e);
        else run(e);
        lock.lock();
        if (again && t.running) {
            // The next edge goes back in time order, after events of the same time.
            t.timeEvents.push_back(Pending{std::move(e), t.nextOrder++});
            std::push_heap(t.timeEvents.begin(), t.timeEvents.end(), Later());
        }
    }
}

} // namespace

void timelineArm(std::vector<TimelineEvent> events) {
    Timeline &t = timeline();
    std::lock_guard<std::mutex> lock(t.mu);
    t.armed = std::move(events);
}

void timelineStart() {
    Timeline &t = timeline();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.running) return;
    t.timeEvents.clear();
    t.frameEvents.clear();
    t.framesSeen.clear();
    t.nextOrder = 0;
    for (const TimelineEvent &e : t.armed) {
        if (e.atSeconds >= 0) t.timeEvents.push_back(Pending{e, t.nextOrder++});
        else t.frameEvents.emplace(std::make_pair(e.camera, e.afterFrames), e);
    }
    std::make_heap(t.timeEvents.begin(), t.timeEvents.end(), Later());
    t.running = true;
    if (!t.timeEvents.empty()) t.thread = std::thread(runTimeEvents, Clock::now());
}

std::vector<uint64_t> timelineStop() {
    Timeline &t = timeline();
    std::thread thread;
    std::vector<uint64_t> plugs;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        // In the order they were due, as the timeline would have run them.
        std::sort(t.timeEvents.begin(), t.timeEvents.end(), [](const Pending &a, const Pending &b) { return Later()(b, a); });
        for (const Pending &p : t.timeEvents)
            if (p.event.kind == TimelineEvent::kPlug) plugs.push_back(p.event.camera);
        for (const auto &entry : t.frameEvents)
            if (entry.second.kind == TimelineEvent::kPlug) plugs.push_back(entry.second.camera);
        t.running = false;
        t.timeEvents.clear();
        t.frameEvents.clear();
        thread = std::move(t.thread);
    }
    t.cv.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // stopped by a callback of one of its own events: it ends after it
        else
            thread.join();
    }
    return plugs;
}

void timelineOnFrame(const std::shared_ptr<Camera> &camera) {
    Timeline &t = timeline();
    std::vector<TimelineEvent> due;
    {
        std::lock_guard<std::mutex> lock(t.mu);
        if (!t.running || t.frameEvents.empty()) return;
        uint64_t seen = ++t.framesSeen[camera->uid];
        auto fires = t.frameEvents.equal_range(std::make_pair(camera->uid, seen));
        for (auto it = fires.first; it != fires.second; ++it) due.push_back(std::move(it->second));
        t.frameEvents.erase(fires.first, fires.second);
    }
    for (const TimelineEvent &e : due) run(e);
}

} // namespace kusim
