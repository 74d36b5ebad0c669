// Every entry point against bad input: one named table of entry point ->
// arguments -> expected outcome. Each row is called through Java; no row may
// leave an exception, write outside a buffer (buffers end at a guard page),
// print a JNI warning, or keep anything of the VM's: every Get/Release pair,
// global reference, monitor entry and local frame is balanced when it returns.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <set>
#include <limits>
#include <string>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

// The camera that SetUp opens for the whole sweep; the rows by uid use it where the uid is not the
// thing at fault.
constexpr uint64_t kColour = 0x00001A2B00000101ull;
// A uid that no camera has: the lookups and the open with it expect 6.
constexpr uint64_t kUnknown = 0x0BADC0FFEEull;
constexpr jint kMaxInt = std::numeric_limits<jint>::max();

// Outcomes that are not a tError code.
constexpr int kVoid = -10;        // a void entry point returned
// Lets other() report an exception with the same number as callError. No row expects it, so an
// exception shows up as a mismatch in that row.
constexpr int kException = kPendingException;

// Memory that ends exactly at an inaccessible page.
struct GuardedBuffer {
    // Start of the whole mapping, needed for munmap; the usable bytes may begin later.
    uint8_t *base = nullptr;
    size_t mapped = 0;
    // First usable byte, placed so that data + size is the first byte of the inaccessible page. It
    // is page-aligned only when size is a multiple of the page size.
    uint8_t *data = nullptr;
    size_t size = 0;

    explicit GuardedBuffer(size_t bytes) : size(bytes) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages. With 4096-byte pages, 16 bytes need room 4096 and data starts
        // at base + 4080; 640 * 480 = 307200 bytes fill exactly 75 pages, so data equals base.
        size_t room = (bytes + page - 1) / page * page;
        mapped = room + page;
        void *m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<uint8_t *>(m);
        // Reading or writing one byte past the end now faults at once, so an overrun stops the
        // test instead of passing unseen.
        mprotect(base + room, page, PROT_NONE);
        data = base + room - bytes;
        // The pattern that untouched() looks for.
        std::memset(data, 0x5A, bytes);
    }
    // Takes the full length, guard page included.
    ~GuardedBuffer() { munmap(base, mapped); }
    // A copy would unmap the same pages a second time.
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    // For buffers the code may read but not write. It looks at the size bytes from data on, not at
    // the unused space before them.
    bool untouched() const {
        for (size_t i = 0; i < size; ++i)
            if (data[i] != 0x5A) return false;
        return true;
    }
};

// One case of a table. The two names are bare pointers, so they have to be string literals or
// otherwise outlive the run.
struct Row {
    const char *entry;  // the entry point
    const char *input;  // what is wrong with the arguments
    // Nothing happens while the table is built: the call, and any object created inside the
    // closure, waits until run() reaches the row.
    std::function<int()> call;
    // A tError ordinal for callError rows; for rows through other() the returned count, the
    // boolean as 0 or 1, or kVoid.
    int expected;
};



// The same for entry points that return an int, a boolean or nothing.
template <typename Call>
int other(Call call) {
    // Runs before the scope below opens, so the JNI calls of the entry point are counted and seen
    // by the balance check.
    int result = call();
    HarnessScope harness;
    if (env()->ExceptionCheck()) {
        // Also clears the exception, so the next row starts without one. The result of the call is
        // dropped.
        env()->ExceptionDescribe();
        return kException;
    }
    return result;
}

// Holds the good and the faulty objects the tables share, and the loop that runs a table. The
// objects are local references in the frame that KuTest::SetUp pushes, so they last for one test.
class BadInputSweep : public KuTest {
  protected:
    void SetUp() override {
        // Has to come first: it pushes the frame that owns the references made below.
        KuTest::SetUp();
        camera = openCamera(kColour);
        // A camera object that still holds the handle of a closed camera.
        stale = newObject("quillaxon/Ku$tCamera");
        // A second camera, so that closing it leaves the one in camera open. The uid has its top
        // bit set and becomes a negative jlong, with the same 64 bits.
        callObject("CameraOpen", "(JILjava/lang/Object;)Lquillaxon/Ku$tError;",
                   static_cast<jlong>(0x8000000000000042ull), static_cast<jint>(kuAccessControl), stale);
        // Read before the close and written back after it, so stale carries the old handle
        // whatever CameraClose leaves in the field.
        jlong closed = getLong(stale, "Handle");
        callObject("CameraClose", "(Ljava/lang/Object;)Lquillaxon/Ku$tError;", stale);
        setLong(stale, "Handle", closed);
        // Never opened, so its Handle is still 0.
        zero = newObject("quillaxon/Ku$tCamera");
        noHandle = newObject("quillaxon/testing/TestHolders$NoHandle");
        // A String where a camera is expected: a valid object, but without any of a camera's
        // fields.
        wrongClass = str("not a camera");
        plain = newObject("java/lang/Object");
        // 2^20 = 1048576 characters, for names and values far longer than a real one.
        std::string big(1 << 20, 'A');
        huge = str(big.c_str());
        empty = str("");
    }

    // The frame that run() pushes for each row lies inside the one owning these, so popping it
    // leaves them valid.
    jobject camera, stale, zero, noHandle, wrongClass, plain;
    jstring huge, empty;

    // The camera objects that yield no usable handle, with their codes.
    std::vector<std::pair<const char *, std::pair<jobject, int>>> badCameras() {
        // Each entry is a description, the object to pass and the code expected for it.
        // CameraClose has rows of its own instead, because there Handle 0 is expected to give 3,
        // the same as a closed handle.
        return {{"null camera", {nullptr, kuErrInvalidArgument}},
                {"no Handle field", {noHandle, kuErrInvalidArgument}},
                {"camera of the wrong class", {wrongClass, kuErrInvalidArgument}},
                {"Handle 0", {zero, kuErrInvalidArgument}},
                {"closed handle", {stale, kuErrBadHandle}}};
    }

    // Runs the rows in table order against the same camera. A mismatch is recorded with the row's
    // names and the loop goes on, so one run shows every failing row.
    void run(const std::vector<Row> &rows) {
        std::set<std::string> entries;
        for (const Row &row : rows) entries.insert(row.entry);
        // The set counts each entry point once. The Attributes table, for example, has 80 getter
        // rows, 28 for the name-only entry points, 10 for setters with faulty cameras and 18
        // single ones: 136 inputs over 17 entry points.
        std::printf("%zu bad inputs over %zu entry points\n", rows.size(), entries.size());
        for (const Row &row : rows) {
            {
                HarnessScope harness;
                // Gives each row a frame of its own, so local references do not pile up over a
                // long table. It is pushed in a scope and before the balance starts, so it does
                // not count against the row.
                env()->PushLocalFrame(64);
            }
            // Counts global and weak references as well, which the check inside callError leaves
            // out: a refused call has no reason to keep one.
            JniBalance balance;
            int got = row.call();
            EXPECT_EQ(got, row.expected) << row.entry << " with " << row.input;
            EXPECT_EQ(balance.changes(), "") << row.entry << " with " << row.input;
            HarnessScope harness;
            // Frees what the row created. It follows the balance check, which must see only what
            // the entry point did.
            env()->PopLocalFrame(nullptr);
        }
    }
};

// The closures in this test capture by reference, which works because run() is called before the
// locals go out of scope.
TEST_F(BadInputSweep, StartStopAndCameras) {
    jobject info = newObject("quillaxon/Ku$tCameraInfo");
    jobject ip = newObject("quillaxon/Ku$tIpSettings");
    jobject spare = newObject("quillaxon/Ku$tCamera");
    jclass infoClass = cls("quillaxon/Ku$tCameraInfo");
    // Called inside the rows, so each gets a new array of null elements, made as the harness's own
    // call and freed with the row's frame.
    auto infos = [&](jsize n) {
        HarnessScope harness;
        return env()->NewObjectArray(n, infoClass, nullptr);
    };
    // A null content leaves the array zero-filled, as Java creates it; the empty address uses
    // this.
    auto bytes = [&](jsize n, const jbyte *content) {
        HarnessScope harness;
        jbyteArray a = env()->NewByteArray(n);
        if (content) env()->SetByteArrayRegion(a, 0, n, content);
        return a;
    };
    // jbyte is signed, so 169 is written as 169 - 256 = -87 and 254 as -2. The 99s must be
    // ignored: the row with all 8 bytes expects success, while the first 3 alone are refused.
    const jbyte address[8] = {-87, -2, 10, 21, 99, 99, 99, 99}; // 169.254.10.21 and more
    const std::string list = "([Lquillaxon/Ku$tCameraInfo;I)I";
    // Calls JNI directly instead of through callInt, which would report an exception without
    // naming the row; other() turns it into the row's outcome.
    auto count = [&](const char *m, jobjectArray a, jint size) {
        return other([&] {
            jmethodID id = env()->GetStaticMethodID(ku(), m, list.c_str());
            return static_cast<int>(env()->CallStaticIntMethod(ku(), id, a, size));
        });
    };
    auto version = [&](jobject holder) {
        return other([&] {
            jmethodID id = env()->GetStaticMethodID(ku(), "Version", "(Ljava/lang/Object;)V");
            env()->CallStaticVoidMethod(ku(), id, holder);
            // Reached even if Version threw; other() then replaces it with kException.
            return kVoid;
        });
    };
    // Parameters only, because callError appends the return type.
    const char *byUid = "(JLjava/lang/Object;)";
    // The numbers expected from the counting entry points are cameras, not errors: 4 in all, 3
    // listed and 1 unreachable. CameraList still answers 3 when the array is null, empty or
    // shorter than size, but 0 when size is 0, negative or 2^31-1.
    std::vector<Row> rows = {
        {"Initialize", "again (no arguments)", [&] { return callError("Initialize", "()"); }, 0},
        {"CameraCount", "(no arguments)",
         [&] { return other([&] {
               jmethodID id = env()->GetStaticMethodID(ku(), "CameraCount", "()I");
               return static_cast<int>(env()->CallStaticIntMethod(ku(), id));
           }); },
         4},
        {"Version", "null holder", [&] { return version(nullptr); }, kVoid},
        {"Version", "holder of the wrong class", [&] { return version(plain); }, kVoid},
        {"CameraList", "null array", [&] { return count("CameraList", nullptr, 10); }, 3},
        {"CameraList", "empty array", [&] { return count("CameraList", infos(0), 10); }, 3},
        {"CameraList", "array shorter than size", [&] { return count("CameraList", infos(1), 10); }, 3},
        {"CameraList", "size 0", [&] { return count("CameraList", infos(4), 0); }, 0},
        {"CameraList", "size -1", [&] { return count("CameraList", infos(4), -1); }, 0},
        {"CameraList", "size 2^31-1 (no memory for it)", [&] { return count("CameraList", infos(4), kMaxInt); }, 0},
        {"CameraListUnreachable", "null array", [&] { return count("CameraListUnreachable", nullptr, 10); }, 1},
        {"CameraListUnreachable", "size -1", [&] { return count("CameraListUnreachable", infos(1), -1); }, 0},
        {"CameraInfo", "null info", [&] { return callError("CameraInfo", byUid, kColour, nullptr); }, 4},
        {"CameraInfo", "info of the wrong class", [&] { return callError("CameraInfo", byUid, kColour, plain); }, 4},
        {"CameraInfo", "unknown camera", [&] { return callError("CameraInfo", byUid, kUnknown, info); }, 6},
        {"CameraInfoByAddr", "null address",
         [&] { return callError("CameraInfoByAddr", "([BLjava/lang/Object;)", nullptr, info); }, 4},
        {"CameraInfoByAddr", "empty address",
         [&] { return callError("CameraInfoByAddr", "([BLjava/lang/Object;)", bytes(0, nullptr), info); }, 4},
        {"CameraInfoByAddr", "3-byte address",
         [&] { return callError("CameraInfoByAddr", "([BLjava/lang/Object;)", bytes(3, address), info); }, 4},
        {"CameraInfoByAddr", "8-byte address (first four used)",
         [&] { return callError("CameraInfoByAddr", "([BLjava/lang/Object;)", bytes(8, address), info); }, 0},
        {"CameraInfoByAddr", "null info",
         [&] { return callError("CameraInfoByAddr", "([BLjava/lang/Object;)", bytes(4, address), nullptr); }, 4},
        {"CameraOpen", "null camera object",
         [&] { return callError("CameraOpen", "(JILjava/lang/Object;)", kColour, kuAccessMonitor, nullptr); }, 4},
        {"CameraOpen", "camera object of the wrong class",
         [&] { return callError("CameraOpen", "(JILjava/lang/Object;)", kColour, kuAccessMonitor, plain); }, 4},
        {"CameraOpen", "access mode 0",
         [&] { return callError("CameraOpen", "(JILjava/lang/Object;)", kColour, 0, spare); }, 4},
        {"CameraOpen", "access mode -1",
         [&] { return callError("CameraOpen", "(JILjava/lang/Object;)", kColour, -1, spare); }, 4},
        {"CameraOpen", "unknown camera",
         [&] { return callError("CameraOpen", "(JILjava/lang/Object;)", kUnknown, kuAccessMonitor, spare); }, 6},
        {"CameraClose", "null camera", [&] { return callError("CameraClose", "(Ljava/lang/Object;)", nullptr); }, 4},
        {"CameraClose", "no Handle field", [&] { return callError("CameraClose", "(Ljava/lang/Object;)", noHandle); }, 4},
        {"CameraClose", "Handle 0 (the library's to refuse)",
         [&] { return callError("CameraClose", "(Ljava/lang/Object;)", zero); }, 3},
        {"CameraClose", "closed handle", [&] { return callError("CameraClose", "(Ljava/lang/Object;)", stale); }, 3},
        {"CameraIpSettingsGet", "null settings", [&] { return callError("CameraIpSettingsGet", byUid, kColour, nullptr); }, 4},
        {"CameraIpSettingsGet", "settings of the wrong class",
         [&] { return callError("CameraIpSettingsGet", byUid, kColour, plain); }, 4},
        {"CameraIpSettingsGet", "unknown camera", [&] { return callError("CameraIpSettingsGet", byUid, kUnknown, ip); }, 6},
        {"CameraIpSettingsChange", "null settings",
         [&] { return callError("CameraIpSettingsChange", byUid, kColour, nullptr); }, 4},
        {"CameraIpSettingsChange", "settings of the wrong class",
         [&] { return callError("CameraIpSettingsChange", byUid, kColour, plain); }, 4},
        {"LinkListenerRegister", "null listener",
         [&] { return callError("LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)", nullptr); }, 4},
        {"LinkListenerUnRegister", "null listener",
         [&] { return callError("LinkListenerUnRegister", "(Lquillaxon/Ku$LinkListener;)", nullptr); }, 0},
    };
    run(rows);
    // spare went into the opens with mode 0, mode -1 and the unknown uid. A refused open must
    // leave the handle at 0, or the object would pass for an open camera.
    EXPECT_EQ(getLong(spare, "Handle"), 0);
}

TEST_F(BadInputSweep, Attributes) {
    const char *holderSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)";
    const char *nameSig = "(Ljava/lang/Object;Ljava/lang/String;)";
    const char *textSetSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/String;)";
    // The attribute and the holder class fit the entry point, so each row built from them has a
    // single thing wrong.
    struct Getter {
        const char *entry, *attribute, *holderClass;
        // 4 except for AttrInfo, which is expected to succeed with 0 even when the holder has none
        // of its fields.
        int wrongHolder; // code for a holder without the field
    } getters[] = {
        {"AttrUint32Get", "Width", "quillaxon/Ku$tUint32Value", 4},
        {"AttrFloat32Get", "Gain", "quillaxon/Ku$tFloat32Value", 4},
        {"AttrRangeUint32", "Width", "quillaxon/Ku$tUint32Range", 4},
        {"AttrRangeFloat32", "Gain", "quillaxon/Ku$tFloat32Range", 4},
        {"AttrEnumGet", "PixelFormat", "quillaxon/Ku$tStringValue", 4},
        {"AttrStringGet", "DeviceName", "quillaxon/Ku$tStringValue", 4},
        {"AttrRangeEnum", "PixelFormat", "quillaxon/Ku$tStringList", 4},
        {"AttrInfo", "Width", "quillaxon/Ku$tAttributeInfo", 0},
    };
    std::vector<Row> rows;
    for (const Getter &g : getters) {
        // One holder serves all rows of its getter. The closures copy the reference, which stays
        // valid until the test's frame is popped.
        jobject holder = newObject(g.holderClass);
        jstring name = str(g.attribute);
        // bad refers into a temporary vector that is gone when run() starts, so the closures must
        // capture by copy; [=] copies the whole pair.
        for (auto &bad : badCameras())
            rows.push_back({g.entry, bad.first, [=] { return callError(g.entry, holderSig, bad.second.first, name, holder); },
                            bad.second.second});
        // A null name has a code of its own, 10, while the empty and the 1 MiB names both expect
        // 12.
        rows.push_back({g.entry, "null name", [=] { return callError(g.entry, holderSig, camera, nullptr, holder); }, 10});
        rows.push_back({g.entry, "empty name", [=] { return callError(g.entry, holderSig, camera, empty, holder); }, 12});
        rows.push_back({g.entry, "1 MiB name", [=] { return callError(g.entry, holderSig, camera, huge, holder); }, 12});
        rows.push_back({g.entry, "null holder", [=] { return callError(g.entry, holderSig, camera, name, nullptr); }, 4});
        rows.push_back({g.entry, "holder without the field",
                        [=] { return callError(g.entry, holderSig, camera, name, plain); }, g.wrongHolder});
    }
    for (const char *entry : {"AttrExists", "AttrIsAvailable", "AttrIsValid", "CommandRun"}) {
        // CommandRun needs the name of a command, so that the camera is the only fault; with Width
        // it expects 14, as a later row checks. The std::string makes == compare the text and not
        // the pointers.
        jstring name = str(std::string(entry) == "CommandRun" ? "AcquisitionStop" : "Width");
        for (auto &bad : badCameras())
            rows.push_back({entry, bad.first, [=] { return callError(entry, nameSig, bad.second.first, name); },
                            bad.second.second});
        rows.push_back({entry, "null name", [=] { return callError(entry, nameSig, camera, nullptr); }, 10});
        rows.push_back({entry, "1 MiB name", [=] { return callError(entry, nameSig, camera, huge); }, 12});
    }
    jstring width = str("Width"), gain = str("Gain"), format = str("PixelFormat"), device = str("DeviceName");
    for (auto &bad : badCameras()) {
        // jlong{640} matters: the J in the signature makes JNI read 64 bits, and a plain int would
        // pass only 32.
        rows.push_back({"AttrUint32Set", bad.first,
                        [=] { return callError("AttrUint32Set", "(Ljava/lang/Object;Ljava/lang/String;J)", bad.second.first,
                                         width, jlong{640}); },
                        bad.second.second});
        // The value string is created inside the closure, so it belongs to the row's frame and is
        // freed with it.
        rows.push_back({"AttrEnumSet", bad.first,
                        [=] { return callError("AttrEnumSet", textSetSig, bad.second.first, format, str("Mono8")); },
                        bad.second.second});
    }
    // Takes a jlong so that -1 arrives with all 64 bits set, which is 2^64-1 when read as
    // unsigned. It must be refused with 15, like 0 and 2^31-1, and not be cut down to a width that
    // fits.
    auto uintSet = [=](jlong v) {
        return callError("AttrUint32Set", "(Ljava/lang/Object;Ljava/lang/String;J)", camera, width, v);
    };
    // NaN is worth a row of its own: every ordered comparison with it is false, so a check such as
    // v < min || v > max would let it through. The row expects 15, as for infinity and -1.
    auto floatSet = [=](jfloat v) {
        return callError("AttrFloat32Set", "(Ljava/lang/Object;Ljava/lang/String;F)", camera, gain, v);
    };
    // Here the camera is good and the value, name or holder is at fault. An empty text is refused
    // by AttrEnumSet with 15 but accepted by AttrStringSet with 0; a null one gives 10 in both.
    std::vector<Row> values = {
        {"AttrUint32Set", "Width 0", [=] { return uintSet(0); }, 15},
        {"AttrUint32Set", "Width -1 (2^64-1)", [=] { return uintSet(-1); }, 15},
        {"AttrUint32Set", "Width 2^31-1", [=] { return uintSet(kMaxInt); }, 15},
        {"AttrUint32Set", "null name",
         [=] { return callError("AttrUint32Set", "(Ljava/lang/Object;Ljava/lang/String;J)", camera, nullptr, jlong{1}); }, 10},
        {"AttrFloat32Set", "Gain NaN", [=] { return floatSet(std::nanf("")); }, 15},
        {"AttrFloat32Set", "Gain +infinity", [=] { return floatSet(INFINITY); }, 15},
        {"AttrFloat32Set", "Gain -1", [=] { return floatSet(-1.0f); }, 15},
        {"AttrEnumSet", "null value", [=] { return callError("AttrEnumSet", textSetSig, camera, format, nullptr); }, 10},
        {"AttrEnumSet", "null name", [=] { return callError("AttrEnumSet", textSetSig, camera, nullptr, str("Mono8")); }, 10},
        {"AttrEnumSet", "empty value", [=] { return callError("AttrEnumSet", textSetSig, camera, format, empty); }, 15},
        {"AttrEnumSet", "1 MiB value", [=] { return callError("AttrEnumSet", textSetSig, camera, format, huge); }, 15},
        {"AttrStringSet", "null value", [=] { return callError("AttrStringSet", textSetSig, camera, device, nullptr); }, 10},
        {"AttrStringSet", "1 MiB value", [=] { return callError("AttrStringSet", textSetSig, camera, device, huge); }, 15},
        {"AttrStringSet", "empty value", [=] { return callError("AttrStringSet", textSetSig, camera, device, empty); }, 0},
        {"AttrList", "null holder",
         [=] { return callError("AttrList", "(Ljava/lang/Object;Ljava/lang/Object;)", camera, nullptr); }, 4},
        {"AttrList", "holder without the fields",
         [=] { return callError("AttrList", "(Ljava/lang/Object;Ljava/lang/Object;)", camera, plain); }, 4},
        {"AttrList", "null camera",
         [=] { return callError("AttrList", "(Ljava/lang/Object;Ljava/lang/Object;)", nullptr, newObject("quillaxon/Ku$tStringList")); },
         4},
        {"CommandRun", "not a command", [=] { return callError("CommandRun", nameSig, camera, width); }, 14},
    };
    rows.insert(rows.end(), values.begin(), values.end());
    run(rows);
}

TEST_F(BadInputSweep, CaptureAndConversion) {
    const char *camSig = "(Ljava/lang/Object;)";
    const char *queueSig = "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)";
    const char *waitSig = "(Ljava/lang/Object;Ljava/lang/Object;J)";
    const char *convertSig = "(Ljava/lang/Object;Ljava/nio/ByteBuffer;)";
    // Stops the test if capture does not start, since the rows with a good camera are meant to
    // have only their frame or size at fault.
    ASSERT_EQ(callError("CaptureStart", camSig, camera), 0);

    // One byte per pixel for the Mono8 source, 307200 bytes, and three for the BGR destination,
    // 921600. The ByteBuffers made over them hold only the address, so the memory must stay mapped
    // until run() has returned.
    GuardedBuffer image(640 * 480), small(16), destination(640 * 480 * 3);
    // Sets nothing but the buffer; the other fields keep what the constructor gave them.
    auto frameOver = [&](jobject buffer) {
        jobject f = newObject("quillaxon/Ku$tFrame");
        setObject(f, "ImageBuffer", "Ljava/nio/ByteBuffer;", buffer);
        return f;
    };
    jobject heapBuffer;
    {
        HarnessScope harness;
        jclass bb = env()->FindClass("java/nio/ByteBuffer");
        jmethodID allocate = env()->GetStaticMethodID(bb, "allocate", "(I)Ljava/nio/ByteBuffer;");
        // allocate() makes a buffer on the Java heap, for which GetDirectBufferAddress returns
        // null, unlike those from directBuffer.
        heapBuffer = env()->CallStaticObjectMethod(bb, allocate, jint{1024});
        EXPECT_FALSE(env()->ExceptionCheck());
    }
    // Serves as the frame without a buffer and, in the wait rows, as the frame that was never
    // queued. Both hold because the one row that tries to queue it with a good camera is refused.
    jobject noBuffer = newObject("quillaxon/Ku$tFrame");
    jobject heapFrame = frameOver(heapBuffer);
    // A real address with capacity 0, so only the capacity tells that there is nothing to read.
    jobject emptyFrame = frameOver(directBuffer(small.data, 0));
    jobject dst = directBuffer(destination.data, static_cast<jlong>(destination.size));

    // A finished-looking frame whose description claims more than its buffers.
    GuardedBuffer *imageBuffer = &image, *smallBuffer = &small;
    // The buffer gets its true capacity from src, while size, w and h are only claims written into
    // the frame. src is a pointer because the [=] closures cannot copy a GuardedBuffer.
    auto described = [&](GuardedBuffer *src, jlong size, jlong w, jlong h, int format) {
        jobject f = frameOver(directBuffer(src->data, static_cast<jlong>(src->size)));
        setLong(f, "ImageSize", size);
        setLong(f, "Width", w);
        setLong(f, "Height", h);
        setInt(f, "BitDepth", 12);
        // The format is given as an ordinal and turned into the enum object here, so a loop can go
        // through the formats by number.
        setObject(f, "Format", "Lquillaxon/Ku$tImageFormat;", constant("quillaxon/Ku$tImageFormat", format));
        setObject(f, "BayerPattern", "Lquillaxon/Ku$tBayerPattern;", constant("quillaxon/Ku$tBayerPattern", 0));
        return f;
    };

    // The closures copy the helper lambdas, which still refer to locals of this test, so the rows
    // must run before it returns.
    std::vector<Row> rows;
    for (const char *entry : {"CaptureStart", "CaptureEnd", "CaptureQueueClear"})
        for (auto &bad : badCameras())
            rows.push_back({entry, bad.first, [=] { return callError(entry, camSig, bad.second.first); }, bad.second.second});
    for (auto &bad : badCameras()) {
        // The reference is the very value held in the fixture's field, so the plain cam == stale
        // below is enough to pick out the closed camera.
        jobject cam = bad.second.first;
        // The answer is a boolean with no room for an error code, so each faulty camera expects 0,
        // meaning false.
        rows.push_back({"CaptureQuery", bad.first, [=] {
                            return other([&] {
                                jmethodID id = env()->GetStaticMethodID(ku(), "CaptureQuery", "(Ljava/lang/Object;)Z");
                                return static_cast<int>(env()->CallStaticBooleanMethod(ku(), id, cam));
                            });
                        },
                        0});
        rows.push_back({"CaptureAdjustPacketSize", bad.first,
                        [=] { return callError("CaptureAdjustPacketSize", "(Ljava/lang/Object;J)", cam, jlong{1500}); },
                        bad.second.second});
        // The frame itself is in order, with 4096 bytes of the image buffer, so the camera alone
        // must cause the refusal.
        rows.push_back({"CaptureQueueFrame", bad.first,
                        [=] { return callError("CaptureQueueFrame", queueSig, cam, frameOver(directBuffer(imageBuffer->data, 4096)), nullptr); },
                        bad.second.second});
        // A frame that was never queued is done, whatever the handle says.
        rows.push_back({"CaptureWaitForFrameDone", bad.first,
                        [=] { return callError("CaptureWaitForFrameDone", waitSig, cam, noBuffer, jlong{0}); },
                        cam == stale ? 0 : bad.second.second});
    }
    // Waiting for a frame that was never queued must return 0 at once, even with timeout -1 or
    // 2^31-1, or the test would hang. The two size rows expect 13: 641 x 480 x 3 = 923040 is 1440
    // more than the destination holds, and 2^62 x 4 = 2^64 wraps to 0 in 64 bits, which would seem
    // to fit anywhere.
    std::vector<Row> frames = {
        {"CaptureAdjustPacketSize", "size 0", [=] { return callError("CaptureAdjustPacketSize", "(Ljava/lang/Object;J)", camera, jlong{0}); }, 4},
        {"CaptureQueueFrame", "null frame", [=] { return callError("CaptureQueueFrame", queueSig, camera, nullptr, nullptr); }, 4},
        {"CaptureQueueFrame", "frame of the wrong class", [=] { return callError("CaptureQueueFrame", queueSig, camera, plain, nullptr); }, 4},
        {"CaptureQueueFrame", "frame without a buffer", [=] { return callError("CaptureQueueFrame", queueSig, camera, noBuffer, nullptr); }, 4},
        {"CaptureQueueFrame", "non-direct buffer", [=] { return callError("CaptureQueueFrame", queueSig, camera, heapFrame, nullptr); }, 4},
        {"CaptureWaitForFrameDone", "null frame", [=] { return callError("CaptureWaitForFrameDone", waitSig, camera, nullptr, jlong{0}); }, 4},
        {"CaptureWaitForFrameDone", "frame of the wrong class (never queued)",
         [=] { return callError("CaptureWaitForFrameDone", waitSig, camera, plain, jlong{-1}); }, 0},
        {"CaptureWaitForFrameDone", "never queued, timeout 2^31-1",
         [=] { return callError("CaptureWaitForFrameDone", waitSig, camera, noBuffer, jlong{kMaxInt}); }, 0},
        {"FrameToBGRBuffer", "null frame", [=] { return callError("FrameToBGRBuffer", convertSig, nullptr, dst); }, 4},
        {"FrameToBGRBuffer", "null destination",
         [=] { return callError("FrameToBGRBuffer", convertSig, described(imageBuffer, 640 * 480, 640, 480, kuFmtMono8), nullptr); }, 4},
        {"FrameToBGRBuffer", "frame of the wrong class", [=] { return callError("FrameToBGRBuffer", convertSig, plain, dst); }, 4},
        {"FrameToBGRBuffer", "frame without a buffer", [=] { return callError("FrameToBGRBuffer", convertSig, noBuffer, dst); }, 4},
        {"FrameToBGRBuffer", "non-direct source (nothing converted)",
         [=] { return callError("FrameToBGRBuffer", convertSig, heapFrame, dst); }, 0},
        {"FrameToBGRBuffer", "non-direct destination (nothing converted)",
         [=] { return callError("FrameToBGRBuffer", convertSig, described(imageBuffer, 640 * 480, 640, 480, kuFmtMono8), heapBuffer); }, 0},
        {"FrameToBGRBuffer", "zero-capacity source, empty image",
         [=] { return callError("FrameToBGRBuffer", convertSig, emptyFrame, dst); }, 0},
        {"FrameToBGRBuffer", "Width x Height beyond the destination",
         [=] { return callError("FrameToBGRBuffer", convertSig, described(imageBuffer, 640 * 480, 641, 480, kuFmtMono8), dst); }, 13},
        {"FrameToBGRBuffer", "Width x Height x 3 overflowing 64 bits",
         [=] { return callError("FrameToBGRBuffer", convertSig, described(imageBuffer, 16, jlong{1} << 62, 4, kuFmtMono8), dst); }, 13},
        {"FrameToBGRBuffer", "null Format (converts as ordinal 0)",
         [=] { return callError("FrameToBGRBuffer", convertSig, frameOver(directBuffer(smallBuffer->data, 16)), dst); }, 0},
    };
    rows.insert(rows.end(), frames.begin(), frames.end());
    // ImageSize beyond the source buffer, for every format: converts what fits.
    for (int format = 0; format < kuFmtCount; ++format) {
        // The frame claims 2^20 bytes and the source has 16, ending at the guard page, so trusting
        // ImageSize faults at once. A 4 x 4 image is 16 pixels: enough source at one byte each,
        // too little for wider formats, and still 0 is expected.
        rows.push_back({"FrameToBGRBuffer", "ImageSize beyond a 16-byte source",
                        [=] { return callError("FrameToBGRBuffer", convertSig, described(smallBuffer, 1 << 20, 4, 4, format), dst); },
                        0});
        // As an unsigned size, -1 is the largest there is, and adding to it wraps round, so a
        // length check that sums first would miss it.
        rows.push_back({"FrameToBGRBuffer", "ImageSize -1 (2^64-1) with a small source",
                        [=] { return callError("FrameToBGRBuffer", convertSig, described(smallBuffer, -1, 4, 4, format), dst); },
                        0});
    }
    run(rows);
    // The image buffer was only ever a source here or part of a refused frame, so no byte may have
    // changed. The destination is not checked, as successful conversions write to it.
    EXPECT_TRUE(image.untouched());
    // The capture begun at the top must still end normally, so none of the refused calls has
    // stopped it.
    EXPECT_EQ(callError("CaptureEnd", camSig, camera), 0);
}

} // namespace
