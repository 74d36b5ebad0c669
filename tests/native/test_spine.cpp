// Start and stop, version, camera count, and the shared marshalling.
#include "FailingJni.h"
#include "JvmTest.h"
#include "KuBridge.h"
#include "KuSimControl.h"

#include <atomic>
#include <cstdlib>
#include <deque>

using namespace kutest;

namespace {

// JNI descriptor for a method that takes nothing and returns the nested tError. The $ separates a
// nested class from its outer one, and the lookup needs this spelling exactly.
const char *kInit = "()Lquillaxon/Ku$tError;";

// Call counts are compared as absolute numbers here, so every test that reads them relies on the
// library's call log being empty when it starts.
class Spine : public KuTest {};

TEST_F(Spine, InitializeStartsTheLibraryAndRecordsTheVm) {
    EXPECT_EQ(code(callObject("Initialize", kInit)), 0);
    EXPECT_EQ(kusim_log_count("KuInitialize"), 1);
    EXPECT_GT(callInt("CameraCount", "()I"), 0);
}

// The bridge keeps no started flag of its own: a second start is passed on to the library, which
// is left to decide what it means.
TEST_F(Spine, InitializeTwiceCallsTheLibraryTwice) {
    callObject("Initialize", kInit);
    callObject("Initialize", kInit);
    EXPECT_EQ(kusim_log_count("KuInitialize"), 2);
}

TEST_F(Spine, InitializeReportsTheLibrarysCode) {
    kusim_fail_next("KuInitialize", kuErrInternal);
    EXPECT_EQ(code(callObject("Initialize", kInit)), kuErrInternal);
}

// Java never enters a native method with an exception pending, so the
// entry point is called directly here.
TEST_F(Spine, InitializeAndUnInitializeClearAPendingException) {
    using EntryPoint = jobject (*)(JNIEnv *, jclass);
    using VoidEntryPoint = void (*)(JNIEnv *, jclass);
    auto initialize = reinterpret_cast<EntryPoint>(bridgeSymbol("Java_quillaxon_Ku_Initialize"));
    auto uninitialize = reinterpret_cast<VoidEntryPoint>(bridgeSymbol("Java_quillaxon_Ku_UnInitialize"));
    ASSERT_TRUE(initialize && uninitialize);
    // Both classes are resolved before anything is thrown, because JNI allows only a handful of
    // calls while an exception is pending.
    jclass ise = cls("java/lang/IllegalStateException");
    jclass peer = kutest::ku();
    HarnessScope harness;
    env()->ThrowNew(ise, "left over");
    jobject result = initialize(env(), peer);
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_EQ(code(result), 0);
    // The first entry point has already cleared its exception, so a new one is needed to test the
    // second.
    env()->ThrowNew(ise, "left over");
    uninitialize(env(), peer);
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_EQ(kusim_log_count("KuUnInitialize"), 1);
}

// The stop is forwarded unconditionally, but the link callback is unregistered only if there was
// one, hence the count of zero.
TEST_F(Spine, UnInitializeWithoutInitializeStillStopsTheLibrary) {
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(kusim_log_count("KuUnInitialize"), 1);
    EXPECT_EQ(kusim_log_count("KuLinkCallbackUnRegister"), 0);
}

TEST_F(Spine, VersionWritesBothNumbers) {
    jobject v = newObject("quillaxon/Ku$tVersion");
    callVoid("Version", "(Ljava/lang/Object;)V", v);
    EXPECT_EQ(getInt(v, "Major"), 2);
    EXPECT_EQ(getInt(v, "Minor"), 7);
}

TEST_F(Spine, VersionWithAMissingFieldWritesNothingAndSkipsTheLibrary) {
    // This holder has Major but no Minor. Major still reading -7 afterwards shows that nothing was
    // stored, so both fields have to be found before the library is asked or either is written.
    jobject v = newObject("quillaxon/testing/TestHolders$MajorOnly");
    callVoid("Version", "(Ljava/lang/Object;)V", v);
    EXPECT_EQ(getInt(v, "Major"), -7);
    EXPECT_EQ(kusim_log_count("KuVersion"), 0);
    callVoid("Version", "(Ljava/lang/Object;)V", nullptr);
    EXPECT_EQ(kusim_log_count("KuVersion"), 0);
}

TEST_F(Spine, CameraCountIsTheLibrarysCount) {
    callObject("Initialize", kInit);
    // The injected number is simply what the library call returns, so for this function it is a
    // count and not an error code.
    kusim_fail_next("KuCameraCount", 1234);
    EXPECT_EQ(callInt("CameraCount", "()I"), 1234);
}

// Every library code reaches Java as the tError constant of that ordinal;
// a code beyond the enum reaches it as the index error.
TEST_F(Spine, LibraryCodesBecomeTheirConstants) {
    for (uint32_t c : {0u, 1u, 11u, 23u, uint32_t{kuErrBadConfig}}) {
        kusim_fail_next("KuInitialize", c);
        EXPECT_EQ(code(callObject("Initialize", kInit)), static_cast<int>(c));
    }
    // These are the first index past the end, then two codes that turn negative as a jint:
    // 0x80000000 is -2147483648 and 0xFFFFFFFF is -1.
    for (uint32_t c : {uint32_t{kuErrCount}, 0x80000000u, 0xFFFFFFFFu}) {
        kusim_fail_next("KuInitialize", c);
        jobject r = callObjectRaw("Initialize", kInit);
        EXPECT_EQ(r, nullptr);
        EXPECT_TRUE(takeException("java/lang/ArrayIndexOutOfBoundsException")) << c;
    }
}

// The shared routines, called directly with the test thread's environment.
using ConvertFn = jobject (*)(JNIEnv *, uint32_t);
using InvertFn = uint32_t (*)(JNIEnv *, jobject);
using HandleFn = jlong (*)(JNIEnv *, jobject);
using StringFn = char *(*)(JNIEnv *, jstring);

// Each test casts a symbol found by name to one of the function types above. The cast is
// unchecked, so a changed signature in the bridge must be repeated there by hand.
class Marshalling : public KuTest {};

TEST_F(Marshalling, ConvertAndInvertRoundTripEveryEnum) {
    // The counts must follow the Java enums. If a constant is added and its count is not raised,
    // the check one past the end gets a real constant and fails. A null invert means that only the
    // conversion to Java is tested.
    struct Case {
        const char *convert, *invert, *enumClass;
        int count;
    } cases[] = {
        {"ConvertError", "InvertError", "quillaxon/Ku$tError", 25},
        {"ConvertBayerPattern", "InvertBayerPattern", "quillaxon/Ku$tBayerPattern", 4},
        {"ConvertImageFormat", "InvertImageFormat", "quillaxon/Ku$tImageFormat", 12},
        {"ConvertDataType", nullptr, "quillaxon/Ku$tDatatype", 8},
    };
    for (const Case &c : cases) {
        auto convert = reinterpret_cast<ConvertFn>(bridgeSymbol(c.convert));
        auto invert = c.invert ? reinterpret_cast<InvertFn>(bridgeSymbol(c.invert)) : nullptr;
        for (int k = 0; k < c.count; ++k) {
            jobject constant = convert(env(), static_cast<uint32_t>(k));
            ASSERT_FALSE(env()->ExceptionCheck()) << c.convert << " " << k;
            EXPECT_EQ(ordinal(constant), k) << c.convert;
            if (invert) {
                EXPECT_EQ(invert(env(), constant), static_cast<uint32_t>(k)) << c.invert;
            }
            // Released at once because the loops create dozens of local references, while JNI
            // guarantees room for only 16.
            env()->DeleteLocalRef(constant);
        }
        // One past the last constant, and a code that is a negative index.
        for (uint32_t beyond : {static_cast<uint32_t>(c.count), 0x80000000u}) {
            EXPECT_EQ(convert(env(), beyond), nullptr);
            EXPECT_TRUE(takeException("java/lang/ArrayIndexOutOfBoundsException")) << c.convert;
        }
    }
}

// Library events count from 1 and ordinals from 0, so code 1 gives ordinal 0. Code 0 becomes index
// -1 and code 3 becomes index 2, both outside the two constants.
TEST_F(Marshalling, LinkEventsAreShiftedByOne) {
    auto convert = reinterpret_cast<ConvertFn>(bridgeSymbol("ConvertLinkEvent"));
    EXPECT_EQ(ordinal(convert(env(), 1)), 0);
    EXPECT_EQ(ordinal(convert(env(), 2)), 1);
    for (uint32_t bad : {0u, 3u}) {
        EXPECT_EQ(convert(env(), bad), nullptr);
        EXPECT_TRUE(takeException("java/lang/ArrayIndexOutOfBoundsException")) << bad;
    }
}

// Zero is also what the first constant inverts to, so a caller cannot tell null or a foreign
// constant from it.
TEST_F(Marshalling, InversionOfNullOrAForeignConstantIsZero) {
    auto invertError = reinterpret_cast<InvertFn>(bridgeSymbol("InvertError"));
    auto invertFormat = reinterpret_cast<InvertFn>(bridgeSymbol("InvertImageFormat"));
    EXPECT_EQ(invertError(env(), nullptr), 0u);
    // Bgra32 is ordinal 11 of tImageFormat, and no constant of tError.
    EXPECT_EQ(invertError(env(), constant("quillaxon/Ku$tImageFormat", 11)), 0u);
    // Ordinal 11 exists in both enums, so a result of 0 shows that the class is compared and not
    // just the ordinal.
    EXPECT_EQ(invertFormat(env(), constant("quillaxon/Ku$tError", 11)), 0u);
    EXPECT_FALSE(env()->ExceptionCheck());
}

// When the enum cannot be found (a class loader that does not see the peer
// class), a conversion yields null and leaves nothing pending.
TEST_F(Marshalling, AFailedEnumLookupYieldsNullWithoutException) {
    auto convert = reinterpret_cast<ConvertFn>(bridgeSymbol("ConvertError"));
    auto invert = reinterpret_cast<InvertFn>(bridgeSymbol("InvertError"));
    for (const char *lookup : {"FindClass", "GetStaticMethodID"}) {
        failCall(lookup);
        // Code 0 is in range, so null can only come from the failed lookup.
        EXPECT_EQ(convert(env(), 0), nullptr) << lookup;
        EXPECT_FALSE(env()->ExceptionCheck()) << lookup;
        failCall(lookup);
        // Constant 3 would normally invert to 3, so 0 cannot be mistaken for success.
        EXPECT_EQ(invert(env(), constant("quillaxon/Ku$tError", 3)), 0u) << lookup;
        EXPECT_FALSE(env()->ExceptionCheck()) << lookup;
    }
}

// The field is found by name and type on whatever class is passed. A missing field and a null
// object both give 0.
TEST_F(Marshalling, HandleIsReadFromAnyClassWithALongHandle) {
    auto getHandle = reinterpret_cast<HandleFn>(bridgeSymbol("GetKuHandle"));
    jobject camera = newObject("quillaxon/Ku$tCamera");
    setLong(camera, "Handle", -5);
    EXPECT_EQ(getHandle(env(), camera), -5);
    jobject other = newObject("quillaxon/testing/TestHolders$OtherCamera");
    // This value needs 41 bits; cut to 32 it would read back as 0x456789ab.
    setLong(other, "Handle", 0x123456789abLL);
    EXPECT_EQ(getHandle(env(), other), 0x123456789abLL);
    EXPECT_EQ(getHandle(env(), newObject("quillaxon/testing/TestHolders$NoHandle")), 0);
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_EQ(getHandle(env(), nullptr), 0);
}

TEST_F(Marshalling, NativeStringsAreTheDefaultCharsetBytes) {
    auto native = reinterpret_cast<StringFn>(bridgeSymbol("GetStringNativeChars"));
    // The length is given separately because the last text contains a U+0000: all five units go
    // into the Java string, but the C string ends after "ab". The third case needs 7 bytes plus
    // the NUL for 5 characters. Its literal is split before the e, which would otherwise be read
    // as another hex digit of the escape.
    struct Case {
        const char16_t *text;
        size_t length;
        std::string bytes; // what the buffer holds before its NUL
    } cases[] = {
        {u"", 0, ""},
        {u"Width", 5, "Width"},
        {u"Gr\u00fc\u00dfe", 5, "Gr\xc3\xbc\xc3\x9f" "e"}, // UTF-8: more bytes than characters
        {u"ab\0cd", 5, "ab"},                  // ends at the U+0000
    };
    for (const Case &c : cases) {
        jstring s;
        {
            HarnessScope harness;
            s = env()->NewString(reinterpret_cast<const jchar *>(c.text), static_cast<jsize>(c.length));
        }
        char *chars = native(env(), s);
        ASSERT_NE(chars, nullptr);
        EXPECT_EQ(std::string(chars), c.bytes);
        // The caller owns the buffer and must release it with free, not delete.
        std::free(chars);
    }
    EXPECT_EQ(native(env(), nullptr), nullptr);
    EXPECT_FALSE(env()->ExceptionCheck());
}

// Null here means failure, which differs from an empty string: that yields an allocated buffer
// holding just the NUL.
TEST_F(Marshalling, NativeStringFailuresYieldNullWithoutException) {
    auto native = reinterpret_cast<StringFn>(bridgeSymbol("GetStringNativeChars"));
    jstring s = str("Gain");
    for (const char *failing : {"GetMethodID", "EnsureLocalCapacity"}) {
        failCall(failing);
        EXPECT_EQ(native(env(), s), nullptr) << failing;
        EXPECT_FALSE(env()->ExceptionCheck()) << failing;
    }
}

TEST_F(Spine, UnInitializeEmptiesThePool) {
    using PushFn = void (*)(JNIEnv *, jclass, tKuFrame *);
    auto push = reinterpret_cast<PushFn>(bridgeSymbol("PushAFrame"));
    // This symbol is a variable, so the lookup gives the address of the live pool and size() reads
    // its current state.
    auto pool = static_cast<tFramesPool *>(bridgeSymbol("gFramesPool"));
    for (int i = 0; i < 3; ++i) push(env(), kutest::ku(), new tKuFrame{});
    EXPECT_EQ(pool->size(), 3u);
    callObject("Initialize", kInit);
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(pool->size(), 0u);
}

TEST_F(Spine, TheVmIsRecordedAtInitializeAndClearedAtUnInitialize) {
    // The address of the slot is kept, not its value, so each load sees what the latest call
    // stored.
    auto vmSlot = static_cast<std::atomic<JavaVM *> *>(bridgeSymbol("gJavaVM"));
    callObject("Initialize", kInit);
    EXPECT_EQ(vmSlot->load(), vm());
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(vmSlot->load(), nullptr);
    // A failed start still records the VM.
    kusim_fail_next("KuInitialize", kuErrInternal);
    callObject("Initialize", kInit);
    EXPECT_EQ(vmSlot->load(), vm());
}

} // namespace
