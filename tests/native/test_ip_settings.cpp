// IP configuration: the record's bytes against the Java object's arrays, in
// both directions, and the arrays and objects that do not fit.
#include <cstring>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// Drives CameraIpSettingsGet and CameraIpSettingsChange through Java and compares the Java object
// with the 128-byte tKuIpSettings record on the simulator's side. For a get, kusim_ip_settings_set
// plants a record and the test reads the object's fields back. For a change, the object is filled
// first and kusim_last_ip_change hands over what the library received. kFields links both sides by
// name and offset. The library must be initialized before either call, which the fixture does, and
// failCall makes a chosen JNI call fail.
constexpr uint64_t kColour = 0x00001A2B00000101ull;
constexpr uint64_t kMono = 0x8000000000000042ull;

const char *kInit = "()Lquillaxon/Ku$tError;";
const char *kIpSig = "(JLjava/lang/Object;)Lquillaxon/Ku$tError;";
const char *kSettingsClass = "quillaxon/Ku$tIpSettings";
const char *kBytesSig = "[B";

// Address fields: Java name and offset in the record.
struct Field {
    const char *name;
    size_t offset;
};
// The order counts: loops use the index f both here and in markedRecord, where field f starts at
// 16 + 8 * f, so f = 2 is CurrentIpGateway at 32. An address takes the first four of its eight
// bytes.
const Field kFields[] = {
    {"CurrentIpAddress", 16}, {"CurrentIpSubnet", 24},  {"CurrentIpGateway", 32},
    {"PersistentIpAddr", 40}, {"PersistentIpSubnet", 48}, {"PersistentIpGateway", 56},
};

class IpSettings : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        ASSERT_EQ(code(callObject("Initialize", kInit)), 0);
    }
    int get(uint64_t uid, jobject o) {
        return code(callObject("CameraIpSettingsGet", kIpSig, static_cast<jlong>(uid), o));
    }
    int change(uint64_t uid, jobject o) {
        return code(callObject("CameraIpSettingsChange", kIpSig, static_cast<jlong>(uid), o));
    }
    static jbyteArray bytes(std::vector<jbyte> b) {
        HarnessScope harness;
        jbyteArray a = env()->NewByteArray(static_cast<jsize>(b.size()));
        env()->SetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), b.data());
        return a;
    }
    static jbyteArray array(jobject o, const char *field) {
        return static_cast<jbyteArray>(getObject(o, field, kBytesSig));
    }
    // The elements of an array field; {-999} for null.
    static std::vector<int> elements(jobject o, const char *field) {
        jbyteArray a = array(o, field);
        // -999 lies outside the range of a jbyte, so null cannot be mistaken for array content,
        // and an empty array still gives an empty vector.
        if (a == nullptr) return {-999};
        HarnessScope harness;
        std::vector<jbyte> b(env()->GetArrayLength(a));
        env()->GetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), b.data());
        // Widening keeps the sign: byte 0xA9 comes out as -87, which is how the expected lists are
        // written.
        return std::vector<int>(b.begin(), b.end());
    }
    static void setBytes(jobject o, const char *field, jbyteArray a) { setObject(o, field, kBytesSig, a); }
    static bool same(jobject a, jobject b) {
        HarnessScope harness;
        return env()->IsSameObject(a, b);
    }
    static tKuIpSettings lastChange() {
        tKuIpSettings r;
        // The 0xCC fill makes a byte that the simulator did not write show up in the checks for
        // zero.
        std::memset(&r, 0xCC, sizeof r);
        EXPECT_EQ(kusim_last_ip_change(&r), 1);
        return r;
    }
    static const uint8_t *at(const tKuIpSettings &r, size_t offset) {
        return reinterpret_cast<const uint8_t *>(&r) + offset;
    }
};

// A record whose every address field has distinct bytes in its low half and
// garbage in its high half, and a ConfigModeSupport beyond 32 bits.
tKuIpSettings markedRecord() {
    tKuIpSettings r{};
    r.ConfigMode = 0xA1B2C3D4u;
    r.Reserved0 = 0xEEEEEEEEu;
    r.ConfigModeSupport = (1ull << 32) + 5;
    auto *b = reinterpret_cast<uint8_t *>(&r);
    // Field 0 gets 10 11 12 93 and field 5 gets 60 61 62 E3 (hex). The distinct bytes reveal
    // swapped fields or reversed order, and the added 0x80 makes the last element negative in
    // Java, 0x93 being -109, so a sign error shows too.
    for (size_t f = 0; f < 6; ++f)
        for (size_t k = 0; k < 8; ++k) b[16 + 8 * f + k] = k < 4 ? static_cast<uint8_t>(0x10 * (f + 1) + k + 0x80 * (k == 3)) : 0xEE;
    return r;
}

TEST_F(IpSettings, GetStoresSixNewArraysWithTheRecordsBytes) {
    tKuIpSettings r = markedRecord();
    ASSERT_EQ(kusim_ip_settings_set(kColour, &r), 0);
    // The second class is not tIpSettings, so the get has to work from the field names and types
    // of the object it is given.
    for (const char *holder : {kSettingsClass, "quillaxon/testing/CameraHolders$OtherIpSettings"}) {
        SCOPED_TRACE(holder);
        jobject o = newObject(holder);
        ASSERT_EQ(get(kColour, o), 0);
        EXPECT_EQ(getInt(o, "ConfigMode"), static_cast<jint>(0xA1B2C3D4u));
        EXPECT_EQ(getInt(o, "ConfigModeSupport"), 5); // low 32 bits
        for (size_t f = 0; f < 6; ++f) {
            SCOPED_TRACE(kFields[f].name);
            const uint8_t *src = at(r, kFields[f].offset);
            std::vector<int> expected;
            for (int k = 0; k < 4; ++k) expected.push_back(static_cast<jbyte>(src[k]));
            EXPECT_EQ(elements(o, kFields[f].name), expected);
        }
    }
}

TEST_F(IpSettings, GetOfTheDefaultsAndOfAnUnknownCamera) {
    jobject o = newObject(kSettingsClass);
    ASSERT_EQ(get(kMono, o), 0);
    EXPECT_EQ(getInt(o, "ConfigMode"), kuIpModePersistent);
    EXPECT_EQ(getInt(o, "ConfigModeSupport"), 7);
    EXPECT_EQ(elements(o, "CurrentIpAddress"), (std::vector<int>{-87, -2, 10, 22}));
    EXPECT_EQ(elements(o, "CurrentIpSubnet"), (std::vector<int>{-1, -1, 0, 0}));
    // A get that the library fails leaves the object alone, nulls included.
    jobject fresh = newObject(kSettingsClass);
    setInt(fresh, "ConfigMode", 42);
    EXPECT_EQ(get(0x1234, fresh), kuErrUnknownCamera);
    EXPECT_EQ(getInt(fresh, "ConfigMode"), 42);
    for (const Field &f : kFields) EXPECT_EQ(array(fresh, f.name), nullptr) << f.name;
}

// Existing four-element arrays are filled in place; arrays of another length
// are left as they are; the other fields are still written.
TEST_F(IpSettings, GetFillsExistingArraysInPlaceAndSkipsWrongLengths) {
    struct Case {
        const char *field;
        std::vector<jbyte> initial;
        bool written;
    };
    const Case cases[] = {
        {"CurrentIpAddress", {9, 9, 9, 9}, true},
        {"CurrentIpSubnet", {9, 9, 9, 9, 9, 9}, false},
        {"CurrentIpGateway", {9, 9, 9}, false},
        {"PersistentIpAddr", {}, false},
        {"PersistentIpSubnet", {9, 9, 9, 9}, true},
    };
    tKuIpSettings r = markedRecord();
    ASSERT_EQ(kusim_ip_settings_set(kColour, &r), 0);
    jobject o = newObject(kSettingsClass);
    std::vector<jbyteArray> before;
    for (const Case &c : cases) {
        // The references are kept to prove later that the object still holds the very same arrays,
        // filled or skipped.
        before.push_back(bytes(c.initial));
        setBytes(o, c.field, before.back());
    }
    ASSERT_EQ(get(kColour, o), 0);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.field);
        EXPECT_TRUE(same(array(o, c.field), before[i]));
        // A skipped array must keep its initial elements; a written one must hold the record's
        // four bytes, so CurrentIpAddress goes from 9 9 9 9 to 16 17 18 -109.
        std::vector<int> expected(c.initial.begin(), c.initial.end());
        if (c.written) {
            expected.clear();
            for (const Field &f : kFields)
                if (std::strcmp(f.name, c.field) == 0)
                    for (int k = 0; k < 4; ++k) expected.push_back(static_cast<jbyte>(at(r, f.offset)[k]));
        }
        EXPECT_EQ(elements(o, c.field), expected);
    }
    EXPECT_EQ(elements(o, "PersistentIpGateway").size(), 4u); // null became a new array
    EXPECT_EQ(getInt(o, "ConfigModeSupport"), 5);
}

// No new array can be made for the third address: it stays null, the others
// are written, and no exception is left.
TEST_F(IpSettings, GetWhenANewArrayCannotBeMade) {
    jobject o = newObject(kSettingsClass);
    // Two allocations pass and the third fails. The object must be fresh: with arrays already in
    // its fields the get would have nothing to allocate.
    failCall("NewByteArray", 2);
    ASSERT_EQ(get(kColour, o), 0);
    for (size_t f = 0; f < 6; ++f)
        EXPECT_EQ(array(o, kFields[f].name) == nullptr, f == 2) << kFields[f].name;
    EXPECT_EQ(getInt(o, "ConfigModeSupport"), 7);
}

TEST_F(IpSettings, ObjectsThatCannotServeReachNoLibrary) {
    for (const char *fn : {"CameraIpSettingsGet", "CameraIpSettingsChange"}) {
        SCOPED_TRACE(fn);
        jobject missingField = newObject("quillaxon/testing/CameraHolders$IpWithoutGateway");
        for (jobject o : {static_cast<jobject>(nullptr), missingField}) {
            jobject r = callObject(fn, kIpSig, static_cast<jlong>(kColour), o);
            EXPECT_EQ(code(r), kuErrInvalidArgument);
        }
        // Nothing here sets 77, so it is the value the object was created with. It must survive,
        // which rules out a get that writes some fields before it finds another one absent.
        EXPECT_EQ(getInt(missingField, "ConfigMode"), 77);
        EXPECT_EQ(array(missingField, "CurrentIpAddress"), nullptr);
    }
    EXPECT_EQ(kusim_log_count("KuCameraIpSettingsGet"), 0);
    EXPECT_EQ(kusim_log_count("KuCameraIpSettingsChange"), 0);
}

// Every field crosses in memory order; everything Java does not supply is
// zero: bytes 4-7, ConfigModeSupport at 8-15 whatever Java holds, the high
// halves of the addresses, and 64-127.
TEST_F(IpSettings, ChangeHandsTheLibraryTheBytesAsJavaHoldsThem) {
    jobject o = newObject(kSettingsClass);
    setInt(o, "ConfigMode", kuIpModePersistent);
    // All bits set, so a copy of this field would spoil the zero check on bytes 8 to 15.
    setInt(o, "ConfigModeSupport", -1);
    const std::vector<jbyte> values[6] = {
        {1, 2, 3, 4}, {-1, -1, -1, 0}, {1, 2, 3, -2}, {10, 0, 0, 7}, {-1, -1, -1, 0}, {10, 0, 0, 1},
    };
    for (size_t f = 0; f < 6; ++f) setBytes(o, kFields[f].name, bytes(values[f]));
    ASSERT_EQ(change(kColour, o), 0);
    tKuIpSettings r = lastChange();
    EXPECT_EQ(r.ConfigMode, static_cast<uint32_t>(kuIpModePersistent));
    for (size_t b = 4; b < 16; ++b) EXPECT_EQ(at(r, 0)[b], 0) << b;
    for (size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(kFields[f].name);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(at(r, kFields[f].offset)[k], static_cast<uint8_t>(values[f][k]));
        for (int k = 4; k < 8; ++k) EXPECT_EQ(at(r, kFields[f].offset)[k], 0);
    }
    for (size_t b = 64; b < 128; ++b) EXPECT_EQ(at(r, 0)[b], 0) << b;
    // The change holds: a get and a lookup by the new address see it.
    jobject back = newObject(kSettingsClass);
    ASSERT_EQ(get(kColour, back), 0);
    EXPECT_EQ(elements(back, "CurrentIpAddress"), (std::vector<int>{10, 0, 0, 7}));
    EXPECT_EQ(elements(back, "PersistentIpGateway"), (std::vector<int>{10, 0, 0, 1}));
    jobject info = newObject("quillaxon/Ku$tCameraInfo");
    EXPECT_EQ(code(callObject("CameraInfoByAddr", "([BLjava/lang/Object;)Lquillaxon/Ku$tError;",
                              bytes({10, 0, 0, 7}), info)), 0);
    EXPECT_EQ(getLong(info, "UniqueId"), static_cast<jlong>(kColour));
}

// A null array or one of another length puts zero in its field; the library
// is called all the same.
TEST_F(IpSettings, ChangeWithNullOrWrongLengthArrays) {
    struct Case {
        const char *what;
        bool isNull;
        std::vector<jbyte> gateway;
    };
    const Case cases[] = {
        {"null", true, {}}, {"three elements", false, {10, 0, 0}}, {"five elements", false, {10, 0, 0, 1, 1}},
        {"empty", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kusim_log_clear();
        jobject o = newObject(kSettingsClass);
        setInt(o, "ConfigMode", kuIpModePersistent);
        // Address and mask are valid, so the camera accepts the change with a zero gateway and the
        // result is 0 in all four cases.
        setBytes(o, "PersistentIpAddr", bytes({10, 0, 0, 9}));
        setBytes(o, "PersistentIpSubnet", bytes({-1, -1, -1, 0}));
        setBytes(o, "PersistentIpGateway", c.isNull ? nullptr : bytes(c.gateway));
        EXPECT_EQ(change(kColour, o), 0);
        EXPECT_EQ(kusim_log_count("KuCameraIpSettingsChange"), 1);
        tKuIpSettings r = lastChange();
        for (int k = 0; k < 8; ++k) EXPECT_EQ(at(r, 56)[k], 0) << k;
        EXPECT_EQ(at(r, 40)[3], 9);
    }
}

// An object with nothing in it hands the library an all-zero record, which
// the library refuses (no mode).
TEST_F(IpSettings, ZeroedChangeRecord) {
    jobject o = newObject("quillaxon/testing/CameraHolders$OtherIpSettings");
    EXPECT_EQ(change(kColour, o), kuErrInvalidArgument);
    // A count of 1 shows that the refusal came from the library and not from a check in the
    // bridge.
    EXPECT_EQ(kusim_log_count("KuCameraIpSettingsChange"), 1);
    tKuIpSettings r = lastChange();
    for (size_t b = 0; b < 128; ++b) EXPECT_EQ(at(r, 0)[b], 0) << b;
}

// Elements that cannot be had must not turn into a zero address the camera
// would take: code 10, library not called.
TEST_F(IpSettings, ChangeWhenElementsCannotBeHad) {
    jobject o = newObject(kSettingsClass);
    setInt(o, "ConfigMode", kuIpModePersistent);
    setBytes(o, "PersistentIpAddr", bytes({10, 0, 0, 9}));
    setBytes(o, "PersistentIpSubnet", bytes({-1, -1, -1, 0}));
    // The first fetch passes and the second fails, so two arrays are needed. What was fetched
    // first must not be sent on with the rest left at zero.
    failCall("GetByteArrayElements", 1);
    EXPECT_EQ(change(kColour, o), kuErrOutOfMemory);
    EXPECT_EQ(kusim_log_count("KuCameraIpSettingsChange"), 0);
}

// What the simulated camera accepts.
TEST_F(IpSettings, CameraValidatesWhatItIsGiven) {
    struct Case {
        const char *what;
        jint mode;
        std::vector<jbyte> addr, subnet, gateway;
        int result;
    };
    const Case cases[] = {
        {"persistent", kuIpModePersistent, {10, 0, 0, 9}, {-1, -1, -1, 0}, {10, 0, 0, 1}, 0},
        {"dhcp needs no address", kuIpModeDhcp, {}, {}, {}, 0},
        {"two modes", kuIpModePersistent | kuIpModeDhcp, {10, 0, 0, 9}, {-1, -1, -1, 0}, {}, kuErrInvalidArgument},
        {"no mode", 0, {10, 0, 0, 9}, {-1, -1, -1, 0}, {}, kuErrInvalidArgument},
        {"a mode the camera lacks", 8, {10, 0, 0, 9}, {-1, -1, -1, 0}, {}, kuErrNotSupported},
        {"address 0.0.0.0", kuIpModePersistent, {0, 0, 0, 0}, {-1, -1, -1, 0}, {}, kuErrInvalidArgument},
        {"broadcast address", kuIpModePersistent, {-1, -1, -1, -1}, {-1, -1, -1, 0}, {}, kuErrInvalidArgument},
        {"subnet's broadcast", kuIpModePersistent, {10, 0, 0, -1}, {-1, -1, -1, 0}, {}, kuErrInvalidArgument},
        {"subnet with a hole", kuIpModePersistent, {10, 0, 0, 9}, {-1, 0, -1, 0}, {}, kuErrInvalidArgument},
        {"gateway elsewhere", kuIpModePersistent, {10, 0, 0, 9}, {-1, -1, -1, 0}, {10, 0, 1, 1}, kuErrInvalidArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        jobject o = newObject(kSettingsClass);
        setInt(o, "ConfigMode", c.mode);
        if (!c.addr.empty()) setBytes(o, "PersistentIpAddr", bytes(c.addr));
        if (!c.subnet.empty()) setBytes(o, "PersistentIpSubnet", bytes(c.subnet));
        if (!c.gateway.empty()) setBytes(o, "PersistentIpGateway", bytes(c.gateway));
        EXPECT_EQ(change(kMono, o), c.result);
    }
    // This object has no mode, yet the answer is the unknown camera: the simulator looks for the
    // camera before it judges the record.
    EXPECT_EQ(change(0x1234, newObject(kSettingsClass)), kuErrUnknownCamera);
    jobject o = newObject(kSettingsClass);
    ASSERT_EQ(get(kMono, o), 0);
    EXPECT_EQ(getInt(o, "ConfigMode"), kuIpModeDhcp); // the last accepted change
    // The address of the first case is still there: the DHCP change carried zero addresses and did
    // not clear it, and the refused changes left no trace.
    EXPECT_EQ(elements(o, "CurrentIpAddress"), (std::vector<int>{10, 0, 0, 9}));
}

} // namespace
