// The camera library on libaravis against Aravis's fake GigE Vision camera:
// each test runs in a network namespace of its own with one fake camera
// (in_camera_namespace.sh), calling the library's C interface directly.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KuApi.h"

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound for a single wait in eventually() and the point after which startFakeCamera() stops
// retrying. A passing test doesn't spend it, because polling ends as soon as the condition holds.
constexpr auto kDeadline = std::chrono::seconds(60); // generous: the machine is shared

// An unset variable reads as an empty text rather than null, so the result can go straight into a
// std::string or atoi(), where it gives 0.
const char *env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Waits until pred() holds or the deadline passes; true when it held.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds deadline = kDeadline) {
    // The end is fixed before the first try, on the steady clock, so a change of the wall clock
    // neither shortens nor stretches the wait.
    const auto end = Clock::now() + deadline;
    while (!pred()) {
        // The clock is read only after pred() has failed, so pred() is tried at least once, even
        // with a deadline of zero. A slow pred() isn't interrupted and can carry the wait past the
        // end.
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// still read within its bounds.
std::string text(const char *room, size_t size) { return std::string(room, strnlen(room, size)); }

// Link events heard, by code.
struct Links {
    std::mutex mu;
    // Entries are added and never taken out, so count() gives the total since registration and not
    // what is new since the last call.
    std::vector<std::pair<uint32_t, uint64_t>> heard;
    // A static function because the C interface takes a plain function pointer; the Links object
    // comes back through the context given at registration and has to outlive that registration.
    static void callback(void *context, KuUint, uint32_t event, uint64_t uid) {
        auto *self = static_cast<Links *>(context);
        std::lock_guard<std::mutex> lock(self->mu);
        self->heard.emplace_back(event, uid);
    }
    // Takes the same lock as callback(), so a test can poll it while events are still coming in.
    // Each match adds its bool as 1.
    size_t count(uint32_t event, uint64_t uid) {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto &h : heard) n += h.first == event && h.second == uid;
        return n;
    }
};

// Frames in circulation, each completion counted per record.
struct Frames {
    // A completion callback receives the frame record and no context of its own, so done() finds
    // its Frames through this pointer. Therefore one Frames object at a time can be in use in the
    // process.
    static Frames *current;
    std::mutex mu;
    std::condition_variable changed;
    // The library is handed addresses of these records and of the bytes in buffers. Both vectors
    // get their size in the constructor and must not grow or shrink while a record is queued.
    std::vector<tKuFrame> records;
    std::vector<std::vector<uint8_t>> buffers;
    // Keyed by the record's address, so the count goes on across requeues and across prepare(),
    // which clears the record itself.
    std::map<const tKuFrame *, int> completions;
    // Runs parallel to counters: index i in both belongs to the same completion, in the order in
    // which done() took the lock.
    std::vector<uint32_t> statuses;
    std::vector<uint64_t> counters;
    // While true, done() puts each completed record straight back in the queue. Tests set it to
    // false before they clear the queue, so that the records come to rest.
    std::atomic<bool> requeue{false};
    // Needed for requeueing alone, and to be set before requeue is; tests that queue each record
    // by hand leave it 0.
    std::atomic<uint64_t> handle{0};
    std::atomic<int> requeueFailures{0};
    std::map<const tKuFrame *, bool> refused; // the record's last requeue was refused

    // Every record is tied to a buffer of its own before current is set, so a Frames is ready to
    // queue once constructed. The size usually comes from PayloadSize and must be read after
    // format and region are set.
    Frames(size_t n, size_t bytes) : records(n), buffers(n, std::vector<uint8_t>(bytes)) {
        for (size_t i = 0; i < n; ++i) prepare(i);
        current = this;
    }
    // done() uses current without checking it, so no record may still be queued here. The tests
    // reach this point after ending capture or closing the camera.
    ~Frames() { current = nullptr; }
    // Clears what an earlier completion left, such as Status, and restores the full buffer size.
    // It must not be called on a queued record, which the library may be filling.
    void prepare(size_t i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].ImageBuffer = buffers[i].data();
        records[i].ImageBufferSize = buffers[i].size();
    }
    // Books the completion under the lock, then queues the record again with itself as the
    // callback if requeue was set. Eight records can so carry a stream of hundreds of frames
    // without the test thread taking part.
    static void done(tKuFrame *f) {
        Frames *self = current;
        bool again;
        {
            // The lock covers the bookkeeping and ends before the frame is queued again. The mutex
            // is not recursive, and a completion of another record on another thread needs it too.
            std::lock_guard<std::mutex> lock(self->mu);
            self->completions[f]++;
            self->statuses.push_back(f->Status);
            self->counters.push_back(f->FrameCount);
            again = self->requeue.load();
        }
        self->changed.notify_all();
        if (!again) return;
        // From a successful call on, the record belongs to the library again and may complete at
        // any moment. Below, f therefore serves as a key and is not read through.
        const bool failed = KuCaptureQueueFrame(self->handle, f, done) != kuErrSuccess;
        std::lock_guard<std::mutex> lock(self->mu);
        // Overwritten at each requeue, so it tells how the latest one went. A refused record stays
        // out of the queue and keeps the Status of its last completion.
        self->refused[f] = failed;
        self->requeueFailures += failed;
    }
    // Counts completions of every status, failed and cancelled ones included, so reaching 300 here
    // doesn't by itself mean 300 good frames.
    size_t total() {
        std::lock_guard<std::mutex> lock(mu);
        return statuses.size();
    }
};
Frames *Frames::current = nullptr;

// Gives each test a started library and exactly one listed camera, kept in camera, and afterwards
// ends the processes the test recorded and stops the library.
class FakeCamera : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves out the test body but not TearDown, which is why TearDown makes
        // the same check before it touches the library.
        if (std::getenv("KU_FAKE_CAMERA_PID") == nullptr) GTEST_SKIP() << "not inside a fake camera's namespace";
        ASSERT_EQ(KuInitialize(), kuErrSuccess);
        tKuCameraInfo list[4];
        // Discovery may take a moment, hence the polling. The list has room for four, so a second
        // camera would show as a wrong count instead of being cut off.
        ASSERT_TRUE(eventually([&] { return KuCameraList(list, 4, nullptr) == 1; })) << "the fake camera is not listed";
        camera = list[0];
    }
    void TearDown() override {
        if (std::getenv("KU_FAKE_CAMERA_PID") == nullptr) return;
        // From front to back, waiting for each process to end before the next is signalled. The
        // fake camera program blocks SIGTERM and takes it with sigwait, so it releases its camera
        // and returns normally.
        for (pid_t pid : started) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        // Stopping the library after each test gives the next one a fresh KuInitialize, and lets
        // the test of an unstarted library run in any order with these.
        EXPECT_EQ(KuUnInitialize(), kuErrSuccess);
    }
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. After a
    // failed open the test goes on with whatever is in h, which starts as 0.
    KuHandle open(uint32_t mode = kuAccessControl) {
        KuHandle h = 0;
        EXPECT_EQ(KuCameraOpen(camera.UniqueId, mode, &h), kuErrSuccess);
        return h;
    }
    // Starts another fake camera with the test's serial (and a description
    // of its own when given) and waits until it answers; ended in TearDown.
    // A camera that could not start because the one it replaces still holds
    // the port (a killed process takes a moment to go) is started again.
    void startFakeCamera(const char *genicam = nullptr) {
        const std::string program = env("KU_FAKE_CAMERA_PROGRAM"), serial = env("KU_FAKE_CAMERA_SERIAL");
        // The test's process id in the name keeps test processes that share one temporary folder
        // from taking each other's ready file for their own.
        const std::string ready =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/ku-fake-camera-ready." +
            std::to_string(getpid());
        const auto end = Clock::now() + kDeadline;
        for (;;) {
            // A file left from an earlier attempt would make a camera look ready before it has
            // started.
            unlink(ready.c_str());
            // The child does nothing but exec or _exit. It has just the forking thread, so a lock
            // held by another thread at the fork would stay locked in it; the texts it needs are
            // built before.
            pid_t pid = fork();
            if (pid == 0) {
                // A null genicam ends the argument list early: the program then sees argc 4 and
                // uses its own description. With a path argc is 5 and the path is its
                // GENICAM_FILE.
                execl(program.c_str(), program.c_str(), "lo", serial.c_str(), ready.c_str(), genicam,
                      static_cast<char *>(nullptr));
                // Reached when exec failed. _exit skips the exit handlers and buffered output
                // copied from the test process; the parent sees an ended child and tries again.
                _exit(127);
            }
            ASSERT_GT(pid, 0);
            bool exited = false;
            // Ends on either outcome: the child is gone, or the ready file exists. An exit makes
            // the condition true at once, so waitpid isn't called again for a child already
            // reaped, which would set exited back to false.
            const bool answered = eventually([&] {
                exited = waitpid(pid, nullptr, WNOHANG) == pid;
                return exited || access(ready.c_str(), F_OK) == 0;
            }) && !exited;
            unlink(ready.c_str());
            if (answered) {
                // Recorded once it has answered, so TearDown doesn't signal the id of an attempt
                // that has already been reaped.
                started.push_back(pid);
                return;
            }
            // Neither ended nor answered in time. The child must be killed and reaped before the
            // next attempt, or it could go on holding the port.
            if (!exited) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            // Checked between attempts, and each attempt has its own 60 seconds: one begun at 59
            // seconds may last until about 119. The assertion leaves this helper, not the calling
            // test.
            ASSERT_LT(Clock::now(), end) << "another fake camera did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // A failed read is reported with the attribute's name and gives 0 where the library wrote
    // nothing, so the caller's comparison may then fail as well.
    KuUint getUint(KuHandle h, const char *name) {
        KuUint v = 0;
        EXPECT_EQ(KuAttrUint32Get(h, name, &v), kuErrSuccess) << name;
        return v;
    }
    std::string getEnum(KuHandle h, const char *name) {
        char buffer[256] = {};
        EXPECT_EQ(KuAttrEnumGet(h, name, buffer, sizeof buffer, nullptr), kuErrSuccess) << name;
        return buffer;
    }
    std::string getString(KuHandle h, const char *name) {
        char buffer[256] = {};
        EXPECT_EQ(KuAttrStringGet(h, name, buffer, sizeof buffer, nullptr), kuErrSuccess) << name;
        return buffer;
    }
    // The fastest rate the fake camera allows, so that streams are short.
    void fastest(KuHandle h) {
        // The bound is asked for, not assumed, and then set exactly as returned, so the range
        // check of the setter accepts it.
        float low = 0, high = 0;
        ASSERT_EQ(KuAttrRangeFloat32(h, "FrameRate", &low, &high), kuErrSuccess);
        ASSERT_EQ(KuAttrFloat32Set(h, "FrameRate", high), kuErrSuccess);
    }

    tKuCameraInfo camera{};
    // Order matters: TearDown ends them from the front, so a process that depends on another has
    // to stand before it.
    std::vector<pid_t> started;
};

TEST_F(FakeCamera, ListsTheCameraWithAStableIdentifierAndFindsItByIdAndAddress) {
    EXPECT_EQ(text(camera.SerialString, sizeof camera.SerialString), env("KU_FAKE_CAMERA_SERIAL"));
    EXPECT_EQ(text(camera.DisplayName, sizeof camera.DisplayName), "Aravis Fake");
    EXPECT_NE(camera.UniqueId, 0u);
    EXPECT_EQ(camera.PermittedAccess, KuUint{kuAccessMonitor | kuAccessControl});
    EXPECT_EQ(KuCameraCount(), 1);
    tKuCameraInfo unreachable[2];
    EXPECT_EQ(KuCameraListUnreachable(unreachable, 2, nullptr), 0);

    tKuCameraInfo info{};
    ASSERT_EQ(KuCameraInfo(camera.UniqueId, &info), kuErrSuccess);
    // Compares bytes, so the unused rest of the text fields and any padding have to agree too, not
    // just the visible values.
    EXPECT_EQ(std::memcmp(&info, &camera, sizeof info), 0);
    // Flipping the lowest bit gives an identifier next to the real one that no listed camera has,
    // so a lookup that ignores that bit would be caught.
    EXPECT_EQ(KuCameraInfo(camera.UniqueId ^ 1, &info), kuErrUnknownCamera);
    EXPECT_EQ(KuCameraInfo(camera.UniqueId, nullptr), kuErrInvalidArgument);

    KuUint address = 0;
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    std::memcpy(&address, &loopback, 4);
    // Cleared so that a matching UniqueId can only come from the lookup by address and not from
    // the calls above.
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(KuCameraInfoByAddr(address, &info, nullptr), kuErrSuccess);
    EXPECT_EQ(info.UniqueId, camera.UniqueId);
    EXPECT_EQ(KuCameraInfoByAddr(address + 0x02000000, &info, nullptr), kuErrUnknownCamera); // 127.0.0.3
    // The low 32 bits are still the camera's address. A lookup that cut the value to 32 bits would
    // find the camera, so this must fail.
    EXPECT_EQ(KuCameraInfoByAddr(address | (KuUint{1} << 32), &info, nullptr), kuErrUnknownCamera);

    // The identifier comes from what the camera says of itself: the same
    // after a restart of the library.
    ASSERT_EQ(KuUnInitialize(), kuErrSuccess);
    // Listing has no error code to return, so a stopped library shows as an empty list, while
    // KuCameraInfo can say that it isn't started.
    EXPECT_EQ(KuCameraList(&info, 1, nullptr), 0);
    EXPECT_EQ(KuCameraInfo(camera.UniqueId, &info), kuErrNotStarted);
    ASSERT_EQ(KuInitialize(), kuErrSuccess);
    // Read once, without the polling of SetUp: the camera has to be listed as soon as KuInitialize
    // returns.
    ASSERT_EQ(KuCameraList(&info, 1, nullptr), 1);
    EXPECT_EQ(info.UniqueId, camera.UniqueId);
}

TEST_F(FakeCamera, OneControllerAtATimeAndMonitorsNeverWrite) {
    KuHandle control = open(kuAccessControl);
    KuHandle second = 0;
    // Refused even though the same process holds control. The handle stays 0, so a caller can't
    // mistake a refusal for an open camera.
    EXPECT_EQ(KuCameraOpen(camera.UniqueId, kuAccessControl, &second), kuErrAccessDenied);
    EXPECT_EQ(second, 0u);
    KuHandle monitor = open(kuAccessMonitor);
    EXPECT_NE(monitor, control);

    // A monitor reads, and its writes are refused here, not by the camera.
    EXPECT_EQ(getUint(monitor, "Width"), getUint(control, "Width"));
    EXPECT_EQ(KuAttrUint32Set(monitor, "Width", 256), kuErrAccessDenied);
    EXPECT_EQ(KuAttrEnumSet(monitor, "PixelFormat", "Mono8"), kuErrAccessDenied);
    EXPECT_EQ(KuCommandRun(monitor, "AcquisitionStart"), kuErrAccessDenied);
    EXPECT_EQ(KuCaptureStart(monitor), kuErrAccessDenied);
    // The controller's write must show through the monitor's handle at the next read; a value
    // remembered from the read above would fail here.
    EXPECT_EQ(KuAttrUint32Set(control, "Width", 256), kuErrSuccess);
    EXPECT_EQ(getUint(monitor, "Width"), 256u);

    // Closing the monitor leaves the controller in control.
    EXPECT_EQ(KuCameraClose(monitor), kuErrSuccess);
    EXPECT_EQ(KuAttrUint32Set(control, "Width", 512), kuErrSuccess);
    EXPECT_EQ(KuCameraClose(control), kuErrSuccess);
    // A closed handle is refused as such, both for closing again and for use, rather than reaching
    // the camera through what it once stood for.
    EXPECT_EQ(KuCameraClose(control), kuErrBadHandle);
    EXPECT_EQ(KuAttrUint32Set(control, "Width", 512), kuErrBadHandle);

    // Control is free again once its holder closed.
    KuHandle again = open(kuAccessControl);
    EXPECT_EQ(KuAttrUint32Set(again, "Width", 512), kuErrSuccess);
    EXPECT_EQ(KuCameraClose(again), kuErrSuccess);

    EXPECT_EQ(KuCameraOpen(camera.UniqueId, 3, &second), kuErrInvalidArgument);
    EXPECT_EQ(KuCameraOpen(camera.UniqueId ^ 1, kuAccessControl, &second), kuErrUnknownCamera);
    EXPECT_EQ(KuCameraOpen(camera.UniqueId, kuAccessControl, nullptr), kuErrInvalidArgument);
}

TEST_F(FakeCamera, AttributesByStandardAndProjectNamesWithOurOwnChecks) {
    KuHandle h = open();
    // Standard names and the project's names for them.
    EXPECT_EQ(getUint(h, "RegionX"), getUint(h, "OffsetX"));
    EXPECT_EQ(getString(h, "DeviceModel"), "Fake");
    EXPECT_EQ(getString(h, "DeviceModel"), getString(h, "DeviceModelName"));
    EXPECT_EQ(getString(h, "DeviceFirmware"), getString(h, "DeviceVersion"));
    EXPECT_EQ(getUint(h, "Gain"), getUint(h, "GainRaw"));
    float rate = 0, exposure = 0;
    EXPECT_EQ(KuAttrFloat32Get(h, "FrameRate", &rate), kuErrSuccess);
    EXPECT_GT(rate, 0.f);
    EXPECT_EQ(KuAttrFloat32Get(h, "ExposureValue", &exposure), kuErrSuccess);
    // One tick is a nanosecond.
    EXPECT_EQ(getUint(h, "TimestampTickFrequency"), 1000000000u);

    // Ranges and increments are checked before anything is written (Aravis
    // itself would take a Width beyond the sensor).
    KuUint min = 0, max = 0;
    ASSERT_EQ(KuAttrRangeUint32(h, "Width", &min, &max), kuErrSuccess);
    EXPECT_EQ(max, getUint(h, "SensorWidth"));
    EXPECT_EQ(KuAttrUint32Set(h, "Width", max + 1), kuErrOutOfRange);
    // Were min 0, the unsigned subtraction would wrap to the largest value, which is out of range
    // as well, so the expectation holds either way.
    EXPECT_EQ(KuAttrUint32Set(h, "Width", min - 1), kuErrOutOfRange);
    // Still the width from before the two refused writes, so neither was passed on or cut to the
    // nearest bound.
    EXPECT_EQ(getUint(h, "Width"), 512u);
    const KuUint step = getUint(h, "WidthIncrement");
    EXPECT_GE(step, 1u);
    // 257 lies within the range and is wrong just by its step. With an increment of 1 it would be
    // a legal width, so the check is left out then.
    if (step > 1) {
        EXPECT_EQ(KuAttrUint32Set(h, "Width", 256 + 1), kuErrOutOfRange);
    }
    ASSERT_EQ(KuAttrUint32Set(h, "Width", 256), kuErrSuccess);
    // PayloadSize follows the new width at one byte a pixel: with a height of 512 that is 256 *
    // 512 = 131072.
    EXPECT_EQ(getUint(h, "PayloadSize"), 256u * getUint(h, "Height"));
    float low = 0, high = 0;
    ASSERT_EQ(KuAttrRangeFloat32(h, "FrameRate", &low, &high), kuErrSuccess);
    EXPECT_EQ(KuAttrFloat32Set(h, "FrameRate", high * 2), kuErrOutOfRange);

    // Errors, one of each kind.
    struct Case {
        const char *what;
        KuError got, want;
    } cases[] = {
        {"unknown name", KuAttrUint32Set(h, "NoSuchFeature", 1), kuErrUnknownAttribute},
        {"enum read as integer", KuAttrUint32Set(h, "PixelFormat", 1), kuErrWrongType},
        {"integer read as float", KuAttrFloat32Get(h, "Width", &rate), kuErrWrongType},
        {"read-only string", KuAttrStringSet(h, "DeviceModelName", "x"), kuErrNotWritable},
        {"entry not in the enumeration", KuAttrEnumSet(h, "PixelFormat", "Mono99"), kuErrOutOfRange},
        {"command given a value", KuAttrUint32Set(h, "AcquisitionStart", 1), kuErrWrongType},
        {"value run as a command", KuCommandRun(h, "Width"), kuErrWrongType},
        {"boolean beyond 1", KuAttrUint32Set(h, "TestBoolean", 2), kuErrOutOfRange},
        {"our own numbers are read only", KuAttrUint32Set(h, "WidthIncrement", 1), kuErrNotWritable},
        {"no name", KuAttrUint32Set(h, nullptr, 1), kuErrInvalidArgument},
        {"bad handle", KuAttrUint32Set(h + 1, "Width", 256), kuErrBadHandle},
        {"a command has no value", KuAttrIsValid(h, "AcquisitionStart"), kuErrNotReadable},
    };
    // The calls have already run, in the order written, when the array was initialised; the loop
    // compares results. An entry that reuses rate or h therefore sees them as they were at that
    // point.
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(KuAttrExists(h, "Width"), kuErrSuccess);
    EXPECT_EQ(KuAttrExists(h, "FrameRate"), kuErrSuccess);
    EXPECT_EQ(KuAttrExists(h, "NoSuchFeature"), kuErrUnknownAttribute);
    EXPECT_EQ(KuAttrIsAvailable(h, "Width"), kuErrSuccess);
    // Booleans are set and read through the 32-bit integer calls, with 0 and 1 as their values.
    EXPECT_EQ(KuAttrUint32Set(h, "TestBoolean", 1), kuErrSuccess);
    EXPECT_EQ(getUint(h, "TestBoolean"), 1u);

    // Texts: the size protocol of short buffers.
    char small[3];
    KuUint size = 0;
    // Three bytes can't hold Mono8 and its terminator. The call fails but still reports the room
    // needed, 5 + 1 = 6.
    EXPECT_EQ(KuAttrEnumGet(h, "PixelFormat", small, sizeof small, &size), kuErrBufferTooSmall);
    EXPECT_EQ(size, std::string("Mono8").size() + 1);
    // The range call answers a short buffer with another error than the value call does, yet also
    // stores the size needed, which the next lines use to make the buffer.
    EXPECT_EQ(KuAttrRangeEnum(h, "PixelFormat", small, sizeof small, &size), kuErrInvalidArgument);
    std::vector<char> range(size);
    ASSERT_EQ(KuAttrRangeEnum(h, "PixelFormat", range.data(), range.size(), &size), kuErrSuccess);
    // The whole text is compared, so the order of the entries and the comma without a space are
    // part of what is checked.
    EXPECT_EQ(std::string(range.data()), "BayerBG8,BayerGB8,BayerGR8,BayerRG8,Mono8,RGB8,Mono16");
    ASSERT_EQ(KuAttrEnumSet(h, "PixelFormat", "Mono16"), kuErrSuccess);
    EXPECT_EQ(getEnum(h, "PixelFormat"), "Mono16");
    EXPECT_EQ(getUint(h, "BitDepth"), 16u);
    // Mono16 takes two bytes a pixel, so the payload doubles while the width stays at 256.
    EXPECT_EQ(getUint(h, "PayloadSize"), 256u * getUint(h, "Height") * 2);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

// Flags as the camera's description gives them: a value that the camera
// changes by itself is volatile (IsVolatile on the register behind it).
TEST_F(FakeCamera, VolatileWhereTheDescriptionSaysSo) {
    const pid_t pid = static_cast<pid_t>(std::atoi(env("KU_FAKE_CAMERA_PID")));
    // SIGKILL leaves the camera no chance to end anything in an orderly way. The library may go on
    // knowing it for a while, which the loop below has to allow for.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // The camera with the same serial comes back with another description.
    startFakeCamera(KU_ARAVIS_TEST_DIR "/volatile-camera.xml");
    KuHandle h = 0;
    KuError lastOpen = kuErrSuccess;
    int oldDescriptions = 0;
    // An open can fail while the camera is away, or succeed with the description of the one
    // before. SensorTemperature tells the two descriptions apart; a handle without it is closed,
    // so that the next try can take control again.
    ASSERT_TRUE(eventually([&] {
        if (h == 0 && (lastOpen = KuCameraOpen(camera.UniqueId, kuAccessControl, &h)) != kuErrSuccess) return false;
        if (KuAttrExists(h, "SensorTemperature") == kuErrSuccess) return true;
        KuCameraClose(h); // the old camera's description: open again
        h = 0;
        ++oldDescriptions;
        return false;
    })) << "the camera with the test's description did not come (last open: error " << lastOpen << "; "
        << oldDescriptions << " opens found the old description)";
    tKuAttributeInfo info{};
    ASSERT_EQ(KuAttrInfo(h, "SensorTemperature", &info), kuErrSuccess);
    EXPECT_EQ(info.Flags, KuUint{kuFlagRead | kuFlagVolatile});
    EXPECT_STREQ(info.Category, "/Sensor");
    // The counterpart: an ordinary setting from the same description must not be marked volatile.
    ASSERT_EQ(KuAttrInfo(h, "Width", &info), kuErrSuccess);
    EXPECT_EQ(info.Flags, KuUint{kuFlagRead | kuFlagWrite});
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

TEST_F(FakeCamera, AttributeListAndInfoFromTheCategoryTree) {
    KuHandle h = open();
    const char *const *list = nullptr;
    KuUint count = 0;
    ASSERT_EQ(KuAttrList(h, &list, &count), kuErrSuccess);
    // Names are copied into strings; the array itself is the library's, and the test doesn't free
    // it.
    std::vector<std::string> names(list, list + count);
    for (const char *expected : {"Width", "PixelFormat", "AcquisitionStart", "DeviceModelName", "FrameRate",
                                 "RegionX", "DeviceModel", "TimestampTickFrequency", "PayloadSize"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const char *category : {"Root", "ImageFormatControl", "DeviceControl"})
        EXPECT_EQ(std::find(names.begin(), names.end(), category), names.end()) << category;
    // Every name listed describes itself.
    for (const std::string &name : names) {
        tKuAttributeInfo info{};
        ASSERT_EQ(KuAttrInfo(h, name.c_str(), &info), kuErrSuccess) << name;
        // An alias describes itself under the name asked for: RegionX has to come back as RegionX
        // and not as the standard name behind it.
        EXPECT_STREQ(info.Name, name.c_str());
        EXPECT_NE(info.Category, nullptr);
        EXPECT_EQ(info.Category[0], '/') << name;
        EXPECT_NE(info.Datatype, uint32_t{kuTypeUnknown}) << name;
    }
    struct Expect {
        const char *name;
        uint32_t type;
        KuUint flags;
        const char *category;
    } expected[] = {
        {"Width", kuTypeUint32, kuFlagRead | kuFlagWrite, "/ImageFormatControl"},
        {"RegionX", kuTypeUint32, kuFlagRead | kuFlagWrite, "/ImageFormatControl"},
        {"PixelFormat", kuTypeEnum, kuFlagRead | kuFlagWrite, "/ImageFormatControl"},
        {"DeviceModelName", kuTypeString, kuFlagRead, "/DeviceControl"},
        {"AcquisitionStart", kuTypeCommand, kuFlagWrite, "/AcquisitionControl"},
        {"ExposureTimeAbs", kuTypeFloat32, kuFlagRead | kuFlagWrite, "/AcquisitionControl"},
        {"TestRegister", kuTypeUint32, kuFlagRead | kuFlagWrite, "/Debug"},
        {"TestBoolean", kuTypeBoolean, kuFlagRead | kuFlagWrite, "/"}, // in no category
        {"StatFramesCompleted", kuTypeUint32, kuFlagRead | kuFlagVolatile, "/StreamStatistics"},
    };
    // RegionX stands beside Width because an alias must carry the type, flags and category of a
    // real feature, and StatFramesCompleted because the library's own numbers need a category too.
    for (const Expect &e : expected) {
        tKuAttributeInfo info{};
        ASSERT_EQ(KuAttrInfo(h, e.name, &info), kuErrSuccess) << e.name;
        EXPECT_EQ(info.Datatype, e.type) << e.name;
        EXPECT_EQ(info.Flags, e.flags) << e.name;
        EXPECT_STREQ(info.Category, e.category) << e.name;
    }
    tKuAttributeInfo info{};
    EXPECT_EQ(KuAttrInfo(h, "NoSuchFeature", &info), kuErrUnknownAttribute);
    EXPECT_EQ(KuAttrInfo(h, "Width", nullptr), kuErrInvalidArgument);
    EXPECT_EQ(KuAttrList(h, nullptr, &count), kuErrInvalidArgument);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

// Every pixel format the camera offers arrives described in the project's
// terms, at the size the format says.
TEST_F(FakeCamera, PixelFormatsArriveInTheProjectsTerms) {
    KuHandle h = open();
    fastest(h);
    struct Want {
        const char *name;
        uint32_t format, depth, bayer, bytesPerPixel;
    } wants[] = {
        {"Mono8", kuFmtMono8, 8, 0, 1},           {"Mono16", kuFmtMono16, 16, 0, 2},
        {"BayerRG8", kuFmtBayer8, 8, kuBayerRGGB, 1}, {"BayerGB8", kuFmtBayer8, 8, kuBayerGBRG, 1},
        {"BayerGR8", kuFmtBayer8, 8, kuBayerGRBG, 1}, {"BayerBG8", kuFmtBayer8, 8, kuBayerBGGR, 1},
        {"RGB8", kuFmtRgb24, 8, 0, 3},
    };
    // A small region keeps each of the seven streams short: 320 * 240 is 76800 pixels, so 76800
    // bytes for Mono8, 153600 for Mono16 and 230400 for RGB8.
    ASSERT_EQ(KuAttrUint32Set(h, "Width", 320), kuErrSuccess);
    ASSERT_EQ(KuAttrUint32Set(h, "Height", 240), kuErrSuccess);
    for (const Want &w : wants) {
        ASSERT_EQ(KuAttrEnumSet(h, "PixelFormat", w.name), kuErrSuccess) << w.name;
        // Made anew for each format, after it is set, because PayloadSize depends on it; a buffer
        // sized for Mono8 would be too small for RGB8.
        Frames frames(1, getUint(h, "PayloadSize"));
        ASSERT_EQ(KuCaptureStart(h), kuErrSuccess);
        // Queued after the capture starts, since a frame is refused before that, and before
        // acquisition starts, so that a buffer is waiting for the first image.
        ASSERT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrSuccess);
        ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
        ASSERT_EQ(KuCaptureWaitForFrameDone(h, &frames.records[0], 60000), kuErrSuccess) << w.name;
        EXPECT_EQ(KuCommandRun(h, "AcquisitionStop"), kuErrSuccess);
        const tKuFrame &f = frames.records[0];
        EXPECT_EQ(f.Status, uint32_t{kuErrSuccess}) << w.name;
        EXPECT_EQ(f.Format, w.format) << w.name;
        EXPECT_EQ(f.BitDepth, w.depth) << w.name;
        // BayerPattern is compared for Bayer formats alone; for the others the test makes no claim
        // about the field.
        if (w.format == kuFmtBayer8) {
            EXPECT_EQ(f.BayerPattern, w.bayer) << w.name;
        }
        EXPECT_EQ(f.Width, 320u);
        EXPECT_EQ(f.Height, 240u);
        EXPECT_EQ(f.ImageSize, 320u * 240u * w.bytesPerPixel) << w.name;
        EXPECT_EQ(KuCaptureEnd(h), kuErrSuccess);
        // One record, queued once and not requeued, must complete once: ending the capture may not
        // complete it a second time.
        EXPECT_EQ(frames.completions[&frames.records[0]], 1) << w.name;
    }
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

TEST_F(FakeCamera, ThreeHundredFramesEachCompletedOnceThenClearedOnce) {
    KuHandle h = open();
    fastest(h);
    ASSERT_EQ(KuAttrEnumSet(h, "PixelFormat", "Mono8"), kuErrSuccess);
    Frames frames(8, getUint(h, "PayloadSize"));
    // Handle and requeue are set before the first frame is queued, because done() reads both as
    // soon as something completes.
    frames.handle = h;
    frames.requeue = true;
    ASSERT_EQ(KuCaptureStart(h), kuErrSuccess);
    for (auto &r : frames.records) ASSERT_EQ(KuCaptureQueueFrame(h, &r, Frames::done), kuErrSuccess);
    EXPECT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrInvalidArgument); // queued already
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
    ASSERT_TRUE(eventually([&] { return frames.total() >= 300; })) << frames.total() << " frames";
    // Must come before the clear: with the flag still set, done() would put each cancelled record
    // straight back in the queue.
    frames.requeue = false;
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStop"), kuErrSuccess);
    ASSERT_EQ(KuCaptureQueueClear(h), kuErrSuccess);
    // After the clear every record is back: none is still queued.
    for (auto &r : frames.records) EXPECT_EQ(KuCaptureWaitForFrameDone(h, &r, 0), kuErrSuccess);
    std::lock_guard<std::mutex> lock(frames.mu);
    size_t good = 0, cancelled = 0;
    for (uint32_t s : frames.statuses) {
        good += s == kuErrSuccess;
        cancelled += s == kuErrCancelled;
    }
    EXPECT_GE(good, 300u);
    // Incomplete frames are tolerated here, as a busy machine may lose packets; a status outside
    // these three fails the test.
    for (uint32_t s : frames.statuses)
        EXPECT_TRUE(s == kuErrSuccess || s == kuErrCancelled || s == kuErrFrameIncomplete) << s;
    (void)cancelled;
    EXPECT_EQ(frames.requeueFailures, 0);
    // Frame counters rise frame by frame.
    std::vector<uint64_t> counters;
    for (size_t i = 0; i < frames.statuses.size(); ++i)
        if (frames.statuses[i] == kuErrSuccess) counters.push_back(frames.counters[i]);
    // Rising, but not necessarily by one: 5 then 7 passes because a frame between them may have
    // been lost or incomplete, while 5 then 5 means a frame delivered twice.
    for (size_t i = 1; i < counters.size(); ++i) EXPECT_GT(counters[i], counters[i - 1]) << i;
    // Every record's last completion is accounted once: the number of
    // completions per record adds up to the statuses seen.
    size_t completions = 0;
    for (auto &c : frames.completions) completions += c.second;
    // Both sides are filled by done() under one lock, so a difference would mean that the
    // bookkeeping itself is broken.
    EXPECT_EQ(completions, frames.statuses.size());
    EXPECT_EQ(KuCaptureEnd(h), kuErrSuccess);
    // A second end is reported as an error and doesn't pass silently, and the handle can still be
    // closed afterwards.
    EXPECT_EQ(KuCaptureEnd(h), kuErrNotCapturing);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

TEST_F(FakeCamera, QueueingAndWaitingRules) {
    KuHandle h = open();
    Frames frames(2, getUint(h, "PayloadSize"));
    // The same record is queued successfully below, so a refused record isn't kept or marked as
    // queued.
    EXPECT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrNotCapturing);
    ASSERT_EQ(KuCaptureStart(h), kuErrSuccess);
    KuUint started = 0;
    EXPECT_EQ(KuCaptureQuery(h, &started), kuErrSuccess);
    EXPECT_EQ(started, 1u);
    EXPECT_EQ(KuCaptureQueueFrame(h, nullptr, Frames::done), kuErrInvalidArgument);
    EXPECT_EQ(KuCaptureQueueFrame(h, &frames.records[0], nullptr), kuErrInvalidArgument);
    ASSERT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrSuccess);
    // Nothing comes before acquisition starts.
    EXPECT_EQ(KuCaptureWaitForFrameDone(h, &frames.records[0], 50), kuErrTimeout);
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
    // The timeout above took nothing out of the queue: the record is still there and receives the
    // first frame.
    EXPECT_EQ(KuCaptureWaitForFrameDone(h, &frames.records[0], 60000), kuErrSuccess);
    EXPECT_EQ(frames.records[0].Status, uint32_t{kuErrSuccess});
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStop"), kuErrSuccess);
    // A record too small for the frame fails, and nothing is written past it.
    frames.buffers[1].assign(frames.buffers[1].size(), 0xA5);
    // The memory behind the record keeps its full size and its 0xA5 pattern. Only the size told to
    // the library is 1000, so a write beyond it shows as a changed byte and doesn't damage other
    // memory.
    frames.records[1].ImageBufferSize = 1000;
    ASSERT_EQ(KuCaptureQueueFrame(h, &frames.records[1], Frames::done), kuErrSuccess);
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
    // Success means that the record came back, not that its image is good; the result of the frame
    // itself is in Status.
    EXPECT_EQ(KuCaptureWaitForFrameDone(h, &frames.records[1], 60000), kuErrSuccess);
    EXPECT_EQ(frames.records[1].Status, uint32_t{kuErrFrameIncomplete});
    EXPECT_LE(frames.records[1].ImageSize, 1000u);
    for (size_t i = 1000; i < frames.buffers[1].size(); ++i) ASSERT_EQ(frames.buffers[1][i], 0xA5) << i;
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStop"), kuErrSuccess);
    // Ending capture hands back what is queued, cancelled.
    frames.prepare(0);
    // Acquisition is stopped, so no image can fill this record and ending the capture is what
    // completes it.
    ASSERT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrSuccess);
    EXPECT_EQ(KuCaptureEnd(h), kuErrSuccess);
    EXPECT_EQ(frames.records[0].Status, uint32_t{kuErrCancelled});
    // Once with the first frame and once cancelled. The count is read right after KuCaptureEnd, so
    // the callback has to have run by the time that call returns.
    EXPECT_EQ(frames.completions[&frames.records[0]], 2);
    EXPECT_EQ(KuCaptureQuery(h, &started), kuErrSuccess);
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

// Larger packets as asked, within the camera's range and the path's MTU
// (loopback's is 64 KiB); frames still arrive whole.
TEST_F(FakeCamera, PacketSizeFollowsTheRequestWithinTheCamerasRange) {
    KuHandle h = open();
    KuUint low = 0, high = 0;
    ASSERT_EQ(KuAttrRangeUint32(h, "PacketSize", &low, &high), kuErrSuccess);
    ASSERT_GT(high, 8192u);
    ASSERT_EQ(KuCaptureAdjustPacketSize(h, 8192), kuErrSuccess);
    EXPECT_EQ(getUint(h, "PacketSize"), 8192u);
    // A request of 1048576 bytes is above the range but is lowered to what fits, not refused. The
    // two checks below pin the result between 8192 and the upper bound.
    ASSERT_EQ(KuCaptureAdjustPacketSize(h, 1 << 20), kuErrSuccess);
    EXPECT_LE(getUint(h, "PacketSize"), high);
    EXPECT_GT(getUint(h, "PacketSize"), 8192u);
    EXPECT_EQ(KuCaptureAdjustPacketSize(h, 0), kuErrInvalidArgument);
    // Below the range there is no such adjustment: too small a size is an error, and 0 is a
    // different one, an invalid argument.
    EXPECT_EQ(KuCaptureAdjustPacketSize(h, 100), kuErrOutOfRange);
    KuHandle monitor = open(kuAccessMonitor);
    EXPECT_EQ(KuCaptureAdjustPacketSize(monitor, 8192), kuErrAccessDenied);
    EXPECT_EQ(KuCameraClose(monitor), kuErrSuccess);

    ASSERT_EQ(KuCaptureAdjustPacketSize(h, 8192), kuErrSuccess);
    Frames frames(1, getUint(h, "PayloadSize"));
    ASSERT_EQ(KuCaptureStart(h), kuErrSuccess);
    ASSERT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrSuccess);
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
    ASSERT_EQ(KuCaptureWaitForFrameDone(h, &frames.records[0], 60000), kuErrSuccess);
    EXPECT_EQ(frames.records[0].Status, uint32_t{kuErrSuccess});
    // 262144 bytes are 32 times 8192, so the image still has to be put together from many packets.
    EXPECT_EQ(frames.records[0].ImageSize, 512u * 512u);
    EXPECT_EQ(KuCommandRun(h, "AcquisitionStop"), kuErrSuccess);
    EXPECT_EQ(KuCaptureEnd(h), kuErrSuccess);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

TEST_F(FakeCamera, KilledMidStreamEveryQueuedFrameComesBackOnceAsGoneAndItComesBack) {
    Links links;
    // Registered before the camera is killed, so the events can't slip past between the kill and
    // the registration.
    ASSERT_EQ(KuLinkCallbackRegister(Links::callback, kuLinkUnplugged, &links), kuErrSuccess);
    ASSERT_EQ(KuLinkCallbackRegister(Links::callback, kuLinkPlugged, &links), kuErrSuccess);
    KuHandle h = open();
    fastest(h);
    Frames frames(8, getUint(h, "PayloadSize"));
    frames.handle = h;
    frames.requeue = true;
    ASSERT_EQ(KuCaptureStart(h), kuErrSuccess);
    for (auto &r : frames.records) ASSERT_EQ(KuCaptureQueueFrame(h, &r, Frames::done), kuErrSuccess);
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
    // With eight records, 20 completions mean that records have gone round more than once and
    // requeueing is under way when the camera dies.
    ASSERT_TRUE(eventually([&] { return frames.total() >= 20; }));

    const pid_t pid = static_cast<pid_t>(std::atoi(env("KU_FAKE_CAMERA_PID")));
    // atoi gives 0 for a text that isn't a number, and kill() with 0 would signal the test's whole
    // process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return links.count(kuLinkUnplugged, camera.UniqueId) > 0; }))
        << "no unplug heard";
    // Every record comes back; the last completion of each says gone.
    ASSERT_TRUE(eventually([&] {
        // A wait of 0 ms asks without blocking whether a record has come back. The first one still
        // queued makes the poll start over later.
        for (auto &r : frames.records)
            if (KuCaptureWaitForFrameDone(h, &r, 0) != kuErrSuccess) return false;
        return true;
    })) << "records still queued";
    {
        std::lock_guard<std::mutex> lock(frames.mu);
        size_t gone = 0;
        // One record may come back gone, be requeued and be refused, so the test asks for at least
        // one gone status overall and then checks each record on its own.
        for (uint32_t s : frames.statuses) gone += s == kuErrCameraGone;
        EXPECT_GE(gone, 1u);
        // Each record came back gone, or was refused when its completion
        // queued it again.
        for (auto &r : frames.records) EXPECT_TRUE(r.Status == kuErrCameraGone || frames.refused[&r]) << r.Status;
    }
    KuUint value = 0;
    // The handle itself stays valid after the loss: calls on it say that the camera is gone, not
    // that the handle is bad, and it still has to be closed.
    EXPECT_EQ(KuAttrUint32Get(h, "Width", &value), kuErrCameraGone);
    EXPECT_EQ(KuCaptureQueueFrame(h, &frames.records[0], Frames::done), kuErrCameraGone);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
    tKuCameraInfo info{};
    EXPECT_EQ(KuCameraInfo(camera.UniqueId, &info), kuErrUnknownCamera);

    // The same camera (same serial) comes back: plugged once, same identifier.
    startFakeCamera();
    ASSERT_TRUE(eventually([&] { return links.count(kuLinkPlugged, camera.UniqueId) > 0; })) << "no plug heard";
    // Waiting above asked for more than zero; here the exact numbers count, so a repeated unplug
    // or plug event for the one loss and return fails.
    EXPECT_EQ(links.count(kuLinkUnplugged, camera.UniqueId), 1u);
    EXPECT_EQ(links.count(kuLinkPlugged, camera.UniqueId), 1u);
    // The old handle isn't revived by the camera's return; a new open is needed. The width of 512
    // is that of a freshly started fake camera.
    KuHandle again = open();
    EXPECT_EQ(getUint(again, "Width"), 512u);
    EXPECT_EQ(KuCameraClose(again), kuErrSuccess);
    // Links lives on the test's stack, so both registrations end here, before it goes. Removing
    // one a second time is an error.
    EXPECT_EQ(KuLinkCallbackUnRegister(Links::callback, kuLinkUnplugged), kuErrSuccess);
    EXPECT_EQ(KuLinkCallbackUnRegister(Links::callback, kuLinkPlugged), kuErrSuccess);
    EXPECT_EQ(KuLinkCallbackUnRegister(Links::callback, kuLinkPlugged), kuErrInvalidArgument);
}

// One stream data packet in a hundred dropped (nftables, in this test's own
// namespace, on the way out: with CAP_NET_RAW in the namespace Aravis reads
// packets at the device, before any input hook). Without packet resend the
// frames that lost one fail; each is counted once, and every record comes
// back.
TEST_F(FakeCamera, StreamThroughOnePercentPacketLossCountsFailedFramesAndLendsNothing) {
    if (std::system("command -v nft >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft (nftables) is not installed";
    // Port 3956 carries the GigE Vision control channel and is spared, so that commands and the
    // link survive. Packets of up to 1000 bytes also pass, which leaves the large image data
    // packets to be dropped.
    ASSERT_EQ(std::system("nft add table inet kuloss && "
                          "nft add chain inet kuloss out '{ type filter hook output priority 0; }' && "
                          "nft add rule inet kuloss out 'udp dport != 3956 meta length > 1000 numgen random mod 100 0 drop'"),
              0);
    KuHandle h = open();
    fastest(h);
    // At one percent loss a frame of 50 packets comes whole with a chance of 0.99^50, about 60
    // percent. At the full width of 512 it would be about 200 packets and 13 percent.
    ASSERT_EQ(KuAttrUint32Set(h, "Width", 128), kuErrSuccess); // about 50 packets a frame: most come whole
    ASSERT_EQ(KuAttrUint32Set(h, "Height", 512), kuErrSuccess);
    Frames frames(8, getUint(h, "PayloadSize"));
    frames.handle = h;
    frames.requeue = true;
    ASSERT_EQ(KuCaptureStart(h), kuErrSuccess);
    for (auto &r : frames.records) ASSERT_EQ(KuCaptureQueueFrame(h, &r, Frames::done), kuErrSuccess);
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStart"), kuErrSuccess);
    ASSERT_TRUE(eventually([&] { return frames.total() >= 300; })) << frames.total() << " frames";
    // As in the test without loss, requeueing stops first, so that the clear empties the queue for
    // good.
    frames.requeue = false;
    ASSERT_EQ(KuCommandRun(h, "AcquisitionStop"), kuErrSuccess);
    ASSERT_EQ(KuCaptureQueueClear(h), kuErrSuccess);
    for (auto &r : frames.records) EXPECT_EQ(KuCaptureWaitForFrameDone(h, &r, 0), kuErrSuccess);
    KuUint failedStat = 0;
    EXPECT_EQ(KuAttrUint32Get(h, "StatFramesFailed", &failedStat), kuErrSuccess);
    {
        std::lock_guard<std::mutex> lock(frames.mu);
        size_t good = 0, failed = 0, cancelled = 0;
        for (uint32_t st : frames.statuses) {
            good += st == kuErrSuccess;
            failed += st == kuErrFrameIncomplete;
            cancelled += st == kuErrCancelled;
        }
        // No other status may occur: a lost packet makes a frame incomplete and must not look like
        // a lost camera.
        EXPECT_EQ(good + failed + cancelled, frames.statuses.size());
        EXPECT_GT(good, 0u);
        EXPECT_GT(failed, 0u) << "no frame lost a packet: the loss rule did not act";
        // The stream may count more failures than the records show, but not fewer.
        EXPECT_GE(failedStat, failed) << "the stream's own count of failed frames";
        size_t completions = 0;
        for (auto &c : frames.completions) completions += c.second;
        EXPECT_EQ(completions, frames.statuses.size());
    }
    EXPECT_EQ(KuCaptureEnd(h), kuErrSuccess);
    EXPECT_EQ(KuCameraClose(h), kuErrSuccess);
}

// A second fake camera in a network namespace nested in this test's, joined
// by a veth pair, on a subnet that no local interface has: discovery sees
// it, and it is listed as unreachable, not opened.
TEST_F(FakeCamera, ACameraOutsideEveryLocalSubnetIsListedAsUnreachable) {
    Links links;
    ASSERT_EQ(KuLinkCallbackRegister(Links::callback, kuLinkPlugged, &links), kuErrSuccess);
    const pid_t holder = fork(); // keeps the nested namespace while the test runs
    if (holder == 0) {
        // unshare replaces itself with sleep, so the id from fork stays that of the process inside
        // the new namespace. The 600 seconds bound its life if nothing ends it earlier.
        execlp("unshare", "unshare", "-n", "sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(holder, 0);
    started.push_back(holder);
    const std::string ns = std::to_string(holder);
    // Between the fork and the unshare the holder is still in the test's own namespace, and
    // nsenter would succeed there. Comparing the two namespace links makes sure that the new one
    // exists.
    ASSERT_TRUE(eventually([&] {
        return std::system(("nsenter -t " + ns + " -n true 2>/dev/null && [ \"$(readlink /proc/" + ns +
                            "/ns/net)\" != \"$(readlink /proc/self/ns/net)\" ]").c_str()) == 0;
    }));
    if (std::system(("ip link add kuhost type veth peer name kucam netns " + ns).c_str()) != 0)
        GTEST_SKIP() << "no veth pair can be made here";
    ASSERT_EQ(std::system("ip addr add 10.78.0.1/24 dev kuhost && ip link set kuhost up && "
                          "ip route add 10.77.0.0/24 dev kuhost"),
              0);
    ASSERT_EQ(std::system(("nsenter -t " + ns + " -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev kucam && "
                                                 "ip link set kucam up && ip route add default dev kucam'")
                              .c_str()),
              0);
    const std::string program = env("KU_FAKE_CAMERA_PROGRAM");
    const pid_t far = fork();
    if (far == 0) {
        // Started without a ready file; the wait for the unreachable listing below shows that it
        // is up.
        execlp("nsenter", "nsenter", "-t", ns.c_str(), "-n", program.c_str(), "kucam", "KUFAR01",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(far, 0);
    // Put before the holder, so that TearDown ends the camera first and then the process that
    // keeps its namespace.
    started.insert(started.begin(), far);

    tKuCameraInfo list[4];
    ASSERT_TRUE(eventually([&] { return KuCameraListUnreachable(list, 4, nullptr) == 1; }))
        << "the camera outside the local subnets is not listed";
    EXPECT_EQ(text(list[0].SerialString, sizeof list[0].SerialString), "KUFAR01");
    const uint64_t farId = list[0].UniqueId;
    EXPECT_NE(farId, camera.UniqueId);
    // The ordinary list still holds the local camera alone, while KuCameraCount below counts both.
    ASSERT_EQ(KuCameraList(list, 4, nullptr), 1);
    EXPECT_EQ(list[0].UniqueId, camera.UniqueId);
    EXPECT_EQ(KuCameraCount(), 2);
    tKuCameraInfo info{};
    // Its description can be read, as that comes from discovery; opening it and reading its IP
    // settings are refused as unreachable.
    EXPECT_EQ(KuCameraInfo(farId, &info), kuErrSuccess);
    KuHandle h = 0;
    EXPECT_EQ(KuCameraOpen(farId, kuAccessControl, &h), kuErrUnreachable);
    tKuIpSettings ip{};
    EXPECT_EQ(KuCameraIpSettingsGet(farId, &ip), kuErrUnreachable);
    EXPECT_TRUE(eventually([&] { return links.count(kuLinkPlugged, farId) == 1; }));
    EXPECT_EQ(links.count(kuLinkPlugged, camera.UniqueId), 0u) << "there from the start: no event";
    EXPECT_EQ(KuLinkCallbackUnRegister(Links::callback, kuLinkPlugged), kuErrSuccess);
}

TEST_F(FakeCamera, IpSettingsAreReadAndANewCurrentAddressIsNotSupported) {
    tKuIpSettings ip{};
    ASSERT_EQ(KuCameraIpSettingsGet(camera.UniqueId, &ip), kuErrSuccess);
    KuUint loopback = 0;
    const in_addr address{htonl(INADDR_LOOPBACK)};
    std::memcpy(&loopback, &address, 4);
    EXPECT_EQ(ip.CurrentIpAddress, loopback);
    // Starts from the settings just read, so that the mode and the current address are the fields
    // given new values.
    tKuIpSettings change = ip;
    change.ConfigMode = kuIpModePersistent;
    change.CurrentIpAddress = loopback + 0x01000000; // 127.0.0.2
    EXPECT_EQ(KuCameraIpSettingsChange(camera.UniqueId, &change), kuErrNotSupported);
    EXPECT_EQ(KuCameraIpSettingsGet(camera.UniqueId ^ 1, &ip), kuErrUnknownCamera);
    EXPECT_EQ(KuCameraIpSettingsGet(camera.UniqueId, nullptr), kuErrInvalidArgument);
}

// A plain TEST without the fixture, so nothing has called KuInitialize and no fake camera is
// needed.
TEST(AravisLibrary, RefusesCallsBeforeItStarts) {
    KuHandle h = 0;
    tKuCameraInfo info{};
    EXPECT_EQ(KuCameraOpen(1, kuAccessControl, &h), kuErrNotStarted);
    EXPECT_EQ(KuCameraList(&info, 1, nullptr), 0);
    EXPECT_EQ(KuCameraCount(), 0);
    // The handle was never given out, but the answer is that the library isn't started: that check
    // comes before the one of the handle.
    EXPECT_EQ(KuAttrUint32Set(0x1000, "Width", 1), kuErrNotStarted);
    KuUint major = 0, minor = 0;
    // The version is available without starting the library.
    EXPECT_EQ(KuVersion(&major, &minor), kuErrSuccess);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 8u);
}

} // namespace
