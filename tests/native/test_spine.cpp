// Start and stop, version, camera count, and the shared marshalling.
#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

const char *kInit = "()Lquillaxon/Ku$tError;";

class Spine : public KuTest {};

TEST_F(Spine, InitializeStartsTheLibraryAndRecordsTheVm) {
    EXPECT_EQ(code(callObject("Initialize", kInit)), 0);
    EXPECT_EQ(kusim_log_count("KuInitialize"), 1);
    EXPECT_GT(callInt("CameraCount", "()I"), 0);
}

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
    jclass ise = cls("java/lang/IllegalStateException");
    jclass peer = ku();
    HarnessScope harness;
    env()->ThrowNew(ise, "left over");
    jobject result = initialize(env(), peer);
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_EQ(code(result), 0);
    env()->ThrowNew(ise, "left over");
    uninitialize(env(), peer);
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_EQ(kusim_log_count("KuUnInitialize"), 1);
}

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
    jobject v = newObject("quillaxon/testing/TestHolders$MajorOnly");
    callVoid("Version", "(Ljava/lang/Object;)V", v);
    EXPECT_EQ(getInt(v, "Major"), -7);
    EXPECT_EQ(kusim_log_count("KuVersion"), 0);
    callVoid("Version", "(Ljava/lang/Object;)V", nullptr);
    EXPECT_EQ(kusim_log_count("KuVersion"), 0);
}

TEST_F(Spine, CameraCountIsTheLibrarysCount) {
    callObject("Initialize", kInit);
    kusim_fail_next("KuCameraCount", 1234);
    EXPECT_EQ(callInt("CameraCount", "()I"), 1234);
}

// Every library code reaches Java as the tError constant of that ordinal;
// a code beyond the enum reaches it as the index error.
TEST_F(Spine, LibraryCodesBecomeTheirConstants) {
    for (uint32_t c : {0u, 1u, 11u, 23u}) {
        kusim_fail_next("KuInitialize", c);
        EXPECT_EQ(code(callObject("Initialize", kInit)), static_cast<int>(c));
    }
    for (uint32_t c : {24u, 0x80000000u, 0xFFFFFFFFu}) {
        kusim_fail_next("KuInitialize", c);
        jobject r = callObjectRaw("Initialize", kInit);
        EXPECT_EQ(r, nullptr);
        EXPECT_TRUE(takeException("java/lang/ArrayIndexOutOfBoundsException")) << c;
    }
}

} // namespace
