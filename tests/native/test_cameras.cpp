// Cameras: listing, description by identifier and by address, open and close.
#include <cstring>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// Calls the camera functions of the Java bridge and checks both ends of each path: the fields
// written into Java objects and the arguments that reached the simulated library. The fixture's
// short methods pair a bridge function with its JNI signature and reduce the result to a number;
// the kusim functions change the inventory, inject results and keep a call log. expectInfo
// compares a filled object with the Expected record for one camera. The library must be started
// first, through init() or openCamera(), except where the unstarted state is itself under test.
// The log and an open camera outlive a single call, so loops clear the log or index from its end,
// and close what they opened.
constexpr uint64_t kColour = 0x00001A2B00000101ull;
// As a Java long this is -9223372036854775742, so it shows whether an identifier survives the
// signed conversion unchanged in both directions.
constexpr uint64_t kMono = 0x8000000000000042ull; // top bit set
constexpr uint64_t kYuv = 0x00001A2B00000303ull;
constexpr uint64_t kFar = 0x00001A2B00000404ull;  // unreachable

const char *kInit = "()Lquillaxon/Ku$tError;";
const char *kInfoClass = "quillaxon/Ku$tCameraInfo";
const char *kListSig = "([Lquillaxon/Ku$tCameraInfo;I)I";
const char *kInfoSig = "(JLjava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kByAddrSig = "([BLjava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kOpenSig = "(JILjava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kCloseSig = "(Ljava/lang/Object;)Lquillaxon/Ku$tError;";

class Cameras : public KuTest {
  protected:
    // A failed ASSERT leaves only this function; the test body that called init() carries on with
    // an unstarted library.
    void init() { ASSERT_EQ(code(callObject("Initialize", kInit)), 0); }

    // An array of n elements of the class; element k holds a new object
    // when filled[k] is set.
    jobjectArray infoArray(const char *elementClass, std::vector<bool> filled) {
        // Declared outside the block because the scope covers only the array creation; setElement
        // opens a scope of its own for each store.
        jobjectArray a;
        {
            HarnessScope harness;
            a = env()->NewObjectArray(static_cast<jsize>(filled.size()), cls(elementClass), nullptr);
        }
        for (size_t k = 0; k < filled.size(); ++k)
            if (filled[k]) setElement(a, k, newObject(elementClass));
        return a;
    }
    static jobject element(jobjectArray a, size_t k) {
        HarnessScope harness;
        return env()->GetObjectArrayElement(a, static_cast<jsize>(k));
    }
    static void setElement(jobjectArray a, size_t k, jobject o) {
        HarnessScope harness;
        env()->SetObjectArrayElement(a, static_cast<jsize>(k), o);
    }
    // Two local references to one object may differ as pointers, so identity has to be asked of
    // the JVM and not tested with ==.
    static bool same(jobject a, jobject b) {
        HarnessScope harness;
        return env()->IsSameObject(a, b);
    }
    // jbyte is signed: an address byte of 169 is written as -87 (169 - 256) and 254 as -2.
    static jbyteArray bytes(std::vector<jbyte> b) {
        HarnessScope harness;
        jbyteArray a = env()->NewByteArray(static_cast<jsize>(b.size()));
        env()->SetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), b.data());
        return a;
    }
    // Returns the raw count, not an error code, so a negative number from the library comes
    // through here as it is.
    jint list(jobjectArray a, jint size) { return callInt("CameraList", kListSig, a, size); }
    // The cast keeps all 64 bits; an identifier with the top bit set simply arrives in Java as a
    // negative long.
    int info(uint64_t uid, jobject holder) {
        return code(callObject("CameraInfo", kInfoSig, static_cast<jlong>(uid), holder));
    }
    int byAddr(jbyteArray address, jobject holder) {
        return code(callObject("CameraInfoByAddr", kByAddrSig, address, holder));
    }
    int open(uint64_t uid, int access, jobject camera) {
        return code(callObject("CameraOpen", kOpenSig, static_cast<jlong>(uid), static_cast<jint>(access), camera));
    }
    int close(jobject camera) { return code(callObject("CameraClose", kCloseSig, camera)); }
};

// What the default inventory's cameras look like through tCameraInfo.
struct Expected {
    // Kept unsigned as the library has it; expectInfo casts it to jlong before comparing with the
    // Java field.
    uint64_t uid;
    const char *serial, *name;
    jlong part;
    jchar version;
    jlong access, interfaceId;
};
const Expected kColourInfo{kColour, "KU1240C-0101", "Bench colour camera", 1240, 3, 3, 1};
const Expected kMonoInfo{kMono, "KU2048M-0042", "Inspection mono camera", 2048, 65, 3, 1};
const Expected kYuvInfo{kYuv, "KU640Y-0303", "Lobby YUV camera", 640, 1, 3, 2};
// Shares part, version, access and interface with the bench colour camera, so only the identifier
// and the two texts tell these two apart.
const Expected kFarInfo{kFar, "KU1240C-0404", "Yard colour camera", 1240, 3, 3, 1};

// Returns void because ASSERT_NE needs it. A null object stops the field reads here, but the
// calling test goes on to its next line.
void expectInfo(jobject o, const Expected &e) {
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(getLong(o, "UniqueId"), static_cast<jlong>(e.uid));
    // getString gives a string object, so this compares contents, not pointers. It reports a null
    // field as the text "<null>", which other tests rely on.
    EXPECT_EQ(getString(o, "SerialString"), e.serial);
    EXPECT_EQ(getLong(o, "PartNumber"), e.part);
    EXPECT_EQ(getChar(o, "PartVersion"), e.version);
    EXPECT_EQ(getLong(o, "PermittedAccess"), e.access);
    EXPECT_EQ(getLong(o, "InterfaceId"), e.interfaceId);
    EXPECT_EQ(getString(o, "DisplayName"), e.name);
}

// Null elements receive new objects; existing ones are filled in place and
// keep their identity; elements from the count on are not touched.
TEST_F(Cameras, ListFillsNullAndExistingElements) {
    init();
    // The array has five places for three listed cameras, so both passes also cover two surplus
    // elements.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing objects" : "nulls");
        jobjectArray a = infoArray(kInfoClass, {existing, existing, existing, existing, existing});
        std::vector<jobject> before;
        // Taken before the call, since afterwards a replaced object could no longer be told from
        // one filled in place.
        for (size_t k = 0; k < 5; ++k) before.push_back(element(a, k));
        ASSERT_EQ(list(a, 5), 3);
        expectInfo(element(a, 0), kColourInfo);
        expectInfo(element(a, 1), kMonoInfo);
        expectInfo(element(a, 2), kYuvInfo);
        // The second half of the condition skips the loop in the null pass, where there is no
        // earlier identity to keep.
        for (size_t k = 0; k < 5 && existing; ++k) EXPECT_TRUE(same(element(a, k), before[k])) << k;
        for (size_t k = 3; k < 5; ++k) {
            if (existing)
                EXPECT_EQ(getString(element(a, k), "SerialString"), "<null>") << k; // untouched
            else
                EXPECT_EQ(element(a, k), nullptr) << k;
        }
    }
}

// Uses callInt directly because list() is tied to CameraList; the signature is the same. The
// second place shows that a count of 1 writes one element only.
TEST_F(Cameras, UnreachableListHoldsTheUnreachableCamera) {
    init();
    jobjectArray a = infoArray(kInfoClass, {false, false});
    EXPECT_EQ(callInt("CameraListUnreachable", kListSig, a, 2), 1);
    expectInfo(element(a, 0), kFarInfo);
    EXPECT_EQ(element(a, 1), nullptr);
}

// Sizes, array lengths and counts that disagree: the bridge never writes
// beyond min(count, size, length) and always returns the library's count.
TEST_F(Cameras, ListBoundsTable) {
    // Each row separates three limits. With length 1, size 5 and count 3, one element is filled
    // (the smallest), 3 is returned and 5 is handed on: the array length limits the writes but not
    // the room reported to the library.
    struct Case {
        const char *what;
        int length;     // -1: null array
        jint size;
        // Because -1 means no injection, the negative count case has to use another value, -3.
        int injected;   // count the library returns instead of its work, -1: none
        jint result;
        int filled;     // elements that hold an object afterwards
        bool called;
        KuUint room;    // size handed to the library
    };
    // A negative size returns 0 without a library call, while size 0 still makes the call and
    // passes on its count. With length 5, size 2 and an injected 7, the result is 7 but only two
    // elements get objects.
    const Case cases[] = {
        {"size 0 with cameras reported", 5, 0, 3, 3, 0, true, 0},
        {"size 0", 5, 0, -1, 0, 0, true, 0},
        {"negative size", 5, -1, -1, 0, 0, false, 0},
        {"most negative size", 5, INT32_MIN, -1, 0, 0, false, 0},
        {"size below the count", 5, 2, -1, 2, 2, true, 2},
        {"library claims more than the room", 5, 2, 7, 7, 2, true, 2},
        {"array shorter than size", 1, 5, -1, 3, 1, true, 5},
        {"empty array", 0, 5, -1, 3, 0, true, 5},
        {"null array", -1, 4, -1, 3, 0, true, 4},
        {"negative count", 5, 5, -3, -3, 0, true, 5},
    };
    init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared in each pass so that a count of 0 or 1 and log index 0 refer to this case alone.
        kusim_log_clear();
        // -3 becomes 4294967293 as uint32_t and must come back to Java as -3.
        if (c.injected != -1) kusim_fail_next("KuCameraList", static_cast<uint32_t>(c.injected));
        // The length test comes first because -1 converted to a vector size would be enormous.
        jobjectArray a = c.length < 0 ? nullptr : infoArray(kInfoClass, std::vector<bool>(c.length, false));
        EXPECT_EQ(list(a, c.size), c.result);
        ASSERT_EQ(kusim_log_count("KuCameraList"), c.called ? 1 : 0);
        if (c.called) {
            KuSimCall call;
            ASSERT_TRUE(kusim_log_get("KuCameraList", 0, &call));
            EXPECT_EQ(call.args[1], c.room);
            EXPECT_EQ(call.args[2], 0u); // reserved argument: null
        }
        // k is signed on purpose: for the null array the length is -1 and the loop runs zero
        // times.
        for (int k = 0; k < c.length; ++k) EXPECT_EQ(element(a, k) != nullptr, k < c.filled) << k;
    }
}

// A second, shorter list leaves the surplus elements as the first filled them.
TEST_F(Cameras, ShorterSecondListKeepsTheSurplus) {
    init();
    jobjectArray a = infoArray(kInfoClass, {false, false, false, false});
    ASSERT_EQ(list(a, 4), 3);
    // Held from before the second call, to show later that the surplus element is still the same
    // object.
    jobject third = element(a, 2);
    ASSERT_EQ(kusim_unplug(kMono), 0);
    ASSERT_EQ(list(a, 4), 2);
    expectInfo(element(a, 0), kColourInfo);
    // Without the mono camera the YUV camera moves from index 2 to 1, so its data overwrites the
    // mono object, and elements 1 and 2 now both describe the YUV camera.
    expectInfo(element(a, 1), kYuvInfo);
    EXPECT_TRUE(same(element(a, 2), third));
    expectInfo(element(a, 2), kYuvInfo); // as the first call left it
    ASSERT_EQ(kusim_plug(kMono), 0);
    EXPECT_EQ(list(a, 4), 3);
}

// An array of a subclass refuses a new plain tCameraInfo: that element stays
// null and the others are filled.
TEST_F(Cameras, ListIntoAnArrayOfASubclass) {
    init();
    const char *sub = "quillaxon/testing/CameraHolders$SubInfo";
    // Only the middle element starts with an object, and it is of the subclass, so it can be
    // filled in place. Storing a plain tCameraInfo in the others is what JNI answers with an
    // ArrayStoreException.
    jobjectArray a = infoArray(sub, {false, true, false});
    EXPECT_EQ(list(a, 3), 3);
    EXPECT_EQ(element(a, 0), nullptr);
    // A refused element does not shift the rest: the second camera still lands at index 1. The
    // returned count includes the cameras that found no place.
    expectInfo(element(a, 1), kMonoInfo);
    EXPECT_EQ(element(a, 2), nullptr);
}

TEST_F(Cameras, ListWhenNoObjectCanBeMadeSkipsThatElement) {
    init();
    jobjectArray a = infoArray(kInfoClass, {false, false, false});
    // The failure strikes one lookup. As the next two elements must be filled, the bridge has to
    // try the lookup again and not remember the failed one.
    failCall("GetMethodID"); // the constructor of the first new object
    EXPECT_EQ(list(a, 3), 3);
    EXPECT_EQ(element(a, 0), nullptr);
    expectInfo(element(a, 1), kMonoInfo);
    expectInfo(element(a, 2), kYuvInfo);
}

TEST_F(Cameras, InfoDescribesEveryCameraAndAcceptsAnyClassWithTheFields) {
    init();
    // Includes the unreachable camera: it is missing from CameraList but can still be described. A
    // new object for each camera keeps values of the previous one from satisfying the checks.
    for (const Expected *e : {&kColourInfo, &kMonoInfo, &kYuvInfo, &kFarInfo}) {
        jobject o = newObject(kInfoClass);
        ASSERT_EQ(info(e->uid, o), 0);
        expectInfo(o, *e);
    }
    jobject other = newObject("quillaxon/testing/CameraHolders$OtherInfo");
    ASSERT_EQ(info(kMono, other), 0);
    expectInfo(other, kMonoInfo);
    EXPECT_LT(getLong(other, "UniqueId"), 0); // the top bit reaches Java as a negative long
}

TEST_F(Cameras, InfoFailuresLeaveTheObjectAlone) {
    struct Case {
        const char *what;
        uint64_t uid;
        const char *holderClass; // null: no object
        bool started;
        int result;
        bool called;
    };
    // In the last row the library call succeeds and the object does have a UniqueId, yet that
    // field must stay as it was. The bridge therefore has to find all the fields before it writes
    // the first one.
    const Case cases[] = {
        {"unknown camera", 0x1234, kInfoClass, true, kuErrUnknownCamera, true},
        {"library not started", kColour, kInfoClass, false, kuErrNotStarted, true},
        {"null object", kColour, nullptr, true, kuErrInvalidArgument, false},
        {"object without DisplayName", kColour, "quillaxon/testing/CameraHolders$InfoWithoutName", true,
         kuErrInvalidArgument, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the library back to the unstarted state, which the second row needs, and empties
        // the log so that the call count applies to one case.
        kusim_reset();
        if (c.started) init();
        jobject o = c.holderClass ? newObject(c.holderClass) : nullptr;
        // A marker that differs from a new object's value, so a write of 0 would be noticed as
        // well.
        if (o) setLong(o, "UniqueId", -5);
        EXPECT_EQ(info(c.uid, o), c.result);
        EXPECT_EQ(kusim_log_count("KuCameraInfo"), c.called ? 1 : 0);
        if (o) {
            EXPECT_EQ(getLong(o, "UniqueId"), -5);
            // Comparing the class name pointers works because the table stores kInfoClass itself.
            // The class without DisplayName starts with "untouched" in its serial.
            EXPECT_EQ(getString(o, "SerialString"), c.holderClass == kInfoClass ? "<null>" : "untouched");
        }
    }
}

// Texts that fill their whole room without a NUL are read within the room.
TEST_F(Cameras, TextsWithoutNulAreReadWithinTheirRoom) {
    init();
    kusim_info_texts_fill_room(1);
    jobject o = newObject(kInfoClass);
    ASSERT_EQ(info(kColour, o), 0);
    // The serial has 12 characters, repeated to fill 32: 12 + 12 + 8. The display name has 19 and
    // fills 52: 19 + 19 + 14.
    EXPECT_EQ(getString(o, "SerialString"), "KU1240C-0101KU1240C-0101KU1240C-");
    EXPECT_EQ(getString(o, "DisplayName"), "Bench colour cameraBench colour cameraBench colour c");
    jobjectArray a = infoArray(kInfoClass, {false});
    ASSERT_EQ(list(a, 1), 1);
    EXPECT_EQ(getString(element(a, 0), "SerialString").size(), 32u);
    EXPECT_EQ(getString(element(a, 0), "DisplayName").size(), 52u);
}

// A text that cannot be made: that field becomes null, the others are
// written, the caller hears code 10 and sees no exception.
TEST_F(Cameras, TextThatCannotBeMade) {
    init();
    for (int which : {0, 1}) {
        SCOPED_TRACE(which == 0 ? "serial" : "display name");
        jobject o = newObject(kInfoClass);
        // Old texts are put in first, so a null afterwards proves that the field was overwritten
        // and not merely left unset.
        setObject(o, "SerialString", "Ljava/lang/String;", str("old"));
        setObject(o, "DisplayName", "Ljava/lang/String;", str("old"));
        // The second argument is the number of calls let through first: 0 hits the serial, 1 the
        // display name. This depends on the bridge making the serial before the display name.
        failCall("NewStringUTF", which);
        EXPECT_EQ(info(kYuv, o), kuErrOutOfMemory);
        EXPECT_EQ(getLong(o, "UniqueId"), static_cast<jlong>(kYuv));
        EXPECT_EQ(getLong(o, "InterfaceId"), 2);
        EXPECT_EQ(getString(o, "SerialString"), which == 0 ? "<null>" : "KU640Y-0303");
        EXPECT_EQ(getString(o, "DisplayName"), which == 1 ? "<null>" : "Lobby YUV camera");
    }
    jobjectArray a = infoArray(kInfoClass, {false, false, false});
    failCall("NewStringUTF");
    // The list returns a count and so has no way to report the lost text; the null field in the
    // first element is the only sign of it.
    EXPECT_EQ(list(a, 3), 3);
    EXPECT_EQ(getString(element(a, 0), "SerialString"), "<null>");
    EXPECT_EQ(getString(element(a, 0), "DisplayName"), "Bench colour camera");
    expectInfo(element(a, 1), kMonoInfo);
}

// The address array's bytes 0..3 are the low-addressed bytes of the library's
// 8-byte address; the high four are zero.
TEST_F(Cameras, InfoByAddrByteOrderAndArrayRules) {
    struct Case {
        const char *what;
        std::vector<jbyte> address; // {} with isNull: null array
        bool isNull;
        bool withObject;
        int result;
        bool called;
        uint8_t handed[8];
    };
    // Fewer than four bytes, a null array or a null object are refused before the library is
    // called; bytes after the fourth are ignored. {-87, -2, 10, 22} must arrive as 169, 254, 10,
    // 22 and four zeros.
    const Case cases[] = {
        {"an unknown address", {10, 1, 2, 3}, false, true, kuErrUnknownCamera, true, {10, 1, 2, 3, 0, 0, 0, 0}},
        {"the mono camera", {-87, -2, 10, 22}, false, true, 0, true, {169, 254, 10, 22, 0, 0, 0, 0}},
        {"a longer array uses the first four", {-87, -2, 10, 21, 7, 7}, false, true, 0, true,
         {169, 254, 10, 21, 0, 0, 0, 0}},
        {"element -1 is byte 255", {-1, -1, -1, -1}, false, true, kuErrUnknownCamera, true,
         {255, 255, 255, 255, 0, 0, 0, 0}},
        {"three bytes", {-87, -2, 10}, false, true, kuErrInvalidArgument, false, {}},
        {"empty array", {}, false, true, kuErrInvalidArgument, false, {}},
        {"null array", {}, true, true, kuErrInvalidArgument, false, {}},
        {"null object", {-87, -2, 10, 22}, false, false, kuErrInvalidArgument, false, {}},
    };
    init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kusim_log_clear();
        jobject o = c.withObject ? newObject(kInfoClass) : nullptr;
        jbyteArray a = c.isNull ? nullptr : bytes(c.address);
        EXPECT_EQ(byAddr(a, o), c.result);
        ASSERT_EQ(kusim_log_count("KuCameraInfoByAddr"), c.called ? 1 : 0);
        if (c.called) {
            KuSimCall call;
            ASSERT_TRUE(kusim_log_get("KuCameraInfoByAddr", 0, &call));
            uint8_t handed[8];
            // Copying the argument's memory compares the bytes in address order, with no shifts
            // that would depend on the machine's byte order.
            std::memcpy(handed, &call.args[0], 8);
            EXPECT_EQ(std::memcmp(handed, c.handed, 8), 0);
            EXPECT_EQ(call.args[2], 0u);
        }
        if (o) {
            // A new object has UniqueId 0, so a nonzero value means it was filled, which must
            // happen exactly when the call succeeded.
            EXPECT_EQ(getLong(o, "UniqueId") != 0, c.result == 0);
        }
    }
    // The table only shows that something was written; this checks each field for one address.
    jobject o = newObject(kInfoClass);
    ASSERT_EQ(byAddr(bytes({-87, -2, 10, 22}), o), 0);
    expectInfo(o, kMonoInfo);
}

TEST_F(Cameras, InfoByAddrWhenTheBytesCannotBeHad) {
    init();
    jobject o = newObject(kInfoClass);
    jbyteArray a = bytes({-87, -2, 10, 22});
    // JNI returns null when the elements cannot be had. The bridge must then give up with the out
    // of memory code and not call the library without an address.
    failCall("GetByteArrayElements");
    EXPECT_EQ(byAddr(a, o), kuErrOutOfMemory);
    EXPECT_EQ(kusim_log_count("KuCameraInfoByAddr"), 0);
}

TEST_F(Cameras, OpenStoresTheHandleAndCloseClearsIt) {
    init();
    // The second class shows that a holder needs a Handle field, not a particular type. The close
    // at the end of the first pass is needed too: a second controller on the same camera would be
    // denied.
    for (const char *cameraClass : {"quillaxon/Ku$tCamera", "quillaxon/testing/TestHolders$OtherCamera"}) {
        SCOPED_TRACE(cameraClass);
        jobject camera = newObject(cameraClass);
        ASSERT_EQ(open(kColour, kuAccessControl, camera), 0);
        jlong handle = getLong(camera, "Handle");
        EXPECT_NE(handle, 0);
        KuSimCall call;
        // The log grows over both passes, so the newest call is at count - 1.
        ASSERT_TRUE(kusim_log_get("KuCameraOpen", kusim_log_count("KuCameraOpen") - 1, &call));
        EXPECT_EQ(call.args[0], kColour);
        EXPECT_EQ(call.args[1], static_cast<uint64_t>(kuAccessControl));
        EXPECT_EQ(close(camera), 0);
        EXPECT_EQ(getLong(camera, "Handle"), 0);
        ASSERT_TRUE(kusim_log_get("KuCameraClose", kusim_log_count("KuCameraClose") - 1, &call));
        EXPECT_EQ(static_cast<jlong>(call.args[0]), handle);
    }
}

// A failed open leaves 0 in Handle, whatever it held, a live handle included.
TEST_F(Cameras, FailedOpenOverALiveHandleLeavesZero) {
    struct Case {
        const char *what;
        uint64_t uid;
        int access;
        int result;
    };
    // Every row starts with the colour camera open for control, which is why opening it again in
    // the third row is denied.
    const Case cases[] = {
        {"unreachable camera", kFar, kuAccessMonitor, kuErrUnreachable},
        {"unknown camera", 0x77, kuAccessMonitor, kuErrUnknownCamera},
        {"second controller", kColour, kuAccessControl, kuErrAccessDenied},
        {"bad access mode", kYuv, 3, kuErrInvalidArgument},
    };
    init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jobject camera = newObject("quillaxon/Ku$tCamera");
        ASSERT_EQ(open(kColour, kuAccessControl, camera), 0);
        jlong live = getLong(camera, "Handle");
        ASSERT_NE(live, 0);
        EXPECT_EQ(open(c.uid, c.access, camera), c.result);
        EXPECT_EQ(getLong(camera, "Handle"), 0);
        // The failed open wiped the Java field, but the camera is still open in the library. The
        // saved handle is put back to close it; otherwise the next pass could not get control
        // access.
        setLong(camera, "Handle", live);
        EXPECT_EQ(close(camera), 0);
    }
}

TEST_F(Cameras, CloseWithHandleZeroReachesTheLibrary) {
    init();
    jobject camera = newObject("quillaxon/Ku$tCamera");
    // The bridge does not filter out a zero handle; the error comes from the library, as the
    // logged call shows.
    EXPECT_EQ(close(camera), kuErrBadHandle);
    ASSERT_EQ(kusim_log_count("KuCameraClose"), 1);
    KuSimCall call;
    ASSERT_TRUE(kusim_log_get("KuCameraClose", 0, &call));
    EXPECT_EQ(call.args[0], 0u);
    EXPECT_EQ(getLong(camera, "Handle"), 0);
}

TEST_F(Cameras, FailedCloseKeepsTheHandle) {
    jobject camera = openCamera();
    jlong handle = getLong(camera, "Handle");
    // A second holder with the same handle. Closing the first makes the number stale, while this
    // object still carries it.
    jobject copy = newObject("quillaxon/Ku$tCamera");
    setLong(copy, "Handle", handle);
    ASSERT_EQ(close(camera), 0);
    EXPECT_EQ(close(copy), kuErrBadHandle); // stale now
    // Unlike a failed open, which writes 0, a failed close leaves the field alone.
    EXPECT_EQ(getLong(copy, "Handle"), handle);
}

TEST_F(Cameras, OpenAndCloseWithoutAHandleFieldNeverReachTheLibrary) {
    init();
    for (bool isNull : {false, true}) {
        SCOPED_TRACE(isNull ? "null object" : "no Handle field");
        // Both an object that lacks the field and a null must be refused before the call, since an
        // opened handle would have nowhere to be stored.
        jobject o = isNull ? nullptr : newObject("quillaxon/testing/TestHolders$NoHandle");
        EXPECT_EQ(open(kColour, kuAccessControl, o), kuErrInvalidArgument);
        EXPECT_EQ(close(o), kuErrInvalidArgument);
    }
    EXPECT_EQ(kusim_log_count("KuCameraOpen"), 0);
    EXPECT_EQ(kusim_log_count("KuCameraClose"), 0);
    // No camera was opened behind the caller's back: control access is free.
    jobject camera = newObject("quillaxon/Ku$tCamera");
    EXPECT_EQ(open(kColour, kuAccessControl, camera), 0);
}

// An unplugged camera leaves the list and cannot be described or opened;
// plugged back in, it is all of these again.
TEST_F(Cameras, UnpluggedCameraLeavesAndComesBack) {
    init();
    ASSERT_EQ(kusim_unplug(kYuv), 0);
    EXPECT_EQ(kusim_unplug(kYuv), kuErrUnknownCamera);
    jobjectArray a = infoArray(kInfoClass, {false, false, false});
    EXPECT_EQ(list(a, 3), 2);
    // The inventory has four cameras, one of them unreachable. With one unplugged the count is 3
    // but the list gives 2, so CameraCount includes the unreachable camera.
    EXPECT_EQ(callInt("CameraCount", "()I"), 3);
    jobject o = newObject(kInfoClass);
    EXPECT_EQ(info(kYuv, o), kuErrUnknownCamera);
    jobject camera = newObject("quillaxon/Ku$tCamera");
    EXPECT_EQ(open(kYuv, kuAccessMonitor, camera), kuErrUnknownCamera);
    ASSERT_EQ(kusim_plug(kYuv), 0);
    EXPECT_EQ(list(a, 3), 3);
    EXPECT_EQ(info(kYuv, o), 0);
    // Uses the same holder as the failed open, so a holder can be tried again once the camera is
    // back.
    EXPECT_EQ(open(kYuv, kuAccessMonitor, camera), 0);
}

TEST_F(Cameras, AddedCameraIsListed) {
    init();
    ASSERT_EQ(kusim_add_camera(0x99, "NEW-1", "Added camera", 1), 0x99u);
    // An identifier already in use is refused with 0 and adds nothing, so the list below grows by
    // one only.
    EXPECT_EQ(kusim_add_camera(0x99, "NEW-2", "Twice", 1), 0u);
    jobjectArray a = infoArray(kInfoClass, {false, false, false, false, false});
    ASSERT_EQ(list(a, 5), 4);
    // The new camera comes after the three default ones, at index 3.
    EXPECT_EQ(getLong(element(a, 3), "UniqueId"), 0x99);
    EXPECT_EQ(getString(element(a, 3), "DisplayName"), "Added camera");
}

} // namespace
