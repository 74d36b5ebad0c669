// Which monitors this thread holds while the bridge calls the camera library
// and while it makes the strings of an enumeration's range text: the class
// lock around start, stop, link registration and the splitting of a range
// text, never around the library's range call; the frame lock around the
// library's queueing, never around its wait.
#include <string>
#include <thread>
#include <vector>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

constexpr uint64_t kColour = 0x00001A2B00000101ull;
const char *kCamSig = "(Ljava/lang/Object;)";

bool holdsLock(jobject object) {
    HarnessScope harness;
    jclass thread = env()->FindClass("java/lang/Thread");
    jmethodID holds = env()->GetStaticMethodID(thread, "holdsLock", "(Ljava/lang/Object;)Z");
    bool held = env()->CallStaticBooleanMethod(thread, holds, object);
    if (env()->ExceptionCheck()) {
        env()->ExceptionDescribe();
        ADD_FAILURE() << "Thread.holdsLock threw";
    }
    env()->DeleteLocalRef(thread);
    return held;
}

// What was seen at each watched moment on this thread: "KuInitialize
// class" when the class lock was held, "KuCaptureWaitForFrameDone -" when
// neither was.
std::vector<std::string> gSeen;
std::thread::id gTestThread;
jobject gFrame = nullptr; // the frame whose lock counts, a global reference

void see(const std::string &moment) {
    std::string locks;
    if (holdsLock(ku())) locks += " class";
    if (gFrame && holdsLock(gFrame)) locks += " frame";
    gSeen.push_back(moment + (locks.empty() ? " -" : locks));
}

class LocksHeld : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        gSeen.clear();
        gTestThread = std::this_thread::get_id();
        kusim_on_call([](const char *function, void *) {
            if (std::this_thread::get_id() == gTestThread) see(function);
        }, nullptr);
        watchCall("NewStringUTF", [] { see("NewStringUTF"); });
    }
    void TearDown() override {
        kusim_on_call(nullptr, nullptr);
        if (gFrame) {
            HarnessScope harness;
            env()->DeleteGlobalRef(gFrame);
            gFrame = nullptr;
        }
        KuTest::TearDown();
    }
    // What the call saw.
    template <typename Call>
    std::vector<std::string> seenBy(Call call) {
        gSeen.clear();
        call();
        return gSeen;
    }
};

using Seen = std::vector<std::string>;

TEST_F(LocksHeld, WhileTheLibraryIsCalledAndRangeTextsAreSplit) {
    EXPECT_EQ(seenBy([] { callError("Initialize", "()"); }), (Seen{"KuInitialize class"}));
    KuHandle handle = 0;
    ASSERT_EQ(KuCameraOpen(kColour, kuAccessControl, &handle), 0u);
    jobject camera = newObject("quillaxon/Ku$tCamera");
    setLong(camera, "Handle", static_cast<jlong>(handle));

    // A range text: the library's call without the class lock, every string
    // of its elements with it (after the empty string that fills the array
    // first); the same when a short buffer asks for a retry.
    const char *rangeSig = "(Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)";
    jstring format = str("PixelFormat");
    jobject list = newObject("quillaxon/Ku$tStringList");
    kusim_attr_text_reply("KuAttrRangeEnum", "", 300, kuErrInvalidArgument);
    kusim_attr_text_reply("KuAttrRangeEnum", "Mono8,,Bayer8,", KUSIM_SIZE_UNTOUCHED, kuErrSuccess);
    EXPECT_EQ(seenBy([&] { EXPECT_EQ(callError("AttrRangeEnum", rangeSig, camera, format, list), 0); }),
              (Seen{"KuAttrRangeEnum -", "KuAttrRangeEnum -", "NewStringUTF -", "NewStringUTF class", "NewStringUTF class"}));

    jobject listener = newObject("quillaxon/testing/LinkRecorders$Recorder");
    EXPECT_EQ(seenBy([&] { callError("LinkListenerRegister", "(Lquillaxon/Ku$LinkListener;)", listener); }),
              (Seen{"KuLinkCallbackRegister class", "KuLinkCallbackRegister class"}));

    // Queueing holds the frame's lock across the library's call, a wait
    // leaves it to the library.
    kusim_capture_configure(kColour, 16, 8, kuFmtMono8, 0, 0);
    kusim_hold(kColour, 1);
    ASSERT_EQ(callError("CaptureStart", kCamSig, camera), 0);
    jobject frame;
    {
        HarnessScope harness;
        jclass c = cls("quillaxon/Ku$tFrame");
        frame = env()->NewObject(c, env()->GetMethodID(c, "<init>", "(I)V"), jint{128});
        gFrame = env()->NewGlobalRef(frame);
    }
    const char *queueSig = "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)";
    EXPECT_EQ(seenBy([&] { EXPECT_EQ(callError("CaptureQueueFrame", queueSig, camera, frame, nullptr), 0); }),
              (Seen{"KuCaptureQueueFrame frame"}));
    EXPECT_EQ(seenBy([&] {
                  EXPECT_EQ(callError("CaptureWaitForFrameDone", "(Ljava/lang/Object;Ljava/lang/Object;J)", camera,
                                      frame, jlong{1}),
                            kuErrTimeout);
              }),
              (Seen{"KuCaptureWaitForFrameDone -"}));

    EXPECT_EQ(seenBy([] { callVoid("UnInitialize", "()V"); }),
              (Seen{"KuLinkCallbackUnRegister class", "KuLinkCallbackUnRegister class", "KuUnInitialize class"}));
}

} // namespace
