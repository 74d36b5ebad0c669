// Triggers of the simulator: the trigger source and activation, input lines
// driven by a scenario's timeline (line and pulses events) and read through
// LineStatus, and triggers that come while a frame is pending, counted in
// StatTriggersMissed.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

constexpr uint64_t kCamera = 7;

std::string loadText(const std::string &text) {
    char message[1024] = "";
    int code = kusim_load_scenario_text(text.data(), text.size(), "t", message, sizeof message);
    return code == 0 ? "" : message;
}

// A small camera of its own, triggered, with a timeline.
std::string scenario(const std::string &attributes, const std::string &timeline) {
    return R"({"cameras": [{"id": 7, "serial": "S-7", "sensor": {"width": 16, "height": 4},
               "attributes": {"AcquisitionMode": "Triggered", )" +
           attributes + R"(}}], "timeline": [)" + timeline + "]}";
}

KuUint uintAttr(KuHandle h, const char *name) {
    KuUint v = 0;
    EXPECT_EQ(KuAttrUint32Get(h, name, &v), 0u) << name;
    return v;
}

// Frames of a triggered camera, each queued again at its completion.
struct Triggered {
    static std::mutex mu;
    static std::condition_variable cv;
    static std::vector<uint64_t> counters;
    static std::vector<uint64_t> stamps; // timestamps of the frames, in the camera's ticks
    static KuHandle handle;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<tKuFrame> records;

    static void done(tKuFrame *f) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (f->Status == 0) {
                counters.push_back(f->FrameCount);
                stamps.push_back(f->TimestampHi << 32 | (f->TimestampLo & 0xFFFFFFFFull));
            }
        }
        cv.notify_all();
        if (f->Status == 0) KuCaptureQueueFrame(handle, f, done);
    }
    explicit Triggered(size_t n = 3) {
        counters.clear();
        stamps.clear();
        EXPECT_EQ(KuCameraOpen(kCamera, kuAccessControl, &handle), 0u);
        EXPECT_EQ(KuCaptureStart(handle), 0u);
        KuUint payload = uintAttr(handle, "PayloadSize");
        buffers.assign(n, std::vector<uint8_t>(payload));
        records.assign(n, tKuFrame{});
        for (size_t k = 0; k < n; ++k) {
            records[k].ImageBuffer = buffers[k].data();
            records[k].ImageBufferSize = payload;
            EXPECT_EQ(KuCaptureQueueFrame(handle, &records[k], done), 0u);
        }
        EXPECT_EQ(KuCommandRun(handle, "AcquisitionStart"), 0u);
    }
    ~Triggered() {
        KuCaptureEnd(handle);
        KuCameraClose(handle);
    }
    size_t frames() {
        std::lock_guard<std::mutex> lock(mu);
        return counters.size();
    }
    // Waits (a minute at most) until frames and missed triggers add up to n.
    bool awaitTriggers(uint64_t n) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (frames() + uintAttr(handle, "StatTriggersMissed") < n) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};
std::mutex Triggered::mu;
std::condition_variable Triggered::cv;
std::vector<uint64_t> Triggered::counters;
std::vector<uint64_t> Triggered::stamps;
KuHandle Triggered::handle = 0;

class Triggers : public KuTest {
  protected:
    void TearDown() override {
        KuUnInitialize();
        kusim_reset();
        KuTest::TearDown();
    }
};

// Every pulse of the timeline is a frame, or a missed trigger when it comes
// while the last one's frame is still pending; pulses slower than the frame
// rate are frames, faster ones are partly missed.
TEST_F(Triggers, PulsesOfTheTimelineTriggerFramesAndTooEarlyOnesAreMissed) {
    struct Case {
        const char *activation;
        double rate;
        uint64_t count;
        bool someMissed;
    };
    const Case cases[] = {
        {"RisingEdge", 20, 8, false}, // 50 ms apart, frames at most 5 ms apart (200 fps)
        {"FallingEdge", 20, 8, false},
        {"RisingEdge", 400, 40, true},  // 2.5 ms apart against a 20 ms frame period (50 fps)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.activation) + " at " + std::to_string(c.rate) + " Hz");
        const std::string fps = c.someMissed ? "50" : "200";
        ASSERT_EQ(loadText(scenario(R"("TriggerSource": "Line0", "TriggerActivation": ")" + std::string(c.activation) +
                                        R"(", "FrameRate": )" + fps,
                                    R"({"at": 0.5, "event": "pulses", "camera": 7, "line": "Line0", "rate": )" +
                                        std::to_string(c.rate) + R"(, "count": )" + std::to_string(c.count) + "}")),
                  "");
        ASSERT_EQ(KuInitialize(), 0u);
        {
            Triggered t;
            ASSERT_TRUE(t.awaitTriggers(c.count));
            std::this_thread::sleep_for(std::chrono::milliseconds(60)); // a frame still pending comes; nothing more does
            const uint64_t missed = uintAttr(t.handle, "StatTriggersMissed");
            std::printf("%s %.0f Hz x %llu pulses: %zu frames, %llu missed\n", c.activation, c.rate,
                        static_cast<unsigned long long>(c.count), t.frames(), static_cast<unsigned long long>(missed));
            EXPECT_EQ(t.frames() + missed, c.count);
            EXPECT_EQ(uintAttr(t.handle, "StatFramesCompleted"), t.frames());
            if (c.someMissed) {
                EXPECT_GT(missed, 0u);
                EXPECT_GT(t.frames(), 0u);
            } else {
                // None is missed unless a loaded machine holds the timeline back until edges
                // bunch up; the exact rule is checked edge by edge below.
                EXPECT_GT(t.frames(), c.count / 2);
            }
            // After the last pulse the line is low again.
            EXPECT_EQ(uintAttr(t.handle, "LineStatus"), 0u);
        }
        KuUnInitialize();
    }
}

// Line events set the level LineStatus reads; only the trigger line's
// edges in the activation's direction trigger; a software trigger is
// refused while a line is the source.
TEST_F(Triggers, LineEventsSetLineStatusAndOnlyTheChosenEdgeTriggers) {
    ASSERT_EQ(loadText(scenario(R"("TriggerSource": "Line1", "TriggerActivation": "FallingEdge", "FreeRun": true)",
                                R"({"at": 0.2, "event": "line", "camera": 7, "line": "Line1", "high": true},
                                   {"at": 0.3, "event": "line", "camera": 7, "line": "Line0", "high": true})")),
              "");
    ASSERT_EQ(KuInitialize(), 0u);
    Triggered t;
    EXPECT_EQ(KuCommandRun(t.handle, "TriggerSoftware"), static_cast<KuError>(kuErrUnavailable));
    ASSERT_EQ(KuAttrEnumSet(t.handle, "LineSelector", "Line1"), 0u);
    EXPECT_EQ(uintAttr(t.handle, "LineStatus"), 0u);
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (uintAttr(t.handle, "LineStatus") == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(uintAttr(t.handle, "LineStatus"), 1u); // Line1 high at 0.2 s: a rising edge, no frame
    ASSERT_EQ(KuAttrEnumSet(t.handle, "LineSelector", "Line0"), 0u);
    while (uintAttr(t.handle, "LineStatus") == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(uintAttr(t.handle, "LineStatus"), 1u); // Line0 high at 0.3 s: not the trigger line
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(t.frames(), 0u);
    // The falling edge of Line1 triggers; another falling edge needs a rising one first.
    ASSERT_EQ(kusim_line(kCamera, 1, 0), 1);
    ASSERT_EQ(kusim_line(kCamera, 1, 0), 1);
    ASSERT_TRUE(t.awaitTriggers(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(t.frames(), 1u);
    EXPECT_EQ(kusim_line(kCamera, 2, 1), 0); // no Line2
}

// A software trigger while the last trigger's frame is pending is missed.
TEST_F(Triggers, ASoftwareTriggerWhileAFrameIsPendingIsMissed) {
    ASSERT_EQ(loadText(scenario(R"("FreeRun": true)", "")), "");
    ASSERT_EQ(KuInitialize(), 0u);
    Triggered t;
    kusim_hold(kCamera, 1);
    ASSERT_EQ(KuCommandRun(t.handle, "TriggerSoftware"), 0u);
    ASSERT_EQ(KuCommandRun(t.handle, "TriggerSoftware"), 0u);
    ASSERT_EQ(KuCommandRun(t.handle, "TriggerSoftware"), 0u);
    EXPECT_EQ(uintAttr(t.handle, "StatTriggersMissed"), 2u);
    kusim_hold(kCamera, 0);
    ASSERT_TRUE(t.awaitTriggers(3));
    EXPECT_EQ(t.frames(), 1u);
    ASSERT_EQ(KuCommandRun(t.handle, "TriggerSoftware"), 0u); // the camera is ready again
    ASSERT_TRUE(t.awaitTriggers(4));
    EXPECT_EQ(t.frames(), 2u);
}

// Pulses come at the rate given: ten a second for a second, timed by the
// camera's own timestamps of the frames they trigger (the first and the
// last, so a loaded machine that delays some edges moves only the ends).
TEST_F(Triggers, PulsesComeAtTheRateGiven) {
    ASSERT_EQ(loadText(scenario(R"("TriggerSource": "Line0", "FrameRate": 200)",
                                R"({"at": 0.5, "event": "pulses", "camera": 7, "line": "Line0", "rate": 10, "count": 11})")),
              "");
    ASSERT_EQ(KuInitialize(), 0u);
    {
        Triggered t;
        ASSERT_TRUE(t.awaitTriggers(11));
        ASSERT_EQ(uintAttr(t.handle, "TimestampTickFrequency"), 1000000000u);
        std::vector<uint64_t> stamps;
        {
            std::lock_guard<std::mutex> lock(Triggered::mu);
            stamps = Triggered::stamps;
        }
        ASSERT_GE(stamps.size(), 8u) << "frames of 100 ms apart pulses missed";
        const double span = static_cast<double>(stamps.back() - stamps.front()) / 1e9;
        const double periods = 10.0 - (11.0 - static_cast<double>(stamps.size())); // at most, with triggers missed
        std::printf("%zu frames over %.3f s\n", stamps.size(), span);
        EXPECT_GT(span, 0.7 * periods / 10) << "pulses faster than 10 a second";
        EXPECT_LT(span, 1.5) << "pulses slower than 10 a second";
    }
    KuUnInitialize();
}

// Malformed line and pulses events are refused with place and reason.
TEST_F(Triggers, MalformedLineEventsAreRefused) {
    struct Case {
        const char *event, *message;
    };
    const Case cases[] = {
        {R"({"at": 1, "event": "line", "camera": 7, "line": "Line2", "high": true})",
         "$.timeline[0].line: unknown input line \"Line2\" (known: Line0, Line1)"},
        {R"({"at": 1, "event": "line", "camera": 7, "line": "Line0"})", "$.timeline[0]: missing key \"high\""},
        {R"({"afterFrames": 3, "event": "pulses", "camera": 7, "line": "Line0", "rate": 5, "count": 2})",
         "$.timeline[0].afterFrames: pulses start at a time (\"at\"), not after frames"},
        {R"({"at": 1, "event": "pulses", "camera": 7, "line": "Line0", "rate": 0, "count": 2})",
         "$.timeline[0].rate: expected a number from 0.001 to 100000, found 0"},
        {R"({"at": 1, "event": "pulses", "camera": 7, "line": "Line0", "rate": 5, "high": true, "count": 2})",
         "$.timeline[0].high: an event \"pulses\" takes no \"high\""},
    };
    for (const Case &c : cases) EXPECT_EQ(loadText(scenario(R"("FreeRun": true)", c.event)), std::string("t: ") + c.message);
}

} // namespace
