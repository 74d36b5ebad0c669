// A camera unplugged while it streams, while a thread waits and while frames
// are held; capture ended and the queue cleared while completions run.
// Afterwards no frame is stuck queued and the library holds no record.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// Each test starts from a fixture that opens one camera, starts capture and prepares six frames,
// then sets the Java entry points against the simulator's kusim_ controls. Frames go in through
// queue, and their completions are read from the fields of a Java listener or of the frame.
// kusim_hold keeps frames pending where a test needs a fixed moment, and kusim_free_run lets them
// flow where it wants a race. Calls that must overlap run on a second thread attached to the VM.
// The tests then check that CachedFrame is back to 0 and that no record is still lent.
constexpr uint64_t kColour = 0x00001A2B00000101ull;
// JNI finds a method by its exact signature, return type included. This one, with a single object
// argument, serves CaptureStart, CaptureEnd and CaptureQueueClear alike.
const char *kCamSig = "(Ljava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kQueueSig = "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kWaitSig = "(Ljava/lang/Object;Ljava/lang/Object;J)Lquillaxon/Ku$tError;";
// Passed as a Java long (J), so it stays the positive 4294967295; in a 32-bit jint the same bits
// would read as -1.
constexpr jlong kInfinite = 0xFFFFFFFFll;
constexpr int kFrames = 6;

class UnplugAndRaces : public KuTest {
  protected:
    jobject camera = nullptr;
    std::vector<jobject> frames;

    void SetUp() override {
        KuTest::SetUp();
        camera = openCamera(kColour);
        // 32 x 8 pixels at one byte each in Mono8 make 256 bytes, just what each buffer below
        // holds. A larger image here needs larger buffers there.
        ASSERT_EQ(kusim_capture_configure(kColour, 32, 8, kuFmtMono8, 0, 0), 1);
        ASSERT_EQ(code(callObject("CaptureStart", kCamSig, camera)), 0);
        for (int i = 0; i < kFrames; ++i) {
            jobject f = newObject("quillaxon/Ku$tFrame");
            jobject buffer;
            {
                HarnessScope harness;
                jclass bb = env()->FindClass("java/nio/ByteBuffer");
                jmethodID allocate = env()->GetStaticMethodID(bb, "allocateDirect", "(I)Ljava/nio/ByteBuffer;");
                // The buffer has to be direct: JNI gives native code an address for such memory,
                // but none for a heap ByteBuffer.
                buffer = env()->CallStaticObjectMethod(bb, allocate, jint{256});
                EXPECT_FALSE(env()->ExceptionCheck());
            }
            setObject(f, "ImageBuffer", "Ljava/nio/ByteBuffer;", buffer);
            frames.push_back(f);
        }
    }

    jobject streamer() {
        jobject s = newObject("quillaxon/testing/StreamSupport");
        setObject(s, "camera", "Ljava/lang/Object;", camera);
        return s;
    }
    int queue(jobject frame, jobject listener) {
        return code(callObject("CaptureQueueFrame", kQueueSig, camera, frame, listener));
    }
    int cam(const char *entry) { return code(callObject(entry, kCamSig, camera)); }

    // Holds only once completions have come to rest, since a frame queued again by its listener
    // would be counted as busy.
    void expectAllIdle() {
        for (jobject f : frames) EXPECT_EQ(getLong(f, "CachedFrame"), 0);
        EXPECT_EQ(kusim_lent_records(), 0u);
    }

    // Runs an entry point on a thread of its own, attached for the call.
    std::future<int> onThread(const char *entry, const char *signature, jobject a, jobject b, jlong timeout) {
        jobject ga, gb = nullptr;
        {
            HarnessScope harness;
            // Local references are valid only in the thread that made them, so the worker gets
            // global ones, made before it starts and deleted by it at the end.
            ga = env()->NewGlobalRef(a);
            if (b) gb = env()->NewGlobalRef(b);
        }
        // launch::async forces a real thread; a deferred call would run only at get() and overlap
        // nothing. The captures are copies because this function has returned by then, but entry
        // and signature are copied as pointers, so their text must outlive the call.
        return std::async(std::launch::async, [=] {
            JNIEnv *e = nullptr;
            vm()->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
            jclass k = e->FindClass("quillaxon/Ku");
            jmethodID m = e->GetStaticMethodID(k, entry, signature);
            // b decides the form of the call: with it, the signature must take two objects and a
            // long; without it only a is passed and timeout is ignored.
            jobject r = gb ? e->CallStaticObjectMethod(k, m, ga, gb, timeout) : e->CallStaticObjectMethod(k, m, ga);
            // Stays -1 when the call throws or returns null; otherwise it becomes the enum's
            // ordinal, which is 0 or more.
            int result = -1;
            if (e->ExceptionCheck()) {
                e->ExceptionDescribe();
            } else if (r) {
                jclass en = e->FindClass("java/lang/Enum");
                result = e->CallIntMethod(r, e->GetMethodID(en, "ordinal", "()I"));
                e->DeleteLocalRef(en);
            }
            e->DeleteGlobalRef(ga);
            if (gb) e->DeleteGlobalRef(gb);
            vm()->DetachCurrentThread();
            return result;
        });
    }
};

TEST_F(UnplugAndRaces, UnpluggedWhileStreaming) {
    jobject s = streamer();
    kusim_free_run(kColour, 1);
    // All frames are queued before acquisition starts. Six frames reach 200 calls only by being
    // queued again, so the unplug below meets a running stream.
    for (jobject f : frames) ASSERT_EQ(queue(f, s), 0);
    kusim_acquisition(kColour, 1);
    while (getInt(s, "calls") < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kusim_unplug(kColour), 0);
    kusim_link_events_flush();
    // Queued frames came back failed; requeueing on a gone camera is refused.
    EXPECT_GT(getInt(s, "failedStatus"), 0);
    EXPECT_EQ(cam("CaptureQueueClear"), kuErrCameraGone);
    expectAllIdle();
}

TEST_F(UnplugAndRaces, UnpluggedWhileAThreadWaits) {
    // With completions held, the frame cannot finish by itself and only the unplug can end the
    // infinite wait.
    kusim_hold(kColour, 1);
    ASSERT_EQ(queue(frames[0], nullptr), 0);
    auto waiter = onThread("CaptureWaitForFrameDone", kWaitSig, camera, frames[0], kInfinite);
    while (kusim_log_count("KuCaptureWaitForFrameDone") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The log shows that the call was made, not that it already blocks; the pause gives the waiter
    // time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kusim_unplug(kColour), 0);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the waiter never woke";
    waiter.get();
    // The wait's own return code is left open; what must be right is the status written to the
    // frame.
    EXPECT_EQ(code(getObject(frames[0], "Status", "Lquillaxon/Ku$tError;")), kuErrCameraGone);
    expectAllIdle();
}

TEST_F(UnplugAndRaces, UnpluggedWhileFramesAreHeld) {
    kusim_hold(kColour, 1);
    jobject recorder = newObject("quillaxon/testing/CaptureSupport$Recorder");
    for (jobject f : frames) ASSERT_EQ(queue(f, recorder), 0);
    EXPECT_EQ(kusim_queued_frames(kColour), static_cast<uint64_t>(kFrames));
    ASSERT_EQ(kusim_unplug(kColour), 0);
    // Read straight after the unplug with no waiting, so all six completions must have been
    // delivered by the time it returns.
    EXPECT_EQ(getInt(recorder, "calls"), kFrames);
    EXPECT_EQ(getInt(recorder, "lastStatus"), kuErrCameraGone);
    expectAllIdle();
    // Plugged back, the camera opens again and streams.
    ASSERT_EQ(kusim_plug(kColour), 0);
    jobject again = openCamera(kColour);
    EXPECT_EQ(code(callObject("CaptureStart", kCamSig, again)), 0);
}

TEST_F(UnplugAndRaces, CaptureEndAndQueueClearWhileCompletionsRun) {
    jobject s = streamer();
    kusim_free_run(kColour, 1);
    kusim_acquisition(kColour, 1);
    for (int round = 0; round < 20; ++round) {
        for (jobject f : frames) queue(f, s); // refused (5) while still queued from the last round
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Started without waiting for it, so in every fourth round (3, 7, 11, 15, 19) the clear
        // also runs against CaptureEnd and the restart.
        auto clear = onThread("CaptureQueueClear", kCamSig, camera, nullptr, 0);
        if (round % 4 == 3) {
            auto end = onThread("CaptureEnd", kCamSig, camera, nullptr, 0);
            EXPECT_EQ(end.get(), 0);
            EXPECT_EQ(cam("CaptureStart"), 0);
        }
        // The clear may land before, during or after the end of capture, so any code is accepted;
        // only -1, an exception or a null result, fails.
        EXPECT_GE(clear.get(), 0);
    }
    {
        HarnessScope harness;
        jfieldID running = env()->GetFieldID(cls("quillaxon/testing/StreamSupport"), "running", "Z");
        // Cleared before the last CaptureEnd, as the idle check after it needs a stream that no
        // longer queues frames.
        env()->SetBooleanField(s, running, JNI_FALSE);
    }
    EXPECT_EQ(cam("CaptureEnd"), 0);
    EXPECT_GT(getInt(s, "calls"), 0);
    expectAllIdle();
}

// A stop that runs while a queueing is between the library's acceptance and
// its return: the frame comes back idle, nothing stays lent or referenced.
void StopFromInsideTheQueueing(void *) {
    // Joined before the hook returns, so the whole stop takes place while the queueing call is
    // still underway. The new thread must attach first, because a JNIEnv belongs to one thread.
    std::thread([] {
        JNIEnv *e = nullptr;
        vm()->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
        jclass k = e->FindClass("quillaxon/Ku");
        e->CallStaticVoidMethod(k, e->GetStaticMethodID(k, "UnInitialize", "()V"));
        if (e->ExceptionCheck()) e->ExceptionDescribe();
        e->DeleteLocalRef(k);
        vm()->DetachCurrentThread();
    }).join();
}

TEST_F(UnplugAndRaces, StopWhileAQueueingIsUnderway) {
    kusim_hold(kColour, 1);
    jobject recorder = newObject("quillaxon/testing/CaptureSupport$Recorder");
    kusim_after_next_queue(StopFromInsideTheQueueing, nullptr);
    // The queueing still reports success, although the stop has already taken the frame back; the
    // listener hears nothing of it.
    EXPECT_EQ(queue(frames[0], recorder), 0);
    EXPECT_EQ(getLong(frames[0], "CachedFrame"), 0);
    EXPECT_EQ(getInt(recorder, "calls"), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
    // Started again, the same frame queues and completes.
    jobject again = openCamera(kColour);
    ASSERT_EQ(code(callObject("CaptureStart", kCamSig, again)), 0);
    // Held again so that the frame completes exactly when kusim_complete_held says so. The one
    // call counted below is therefore from this queueing, the first having added none.
    kusim_hold(kColour, 1);
    ASSERT_EQ(code(callObject("CaptureQueueFrame", kQueueSig, again, frames[0], recorder)), 0);
    EXPECT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(getInt(recorder, "calls"), 1);
    EXPECT_EQ(getLong(frames[0], "CachedFrame"), 0);
}

} // namespace
