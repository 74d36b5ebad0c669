// Capture: queueing, completion, waiting and shutdown, against the
// simulator's hold mode (frames stay queued until the test completes them).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuBridge.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

constexpr uint64_t kColour = 0x00001A2B00000101ull; // 16-bit counter wrap
constexpr uint64_t kMono = 0x8000000000000042ull;   // 32-bit counter wrap
const char *kInit = "()Lquillaxon/Ku$tError;";
const char *kCamSig = "(Ljava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kQueueSig = "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kWaitSig = "(Ljava/lang/Object;Ljava/lang/Object;J)Lquillaxon/Ku$tError;";
const char *kFrame = "quillaxon/Ku$tFrame";
const char *kRecorder = "quillaxon/testing/CaptureSupport$Recorder";
const char *kRequeuer = "quillaxon/testing/CaptureSupport$Requeuer";
const char *kGated = "quillaxon/testing/CaptureSupport$Gated";
constexpr jlong kInfinite = 0xFFFFFFFFll;

class Capture : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        pool = static_cast<tFramesPool *>(bridgeSymbol("gFramesPool"));
        ASSERT_NE(pool, nullptr);
    }

    // Initialize, open the camera (straight through the library) and start
    // capture with a small Mono8 image in hold mode, acquisition running.
    jobject start(uint64_t uid = kColour, uint64_t width = 16, uint64_t height = 8,
                  uint32_t format = kuFmtMono8) {
        EXPECT_EQ(code(callObject("Initialize", kInit)), 0);
        KuHandle handle = 0;
        EXPECT_EQ(KuCameraOpen(uid, kuAccessControl, &handle), 0u);
        jobject camera = newObject("quillaxon/Ku$tCamera");
        setLong(camera, "Handle", static_cast<jlong>(handle));
        EXPECT_EQ(kusim_capture_configure(uid, width, height, format, 0, 0), 1);
        kusim_hold(uid, 1);
        kusim_acquisition(uid, 1);
        EXPECT_EQ(code(callObject("CaptureStart", kCamSig, camera)), 0);
        return camera;
    }

    jobject newFrame(jint size) {
        HarnessScope harness;
        jclass c = cls(kFrame);
        jmethodID init = env()->GetMethodID(c, "<init>", "(I)V");
        jobject frame = env()->NewObject(c, init, size);
        EXPECT_FALSE(env()->ExceptionCheck());
        return frame;
    }

    uint8_t *pixels(jobject frame) {
        jobject buffer = getObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;");
        HarnessScope harness;
        return static_cast<uint8_t *>(env()->GetDirectBufferAddress(buffer));
    }

    int queue(jobject camera, jobject frame, jobject listener) {
        return code(callObject("CaptureQueueFrame", kQueueSig, camera, frame, listener));
    }
    int wait(jobject camera, jobject frame, jlong timeout) {
        return code(callObject("CaptureWaitForFrameDone", kWaitSig, camera, frame, timeout));
    }
    jlong cached(jobject frame) { return getLong(frame, "CachedFrame"); }
    int status(jobject frame) { return code(getObject(frame, "Status", "Lquillaxon/Ku$tError;")); }

    // CaptureWaitForFrameDone on a thread of its own (attached for the call).
    std::future<int> waitOnThread(jobject camera, jobject frame, jlong timeout) {
        jobject c, f;
        {
            HarnessScope harness;
            c = env()->NewGlobalRef(camera);
            f = env()->NewGlobalRef(frame);
        }
        return std::async(std::launch::async, [c, f, timeout] {
            JNIEnv *e = nullptr;
            vm()->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
            jclass k = e->FindClass("quillaxon/Ku");
            jmethodID m = e->GetStaticMethodID(k, "CaptureWaitForFrameDone", kWaitSig);
            jobject r = e->CallStaticObjectMethod(k, m, c, f, timeout);
            int result = -1;
            if (e->ExceptionCheck()) {
                e->ExceptionDescribe();
            } else if (r != nullptr) {
                jclass en = e->FindClass("java/lang/Enum");
                result = e->CallIntMethod(r, e->GetMethodID(en, "ordinal", "()I"));
            }
            e->DeleteGlobalRef(c);
            e->DeleteGlobalRef(f);
            vm()->DetachCurrentThread();
            return result;
        });
    }

    // Runs work on a thread of its own, attached to the VM for it.
    static std::future<int> onJavaThread(std::function<int(JNIEnv *)> work) {
        return std::async(std::launch::async, [work] {
            JNIEnv *e = nullptr;
            vm()->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
            int result = work(e);
            if (e->ExceptionCheck()) e->ExceptionDescribe();
            vm()->DetachCurrentThread();
            return result;
        });
    }
    static int staticCall(JNIEnv *e, const char *method, const char *signature, jobject argument) {
        jclass k = e->FindClass("quillaxon/Ku");
        jmethodID m = e->GetStaticMethodID(k, method, signature);
        int result = 0;
        if (signature[std::strlen(signature) - 1] == 'V') {
            e->CallStaticVoidMethod(k, m, argument);
        } else {
            jobject r = e->CallStaticObjectMethod(k, m, argument);
            if (e->ExceptionCheck()) return -1;
            jclass en = e->FindClass("java/lang/Enum");
            result = r ? e->CallIntMethod(r, e->GetMethodID(en, "ordinal", "()I")) : -1;
        }
        return result;
    }
    // A hang fails the whole test binary within a minute instead of
    // stalling: the VM prints its threads (SIGQUIT), then the binary exits.
    [[noreturn]] static void hung(const char *what) {
        std::fprintf(stderr, "HANG: %s\n", what);
        std::fflush(stderr);
        kill(getpid(), SIGQUIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::fflush(stdout);
        std::_Exit(1);
    }
    template <typename T>
    static T finished(std::future<T> &work, const char *what, std::chrono::milliseconds bound = std::chrono::seconds(45)) {
        if (work.wait_for(bound) != std::future_status::ready) hung(what);
        return work.get();
    }
    static void until(const std::function<bool()> &condition) {
        for (int k = 0; !condition(); ++k) {
            if (k > 45000) hung("a condition was never met");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    jobject gated(const char *action, jobject camera, bool holdUntilTold = false) {
        jobject listener = newObject(kGated);
        setObject(listener, "action", "Ljava/lang/String;", str(action));
        setObject(listener, "camera", "Ljava/lang/Object;", camera);
        setInt(listener, "holdUntilTold", holdUntilTold ? 1 : 0);
        return listener;
    }

    // Lets a waiter thread reach the library's wait.
    static void awaitWaiters(int calls) {
        while (kusim_log_count("KuCaptureWaitForFrameDone") < calls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    tFramesPool *pool = nullptr;
};

TEST_F(Capture, AFrameCompletesOnALibraryThread) {
    jobject camera = start();
    jobject frame = newFrame(16 * 8);
    jobject listener = newObject(kRecorder);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    EXPECT_NE(cached(frame), 0);
    EXPECT_EQ(kusim_lent_records(), 1u);

    ASSERT_EQ(kusim_complete_held_on_thread(kColour, 0), 1);
    EXPECT_EQ(cached(frame), 0);
    EXPECT_EQ(getInt(listener, "calls"), 1);
    EXPECT_EQ(getInt(listener, "onOwnerThread"), 0);
    EXPECT_EQ(getInt(listener, "idleInListener"), 1);
    EXPECT_EQ(status(frame), 0);
    EXPECT_EQ(getLong(frame, "Width"), 16);
    EXPECT_EQ(getLong(frame, "Height"), 8);
    EXPECT_EQ(getLong(frame, "ImageSize"), 128);
    EXPECT_EQ(getInt(frame, "BitDepth"), 8);
    EXPECT_EQ(getLong(frame, "FrameCount"), 65530);
    EXPECT_EQ(kusim_lent_records(), 0u);
    EXPECT_EQ(pool->size(), 1u); // the record is back for the next queueing

    // The image is the documented pattern of frame 65530, as Mono8 luma.
    const uint8_t *image = pixels(frame);
    for (uint64_t y = 0; y < 8; ++y)
        for (uint64_t x = 0; x < 16; ++x) {
            uint8_t rgb[3];
            kusim_pattern_rgb(x, y, 65530, rgb);
            ASSERT_EQ(image[y * 16 + x], (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8) << x << "," << y;
        }
}

// Two references without a listener, three with one; a completion on this
// (counted) thread deletes exactly those.
TEST_F(Capture, GlobalReferencesPerQueueing) {
    jobject camera = start();
    for (bool withListener : {false, true}) {
        resetFailures();
        jobject frame = newFrame(128);
        jobject listener = withListener ? newObject(kRecorder) : nullptr;
        ASSERT_EQ(queue(camera, frame, listener), 0);
        int made = callCount("NewGlobalRef");
        EXPECT_EQ(made, withListener ? 3 : 2);
        EXPECT_EQ(callCount("DeleteGlobalRef"), 0);
        ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
        EXPECT_EQ(callCount("DeleteGlobalRef"), made);
        EXPECT_EQ(cached(frame), 0);
    }
}

TEST_F(Capture, QueueingTwiceIsRefusedAndTheFirstCompletes) {
    jobject camera = start();
    jobject frame = newFrame(128);
    jobject listener = newObject(kRecorder);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    jlong record = cached(frame);
    EXPECT_EQ(queue(camera, frame, listener), kuErrFrameQueued);
    EXPECT_EQ(cached(frame), record);
    EXPECT_EQ(kusim_log_count("KuCaptureQueueFrame"), 1);
    EXPECT_EQ(kusim_queued_frames(kColour), 1u);
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(getInt(listener, "calls"), 1);
    EXPECT_EQ(status(frame), 0);
    EXPECT_EQ(kusim_complete_held(kColour, 0), 0); // nothing else was queued
}

// Whatever refuses the frame, nothing stays behind and it can be queued again.
TEST_F(Capture, ARefusedQueueingLeavesNothingBehind) {
    jobject camera = start();
    jobject frame = newFrame(128);
    jobject listener = newObject(kRecorder);
    struct Case {
        const char *what;
        uint32_t injected; // library code, or 0 for the real "not capturing"
        int expected;
    } cases[] = {
        {"library refuses", kuErrBusy, kuErrBusy},
        {"library refuses with a bridge code", kuErrFrameQueued, kuErrFrameQueued},
    };
    for (const Case &c : cases) {
        resetFailures();
        size_t pooled = pool->size();
        kusim_fail_next("KuCaptureQueueFrame", c.injected);
        EXPECT_EQ(queue(camera, frame, listener), c.expected) << c.what;
        EXPECT_EQ(cached(frame), 0) << c.what;
        EXPECT_EQ(callCount("NewGlobalRef"), 3) << c.what;
        EXPECT_EQ(callCount("DeleteGlobalRef"), 3) << c.what;
        EXPECT_EQ(pool->size(), std::max<size_t>(pooled, 1)) << c.what; // the record is back
        EXPECT_EQ(kusim_lent_records(), 0u);
    }
    // Not capturing: the simulator's own refusal.
    EXPECT_EQ(code(callObject("CaptureEnd", kCamSig, camera)), 0);
    EXPECT_EQ(queue(camera, frame, nullptr), kuErrNotCapturing);
    EXPECT_EQ(cached(frame), 0);
    // And the same frame queues and completes normally afterwards.
    EXPECT_EQ(code(callObject("CaptureStart", kCamSig, camera)), 0);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(getInt(listener, "calls"), 1);
    EXPECT_EQ(pool->size(), 1u);
}

// Frames the bridge refuses itself: the library never sees them.
TEST_F(Capture, BadArgumentsNeverReachTheLibrary) {
    jobject camera = start();
    jobject closed = newObject("quillaxon/Ku$tCamera");
    jobject noBuffer = newObject(kFrame);
    jobject heapBuffer = newObject(kFrame);
    {
        HarnessScope harness;
        jclass bb = env()->FindClass("java/nio/ByteBuffer");
        jmethodID allocate = env()->GetStaticMethodID(bb, "allocate", "(I)Ljava/nio/ByteBuffer;");
        jobject heap = env()->CallStaticObjectMethod(bb, allocate, 128);
        ASSERT_FALSE(env()->ExceptionCheck());
        setObject(heapBuffer, "ImageBuffer", "Ljava/nio/ByteBuffer;", heap);
    }
    jobject good = newFrame(128);
    struct Case {
        const char *what;
        jobject camera, frame;
        const char *failing; // JNI call made to fail, or null
        int expected;
    } cases[] = {
        {"null frame", camera, nullptr, nullptr, kuErrInvalidArgument},
        {"no open camera", closed, good, nullptr, kuErrInvalidArgument},
        {"null camera", nullptr, good, nullptr, kuErrInvalidArgument},
        {"no buffer", camera, noBuffer, nullptr, kuErrInvalidArgument},
        {"heap buffer", camera, heapBuffer, nullptr, kuErrInvalidArgument},
        {"no direct address", camera, good, "GetDirectBufferAddress", kuErrInvalidArgument},
        {"no global reference", camera, good, "NewGlobalRef", kuErrOutOfMemory},
    };
    jobject listener = newObject(kRecorder);
    for (const Case &c : cases) {
        resetFailures();
        if (c.failing) failCall(c.failing);
        size_t pooled = pool->size();
        EXPECT_EQ(queue(c.camera, c.frame, listener), c.expected) << c.what;
        EXPECT_EQ(kusim_log_count("KuCaptureQueueFrame"), 0) << c.what;
        EXPECT_EQ(callCount("NewGlobalRef") - (c.failing && !strcmp(c.failing, "NewGlobalRef") ? 1 : 0),
                  callCount("DeleteGlobalRef"))
            << c.what;
        if (c.frame) {
            EXPECT_EQ(cached(c.frame), 0) << c.what;
        }
        EXPECT_GE(pool->size(), pooled) << c.what;
    }
    EXPECT_EQ(kusim_lent_records(), 0u);
    EXPECT_EQ(getInt(listener, "calls"), 0);
}

// The completion hands its record back to the pool before the listener
// runs, so a listener that queues again, with the pool empty, gets that same
// record: one record serves the whole stream.
TEST_F(Capture, AListenerQueuesItsFrameAgain) {
    jobject camera = start();
    jobject frame = newFrame(128);
    jobject listener = newObject(kRequeuer);
    setObject(listener, "camera", "Ljava/lang/Object;", camera);
    setInt(listener, "remaining", 2);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    const jlong record = cached(frame);
    ASSERT_EQ(pool->size(), 0u); // the pool held its last record: the one lent
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(kusim_complete_held_on_thread(kColour, 0), 1) << k;
        EXPECT_EQ(getInt(listener, "calls"), k);
        EXPECT_EQ(getLong(frame, "FrameCount"), 65530 + k - 1);
        EXPECT_EQ(cached(frame) != 0, k < 3) << k;
        if (k < 3) {
            EXPECT_EQ(cached(frame), record) << "queued again from the listener of completion " << k;
        }
    }
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(getInt(listener, "failures"), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
    EXPECT_EQ(kusim_log_count("KuCaptureQueueFrame"), 3);
}

// Both notifications leave the thread as they found it: a thread of the
// library's, which they attach, is detached once the routine returns; this
// thread, attached already, stays attached.
TEST_F(Capture, NotificationsLeaveTheirThreadAsTheyFoundIt) {
    jobject camera = start();
    static std::atomic<int> attachedAfter{-1}; // -1: no routine returned
    kusim_after_callback([](void *) {
        JNIEnv *e = nullptr;
        attachedAfter = vm()->GetEnv(reinterpret_cast<void **>(&e), JNI_VERSION_1_8) == JNI_OK ? 1 : 0;
    }, nullptr);
    jobject listener = newObject("quillaxon/testing/LinkRecorders$Recorder");
    ASSERT_EQ(callError("LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)", listener), 0);
    struct Case {
        const char *what;
        std::function<void()> notify;
        int attached;
    } cases[] = {
        {"a completion on a thread of the library's", [] { kusim_complete_held_on_thread(kColour, 0); }, 0},
        {"a completion on this attached thread", [] { kusim_complete_held(kColour, 0); }, 1},
        {"a link event on the library's thread", [] {
             kusim_raise_link_event(kuLinkUnplugged, kColour);
             kusim_link_events_flush();
         }, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(queue(camera, newFrame(128), newObject(kRecorder)), 0);
        attachedAfter = -1;
        c.notify();
        EXPECT_EQ(attachedAfter.load(), c.attached) << c.what;
        kusim_complete_held(kColour, 0);
    }
    EXPECT_EQ(getInt(listener, "calls"), 1);
    kusim_after_callback(nullptr, nullptr);
}

// The record is zeroed before it is queued: of a camera that reports only
// status, size and counter, the frame shows zeros, never the description
// the reused record carried from its previous frame.
TEST_F(Capture, AReusedRecordCarriesNothingOfItsLastFrame) {
    jobject camera = start();
    jobject frame = newFrame(128);
    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    const jlong record = cached(frame);
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    ASSERT_EQ(getLong(frame, "Width"), 16);
    ASSERT_NE(getLong(frame, "TimestampLo") | getLong(frame, "TimestampHi"), 0);

    kusim_sparse_reports(1);
    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    ASSERT_EQ(cached(frame), record); // the same record, from the pool
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(status(frame), 0);
    EXPECT_EQ(getLong(frame, "ImageSize"), 128);
    EXPECT_EQ(getLong(frame, "FrameCount"), 65531);
    for (const char *field : {"Width", "Height", "RegionX", "RegionY", "TimestampLo", "TimestampHi"})
        EXPECT_EQ(getLong(frame, field), 0) << field;
    EXPECT_EQ(getInt(frame, "BitDepth"), 0);
    EXPECT_EQ(ordinal(getObject(frame, "Format", "Lquillaxon/Ku$tImageFormat;")), 0);
}

// A listener that throws, or an object without onFrameEvent: the completion
// goes on (frame idle, waiters woken) and nothing reaches the caller.
TEST_F(Capture, AFailingListenerDoesNotStopTheCompletion) {
    jobject camera = start();
    for (const char *listenerClass :
         {"quillaxon/testing/CaptureSupport$Thrower", "quillaxon/testing/CaptureSupport$NotAListener"}) {
        jobject frame = newFrame(128);
        jobject listener = newObject(listenerClass);
        ASSERT_EQ(queue(camera, frame, listener), 0);
        ASSERT_EQ(kusim_complete_held(kColour, 0), 1); // on this thread: attached already
        {
            HarnessScope harness;
            EXPECT_FALSE(env()->ExceptionCheck()) << listenerClass;
        }
        EXPECT_EQ(cached(frame), 0);
        EXPECT_EQ(status(frame), 0);
        // And on a thread of the library's, with a waiter.
        ASSERT_EQ(queue(camera, frame, listener), 0);
        std::future<int> waiter = waitOnThread(camera, frame, kInfinite);
        awaitWaiters(1);
        ASSERT_EQ(kusim_complete_held_on_thread(kColour, 0), 1);
        EXPECT_EQ(waiter.get(), 0) << listenerClass;
        EXPECT_EQ(cached(frame), 0);
        kusim_log_clear();
    }
}

// A waiter wakes only once the completion (and its listener) has finished;
// without a listener it still wakes. Every waiter wakes at once, long before
// its own timeout would end its wait.
TEST_F(Capture, WaitersWakeAfterTheCompletion) {
    jobject camera = start();
    for (bool withListener : {true, false}) {
        kusim_log_clear();
        jobject frame = newFrame(128);
        jobject listener = withListener ? newObject(kRecorder) : nullptr;
        ASSERT_EQ(queue(camera, frame, listener), 0);
        std::future<int> first = waitOnThread(camera, frame, kInfinite);
        std::future<int> second = waitOnThread(camera, frame, 60000);
        awaitWaiters(2);
        EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        ASSERT_EQ(kusim_complete_held_on_thread(kColour, 0), 1);
        const auto prompt = std::chrono::seconds(3);
        EXPECT_EQ(finished(first, "a waiter (no timeout) still waits 3 s after the completion", prompt), 0);
        EXPECT_EQ(finished(second, "a waiter (60 s timeout) still waits 3 s after the completion", prompt), 0);
        EXPECT_EQ(cached(frame), 0);
        if (listener) {
            EXPECT_EQ(getInt(listener, "calls"), 1);
        }
        EXPECT_EQ(status(frame), 0);
    }
    EXPECT_EQ(kusim_lent_records(), 0u);
}

// Waiters that are already in the wait on the frame's monitor when the
// completion comes (the library told them the frame is done before its
// completion routine ran) are all woken by it, not only one: the completion
// is held at its entry to the frame's monitor until both wait there.
TEST_F(Capture, EveryWaiterInTheFramesWaitIsWoken) {
    jobject camera = start();
    jobject frame = newFrame(128);
    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    std::atomic<jobject> threads[2] = {nullptr, nullptr};
    std::future<int> waiters[2];
    for (int k = 0; k < 2; ++k) {
        jobject c, f;
        {
            HarnessScope harness;
            c = env()->NewGlobalRef(camera);
            f = env()->NewGlobalRef(frame);
        }
        std::atomic<jobject> *self = &threads[k];
        jlong timeout = k == 0 ? kInfinite : 60000;
        waiters[k] = std::async(std::launch::async, [c, f, timeout, self] {
            JNIEnv *e = nullptr;
            vm()->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
            jclass t = e->FindClass("java/lang/Thread");
            jobject me = e->CallStaticObjectMethod(t, e->GetStaticMethodID(t, "currentThread", "()Ljava/lang/Thread;"));
            if (e->ExceptionCheck()) e->ExceptionDescribe();
            self->store(e->NewGlobalRef(me));
            jclass k = e->FindClass("quillaxon/Ku");
            jobject r = e->CallStaticObjectMethod(k, e->GetStaticMethodID(k, "CaptureWaitForFrameDone", kWaitSig), c, f,
                                                  timeout);
            int result = -1;
            if (e->ExceptionCheck()) {
                e->ExceptionDescribe();
            } else if (r != nullptr) {
                jclass en = e->FindClass("java/lang/Enum");
                result = e->CallIntMethod(r, e->GetMethodID(en, "ordinal", "()I"));
            }
            e->DeleteGlobalRef(c);
            e->DeleteGlobalRef(f);
            vm()->DetachCurrentThread();
            return result;
        });
    }
    awaitWaiters(2);
    // The completion runs on this thread; before its first monitor entry it
    // waits until both waiters wait on the frame's monitor.
    std::atomic<bool> bothWaited{false};
    watchCall("MonitorEnter", [&] {
        watchCall("MonitorEnter", {});
        JNIEnv *e = env();
        jclass t = e->FindClass("java/lang/Thread");
        jmethodID getState = e->GetMethodID(t, "getState", "()Ljava/lang/Thread$State;");
        jmethodID name = e->GetMethodID(e->FindClass("java/lang/Enum"), "name", "()Ljava/lang/String;");
        auto waiting = [&](jobject thread) {
            if (thread == nullptr) return false;
            jobject state = e->CallObjectMethod(thread, getState);
            if (e->ExceptionCheck()) {
                e->ExceptionClear();
                return false;
            }
            auto text = static_cast<jstring>(e->CallObjectMethod(state, name));
            if (e->ExceptionCheck()) {
                e->ExceptionClear();
                return false;
            }
            const char *chars = e->GetStringUTFChars(text, nullptr);
            bool in = std::strcmp(chars, "WAITING") == 0 || std::strcmp(chars, "TIMED_WAITING") == 0;
            e->ReleaseStringUTFChars(text, chars);
            e->DeleteLocalRef(text);
            e->DeleteLocalRef(state);
            return in;
        };
        for (int k = 0; k < 45000 && !bothWaited; ++k) {
            bothWaited = waiting(threads[0].load()) && waiting(threads[1].load());
            if (!bothWaited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    watchCall("MonitorEnter", {});
    EXPECT_TRUE(bothWaited) << "the waiters never both waited on the frame before the completion";
    const auto prompt = std::chrono::seconds(3);
    EXPECT_EQ(finished(waiters[0], "a waiter (no timeout) still waits 3 s after the completion", prompt), 0);
    EXPECT_EQ(finished(waiters[1], "a waiter (60 s timeout) still waits 3 s after the completion", prompt), 0);
    {
        HarnessScope harness;
        for (auto &t : threads) env()->DeleteGlobalRef(t.load());
    }
    EXPECT_EQ(cached(frame), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
}

// A frame that its listener queued again counts as done for the waiter of
// the earlier queueing: the wait ends although the frame is queued again.
TEST_F(Capture, AWaitEndsWithItsOwnQueueing) {
    jobject camera = start();
    jobject frame = newFrame(128);
    jobject listener = newObject(kRequeuer);
    setObject(listener, "camera", "Ljava/lang/Object;", camera);
    setInt(listener, "remaining", 1);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    jlong firstRecord = cached(frame);
    std::future<int> waiter = waitOnThread(camera, frame, kInfinite);
    awaitWaiters(1);
    ASSERT_EQ(kusim_complete_held_on_thread(kColour, 0), 1);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_NE(cached(frame), 0);
    // The waiter held the first record, so the new queueing got another one.
    EXPECT_NE(cached(frame), firstRecord);
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(cached(frame), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
    EXPECT_EQ(pool->size(), 2u); // both records back once the waiter left
}

TEST_F(Capture, WaitsOnIdleCompletedAndTimedOutFrames) {
    jobject camera = start();
    jobject frame = newFrame(128);
    EXPECT_EQ(wait(camera, frame, kInfinite), 0); // never queued
    EXPECT_EQ(kusim_log_count("KuCaptureWaitForFrameDone"), 0);

    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    EXPECT_EQ(wait(camera, frame, 20), kuErrTimeout); // the frame stays queued
    EXPECT_NE(cached(frame), 0);
    EXPECT_EQ(kusim_lent_records(), 1u);

    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    kusim_log_clear();
    EXPECT_EQ(wait(camera, frame, kInfinite), 0); // completed: no library call
    EXPECT_EQ(kusim_log_count("KuCaptureWaitForFrameDone"), 0);

    jobject closed = newObject("quillaxon/Ku$tCamera");
    EXPECT_EQ(wait(closed, frame, 0), kuErrInvalidArgument);
    EXPECT_EQ(wait(camera, nullptr, 0), kuErrInvalidArgument);
}

// The library cancels queued frames on the calling Java thread, which is
// attached already: it stays attached, and many completions in one call
// leave no local references behind.
TEST_F(Capture, QueueClearCompletesOnTheCallingThread) {
    jobject camera = start();
    constexpr int kFrames = 40;
    std::vector<jobject> frames;
    jobject listener = newObject(kRecorder);
    for (int k = 0; k < kFrames; ++k) {
        frames.push_back(newFrame(128));
        ASSERT_EQ(queue(camera, frames.back(), listener), 0);
    }
    EXPECT_EQ(kusim_lent_records(), static_cast<uint64_t>(kFrames));
    EXPECT_EQ(code(callObject("CaptureQueueClear", kCamSig, camera)), 0);
    EXPECT_EQ(getInt(listener, "calls"), kFrames);
    EXPECT_EQ(getInt(listener, "onOwnerThread"), 1);
    EXPECT_EQ(getInt(listener, "lastStatus"), kuErrCancelled);
    for (jobject f : frames) EXPECT_EQ(cached(f), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
    // This thread is still attached and working.
    EXPECT_EQ(queue(camera, frames[0], nullptr), 0);
    EXPECT_EQ(code(callObject("CaptureEnd", kCamSig, camera)), 0);
    EXPECT_EQ(status(frames[0]), kuErrCancelled);
}

// UnInitialize while frames are queued and a thread waits for one: the
// frames come back idle without their listener, the waiter wakes, every
// reference is deleted and the frames can be queued after a new start.
TEST_F(Capture, UnInitializeHandsQueuedFramesBack) {
    jobject camera = start();
    jobject listener = newObject(kRecorder);
    std::vector<jobject> frames;
    for (int k = 0; k < 3; ++k) {
        frames.push_back(newFrame(128));
        ASSERT_EQ(queue(camera, frames.back(), listener), 0);
    }
    std::future<int> waiter = waitOnThread(camera, frames[1], kInfinite);
    awaitWaiters(1);
    int made = callCount("NewGlobalRef");
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(getInt(listener, "calls"), 0);
    EXPECT_EQ(callCount("DeleteGlobalRef"), made);
    for (jobject f : frames) EXPECT_EQ(cached(f), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
    EXPECT_TRUE(pool->empty()); // reclaimed records are freed, not pooled

    camera = start();
    for (jobject f : frames) EXPECT_EQ(queue(camera, f, listener), 0);
    while (kusim_complete_held(kColour, 0)) {
    }
    EXPECT_EQ(getInt(listener, "calls"), 3);
}

// A stop that cannot vouch for the library (it failed, or runs on a thread
// that is itself handing frames back inside a queue clear) hands the frames
// back to Java but leaves their records and buffer references with the
// library; its late hand-back releases them and calls no listener.
TEST_F(Capture, StopsThatCannotVouchForTheLibraryLeaveItsRecords) {
    for (bool fromClearListener : {false, true}) {
        jobject camera = start();
        jobject recorder = newObject(kRecorder);
        jobject stopper = gated("UnInitialize", camera);
        std::vector<jobject> frames;
        resetFailures();
        for (int k = 0; k < 3; ++k) {
            frames.push_back(newFrame(128));
            ASSERT_EQ(queue(camera, frames.back(), fromClearListener && k == 0 ? stopper : recorder), 0);
        }
        int made = callCount("NewGlobalRef");
        if (fromClearListener) {
            // The first frame's listener stops; the clear hands back the rest after it.
            ASSERT_EQ(code(callObject("CaptureQueueClear", kCamSig, camera)), 0);
            EXPECT_EQ(getInt(stopper, "result"), 0);
        } else {
            kusim_fail_next("KuUnInitialize", kuErrInternal);
            callVoid("UnInitialize", "()V");
            EXPECT_EQ(callCount("DeleteGlobalRef"), 0); // the library still holds them
            EXPECT_EQ(kusim_lent_records(), 3u);
            for (jobject f : frames) EXPECT_EQ(cached(f), 0);
            // The library completes them late, on a thread of its own.
            for (int k = 0; k < 3; ++k) EXPECT_EQ(kusim_complete_held_on_thread(kColour, 0), 1);
        }
        for (jobject f : frames) EXPECT_EQ(cached(f), 0);
        EXPECT_EQ(getInt(recorder, "calls"), 0);
        EXPECT_EQ(kusim_lent_records(), 0u);
        // The next start deletes the references the hand-back could not.
        ASSERT_EQ(code(callObject("Initialize", kInit)), 0);
        EXPECT_EQ(callCount("DeleteGlobalRef"), made) << fromClearListener;
        callVoid("UnInitialize", "()V");
        kusim_reset();
    }
}

// After a stop the library refused, the library still runs: a frame queued
// then and completed before the next start finds no VM, so nothing reaches
// Java. The next start (or stop) settles it: idle, its waiter woken, its
// references deleted, its listener not called, and it can be queued again.
TEST_F(Capture, FramesCompletedAfterAFailedStopAreSettledByTheNextStartOrStop) {
    for (const char *next : {"Initialize", "UnInitialize"}) {
        jobject camera = start();
        kusim_fail_next("KuUnInitialize", kuErrInternal);
        callVoid("UnInitialize", "()V");
        jobject recorder = newObject(kRecorder);
        jobject frame = newFrame(128);
        resetFailures();
        ASSERT_EQ(queue(camera, frame, recorder), 0) << next;
        kusim_log_clear();
        std::future<int> waiter = waitOnThread(camera, frame, kInfinite);
        awaitWaiters(1);
        int made = callCount("NewGlobalRef");
        ASSERT_EQ(kusim_complete_held_on_thread(kColour, 0), 1);
        EXPECT_NE(cached(frame), 0); // no VM recorded: the completion touched nothing
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

        if (std::strcmp(next, "Initialize") == 0)
            EXPECT_EQ(code(callObject("Initialize", kInit)), 0);
        else
            callVoid("UnInitialize", "()V");
        EXPECT_EQ(finished(waiter, "a wait for a frame completed after a failed stop"), 0) << next;
        EXPECT_EQ(cached(frame), 0) << next;
        EXPECT_EQ(callCount("DeleteGlobalRef"), made) << next;
        EXPECT_EQ(getInt(recorder, "calls"), 0) << next;
        EXPECT_EQ(kusim_lent_records(), 0u) << next;
        if (std::strcmp(next, "Initialize") == 0) {
            // Started again on the same camera: the frame queues and completes.
            ASSERT_EQ(queue(camera, frame, recorder), 0);
            EXPECT_EQ(kusim_complete_held(kColour, 0), 1);
            EXPECT_EQ(getInt(recorder, "calls"), 1);
            EXPECT_EQ(cached(frame), 0);
        }
        callVoid("UnInitialize", "()V");
        kusim_reset();
    }
}

// The same completion after a failed stop, landing while the next start
// runs: it may find no VM yet and mark its frame given back just as the
// start stores the VM and scans for such frames. Either the start settles
// the frame (idle, no listener) or the completion delivers it (listener
// once); never neither (a frame left queued and its infinite waiter left
// waiting) and never both. Many rounds, with the two sides let go a little
// apart each time, so that the completion lands at every point of the
// start. Afterwards every frame and listener can be collected: no global
// reference was lost (one deleted twice stops the VM under -Xcheck:jni). A
// watchdog fails within a minute with the VM's thread dump.
TEST_F(Capture, ACompletionRacingTheStartAfterAFailedStopIsSettledOnce) {
    using Clock = std::chrono::steady_clock;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(doneLock);
        if (!doneSignal.wait_for(lock, std::chrono::seconds(50), [&] { return done; }))
            hung("the loop of failed stops, late completions and starts");
    });

    kusim_log_enable(0); // the call log would grow with every round
    jobject camera = start();
    jobject cameraRef;
    std::vector<jweak> collectable;
    {
        HarnessScope harness;
        cameraRef = env()->NewGlobalRef(camera);
    }
    const int kRounds = 20000; // about one in a thousand lands inside the start before the mend
    const Clock::time_point bound = Clock::now() + std::chrono::seconds(25);
    int rounds = 0, delivered = 0, settledByStart = 0;
    constexpr int kStep = 256;
    int offset = 0;
    std::minstd_rand jitter(12345);
    for (; rounds < kRounds && Clock::now() < bound; ++rounds) {
        {
            HarnessScope harness;
            ASSERT_EQ(env()->PushLocalFrame(64), 0);
        }
        kusim_fail_next("KuUnInitialize", kuErrInternal);
        callVoid("UnInitialize", "()V"); // refused: the library runs on
        jobject recorder = newObject(kRecorder);
        jobject frame = newFrame(128);
        ASSERT_EQ(queue(cameraRef, frame, recorder), 0);
        std::future<int> waiter = waitOnThread(cameraRef, frame, kInfinite);

        // Spins before the completion (offset > 0) or before the start
        // (offset < 0), with a little jitter.
        const int delay = offset + static_cast<int>(jitter() % 65) - 32;
        std::atomic<bool> ready{false}, go{false};
        std::thread completer([&] {
            ready = true;
            while (!go.load()) {
            }
            for (volatile int k = 0; k < delay; ++k) {
            }
            kusim_complete_held(kColour, 0); // on this thread, which is not attached
        });
        while (!ready.load()) {
        }
        go = true;
        for (volatile int k = 0; k < -delay; ++k) {
        }
        const int started = code(callObject("Initialize", kInit));
        completer.join();

        ASSERT_EQ(started, 0) << "round " << rounds;
        const int calls = getInt(recorder, "calls");
        if (cached(frame) != 0) {
            ADD_FAILURE() << "round " << rounds << ": the frame is still queued after the start returned";
            callVoid("UnInitialize", "()V"); // releases the waiter
            finished(waiter, "the waiter, after a stop");
            break;
        }
        EXPECT_EQ(finished(waiter, "a wait for a frame completed while the next start ran"), 0) << rounds;
        EXPECT_LE(calls, 1) << "round " << rounds;
        EXPECT_EQ(getInt(recorder, "calls"), calls) << "round " << rounds;
        (calls == 1 ? delivered : settledByStart)++;
        // Toward the point where the completion meets the start: earlier
        // after a completion that came after it, later after one before.
        offset += calls == 1 ? -kStep : kStep;
        EXPECT_EQ(kusim_lent_records(), 0u) << "round " << rounds;
        {
            HarnessScope harness;
            collectable.push_back(env()->NewWeakGlobalRef(frame));
            collectable.push_back(env()->NewWeakGlobalRef(recorder));
            env()->PopLocalFrame(nullptr);
        }
        if (HasFailure()) break;
    }
    std::printf("%d rounds: %d delivered by the completion, %d settled by the start (offset %d)\n", rounds,
                delivered, settledByStart, offset);
    callVoid("UnInitialize", "()V");
    {
        std::lock_guard<std::mutex> lock(doneLock);
        done = true;
    }
    doneSignal.notify_all();
    watchdog.join();

    HarnessScope harness;
    env()->DeleteGlobalRef(cameraRef);
    jclass system = env()->FindClass("java/lang/System");
    jmethodID gc = env()->GetStaticMethodID(system, "gc", "()V");
    size_t alive = collectable.size();
    for (int attempt = 0; attempt < 200 && alive > 0; ++attempt) {
        env()->CallStaticVoidMethod(system, gc);
        alive = 0;
        for (jweak ref : collectable)
            if (!env()->IsSameObject(ref, nullptr)) ++alive;
        if (alive > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(alive, 0u) << "frames or listeners still held by a global reference";
    for (jweak ref : collectable) env()->DeleteWeakGlobalRef(ref);
    env()->DeleteLocalRef(system);
}

// The bridge's own wait for the completion ends with the caller's timeout,
// and a handle of another camera is refused (that camera never sees the
// frame done).
TEST_F(Capture, WaitsEndWithTheirTimeoutAndRefuseAnotherCamera) {
    jobject camera = start();
    KuHandle monoHandle = 0;
    ASSERT_EQ(KuCameraOpen(kMono, kuAccessControl, &monoHandle), 0u);
    jobject mono = newObject("quillaxon/Ku$tCamera");
    setLong(mono, "Handle", static_cast<jlong>(monoHandle));
    jobject frame = newFrame(128);
    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    kusim_log_clear();
    for (jlong timeout : {jlong{100}, kInfinite}) {
        std::future<int> waiter = waitOnThread(mono, frame, timeout);
        EXPECT_EQ(finished(waiter, "a wait with another camera's handle"), kuErrInvalidArgument);
    }
    EXPECT_EQ(kusim_log_count("KuCaptureWaitForFrameDone"), 0);
    EXPECT_NE(cached(frame), 0);
    EXPECT_EQ(wait(camera, frame, 0), kuErrTimeout);

    // Inside a listener that a queue clear runs, a wait for a frame of the
    // same clear: only this thread would complete it.
    jobject other = newFrame(128);
    jobject waiter = gated("Wait", camera);
    setObject(waiter, "other", "Lquillaxon/Ku$tFrame;", other);
    setLong(waiter, "timeout", 10);
    ASSERT_EQ(code(callObject("CaptureQueueClear", kCamSig, camera)), 0);
    jobject first = newFrame(128);
    ASSERT_EQ(queue(camera, first, waiter), 0);
    ASSERT_EQ(queue(camera, other, nullptr), 0);
    jobject cam = nullptr;
    {
        HarnessScope harness;
        cam = env()->NewGlobalRef(camera);
    }
    auto clear = onJavaThread([cam](JNIEnv *e) { return staticCall(e, "CaptureQueueClear", kCamSig, cam); });
    EXPECT_EQ(finished(clear, "a queue clear whose listener waits"), 0);
    EXPECT_EQ(getInt(waiter, "result"), kuErrTimeout);
    EXPECT_EQ(cached(other), 0);
    HarnessScope harness;
    env()->DeleteGlobalRef(cam);
}

// A notification that wants the class lock while a stop waits for it to
// finish: turned away with code 2 (UnInitialize returns at once) instead of
// waiting for ever, and the stop completes.
TEST_F(Capture, NotificationsDuringAStopAreTurnedAway) {
    struct Case {
        const char *action;
        int expected;
    };
    const Case cases[] = {{"LinkListenerRegister", kuErrNotStarted},
                          {"LinkListenerUnRegister", kuErrNotStarted},
                          {"Initialize", kuErrNotStarted},
                          {"AttrRangeEnum", kuErrNotStarted},
                          {"UnInitialize", 0}};
    for (const Case &c : cases) {
        jobject camera = start();
        jobject listener = gated(c.action, camera, true);
        jobject frame = newFrame(128);
        ASSERT_EQ(queue(camera, frame, listener), 0);
        auto completion = std::async(std::launch::async, [] { return kusim_complete_held(kColour, 0); });
        until([&] { return getInt(listener, "entered") == 1; });
        kusim_log_clear();
        auto stop = onJavaThread([](JNIEnv *e) { return staticCall(e, "UnInitialize", "()V", nullptr); });
        until([] { return kusim_log_count("KuUnInitialize") == 1; }); // the stop waits for the listener
        setInt(listener, "proceed", 1);
        EXPECT_EQ(finished(completion, c.action), 1);
        finished(stop, "UnInitialize");
        EXPECT_EQ(getInt(listener, "result"), c.expected) << c.action;
        EXPECT_EQ(cached(frame), 0);
        kusim_reset();
    }
}

// A stop from a listener while another stop is under way returns at once,
// before anything is stopped: the listener still sees the library started
// (its cameras counted, another frame queued), and the stop under way, which
// completes after the listener has returned, hands that frame back idle.
TEST_F(Capture, ANestedStopReturnsBeforeTheStopUnderWay) {
    jobject camera = start();
    jobject listener = gated("NestedStop", camera, true);
    jobject other = newFrame(128);
    setObject(listener, "other", "Lquillaxon/Ku$tFrame;", other);
    jobject frame = newFrame(128);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    auto completion = std::async(std::launch::async, [] { return kusim_complete_held(kColour, 0); });
    until([&] { return getInt(listener, "entered") == 1; });

    // The stop under way holds the gate and waits for the class lock, which
    // another thread holds until the listener is done.
    std::promise<void> locked, release;
    std::shared_future<void> released = release.get_future().share();
    auto holder = onJavaThread([&locked, released](JNIEnv *e) {
        jclass peer = e->FindClass("quillaxon/Ku");
        e->MonitorEnter(peer);
        locked.set_value();
        released.wait();
        e->MonitorExit(peer);
        return 0;
    });
    locked.get_future().wait();
    kusim_log_clear();
    std::atomic<jobject> stopThread{nullptr};
    auto stop = onJavaThread([&stopThread](JNIEnv *e) {
        jclass threads = e->FindClass("java/lang/Thread");
        jmethodID current = e->GetStaticMethodID(threads, "currentThread", "()Ljava/lang/Thread;");
        jobject self = e->CallStaticObjectMethod(threads, current);
        if (e->ExceptionCheck()) return -1;
        stopThread = e->NewGlobalRef(self);
        return staticCall(e, "UnInitialize", "()V", nullptr);
    });
    until([&] {
        jobject thread = stopThread.load();
        if (thread == nullptr) return false;
        HarnessScope harness;
        JNIEnv *e = env();
        e->PushLocalFrame(8);
        jmethodID getState = e->GetMethodID(e->FindClass("java/lang/Thread"), "getState", "()Ljava/lang/Thread$State;");
        jmethodID name = e->GetMethodID(e->FindClass("java/lang/Enum"), "name", "()Ljava/lang/String;");
        jobject constant = e->CallObjectMethod(thread, getState);
        EXPECT_FALSE(e->ExceptionCheck());
        jstring state = static_cast<jstring>(e->CallObjectMethod(constant, name));
        EXPECT_FALSE(e->ExceptionCheck());
        const char *chars = e->GetStringUTFChars(state, nullptr);
        bool blocked = chars != nullptr && std::strcmp(chars, "BLOCKED") == 0;
        if (chars != nullptr) e->ReleaseStringUTFChars(state, chars);
        e->PopLocalFrame(nullptr);
        return blocked;
    });
    setInt(listener, "proceed", 1);
    until([&] { return getInt(listener, "result") != -1; });
    EXPECT_EQ(getInt(listener, "result"), 0); // the other frame was queued
    EXPECT_GT(getInt(listener, "cameras"), 0);
    EXPECT_EQ(kusim_log_count("KuUnInitialize"), 0); // nothing stopped yet
    release.set_value();
    EXPECT_EQ(finished(holder, "the class lock's holder"), 0);
    EXPECT_EQ(finished(completion, "the listener's completion"), 1);
    finished(stop, "UnInitialize");
    EXPECT_EQ(cached(frame), 0);
    EXPECT_EQ(cached(other), 0); // handed back idle by the stop under way
    EXPECT_EQ(kusim_lent_records(), 0u);
    HarnessScope harness;
    env()->DeleteGlobalRef(stopThread.load());
}

// A thread that holds a frame lock and calls an entry point that takes the
// class lock while a stop hands that frame back: the stop takes frame locks
// only after it has left the class lock.
TEST_F(Capture, AStopTakesFrameLocksOutsideTheClassLock) {
    jobject camera = start();
    jobject frame = newFrame(128);
    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    jobject frameRef, listener;
    {
        HarnessScope harness;
        frameRef = env()->NewGlobalRef(frame);
        listener = env()->NewGlobalRef(newObject("quillaxon/testing/LinkRecorders$Recorder"));
    }
    kusim_log_clear();
    std::promise<void> locked;
    std::future<void> lockedNow = locked.get_future();
    std::future<int> stop;
    // This thread holds the frame lock across a registration while the stop runs.
    auto user = onJavaThread([&](JNIEnv *e) {
        e->MonitorEnter(frameRef);
        locked.set_value();
        until([] { return kusim_log_count("KuUnInitialize") == 1; });
        int result = staticCall(e, "LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)Lquillaxon/Ku$tError;",
                                listener);
        e->MonitorExit(frameRef);
        return result;
    });
    lockedNow.wait();
    stop = onJavaThread([](JNIEnv *e) { return staticCall(e, "UnInitialize", "()V", nullptr); });
    EXPECT_EQ(finished(user, "a registration under a frame lock"), kuErrNotStarted);
    finished(stop, "UnInitialize");
    EXPECT_EQ(cached(frame), 0);
    HarnessScope harness;
    env()->DeleteGlobalRef(frameRef);
    env()->DeleteGlobalRef(listener);
}

// Stops nested in frame callbacks on two threads (one a completion that is
// not a streaming thread, one a stop's own hand-back) do not wait for each
// other's frames.
TEST_F(Capture, NestedStopsInCallbacksDoNotWaitForEachOther) {
    jobject camera = start();
    jobject held = gated("CaptureEnd", camera, true), nested = gated("CaptureEnd", camera);
    jobject recorder = newObject(kRecorder);
    jobject frames[3] = {newFrame(128), newFrame(128), newFrame(128)};
    ASSERT_EQ(queue(camera, frames[0], held), 0);
    ASSERT_EQ(queue(camera, frames[1], nested), 0);
    ASSERT_EQ(queue(camera, frames[2], recorder), 0);
    auto completion = std::async(std::launch::async, [] { return kusim_complete_held(kColour, 0); });
    until([&] { return getInt(held, "entered") == 1; });
    jobject cam = nullptr;
    {
        HarnessScope harness;
        cam = env()->NewGlobalRef(camera);
    }
    auto end = onJavaThread([cam](JNIEnv *e) { return staticCall(e, "CaptureEnd", kCamSig, cam); });
    until([&] { return getInt(nested, "entered") == 1; });
    setInt(held, "proceed", 1);
    EXPECT_EQ(finished(completion, "the completion's nested stop"), 1);
    EXPECT_EQ(finished(end, "CaptureEnd"), 0);
    EXPECT_EQ(getInt(held, "result"), kuErrNotCapturing);
    EXPECT_EQ(getInt(nested, "result"), kuErrNotCapturing);
    EXPECT_EQ(getInt(recorder, "lastStatus"), kuErrCancelled);
    for (jobject f : frames) EXPECT_EQ(cached(f), 0);
    HarnessScope harness;
    env()->DeleteGlobalRef(cam);
}

// A read-only buffer (a read-only view of a writable one) is refused before
// the library sees it: the library would write the image into it.
TEST_F(Capture, ReadOnlyBuffersAreRefused) {
    jobject camera = start();
    jobject frame = newFrame(128);
    jobject buffer = getObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;");
    jobject view;
    {
        HarnessScope harness;
        jmethodID asReadOnly =
            env()->GetMethodID(cls("java/nio/ByteBuffer"), "asReadOnlyBuffer", "()Ljava/nio/ByteBuffer;");
        view = env()->CallObjectMethod(buffer, asReadOnly);
        ASSERT_FALSE(env()->ExceptionCheck());
    }
    setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", view);
    kusim_log_clear();
    resetFailures();
    EXPECT_EQ(queue(camera, frame, newObject(kRecorder)), kuErrInvalidArgument);
    EXPECT_EQ(kusim_log_count("KuCaptureQueueFrame"), 0);
    EXPECT_EQ(cached(frame), 0);
    EXPECT_EQ(callCount("NewGlobalRef"), 0);
    setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", buffer);
    EXPECT_EQ(queue(camera, frame, nullptr), 0);
}

// UnInitialize while the simulator streams at full speed and the listener
// queues again each time.
TEST_F(Capture, UnInitializeWhileStreaming) {
    jobject camera = start();
    kusim_free_run(kColour, 1);
    jobject frame = newFrame(128);
    jobject listener = newObject(kRequeuer);
    setObject(listener, "camera", "Ljava/lang/Object;", camera);
    setInt(listener, "remaining", 1 << 30);
    ASSERT_EQ(queue(camera, frame, listener), 0);
    kusim_hold(kColour, 0);
    while (getInt(listener, "calls") < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(cached(frame), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
    int calls = getInt(listener, "calls");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(getInt(listener, "calls"), calls); // nothing after the stop
    // A new start streams again.
    setInt(listener, "remaining", 0);
    camera = start();
    ASSERT_EQ(queue(camera, frame, listener), 0);
    ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(cached(frame), 0);
}

// The frame's description: a buffer too small is not written past its end,
// counters near a 32-bit wrap arrive whole.
TEST_F(Capture, DescriptionsAndSmallBuffers) {
    jobject camera = start(kMono, 16, 8, kuFmtMono16);
    std::vector<uint8_t> memory(512, 0xEE);
    jobject frame = newObject(kFrame);
    setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", directBuffer(memory.data(), 255));
    ASSERT_EQ(queue(camera, frame, nullptr), 0);
    ASSERT_EQ(kusim_complete_held(kMono, 0), 1);
    EXPECT_EQ(status(frame), kuErrFrameIncomplete);
    EXPECT_EQ(getLong(frame, "ImageSize"), 0);
    for (uint8_t b : memory) ASSERT_EQ(b, 0xEE);

    setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", directBuffer(memory.data(), 256));
    uint64_t counts[5];
    for (uint64_t &count : counts) {
        ASSERT_EQ(queue(camera, frame, nullptr), 0);
        ASSERT_EQ(kusim_complete_held(kMono, 0), 1);
        EXPECT_EQ(status(frame), 0);
        count = static_cast<uint64_t>(getLong(frame, "FrameCount"));
    }
    // The counter started at 2^32 - 5 (spent by the failed frame) and runs on past 32 bits.
    EXPECT_EQ(counts[0], 0xFFFFFFFCull);
    EXPECT_EQ(counts[4], 0x100000000ull);
    EXPECT_EQ(getInt(frame, "BitDepth"), 12);
    EXPECT_EQ(getLong(frame, "ImageSize"), 256);
    EXPECT_EQ(ordinal(getObject(frame, "Format", "Lquillaxon/Ku$tImageFormat;")), kuFmtMono16);
    uint8_t rgb[3];
    kusim_pattern_rgb(5, 2, counts[4], rgb);
    unsigned y = (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8;
    unsigned sample = memory[2 * (2 * 16 + 5)] | memory[2 * (2 * 16 + 5) + 1] << 8;
    EXPECT_EQ(sample, (y << 4) | (y >> 4));
    EXPECT_NE(getLong(frame, "TimestampHi") | getLong(frame, "TimestampLo"), 0);
}

// Capture control: no handle, no library call; values pass unchanged.
TEST_F(Capture, ControlEntryPoints) {
    jobject closed = newObject("quillaxon/Ku$tCamera");
    callObject("Initialize", kInit);
    for (const char *method : {"CaptureStart", "CaptureEnd", "CaptureQueueClear"})
        EXPECT_EQ(code(callObject(method, kCamSig, closed)), kuErrInvalidArgument) << method;
    EXPECT_EQ(code(callObject("CaptureAdjustPacketSize", "(Ljava/lang/Object;J)Lquillaxon/Ku$tError;", closed,
                              jlong{1500})),
              kuErrInvalidArgument);
    EXPECT_FALSE(callBoolean("CaptureQuery", "(Ljava/lang/Object;)Z", closed));
    EXPECT_EQ(kusim_log_count(nullptr), 1); // only KuInitialize

    jobject camera = start();
    EXPECT_TRUE(callBoolean("CaptureQuery", "(Ljava/lang/Object;)Z", camera));
    kusim_fail_next("KuCaptureQuery", kuErrInternal);
    EXPECT_FALSE(callBoolean("CaptureQuery", "(Ljava/lang/Object;)Z", camera));
    EXPECT_EQ(code(callObject("CaptureAdjustPacketSize", "(Ljava/lang/Object;J)Lquillaxon/Ku$tError;", camera,
                              jlong{1} << 32)),
              0);
    KuSimCall call;
    ASSERT_EQ(kusim_log_get("KuCaptureAdjustPacketSize", 0, &call), 1);
    EXPECT_EQ(call.args[1], 1ull << 32);
    EXPECT_EQ(code(callObject("CaptureEnd", kCamSig, camera)), 0);
    EXPECT_FALSE(callBoolean("CaptureQuery", "(Ljava/lang/Object;)Z", camera));
    kusim_fail_next("KuCaptureStart", kuErrBusy);
    EXPECT_EQ(code(callObject("CaptureStart", kCamSig, camera)), kuErrBusy);
}

// The image of every format the simulator renders, against the pattern's
// documented derivation, with an odd width and a region offset.
std::vector<uint8_t> expectedImage(uint32_t format, uint64_t w, uint64_t h, uint64_t rx, uint64_t ry,
                                   uint64_t frame, unsigned bits) {
    auto rgbAt = [&](uint64_t p, uint8_t rgb[3]) { kusim_pattern_rgb(p % w + rx, p / w + ry, frame, rgb); };
    auto luma = [](const uint8_t c[3]) { return static_cast<uint8_t>((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8); };
    auto u = [](const uint8_t c[3]) { return static_cast<uint8_t>((128 * c[2] - 43 * c[0] - 85 * c[1] + 32768) >> 8); };
    auto v = [](const uint8_t c[3]) { return static_cast<uint8_t>((128 * c[0] - 107 * c[1] - 21 * c[2] + 32768) >> 8); };
    auto wide = [&](std::vector<uint8_t> &out, uint8_t b) {
        unsigned s = (b << (bits - 8)) | (b >> (16 - bits));
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(s >> 8));
    };
    std::vector<uint8_t> out;
    uint64_t n = w * h;
    static const int rggb[4] = {0, 1, 1, 2};
    unsigned group = format == kuFmtYuv411 ? 4 : (format == kuFmtYuv422 || format == kuFmtYuv444) ? 2 : 1;
    for (uint64_t p = 0; p < n; p += group) {
        uint8_t c[4][3];
        for (unsigned i = 0; i < group; ++i) rgbAt(p + i, c[i]);
        int site = rggb[((p / w) & 1) * 2 + ((p % w) & 1)];
        switch (format) {
        case kuFmtMono8: out.push_back(luma(c[0])); break;
        case kuFmtMono16: wide(out, luma(c[0])); break;
        case kuFmtBayer8: out.push_back(c[0][site]); break;
        case kuFmtBayer16: wide(out, c[0][site]); break;
        case kuFmtRgb24: out.insert(out.end(), {c[0][0], c[0][1], c[0][2]}); break;
        case kuFmtBgr24: out.insert(out.end(), {c[0][2], c[0][1], c[0][0]}); break;
        case kuFmtRgba32: out.insert(out.end(), {c[0][0], c[0][1], c[0][2], 255}); break;
        case kuFmtBgra32: out.insert(out.end(), {c[0][2], c[0][1], c[0][0], 255}); break;
        case kuFmtYuv411:
            out.insert(out.end(), {u(c[0]), luma(c[0]), luma(c[1]), v(c[0]), luma(c[2]), luma(c[3])});
            break;
        case kuFmtYuv422: out.insert(out.end(), {u(c[0]), luma(c[0]), v(c[0]), luma(c[1])}); break;
        case kuFmtYuv444:
            out.insert(out.end(), {u(c[0]), luma(c[0]), v(c[0]), u(c[1]), luma(c[1]), v(c[1])});
            break;
        }
    }
    static const unsigned num[kuFmtCount] = {1, 2, 1, 2, 3, 6, 3, 2, 3, 3, 4, 4};
    static const unsigned den[kuFmtCount] = {1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1};
    out.resize(n * num[format] / den[format]);
    return out;
}

TEST_F(Capture, EveryFormatRendersThePattern) {
    jobject camera = start(kColour);
    constexpr uint64_t w = 11, h = 3, rx = 505, ry = 5; // the moving band crosses x 505..515 in some frames
    for (uint32_t format : {kuFmtMono8, kuFmtMono16, kuFmtBayer8, kuFmtBayer16, kuFmtRgb24, kuFmtYuv411,
                            kuFmtYuv422, kuFmtYuv444, kuFmtBgr24, kuFmtRgba32, kuFmtBgra32}) {
        ASSERT_EQ(kusim_capture_configure(kColour, w, h, format, rx, ry), 1);
        jobject frame = newFrame(256);
        ASSERT_EQ(queue(camera, frame, nullptr), 0);
        ASSERT_EQ(kusim_complete_held(kColour, 0), 1);
        ASSERT_EQ(status(frame), 0) << format;
        uint64_t count = static_cast<uint64_t>(getLong(frame, "FrameCount"));
        unsigned bits = static_cast<unsigned>(getInt(frame, "BitDepth"));
        EXPECT_EQ(bits, (format == kuFmtMono16 || format == kuFmtBayer16) ? 12u : 8u);
        std::vector<uint8_t> expected = expectedImage(format, w, h, rx, ry, count, bits);
        ASSERT_EQ(static_cast<uint64_t>(getLong(frame, "ImageSize")), expected.size()) << format;
        EXPECT_EQ(getLong(frame, "RegionX"), static_cast<jlong>(rx));
        EXPECT_EQ(ordinal(getObject(frame, "BayerPattern", "Lquillaxon/Ku$tBayerPattern;")), kuBayerRGGB);
        const uint8_t *image = pixels(frame);
        EXPECT_EQ(std::vector<uint8_t>(image, image + expected.size()), expected) << "format " << format;
    }
}

// Acquisition gates the stream: nothing without it, one frame per trigger
// in triggered mode, one frame per start in single-frame mode.
TEST_F(Capture, AcquisitionModesGateTheStream) {
    jobject camera = start(kColour);
    KuHandle handle = static_cast<KuHandle>(getLong(camera, "Handle"));
    kusim_acquisition(kColour, 0);
    kusim_free_run(kColour, 1);
    kusim_hold(kColour, 0);
    jobject a = newFrame(128), b = newFrame(128);
    ASSERT_EQ(queue(camera, a, nullptr), 0);
    ASSERT_EQ(queue(camera, b, nullptr), 0);
    EXPECT_EQ(wait(camera, a, 30), kuErrTimeout); // no acquisition, no frame

    ASSERT_EQ(KuAttrEnumSet(handle, "AcquisitionMode", "Triggered"), 0u);
    ASSERT_EQ(KuCommandRun(handle, "AcquisitionStart"), 0u);
    EXPECT_EQ(wait(camera, a, 30), kuErrTimeout);
    ASSERT_EQ(KuCommandRun(handle, "TriggerSoftware"), 0u);
    EXPECT_EQ(wait(camera, a, kInfinite), 0);
    EXPECT_EQ(cached(a), 0);
    EXPECT_EQ(wait(camera, b, 30), kuErrTimeout);
    ASSERT_EQ(KuCommandRun(handle, "AcquisitionStop"), 0u);

    ASSERT_EQ(KuAttrEnumSet(handle, "AcquisitionMode", "SingleFrame"), 0u);
    ASSERT_EQ(KuCommandRun(handle, "AcquisitionStart"), 0u);
    EXPECT_EQ(wait(camera, b, kInfinite), 0);
    ASSERT_EQ(queue(camera, a, nullptr), 0);
    EXPECT_EQ(wait(camera, a, 30), kuErrTimeout); // the single frame is spent
    ASSERT_EQ(KuCommandRun(handle, "AcquisitionStart"), 0u);
    EXPECT_EQ(wait(camera, a, kInfinite), 0);
    EXPECT_EQ(status(a), 0);
}

} // namespace
