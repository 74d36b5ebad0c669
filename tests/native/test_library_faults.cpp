// Every camera-library call the bridge makes, made to fail once: the entry
// point returns the library's code (or the result its contract gives) and
// leaves everything as it was.
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuBridge.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// Makes the simulator fail one library call at a time and checks what the bridge does with the
// failure. The tests list Fault rows; run takes them in order, arms the fault, calls the entry
// point, compares its result and the call log, then lets the row check the state. Rows share one
// open camera, so a row that spoiled it would show in the rows after it. Capture uses two tables,
// because the second needs a running capture with a frame queued, and the last test covers library
// results that are dropped.
constexpr uint64_t kColour = 0x00001A2B00000101ull;
constexpr uint32_t kInjected = kuErrInternal; // a code no call returns by itself here


// The entry point and the check are callables, so their code runs after the fault is armed and not
// while the table is built. The injected member comes last with a default, which lets a row leave
// it out; KuCameraList alone sets it.
struct Fault {
    const char *libraryCall;           // the call made to fail
    std::function<int()> entryPoint;   // the entry point that makes it
    int expected;                      // what the entry point returns
    std::function<void()> unchanged;   // checks of the state afterwards
    uint32_t injected = kInjected;     // what the call returns instead
};

class LibraryFaults : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        camera = openCamera(kColour);
    }
    jobject camera = nullptr;

    void run(const std::vector<Fault> &faults) {
        std::printf("%zu library calls made to fail\n", faults.size());
        for (const Fault &f : faults) {
            // The log already holds calls made by the setup and earlier rows, so the check is on
            // the increase. Exactly one more call also rules out a retry after the failure.
            int before = kusim_log_count(f.libraryCall);
            kusim_fail_next(f.libraryCall, f.injected);
            EXPECT_EQ(f.entryPoint(), f.expected) << f.libraryCall;
            EXPECT_EQ(kusim_log_count(f.libraryCall), before + 1) << f.libraryCall << " not called once";
            if (f.unchanged) f.unchanged();
            // If the entry point did not reach its library call, the fault would stay armed and
            // hit a later row.
            kusim_clear_faults();
        }
    }
};

TEST_F(LibraryFaults, CamerasAndAttributes) {
    jobject info = newObject("quillaxon/Ku$tCameraInfo");
    jobject ip = newObject("quillaxon/Ku$tIpSettings");
    jobject other = newObject("quillaxon/Ku$tCamera");
    jobject u = newObject("quillaxon/Ku$tUint32Value");
    jobject f = newObject("quillaxon/Ku$tFloat32Value");
    jobject s = newObject("quillaxon/Ku$tStringValue");
    jobject ur = newObject("quillaxon/Ku$tUint32Range");
    jobject fr = newObject("quillaxon/Ku$tFloat32Range");
    jobject list = newObject("quillaxon/Ku$tStringList");
    jobject meta = newObject("quillaxon/Ku$tAttributeInfo");
    // Distinctive values planted in the output objects: a bridge that wrote its outputs despite
    // the failure would change them.
    setLong(u, "Value", 77);
    setFloat(f, "Value", 7.5f);
    setLong(ur, "Min", 1);
    setLong(ur, "Max", 2);
    setFloat(fr, "Min", 1.5f);
    setFloat(fr, "Max", 2.5f);
    setInt(list, "Count", 9);
    setInt(meta, "Flags", 99);
    // Non-zero before the open, because the KuCameraOpen row expects a failed open to set Handle
    // to 0 and not just to leave it alone.
    setLong(other, "Handle", 1234);
    jclass infoClass = cls("quillaxon/Ku$tCameraInfo");
    jobjectArray infos;
    {
        HarnessScope harness;
        infos = env()->NewObjectArray(4, infoClass, nullptr);
    }
    jbyteArray address;
    {
        HarnessScope harness;
        const jbyte bytes[4] = {-87, -2, 10, 21};
        address = env()->NewByteArray(4);
        env()->SetByteArrayRegion(address, 0, 4, bytes);
    }
    const jlong uid = static_cast<jlong>(kColour);
    const char *holderSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)";
    const char *nameSig = "(Ljava/lang/Object;Ljava/lang/String;)";
    const char *textSetSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)";
    auto holder = [&](const char *entry, const char *name, jobject h) {
        // The returned lambda copies entry, name and h, since these parameters are gone by the
        // time run calls it. The Java string is made at that moment as well.
        return [=] { return callError(entry, holderSig, camera, str(name), h); };
    };
    auto byName = [&](const char *entry, const char *name) {
        return [=] { return callError(entry, nameSig, camera, str(name)); };
    };
    auto nullArray = [&] {
        HarnessScope harness;
        jobject first = env()->GetObjectArrayElement(infos, 0);
        EXPECT_EQ(first, nullptr) << "the list was written";
    };

    // Order matters in places: the failed KuCameraClose must leave the camera open, as the
    // attribute rows below go on using it. The two range rows fold both ends into one number, 1 *
    // 10 + 2 = 12 and 1.5 + 2.5 = 4.
    std::vector<Fault> faults = {
        {"KuCameraList",
         [&] {
             // A negative count goes through unchanged, the array untouched.
             jmethodID id;
             {
                 HarnessScope h;
                 id = env()->GetStaticMethodID(kutest::ku(), "CameraList", "([Lquillaxon/Ku$tCameraInfo;I)I");
             }
             // CameraList returns a plain int and not a tError, so it is called directly. The
             // injected 0xFFFFFFFF must arrive as -1.
             int n = env()->CallStaticIntMethod(kutest::ku(), id, infos, 4);
             EXPECT_FALSE(env()->ExceptionCheck());
             return n;
         },
         -1, nullArray, static_cast<uint32_t>(-1)},
        {"KuCameraInfo", [&] { return callError("CameraInfo", "(JLjava/lang/Object;)", uid, info); }, kInjected,
         [&] { EXPECT_EQ(getString(info, "SerialString"), "<null>"); }},
        {"KuCameraInfoByAddr", [&] { return callError("CameraInfoByAddr", "([BLjava/lang/Object;)", address, info); },
         kInjected, [&] { EXPECT_EQ(getLong(info, "UniqueId"), 0); }},
        {"KuCameraOpen",
         [&] { return callError("CameraOpen", "(JILjava/lang/Object;)", static_cast<jlong>(0x8000000000000042ull),
                          jint{kuAccessControl}, other); },
         kInjected, [&] { EXPECT_EQ(getLong(other, "Handle"), 0); }},
        {"KuCameraClose", [&] { return callError("CameraClose", "(Ljava/lang/Object;)", camera); }, kInjected,
         [&] { EXPECT_NE(getLong(camera, "Handle"), 0); }},
        {"KuCameraIpSettingsGet", [&] { return callError("CameraIpSettingsGet", "(JLjava/lang/Object;)", uid, ip); },
         kInjected,
         [&] { EXPECT_EQ(getObject(ip, "CurrentIpAddress", "[B"), nullptr); }},
        {"KuCameraIpSettingsChange", [&] { return callError("CameraIpSettingsChange", "(JLjava/lang/Object;)", uid, ip); },
         kInjected, nullptr},
        {"KuAttrUint32Get", holder("AttrUint32Get", "Width", u), kInjected, [&] { EXPECT_EQ(getLong(u, "Value"), 77); }},
        {"KuAttrUint32Set",
         [&] { return callError("AttrUint32Set", "(Ljava/lang/Object;Ljava/lang/String;J)", camera, str("Width"), jlong{320}); },
         kInjected, nullptr},
        {"KuAttrFloat32Get", holder("AttrFloat32Get", "Gain", f), kInjected,
         [&] { EXPECT_EQ(getFloat(f, "Value"), 7.5f); }},
        {"KuAttrFloat32Set",
         [&] { return callError("AttrFloat32Set", "(Ljava/lang/Object;Ljava/lang/String;F)", camera, str("Gain"), 3.0); },
         kInjected, nullptr},
        {"KuAttrRangeUint32", holder("AttrRangeUint32", "Width", ur), kInjected,
         [&] { EXPECT_EQ(getLong(ur, "Min") * 10 + getLong(ur, "Max"), 12); }},
        {"KuAttrRangeFloat32", holder("AttrRangeFloat32", "Gain", fr), kInjected,
         [&] { EXPECT_EQ(getFloat(fr, "Min") + getFloat(fr, "Max"), 4.0f); }},
        {"KuAttrExists", byName("AttrExists", "Width"), kInjected, nullptr},
        {"KuAttrIsAvailable", byName("AttrIsAvailable", "Width"), kInjected, nullptr},
        {"KuAttrIsValid", byName("AttrIsValid", "Width"), kInjected, nullptr},
        {"KuCommandRun", byName("CommandRun", "AcquisitionStop"), kInjected, nullptr},
        {"KuAttrEnumGet", holder("AttrEnumGet", "PixelFormat", s), kInjected,
         [&] { EXPECT_EQ(getString(s, "Value"), "<null>"); }},
        {"KuAttrEnumSet",
         [&] { return callError("AttrEnumSet", textSetSig, camera, str("PixelFormat"), str("Mono8")); }, kInjected, nullptr},
        {"KuAttrStringGet", holder("AttrStringGet", "DeviceName", s), kInjected,
         [&] { EXPECT_EQ(getString(s, "Value"), "<null>"); }},
        {"KuAttrStringSet",
         [&] { return callError("AttrStringSet", textSetSig, camera, str("DeviceName"), str("x")); }, kInjected, nullptr},
        {"KuAttrRangeEnum", holder("AttrRangeEnum", "PixelFormat", list), kInjected,
         [&] { EXPECT_EQ(getInt(list, "Count"), 9); }},
        {"KuAttrList", [&] { return callError("AttrList", "(Ljava/lang/Object;Ljava/lang/Object;)", camera, list); },
         kInjected, [&] { EXPECT_EQ(getInt(list, "Count"), 9); }},
        {"KuAttrInfo", holder("AttrInfo", "Width", meta), kInjected, [&] { EXPECT_EQ(getInt(meta, "Flags"), 99); }},
    };
    run(faults);

    // The camera is still usable after all of it.
    EXPECT_EQ(callError("AttrUint32Get", holderSig, camera, str("Width"), u), 0);
    // u still held 77 after the failed get, so 640 was really fetched, and the failed set to 320
    // did not take effect.
    EXPECT_EQ(getLong(u, "Value"), 640);
}

TEST_F(LibraryFaults, Capture) {
    const char *camSig = "(Ljava/lang/Object;)";
    const char *queueSig = "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)";
    const char *waitSig = "(Ljava/lang/Object;Ljava/lang/Object;J)";
    auto pool = static_cast<tFramesPool *>(bridgeSymbol("gFramesPool"));
    // 16 x 8 pixels at one byte come to 128 bytes, the capacity given to the frame buffers below.
    ASSERT_EQ(kusim_capture_configure(kColour, 16, 8, kuFmtMono8, 0, 0), 1);
    kusim_hold(kColour, 1);
    auto newFrame = [&] {
        jobject frame = newObject("quillaxon/Ku$tFrame");
        // Static because a direct buffer refers to this memory without owning it. The two blocks
        // are handed out in turn, so the two frames made below do not share one; a third frame
        // would get the first block again.
        static uint8_t memory[2][128];
        static int next = 0;
        setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", directBuffer(memory[next++ % 2], 128));
        return frame;
    };
    jobject refused = newFrame(), queued = newFrame();
    size_t poolBefore = 0;
    // These run before the capture starts. CaptureQuery returns a Java boolean, which has no room
    // for a code, so its failure is expected to read as false, 0.
    std::vector<Fault> faults = {
        {"KuCaptureStart", [&] { return callError("CaptureStart", camSig, camera); }, kInjected, nullptr},
        {"KuCaptureQuery",
         [&] {
             jmethodID id;
             {
                 HarnessScope h;
                 id = env()->GetStaticMethodID(kutest::ku(), "CaptureQuery", "(Ljava/lang/Object;)Z");
             }
             int r = env()->CallStaticBooleanMethod(kutest::ku(), id, camera);
             EXPECT_FALSE(env()->ExceptionCheck());
             return r;
         },
         0, nullptr},
        {"KuCaptureAdjustPacketSize",
         [&] { return callError("CaptureAdjustPacketSize", "(Ljava/lang/Object;J)", camera, jlong{1500}); }, kInjected,
         nullptr},
    };
    run(faults);

    ASSERT_EQ(callError("CaptureStart", camSig, camera), 0);
    ASSERT_EQ(callError("CaptureQueueFrame", queueSig, camera, queued, nullptr), 0);
    int globalRefs = 0, deletedRefs = 0;
    std::vector<Fault> queueing = {
        {"KuCaptureQueueFrame",
         [&] {
             poolBefore = pool->size();
             // The earlier queueing made JNI calls too; the counts of 3 below are for this call
             // alone.
             resetFailures();
             int r = callError("CaptureQueueFrame", queueSig, camera, refused, newObject("java/lang/Object"));
             globalRefs = callCount("NewGlobalRef");
             deletedRefs = callCount("DeleteGlobalRef");
             return r;
         },
         kInjected,
         [&] {
             // The refused frame must look unqueued. The pool grows by one because a new record
             // was made for it and kept; reusing a pooled one would leave the size as it was. The
             // three global references made are matched by three deletions, so the failure leaves
             // none behind.
             EXPECT_EQ(getLong(refused, "CachedFrame"), 0);
             EXPECT_EQ(pool->size(), poolBefore + 1);
             EXPECT_EQ(globalRefs, 3);
             EXPECT_EQ(deletedRefs, 3);
         }},
        {"KuCaptureWaitForFrameDone", [&] { return callError("CaptureWaitForFrameDone", waitSig, camera, queued, jlong{5}); },
         kInjected, [&] { EXPECT_NE(getLong(queued, "CachedFrame"), 0); }},
        {"KuCaptureQueueClear", [&] { return callError("CaptureQueueClear", camSig, camera); }, kInjected,
         [&] { EXPECT_NE(getLong(queued, "CachedFrame"), 0); }},
        {"KuCaptureEnd", [&] { return callError("CaptureEnd", camSig, camera); }, kInjected,
         [&] { EXPECT_NE(getLong(queued, "CachedFrame"), 0); }},
    };
    // In the wait, clear and end rows the library may still hold the queued frame, so its
    // CachedFrame must stay non-zero. Dropping it on a failed call would lose track of a record
    // that is still lent out. The failed KuCaptureEnd also leaves the capture running, which the
    // steps below need.
    run(queueing);
    // The refused frame queues fine afterwards, and both complete.
    EXPECT_EQ(callError("CaptureQueueFrame", queueSig, camera, refused, nullptr), 0);
    // This clear succeeds and hands back both frames, which the zero CachedFrame values and the
    // count of lent records confirm.
    EXPECT_EQ(callError("CaptureQueueClear", camSig, camera), 0);
    EXPECT_EQ(getLong(queued, "CachedFrame"), 0);
    EXPECT_EQ(getLong(refused, "CachedFrame"), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
}

TEST_F(LibraryFaults, ResultsTheBridgeDoesNotLookAt) {
    // The demosaic's code never reaches Java; the link unregistration's and
    // the stop's are ignored, and the stop still empties the pool.
    static uint8_t mosaic[16], bgr[48];
    // A 4 x 4 Bayer8 frame needs 16 bytes, and its BGR output 4 * 4 * 3 = 48, so the bridge's size
    // test passes and the demosaic is reached.
    jobject frame = newObject("quillaxon/Ku$tFrame");
    setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", directBuffer(mosaic, sizeof mosaic));
    setLong(frame, "Width", 4);
    setLong(frame, "Height", 4);
    setLong(frame, "ImageSize", 16);
    setObject(frame, "Format", "Lquillaxon/Ku$tImageFormat;", constant("quillaxon/Ku$tImageFormat", kuFmtBayer8));
    kusim_fail_next("KuUtilityColorInterpolate", kInjected);
    EXPECT_EQ(callError("FrameToBGRBuffer", "(Ljava/lang/Object;Ljava/nio/ByteBuffer;)", frame, directBuffer(bgr, sizeof bgr)), 0);

    jobject listener = newObject("quillaxon/testing/LinkRecorders$Recorder");
    ASSERT_EQ(callError("LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)", listener), 0);
    // Applies to the next call alone, so the first of the two unregistrations fails and the second
    // must still be made.
    kusim_fail_next("KuLinkCallbackUnRegister", kInjected);
    kusim_fail_next("KuUnInitialize", kInjected);
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(kusim_log_count("KuLinkCallbackUnRegister"), 2);
    EXPECT_EQ(kusim_log_count("KuUnInitialize"), 1);
    // Registered again from scratch after a new start.
    EXPECT_EQ(code(callObject("Initialize", "()Lquillaxon/Ku$tError;")), 0);
    EXPECT_EQ(callError("LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)", listener), 0);
    // Two registrations before the stop and two after. A bridge that took the failed
    // unregistration to mean the listener was still registered would make fewer.
    EXPECT_EQ(kusim_log_count("KuLinkCallbackRegister"), 4);
}

} // namespace
