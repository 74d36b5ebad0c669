// Every allocation the bridge asks of the VM (strings, arrays, objects,
// global references, array elements, local room), made to fail once: the
// entry point gives its code, leaves no exception pending, and the objects
// it was handed keep what they held, or get exactly the documented null.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// The tests describe each failure as a row of a table: which JNI function fails, after how many
// calls, which entry point to run and what must hold afterwards. run goes through the rows in
// order, arming one failure, making the call, then comparing its code and checking the objects.
// The rows are closures over Java objects made at the start of the test, so a later row sees what
// an earlier one left in them. One test covers strings, arrays and objects, the other global
// references, ending with a queueing that has to succeed.
constexpr uint64_t kColour = 0x00001A2B00000101ull;


// after counts from zero: 0 fails the first call of jniFunction, 2 lets two through and fails the
// third. check may be empty, and run then skips it.
struct Failure {
    const char *what;          // the allocation that fails
    const char *jniFunction;   // the JNI function made to fail
    int after;                 // calls of it let through first
    std::function<int()> call; // the entry point
    int expected;
    std::function<void()> check;
};

class VmAllocationFaults : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        camera = openCamera(kColour);
    }
    jobject camera = nullptr;

    void run(const std::vector<Failure> &rows) {
        std::printf("%zu VM allocations made to fail\n", rows.size());
        for (const Failure &row : rows) {
            // Clears the counts and any failure still armed, so that after is counted from this
            // row's own call.
            resetFailures();
            failCall(row.jniFunction, row.after);
            EXPECT_EQ(row.call(), row.expected) << row.what;
            // Comes before check, whose JNI calls would not be allowed with an exception pending.
            EXPECT_FALSE(env()->ExceptionCheck()) << row.what;
            if (row.check) row.check();
            // Only after check, which may still read the call counts of this row, as the global
            // reference rows do.
            resetFailures();
        }
    }
};

TEST_F(VmAllocationFaults, StringsArraysAndObjects) {
    const char *holderSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)";
    jobject value = newObject("quillaxon/Ku$tStringValue");
    // Filled beforehand so that a null found later proves the entry point wrote it, rather than
    // that the field was never set.
    setObject(value, "Value", "Ljava/lang/String;", str("kept"));
    jobject list = newObject("quillaxon/Ku$tStringList");
    // A marker: if Count is still 42 after a failed call, the list was not half updated.
    setInt(list, "Count", 42);
    jobject meta = newObject("quillaxon/Ku$tAttributeInfo");
    jobject info = newObject("quillaxon/Ku$tCameraInfo");
    jobject ip = newObject("quillaxon/Ku$tIpSettings");
    jobject u = newObject("quillaxon/Ku$tUint32Value");
    jclass infoClass = cls("quillaxon/Ku$tCameraInfo");
    jobjectArray infos;
    {
        HarnessScope harness;
        // All three elements start null, so the entry point has to create each tCameraInfo itself.
        infos = env()->NewObjectArray(3, infoClass, nullptr);
    }
    auto listCount = [&] {
        jmethodID id;
        {
            HarnessScope harness;
            id = env()->GetStaticMethodID(ku(), "CameraList", "([Lquillaxon/Ku$tCameraInfo;I)I");
        }
        // The call stays outside the HarnessScope that covers the lookup, since this is where the
        // failure is meant to strike.
        int n = env()->CallStaticIntMethod(ku(), id, infos, 3);
        EXPECT_FALSE(env()->ExceptionCheck());
        return n;
    };
    auto element = [&](int k) {
        HarnessScope harness;
        return env()->GetObjectArrayElement(infos, k);
    };
    const jlong uid = static_cast<jlong>(kColour);
    // Returns a closure that does nothing until run has armed the failure. It copies what it uses,
    // because entry, name and holder are gone once get returns; the [&] closures in the table use
    // only what lives until run ends.
    auto get = [&](const char *entry, const char *name, jobject holder) {
        return [=] { return callError(entry, holderSig, camera, str(name), holder); };
    };

    // The range and list rows count the array's empty string as the first NewStringUTF. Letting 3
    // calls through thus passes that string and two names and fails the third name; letting 5
    // through fails the fifth. A failed single text gives 0 and a null field, while a failed array
    // or name gives 10 and leaves the list alone.
    std::vector<Failure> rows = {
        // Names and values going to the library.
        {"getBytes of the name", "GetMethodID", 0, get("AttrUint32Get", "Width", u), 10, nullptr},
        {"local room for the name's bytes", "EnsureLocalCapacity", 0, get("AttrUint32Get", "Width", u), 10, nullptr},
        {"getBytes of the value (second string)", "GetMethodID", 1,
         [&] { return callError("AttrEnumSet", "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)", camera,
                          str("PixelFormat"), str("Mono8")); },
         10, [&] { EXPECT_EQ(kusim_log_count("KuAttrEnumSet"), 0); }},
        // Texts coming back.
        {"enumeration value string", "NewStringUTF", 0, get("AttrEnumGet", "PixelFormat", value), 0,
         [&] { EXPECT_EQ(getString(value, "Value"), "<null>"); }},
        {"string value", "NewStringUTF", 0, get("AttrStringGet", "DeviceName", value), 0,
         [&] { EXPECT_EQ(getString(value, "Value"), "<null>"); }},
        {"range: the array's empty string", "NewStringUTF", 0, get("AttrRangeEnum", "PixelFormat", list), 10,
         [&] { EXPECT_EQ(getInt(list, "Count"), 42); }},
        {"range: the array", "NewObjectArray", 0, get("AttrRangeEnum", "PixelFormat", list), 10,
         [&] { EXPECT_EQ(getInt(list, "Count"), 42); }},
        {"range: the third name", "NewStringUTF", 3, get("AttrRangeEnum", "PixelFormat", list), 10,
         [&] { EXPECT_EQ(getInt(list, "Count"), 42); }},
        {"list: the array", "NewObjectArray", 0,
         [&] { return callError("AttrList", "(Ljava/lang/Object;Ljava/lang/Object;)", camera, list); }, 10,
         [&] { EXPECT_EQ(getInt(list, "Count"), 42); }},
        {"list: the fifth name", "NewStringUTF", 5,
         [&] { return callError("AttrList", "(Ljava/lang/Object;Ljava/lang/Object;)", camera, list); }, 10,
         [&] { EXPECT_EQ(getInt(list, "Count"), 42); }},
        {"metadata: the category", "NewStringUTF", 0, get("AttrInfo", "Width", meta), 0,
         [&] {
             EXPECT_EQ(getString(meta, "Category"), "<null>");
             // Only one NewStringUTF fails, so the texts after the category must still be filled
             // in.
             EXPECT_NE(getString(meta, "Impact"), "<null>");
         }},
        // Camera descriptions.
        {"camera info: the serial", "NewStringUTF", 0,
         [&] { return callError("CameraInfo", "(JLjava/lang/Object;)", uid, info); }, 10,
         [&] { EXPECT_NE(getString(info, "DisplayName"), "<null>"); }},
        {"camera list: a new tCameraInfo", "NewObject", 1, listCount, 3,
         [&] {
             EXPECT_NE(element(0), nullptr);
             // One NewObject is let through and the second fails, which leaves a gap at index 1.
             // The third is still made, and the count returned stays 3.
             EXPECT_EQ(element(1), nullptr);
             EXPECT_NE(element(2), nullptr);
         }},
        {"IP settings: a new address array", "NewByteArray", 2,
         [&] { return callError("CameraIpSettingsGet", "(JLjava/lang/Object;)", uid, ip); }, 0,
         [&] {
             EXPECT_NE(getObject(ip, "CurrentIpSubnet", "[B"), nullptr);
             // Two arrays are let through and the third, the gateway's, fails; the addresses
             // before and after it must be there.
             EXPECT_EQ(getObject(ip, "CurrentIpGateway", "[B"), nullptr);
             EXPECT_NE(getObject(ip, "PersistentIpAddr", "[B"), nullptr);
         }},
        {"IP settings change: an address's elements", "GetByteArrayElements", 0,
         [&] { return callError("CameraIpSettingsChange", "(JLjava/lang/Object;)", uid, ip); }, 10,
         [&] { EXPECT_EQ(kusim_log_count("KuCameraIpSettingsChange"), 0); }},
    };
    run(rows);
}

TEST_F(VmAllocationFaults, GlobalReferences) {
    const char *queueSig = "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)";
    // 16 x 8 Mono8 pixels take 128 bytes, the size of memory below.
    ASSERT_EQ(kusim_capture_configure(kColour, 16, 8, kuFmtMono8, 0, 0), 1);
    kusim_hold(kColour, 1);
    ASSERT_EQ(callError("CaptureStart", "(Ljava/lang/Object;)", camera), 0);
    // Static because the direct buffer only points at this memory and does not own it; a Java
    // object may outlive the test function.
    static uint8_t memory[128];
    jobject frame = newObject("quillaxon/Ku$tFrame");
    setObject(frame, "ImageBuffer", "Ljava/nio/ByteBuffer;", directBuffer(memory, sizeof memory));
    // Serves as frame listener in the first three rows and as link listener in the last.
    jobject listener = newObject("quillaxon/testing/LinkRecorders$Recorder");
    std::vector<Failure> rows;
    // The buffer's, the frame's and the listener's reference in turn.
    for (int k = 0; k < 3; ++k) {
        // k is the number of references let through, so each pass fails a different one of the
        // three.
        rows.push_back({"frame queueing: a global reference", "NewGlobalRef", k,
                        [&] { return callError("CaptureQueueFrame", queueSig, camera, frame, listener); }, 10, [&] {
                            EXPECT_EQ(getLong(frame, "CachedFrame"), 0);
                            // It is 2 for every k: just one NewGlobalRef fails, so even with k = 0
                            // the other two succeed and must be given back.
                            EXPECT_EQ(callCount("DeleteGlobalRef"), 2);
                            // The library must not have seen the frame at all, or it would hold a
                            // record whose references are already deleted.
                            EXPECT_EQ(kusim_log_count("KuCaptureQueueFrame"), 0);
                        }});
    }
    rows.push_back({"link listener: its global reference", "NewGlobalRef", 0,
                    [&] { return callError("LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)", listener); }, 10,
                    nullptr});
    run(rows);
    // Nothing was left behind: the frame queues and completes.
    EXPECT_EQ(callError("CaptureQueueFrame", queueSig, camera, frame, nullptr), 0);
    // Capture has been on hold since the start, so the frame queued just above is the one
    // completed here.
    EXPECT_EQ(kusim_complete_held(kColour, 0), 1);
    EXPECT_EQ(getLong(frame, "CachedFrame"), 0);
    EXPECT_EQ(kusim_lent_records(), 0u);
}

} // namespace
