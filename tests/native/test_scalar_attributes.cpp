// Scalar attributes and commands: the entry-point shape, 64-bit integers and
// floats bit for bit, ranges, and the simulated cameras' attribute rules.
#include <cmath>
#include <cstring>
#include <functional>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// Calls the bridge's attribute and command methods as Java would and checks both the returned code
// and holder and what the simulator logged for the library call. The first tests loop over a table
// of entry points to fix the order of the guards: handle and holder, then name, then library. The
// middle ones script the library's next answer and compare what crosses in each direction, and the
// last ones let the simulated camera answer by its own rules. The simulator's log, its scripted
// answers and the injected JNI failures are shared state, so a test that counts calls first clears
// what it counts.
const char *kGetSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)Lquillaxon/Ku$tError;";
// The method is named for 32 bits, but the value parameter is J, a Java long; the 64-bit checks
// below depend on that.
const char *kUintSetSig = "(Ljava/lang/Object;Ljava/lang/String;J)Lquillaxon/Ku$tError;";
const char *kFloatSetSig = "(Ljava/lang/Object;Ljava/lang/String;F)Lquillaxon/Ku$tError;";
const char *kNameSig = "(Ljava/lang/Object;Ljava/lang/String;)Lquillaxon/Ku$tError;";

// Copies the four bytes without a numeric conversion. Tests compare these bits because == on
// floats would call a NaN different from itself and -0 equal to 0.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float floatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Reads the newest log entry, index n - 1. If there is none, the test is marked failed but goes on
// with a zeroed call, since an ASSERT cannot be used in a function that returns a value.
KuSimCall lastCall(const char *function) {
    KuSimCall call{};
    int n = kusim_log_count(function);
    EXPECT_GT(n, 0) << function << " was not called";
    if (n > 0) kusim_log_get(function, n - 1, &call);
    return call;
}

// Thin wrappers that turn each Java call into its numeric code. The getters and range calls share
// one signature whose holder is a plain Object, which is what lets a test pass a holder of the
// wrong class.
class ScalarAttributes : public KuTest {
  protected:
    int uintGet(jobject camera, const char *name, jobject holder) {
        return code(callObject("AttrUint32Get", kGetSig, camera, str(name), holder));
    }
    int uintSet(jobject camera, const char *name, jlong value) {
        return code(callObject("AttrUint32Set", kUintSetSig, camera, str(name), value));
    }
    int floatGet(jobject camera, const char *name, jobject holder) {
        return code(callObject("AttrFloat32Get", kGetSig, camera, str(name), holder));
    }
    int floatSet(jobject camera, const char *name, float value) {
        return code(callObject("AttrFloat32Set", kFloatSetSig, camera, str(name), value));
    }
    int rangeUint(jobject camera, const char *name, jobject holder) {
        return code(callObject("AttrRangeUint32", kGetSig, camera, str(name), holder));
    }
    int rangeFloat(jobject camera, const char *name, jobject holder) {
        return code(callObject("AttrRangeFloat32", kGetSig, camera, str(name), holder));
    }
    int byName(const char *method, jobject camera, const char *name) {
        return code(callObject(method, kNameSig, camera, str(name)));
    }
    // Uses a new holder for each read, so a value from an earlier read cannot be mistaken for this
    // one. A failed read marks the test failed and still returns the holder's content.
    jlong uintValue(jobject camera, const char *name) {
        jobject holder = newObject("quillaxon/Ku$tUint32Value");
        EXPECT_EQ(uintGet(camera, name, holder), 0) << name;
        return getLong(holder, "Value");
    }
};

// One entry point of this family, called with a camera, a name and its
// third argument (holder or value), for the shape checks.
struct EntryPoint {
    const char *method;
    // Key for the simulator: the name under which calls are counted and failures are scripted. The
    // Java method name above serves only to label failed checks.
    const char *library;
    const char *holderClass; // null: the third argument is a value or absent
    // One signature for all rows, so that a test can loop over them; the setters and the name-only
    // calls ignore the holder they are given.
    std::function<jobject(jobject camera, jstring name, jobject holder)> call;
};

std::vector<EntryPoint> entryPoints() {
    // The returned lambda outlives this call, so it captures the pointer by value; a reference to
    // the parameter would dangle. The text itself is a string literal and lives as long as the
    // program.
    auto withHolder = [](const char *method) {
        return [method](jobject c, jstring n, jobject h) { return callObject(method, kGetSig, c, n, h); };
    };
    auto nameOnly = [](const char *method) {
        return [method](jobject c, jstring n, jobject) { return callObject(method, kNameSig, c, n); };
    };
    // The tests pass "Width" to every row, though it is the wrong type for the float ones. That
    // does not matter here: the table is used only where the library is not reached or is told
    // which code to return.
    return {
        {"AttrUint32Get", "KuAttrUint32Get", "quillaxon/Ku$tUint32Value", withHolder("AttrUint32Get")},
        {"AttrFloat32Get", "KuAttrFloat32Get", "quillaxon/Ku$tFloat32Value", withHolder("AttrFloat32Get")},
        {"AttrRangeUint32", "KuAttrRangeUint32", "quillaxon/Ku$tUint32Range", withHolder("AttrRangeUint32")},
        {"AttrRangeFloat32", "KuAttrRangeFloat32", "quillaxon/Ku$tFloat32Range",
         withHolder("AttrRangeFloat32")},
        {"AttrUint32Set", "KuAttrUint32Set", nullptr,
         [](jobject c, jstring n, jobject) { return callObject("AttrUint32Set", kUintSetSig, c, n, jlong{640}); }},
        {"AttrFloat32Set", "KuAttrFloat32Set", nullptr,
         [](jobject c, jstring n, jobject) { return callObject("AttrFloat32Set", kFloatSetSig, c, n, 5.0f); }},
        {"AttrExists", "KuAttrExists", nullptr, nameOnly("AttrExists")},
        {"AttrIsAvailable", "KuAttrIsAvailable", nullptr, nameOnly("AttrIsAvailable")},
        {"AttrIsValid", "KuAttrIsValid", nullptr, nameOnly("AttrIsValid")},
        {"CommandRun", "KuCommandRun", nullptr, nameOnly("CommandRun")},
    };
}

// Code 4 comes before the name is looked at: no string is converted
// (getBytes is never looked up) and the library is not called.
TEST_F(ScalarAttributes, NoHandleIsCode4BeforeTheNameIsConverted) {
    openCamera(); // the library runs; the camera objects below hold no handle
    jobject closed = newObject("quillaxon/Ku$tCamera"); // Handle 0
    jobject noHandle = newObject("quillaxon/testing/TestHolders$NoHandle");
    for (const EntryPoint &e : entryPoints()) {
        // Three ways to have no handle: the field is 0, the class is one made without a handle, or
        // there is no camera object at all.
        for (jobject camera : {closed, noHandle, static_cast<jobject>(nullptr)}) {
            // Both resets sit in the inner loop so that the counts checked below belong to one
            // call with one camera.
            resetFailures();
            kusim_log_clear();
            // Rows that take a holder get a real one, because a null holder also gives code 4 and
            // would hide whether the camera was checked.
            jobject holder = e.holderClass ? newObject(e.holderClass) : nullptr;
            EXPECT_EQ(code(e.call(camera, str("Width"), holder)), 4) << e.method;
            EXPECT_EQ(callCount("GetMethodID"), 0) << e.method << ": the name was converted";
            EXPECT_EQ(kusim_log_count(e.library), 0) << e.method;
        }
    }
}

// Camera and holder are valid here, so code 10 can only come from the name.
TEST_F(ScalarAttributes, NullOrUnconvertibleNameIsCode10WithoutALibraryCall) {
    jobject camera = openCamera();
    for (const EntryPoint &e : entryPoints()) {
        kusim_log_clear();
        jobject holder = e.holderClass ? newObject(e.holderClass) : nullptr;
        EXPECT_EQ(code(e.call(camera, nullptr, holder)), 10) << e.method;
        // Armed again for each row, just before the call that is to fail, so the null-name call
        // above runs without it.
        failCall("GetMethodID"); // getBytes cannot be found
        EXPECT_EQ(code(e.call(camera, str("Width"), holder)), 10) << e.method;
        // The log was cleared once for the row, so this covers both calls: the null name and the
        // failed conversion.
        EXPECT_EQ(kusim_log_count(e.library), 0) << e.method;
    }
}

// The holder is checked with the handle: a null holder is code 4 and
// nothing is converted or called.
TEST_F(ScalarAttributes, NullHolderIsCode4WithoutALibraryCall) {
    jobject camera = openCamera();
    for (const EntryPoint &e : entryPoints()) {
        // Setters and name-only calls have no holder that could be null.
        if (!e.holderClass) continue;
        resetFailures();
        kusim_log_clear();
        EXPECT_EQ(code(e.call(camera, str("Width"), nullptr)), 4) << e.method;
        // No method lookup means the name was not converted, so the holder is checked before the
        // name, not just before the library call.
        EXPECT_EQ(callCount("GetMethodID"), 0) << e.method;
        EXPECT_EQ(kusim_log_count(e.library), 0) << e.method;
    }
}

TEST_F(ScalarAttributes, LibraryFailureLeavesTheHolderAndReturnsTheCode) {
    jobject camera = openCamera();
    for (const EntryPoint &e : entryPoints()) {
        // Takes effect for one call of this row's library function, with camera, name and holder
        // all valid, so the code returned has to be the library's own.
        kusim_fail_next(e.library, kuErrUnavailable);
        jobject holder = e.holderClass ? newObject(e.holderClass) : nullptr;
        EXPECT_EQ(code(e.call(camera, str("Width"), holder)), kuErrUnavailable) << e.method;
        // The class name decides how to read the holder: "Range" means Min and Max instead of
        // Value, and "Uint32" means long fields instead of float. Zero is what a new holder
        // contains.
        if (holder && std::string(e.holderClass).find("Range") != std::string::npos) {
            if (std::string(e.holderClass).find("Uint32") != std::string::npos) {
                EXPECT_EQ(getLong(holder, "Min"), 0);
                EXPECT_EQ(getLong(holder, "Max"), 0);
            } else {
                EXPECT_EQ(getFloat(holder, "Min"), 0.0f);
                EXPECT_EQ(getFloat(holder, "Max"), 0.0f);
            }
        } else if (holder && std::string(e.holderClass).find("Uint32") != std::string::npos) {
            EXPECT_EQ(getLong(holder, "Value"), 0);
        } else if (holder) {
            EXPECT_EQ(getFloat(holder, "Value"), 0.0f);
        }
    }
}

TEST_F(ScalarAttributes, IntegersCrossWithAll64Bits) {
    jobject camera = openCamera();
    // Each value shows a different loss: 1 << 32 would become 0 if cut to 32 bits, -1 and
    // INT64_MIN need the top bit, and the mixed digits would show swapped or missing bytes.
    const jlong values[] = {-1, jlong{1} << 32, INT64_MIN, 0x0123456789ABCDEFll, 0};
    for (jlong v : values) {
        // The code is ignored, since the camera refuses values such as -1 for Width; what counts
        // is the argument the library received. args[2] follows the handle and the name.
        uintSet(camera, "Width", v);
        KuSimCall call = lastCall("KuAttrUint32Set");
        EXPECT_EQ(call.args[2], static_cast<uint64_t>(v)) << v;
        EXPECT_STREQ(call.text[0], "Width");

        // The arguments are the first out-value, the second and the code to return. A plain get
        // uses only the first; a range call puts the first in Min and the second in Max.
        kusim_attr_scalar_reply("KuAttrUint32Get", static_cast<uint64_t>(v), 0, 0);
        jobject holder = newObject("quillaxon/Ku$tUint32Value");
        EXPECT_EQ(uintGet(camera, "Width", holder), 0);
        EXPECT_EQ(getLong(holder, "Value"), v);

        kusim_attr_scalar_reply("KuAttrRangeUint32", static_cast<uint64_t>(v), 7, 0);
        jobject range = newObject("quillaxon/Ku$tUint32Range");
        EXPECT_EQ(rangeUint(camera, "Width", range), 0);
        EXPECT_EQ(getLong(range, "Min"), v); // copied as given, even above Max
        EXPECT_EQ(getLong(range, "Max"), 7);
    }
}

TEST_F(ScalarAttributes, FloatsCrossBitForBit) {
    jobject camera = openCamera();
    const uint32_t patterns[] = {0x7FC12345u /* NaN with payload */, 0xFFC00001u /* negative NaN */,
                                 0x7F800000u /* +inf */, 0xFF800000u /* -inf */, 0x80000000u /* -0 */,
                                 0x00000001u /* smallest subnormal */, bitsOf(12.25f)};
    for (uint32_t bits : patterns) {
        // The code is ignored again, as the camera refuses a NaN for Gain. The log keeps the
        // float's bits in a 64-bit argument, so the check narrows it to 32 bits before comparing.
        floatSet(camera, "Gain", floatOf(bits));
        EXPECT_EQ(static_cast<uint32_t>(lastCall("KuAttrFloat32Set").args[2]), bits) << std::hex << bits;

        kusim_attr_scalar_reply("KuAttrFloat32Get", bits, 0, 0);
        jobject holder = newObject("quillaxon/Ku$tFloat32Value");
        EXPECT_EQ(floatGet(camera, "Gain", holder), 0);
        EXPECT_EQ(bitsOf(getFloat(holder, "Value")), bits) << std::hex << bits;

        // 0x3F800000 is 1.0f, an ordinary number, so Max can be compared by value below while Min
        // needs its bits compared.
        kusim_attr_scalar_reply("KuAttrRangeFloat32", bits, 0x3F800000u, 0);
        jobject range = newObject("quillaxon/Ku$tFloat32Range");
        EXPECT_EQ(rangeFloat(camera, "Gain", range), 0);
        EXPECT_EQ(bitsOf(getFloat(range, "Min")), bits);
        EXPECT_EQ(getFloat(range, "Max"), 1.0f);
    }
}

// Holders are matched by field name on their own class; a holder without
// the field of that signature (or of another class altogether) is code 4
// and stays untouched, and a range missing Max keeps its Min too.
TEST_F(ScalarAttributes, HoldersAreMatchedByFieldName) {
    jobject camera = openCamera();
    // field is the one read before and after the call, and isLong picks the accessor for it. Where
    // field is null only the returned code is checked. written says whether the bridge is expected
    // to accept the holder.
    struct Case {
        const char *method, *holderClass, *field;
        bool isLong;
        bool written;
    };
    // Refused rows fail in different ways: the right name with the wrong type (a float Value for
    // AttrUint32Get), other names (a range holder, which has Min but no Value), or half a range
    // (LongMinOnly, whose Min must keep its old content).
    const Case cases[] = {
        {"AttrUint32Get", "quillaxon/testing/AttrHolders$LongValue", "Value", true, true},
        {"AttrUint32Get", "quillaxon/testing/AttrHolders$IntValue", nullptr, false, false},
        {"AttrUint32Get", "quillaxon/testing/AttrHolders$FloatValue", "Value", false, false},
        {"AttrUint32Get", "quillaxon/testing/AttrHolders$NoValue", nullptr, false, false},
        {"AttrUint32Get", "quillaxon/Ku$tUint32Range", "Min", true, false},
        {"AttrFloat32Get", "quillaxon/testing/AttrHolders$FloatValue", "Value", false, true},
        {"AttrFloat32Get", "quillaxon/testing/AttrHolders$LongValue", "Value", true, false},
        {"AttrFloat32Get", "quillaxon/Ku$tUint32Value", "Value", true, false},
        {"AttrRangeUint32", "quillaxon/testing/AttrHolders$LongRange", "Min", true, true},
        {"AttrRangeUint32", "quillaxon/testing/AttrHolders$LongMinOnly", "Min", true, false},
        {"AttrRangeUint32", "quillaxon/Ku$tFloat32Range", "Min", false, false},
        {"AttrRangeUint32", "quillaxon/Ku$tUint32Value", "Value", true, false},
        {"AttrRangeFloat32", "quillaxon/testing/AttrHolders$FloatMinOnly", "Min", false, false},
        {"AttrRangeFloat32", "quillaxon/testing/AttrHolders$LongRange", "Min", true, false},
        {"AttrRangeFloat32", "quillaxon/Ku$tFloat32Range", "Min", false, true},
    };
    for (const Case &c : cases) {
        // The library function follows from the method name: "AttrRangeFloat32" contains both
        // words and gives KuAttrRangeFloat32, while "AttrUint32Get" contains neither and gives
        // KuAttrUint32Get.
        bool isRange = std::strstr(c.method, "Range") != nullptr;
        bool isFloat = std::strstr(c.method, "Float") != nullptr;
        const char *library = isRange ? (isFloat ? "KuAttrRangeFloat32" : "KuAttrRangeUint32")
                                      : (isFloat ? "KuAttrFloat32Get" : "KuAttrUint32Get");
        // The two scripted values differ from each other, 1234 and 5678 or 3.0 and 4.0, so a Min
        // filled from the second one would be noticed.
        uint64_t first = isFloat ? bitsOf(3.0f) : 1234;
        kusim_attr_scalar_reply(library, first, isFloat ? bitsOf(4.0f) : 5678, 0);
        jobject holder = newObject(c.holderClass);
        // Read before the call, so that a refused holder is compared with its own earlier content
        // and not with an assumed default.
        jlong oldLong = c.field && c.isLong ? getLong(holder, c.field) : 0;
        jfloat oldFloat = c.field && !c.isLong ? getFloat(holder, c.field) : 0;
        EXPECT_EQ(code(callObject(c.method, kGetSig, camera, str("Width"), holder)),
                  c.written ? 0 : kuErrInvalidArgument)
            << c.method << " " << c.holderClass;
        if (!c.field) continue;
        if (c.isLong) {
            EXPECT_EQ(getLong(holder, c.field), c.written ? 1234 : oldLong) << c.holderClass;
        } else {
            EXPECT_EQ(getFloat(holder, c.field), c.written ? 3.0f : oldFloat) << c.holderClass;
        }
    }
    // The table reads only one field of each holder, Min for the accepted ranges, so this checks
    // that Max receives the second out-value.
    jobject range = newObject("quillaxon/testing/AttrHolders$LongRange");
    kusim_attr_scalar_reply("KuAttrRangeUint32", 1, 2, 0);
    rangeUint(camera, "Width", range);
    EXPECT_EQ(getLong(range, "Max"), 2);
}

// A library that answers 0 without writing its out-values: the holder gets
// zeros, not what an earlier call left on the stack.
TEST_F(ScalarAttributes, AnswersThatFillNothingReadAsZero) {
    jobject camera = openCamera();
    const char *pairs[][2] = {{"AttrUint32Get", "KuAttrUint32Get"},
                              {"AttrFloat32Get", "KuAttrFloat32Get"},
                              {"AttrRangeUint32", "KuAttrRangeUint32"},
                              {"AttrRangeFloat32", "KuAttrRangeFloat32"}};
    for (const auto &pair : pairs) {
        bool isRange = std::strstr(pair[0], "Range") != nullptr;
        bool isFloat = std::strstr(pair[0], "Float") != nullptr;
        const char *holderClass = isRange ? (isFloat ? "quillaxon/Ku$tFloat32Range" : "quillaxon/Ku$tUint32Range")
                                          : (isFloat ? "quillaxon/Ku$tFloat32Value" : "quillaxon/Ku$tUint32Value");
        const char *field = isRange ? "Max" : "Value";
        // Both calls use the same holder. It contains 1234 or 3.0 after the first, so the zeros
        // expected at the end must have been written by the second call.
        jobject holder = newObject(holderClass);
        // The same call first with values, so their bytes are on the stack.
        kusim_attr_scalar_reply(pair[1], isFloat ? bitsOf(3.0f) : 1234, isFloat ? bitsOf(4.0f) : 5678, 0);
        ASSERT_EQ(code(callObject(pair[0], kGetSig, camera, str("Width"), holder)), 0) << pair[0];
        kusim_attr_unfilled_reply(pair[1]);
        ASSERT_EQ(code(callObject(pair[0], kGetSig, camera, str("Width"), holder)), 0) << pair[0];
        // For a plain value this is the same field as above and is merely checked twice; for a
        // range the two names cover Min and Max.
        const char *minField = isRange ? "Min" : "Value";
        if (isFloat) {
            EXPECT_EQ(bitsOf(getFloat(holder, field)), 0u) << pair[0];
            EXPECT_EQ(bitsOf(getFloat(holder, minField)), 0u) << pair[0];
        } else {
            EXPECT_EQ(getLong(holder, field), 0) << pair[0];
            EXPECT_EQ(getLong(holder, minField), 0) << pair[0];
        }
    }
}

// The question calls answer with the library's code alone.
TEST_F(ScalarAttributes, QuestionsAndCommandsReturnTheLibrarysCode) {
    jobject camera = openCamera();
    const char *methods[] = {"AttrExists", "AttrIsAvailable", "AttrIsValid", "CommandRun"};
    const char *library[] = {"KuAttrExists", "KuAttrIsAvailable", "KuAttrIsValid", "KuCommandRun"};
    for (int i = 0; i < 4; ++i) {
        // Each code is scripted for one call, 0 included, so the results depend on what the
        // library returns and not on whether Width exists.
        for (uint32_t c : {0u, 12u, 18u, 23u}) {
            kusim_fail_next(library[i], c);
            EXPECT_EQ(byName(methods[i], camera, "Width"), static_cast<int>(c)) << methods[i];
        }
        EXPECT_STREQ(lastCall(library[i]).text[0], "Width");
    }
    // The scripted codes are used up by now, so the simulated camera itself answers from here on.
    EXPECT_EQ(byName("AttrExists", camera, "Width"), 0);
    EXPECT_EQ(byName("AttrExists", camera, "NoSuchThing"), kuErrUnknownAttribute);
    EXPECT_EQ(byName("AttrIsAvailable", camera, "Width"), 0);
    EXPECT_EQ(byName("AttrIsValid", camera, "Gain"), 0);
}

// ---- the simulated cameras ------------------------------------------------

TEST_F(ScalarAttributes, RegionChangesThePayloadAndTheRanges) {
    jobject camera = openCamera(); // Bayer8, 640 x 480
    // Bayer8 takes one byte per pixel, so the payload is width times height: 307200 here and
    // 153600 once the width is 320.
    EXPECT_EQ(uintValue(camera, "PayloadSize"), 640 * 480);
    EXPECT_EQ(uintSet(camera, "Width", 320), 0);
    EXPECT_EQ(uintValue(camera, "Width"), 320);
    EXPECT_EQ(uintValue(camera, "PayloadSize"), 320 * 480);
    EXPECT_EQ(uintSet(camera, "RegionX", 100), 0);

    jobject range = newObject("quillaxon/Ku$tUint32Range");
    EXPECT_EQ(rangeUint(camera, "Width", range), 0);
    EXPECT_EQ(getLong(range, "Min"), 4);
    // Each limit is what the other setting leaves of the 640 pixels: 640 - 100 = 540 for Width,
    // and 640 - 320 = 320 for RegionX.
    EXPECT_EQ(getLong(range, "Max"), 540);
    EXPECT_EQ(rangeUint(camera, "RegionX", range), 0);
    EXPECT_EQ(getLong(range, "Max"), 320);

    struct Case {
        const char *name;
        jlong value;
        int code;
    };
    // The rows run in order on one camera and accepted values stay, so moving a row changes later
    // results. Width 540 at RegionX 100 fills the 640 exactly, which is why RegionX 102 then
    // fails. Likewise Height 240 allows RegionY 240, but 242 would reach 482 of 480. Width 322
    // would fit and is refused for its step alone.
    const Case cases[] = {
        {"Width", 544, kuErrOutOfRange},   // 100 + 544 > 640: no longer fits
        {"Width", 540, 0},
        {"RegionX", 102, kuErrOutOfRange}, // 102 + 540 > 640
        {"Width", 322, kuErrOutOfRange},   // not a multiple of 4
        {"Width", 0, kuErrOutOfRange},
        {"Width", -1, kuErrOutOfRange},    // 2^64 - 1
        {"Height", 481, kuErrOutOfRange},
        {"Height", 241, kuErrOutOfRange},
        {"Height", 240, 0},
        {"RegionY", 240, 0},
        {"RegionY", 242, kuErrOutOfRange},
        {"PacketSize", 9000, 0},
        {"PacketSize", 9001, kuErrOutOfRange},
        {"FreeRun", 1, 0},
        {"FreeRun", 2, kuErrOutOfRange},
    };
    for (const Case &c : cases) EXPECT_EQ(uintSet(camera, c.name, c.value), c.code) << c.name << "=" << c.value;
    // 540 and 240 are the last accepted sizes, so the refused writes before and after them left no
    // trace.
    EXPECT_EQ(uintValue(camera, "PayloadSize"), 540 * 240);
    EXPECT_EQ(uintValue(camera, "FreeRun"), 1);
}

TEST_F(ScalarAttributes, RefusalsHaveTheirOwnCodes) {
    jobject camera = openCamera();
    jobject u = newObject("quillaxon/Ku$tUint32Value");
    jobject f = newObject("quillaxon/Ku$tFloat32Value");
    // Known attributes that cannot be written have a different code from unknown names, so a
    // caller can tell the two apart.
    EXPECT_EQ(uintSet(camera, "SensorWidth", 320), kuErrNotWritable);
    EXPECT_EQ(uintSet(camera, "PayloadSize", 1), kuErrNotWritable);
    EXPECT_EQ(uintSet(camera, "StatFramesCompleted", 0), kuErrNotWritable);
    EXPECT_EQ(uintSet(camera, "NoSuchThing", 1), kuErrUnknownAttribute);
    EXPECT_EQ(uintGet(camera, "NoSuchThing", u), kuErrUnknownAttribute);
    // The type is checked in both directions, integer call on a float and float call on an
    // integer, and also for an attribute that is neither and for a command run on a plain value.
    EXPECT_EQ(uintGet(camera, "Gain", u), kuErrWrongType);
    EXPECT_EQ(floatGet(camera, "Width", f), kuErrWrongType);
    EXPECT_EQ(floatSet(camera, "Width", 1.0f), kuErrWrongType);
    EXPECT_EQ(uintGet(camera, "PixelFormat", u), kuErrWrongType);
    EXPECT_EQ(byName("CommandRun", camera, "Width"), kuErrWrongType);
    EXPECT_EQ(floatSet(camera, "Gain", 25.0f), kuErrOutOfRange);
    // Every ordered comparison with NaN is false, so a test of only "below Min or above Max" would
    // let it through; the camera has to refuse it all the same.
    EXPECT_EQ(floatSet(camera, "Gain", floatOf(0x7FC00000u)), kuErrOutOfRange); // NaN
    // Just below the minimum of 1.0 that the range call at the end reports.
    EXPECT_EQ(floatSet(camera, "FrameRate", 0.5f), kuErrOutOfRange);
    EXPECT_EQ(floatSet(camera, "ExposureValue", 2500.0f), 0);
    EXPECT_EQ(floatGet(camera, "ExposureValue", f), 0);
    EXPECT_EQ(getFloat(f, "Value"), 2500.0f);
    jobject r = newObject("quillaxon/Ku$tFloat32Range");
    EXPECT_EQ(rangeFloat(camera, "FrameRate", r), 0);
    EXPECT_EQ(getFloat(r, "Min"), 1.0f);
    EXPECT_EQ(getFloat(r, "Max"), 1000.0f);
}

TEST_F(ScalarAttributes, AMonitorHandleReadsButDoesNotWrite) {
    jobject camera = openCamera(0x00001A2B00000101ull, kuAccessMonitor);
    jobject u = newObject("quillaxon/Ku$tUint32Value");
    EXPECT_EQ(uintGet(camera, "Width", u), 0);
    EXPECT_EQ(getLong(u, "Value"), 640);
    // 320 is a width that a control handle may set, so the refusal comes from the access mode and
    // not from the value.
    EXPECT_EQ(uintSet(camera, "Width", 320), kuErrAccessDenied);
    EXPECT_EQ(floatSet(camera, "Gain", 1.0f), kuErrAccessDenied);
    EXPECT_EQ(byName("CommandRun", camera, "TriggerSoftware"), kuErrAccessDenied);
    // Read again to show that the refused write did not change the width.
    EXPECT_EQ(uintValue(camera, "Width"), 640);
}

// Geometry is locked while acquisition runs (needs the streaming family).
TEST_F(ScalarAttributes, GeometryIsBusyWhileAcquiring) {
    jobject camera = openCamera();
    int started = byName("CommandRun", camera, "AcquisitionStart");
    // Without a running acquisition the checks below would have nothing to refuse, so the test is
    // skipped instead of failed.
    if (started != 0) GTEST_SKIP() << "acquisition not available: code " << started;
    EXPECT_EQ(uintSet(camera, "Width", 320), kuErrBusy);
    // The same lock has two codes: a write reports busy, while the availability question reports
    // unavailable.
    EXPECT_EQ(byName("AttrIsAvailable", camera, "Width"), kuErrUnavailable);
    EXPECT_EQ(floatSet(camera, "Gain", 2.0f), 0); // controls stay writable
    EXPECT_EQ(byName("CommandRun", camera, "AcquisitionStop"), 0);
    // The same write that was busy above now succeeds, so the lock ends with the acquisition and
    // the value was never the problem.
    EXPECT_EQ(uintSet(camera, "Width", 320), 0);
}

TEST_F(ScalarAttributes, CommandsReachTheStreamingFamily) {
    jobject camera = openCamera();
    for (const char *command : {"AcquisitionStart", "TriggerSoftware", "AcquisitionStop"}) {
        // Cleared for each command; otherwise a command that never reached the library would be
        // compared with the previous one's log entry.
        kusim_log_clear();
        // The code is ignored because only the command name's arrival at the library is checked,
        // whether or not the camera carries it out.
        byName("CommandRun", camera, command);
        EXPECT_STREQ(lastCall("KuCommandRun").text[0], command);
    }
}

} // namespace
