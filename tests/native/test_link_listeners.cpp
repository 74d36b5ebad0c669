// Link event listeners: the registration protocol with the library, and
// delivery on the simulator's thread to every listener, in order.
#include <deque>
#include <string>
#include <thread>

#include "FailingJni.h"
#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

constexpr uint64_t kColour = 0x00001A2B00000101ull;
constexpr uint64_t kMono = 0x8000000000000042ull; // top bit set: a negative long in Java

const char *kInit = "()Lquillaxon/Ku$tError;";
const char *kListenerSig = "(Lquillaxon/Ku$LinkListener;)Lquillaxon/Ku$tError;";
const char *kRecorders = "quillaxon/testing/LinkRecorders";
const char *kRecorder = "quillaxon/testing/LinkRecorders$Recorder";

using LinkCallback = void (*)(void *, KuUint, uint32_t, uint64_t);

class LinkListeners : public KuTest {
  protected:
    void SetUp() override {
        KuTest::SetUp();
        callStatic("clear", "()V");
        ASSERT_EQ(code(callObject("Initialize", kInit)), 0);
    }

    static jobject callStatic(const char *method, const char *signature) {
        HarnessScope harness;
        jclass c = cls(kRecorders);
        jmethodID m = env()->GetStaticMethodID(c, method, signature);
        jobject r = nullptr;
        if (signature[2] == 'V')
            env()->CallStaticVoidMethod(c, m);
        else
            r = env()->CallStaticObjectMethod(c, m);
        if (env()->ExceptionCheck()) {
            env()->ExceptionDescribe();
            ADD_FAILURE() << "LinkRecorders." << method << " threw";
        }
        return r;
    }
    // Every listener call so far, "name:ordinal:uid;" each.
    static std::string log() { return toStd(static_cast<jstring>(callStatic("log", "()Ljava/lang/String;"))); }
    static void clearLog() { callStatic("clear", "()V"); }

    static jobject listener(const char *name, const char *className = kRecorder) {
        jobject l = newObject(className);
        setObject(l, "name", "Ljava/lang/String;", str(name));
        return l;
    }
    static int add(jobject l) { return code(callObject("LinkListenerRegister", kListenerSig, l)); }
    static int remove(jobject l) { return code(callObject("LinkListenerUnRegister", kListenerSig, l)); }

    static std::deque<jobject> &list() {
        return *static_cast<std::deque<jobject> *>(bridgeSymbol("gCallbacksList"));
    }
    static unsigned char registered() { return *static_cast<unsigned char *>(bridgeSymbol("gCBRegistered")); }
    static LinkCallback internalLinkCB() { return reinterpret_cast<LinkCallback>(bridgeSymbol("InternalLinkCB")); }

    static void raise(uint32_t event, uint64_t uid) {
        kusim_raise_link_event(event, uid);
        kusim_link_events_flush();
    }
    static std::string entry(const char *name, int ordinal, uint64_t uid) {
        return std::string(name) + ":" + std::to_string(ordinal) + ":" +
               std::to_string(static_cast<jlong>(uid)) + ";";
    }
};

TEST_F(LinkListeners, FirstListenerRegistersTheRoutineForBothCodesOnce) {
    ASSERT_EQ(add(listener("a")), 0);
    ASSERT_EQ(add(listener("b")), 0);
    ASSERT_EQ(kusim_log_count("KuLinkCallbackRegister"), 2);
    for (int k = 0; k < 2; ++k) {
        KuSimCall call;
        ASSERT_TRUE(kusim_log_get("KuLinkCallbackRegister", k, &call));
        EXPECT_EQ(call.args[0], reinterpret_cast<uint64_t>(internalLinkCB()));
        EXPECT_EQ(call.args[1], static_cast<uint64_t>(k + 1)); // code 1, then code 2
        EXPECT_EQ(call.args[2], 0u);                           // no context
    }
    EXPECT_EQ(kusim_link_registrations(kuLinkPlugged), 1);
    EXPECT_EQ(kusim_link_registrations(kuLinkUnplugged), 1);
    EXPECT_EQ(registered(), 1);
    EXPECT_EQ(list().size(), 2u);
}

// A failed registration for code 2 undoes code 1; nothing is stored, and
// the next listener tries both again.
TEST_F(LinkListeners, FailedRegistrationIsUndoneAndRetried) {
    jobject a = listener("a");
    kusim_fail_next("KuLinkCallbackRegister", kuErrInternal);
    EXPECT_EQ(add(a), kuErrInternal);
    EXPECT_EQ(kusim_log_count("KuLinkCallbackRegister"), 1);
    EXPECT_EQ(kusim_log_count("KuLinkCallbackUnRegister"), 0);

    ASSERT_EQ(kusim_link_registrations(kuLinkPlugged), 0);
    kusim_fail_next("KuLinkCallbackRegister", 0);  // code 1 passes (without its work) ...
    kusim_fail_next("KuLinkCallbackRegister", kuErrNotSupported); // ... code 2 fails
    EXPECT_EQ(add(a), kuErrNotSupported);
    ASSERT_EQ(kusim_log_count("KuLinkCallbackUnRegister"), 1);
    KuSimCall call;
    ASSERT_TRUE(kusim_log_get("KuLinkCallbackUnRegister", 0, &call));
    EXPECT_EQ(call.args[0], reinterpret_cast<uint64_t>(internalLinkCB()));
    EXPECT_EQ(call.args[1], static_cast<uint64_t>(kuLinkPlugged));
    EXPECT_EQ(registered(), 0);
    EXPECT_TRUE(list().empty());

    kusim_log_clear();
    EXPECT_EQ(add(a), 0);
    EXPECT_EQ(kusim_log_count("KuLinkCallbackRegister"), 2);
    EXPECT_EQ(kusim_link_registrations(kuLinkPlugged), 1);
    EXPECT_EQ(kusim_link_registrations(kuLinkUnplugged), 1);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("a", 0, kColour));
}

TEST_F(LinkListeners, NullListenerAndNoGlobalReferenceStoreNothing) {
    EXPECT_EQ(add(nullptr), kuErrInvalidArgument);
    EXPECT_EQ(kusim_log_count("KuLinkCallbackRegister"), 0);
    EXPECT_TRUE(list().empty());
    failCall("NewGlobalRef");
    EXPECT_EQ(add(listener("a")), kuErrOutOfMemory);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(registered(), 1); // the library registration just made stays
    EXPECT_EQ(remove(nullptr), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), "");
}

// Events reach every entry in registration order, a listener registered
// twice hears twice, and each removal takes the first matching entry.
TEST_F(LinkListeners, DeliveryOrderAndDoubleRegistration) {
    jobject a = listener("a"), b = listener("b");
    ASSERT_EQ(add(a), 0);
    ASSERT_EQ(add(b), 0);
    ASSERT_EQ(add(a), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("a", 0, kColour) + entry("b", 0, kColour) + entry("a", 0, kColour));
    EXPECT_NE(toStd(static_cast<jstring>(getObject(a, "thread", "Ljava/lang/String;"))), "main");

    clearLog();
    ASSERT_EQ(remove(a), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("b", 0, kColour) + entry("a", 0, kColour));
    clearLog();
    ASSERT_EQ(remove(a), 0);
    EXPECT_EQ(remove(a), 0);               // no longer there
    EXPECT_EQ(remove(listener("x")), 0);   // never registered
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("b", 0, kColour));
    EXPECT_EQ(list().size(), 1u);
}

// Code 2 arrives as the second constant, with the identifier unchanged (all
// 64 bits); unplugging and plugging raise them from the simulator's thread.
TEST_F(LinkListeners, UnplugAndPlugArriveAsTheirConstants) {
    ASSERT_EQ(add(listener("a")), 0);
    ASSERT_EQ(kusim_unplug(kMono), 0);
    kusim_link_events_flush();
    EXPECT_EQ(log(), entry("a", 1, kMono));
    EXPECT_EQ(log(), "a:1:-9223372036854775742;");
    ASSERT_EQ(kusim_plug(kMono), 0);
    kusim_link_events_flush();
    EXPECT_EQ(log(), entry("a", 1, kMono) + entry("a", 0, kMono));
}

// A code without a constant reaches the listeners as null: the routine
// called directly, on an attached thread (which stays attached) and on a
// thread of its own (attached for the call).
TEST_F(LinkListeners, CodesWithoutAConstantArriveAsNull) {
    ASSERT_EQ(add(listener("a")), 0);
    LinkCallback cb = internalLinkCB();
    cb(nullptr, 1, 0, kColour);
    cb(nullptr, 1, 3, kColour);
    std::thread([&] { cb(nullptr, 1, 0xFFFFFFFFu, kColour); }).join();
    std::thread([&] { cb(nullptr, 1, kuLinkUnplugged, 7); }).join();
    EXPECT_EQ(log(), entry("a", -1, kColour) + entry("a", -1, kColour) + entry("a", -1, kColour) +
                         entry("a", 1, 7));
    JNIEnv *still = nullptr;
    EXPECT_EQ(vm()->GetEnv(reinterpret_cast<void **>(&still), JNI_VERSION_1_6), JNI_OK);
    // The simulator delivers only codes someone registered for.
    raise(0, kColour);
    raise(3, kColour);
    EXPECT_EQ(log(), entry("a", -1, kColour) + entry("a", -1, kColour) + entry("a", -1, kColour) +
                         entry("a", 1, 7));
}

TEST_F(LinkListeners, ListenerThatUnregistersItselfInsideOnLinkEvent) {
    jobject self = listener("s", "quillaxon/testing/LinkRecorders$SelfRemover");
    jobject b = listener("b");
    ASSERT_EQ(add(self), 0);
    ASSERT_EQ(add(b), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("s", 0, kColour) + entry("b", 0, kColour)); // the walk goes on
    EXPECT_EQ(getInt(self, "unregisterCode"), 0);
    EXPECT_EQ(list().size(), 1u);
    clearLog();
    raise(kuLinkUnplugged, kColour);
    EXPECT_EQ(log(), entry("b", 1, kColour));
}

// A listener registered inside onLinkEvent hears the next event, not this one.
TEST_F(LinkListeners, ListenerRegisteredInsideOnLinkEvent) {
    ASSERT_EQ(add(listener("adder", "quillaxon/testing/LinkRecorders$Adder")), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("adder", 0, kColour));
    clearLog();
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("adder", 0, kColour) + entry("late", 0, kColour));
}

TEST_F(LinkListeners, ListenerThatThrowsDoesNotStopTheOthers) {
    ASSERT_EQ(add(listener("t", "quillaxon/testing/LinkRecorders$Thrower")), 0);
    ASSERT_EQ(add(listener("b")), 0);
    ASSERT_EQ(add(listener("t2", "quillaxon/testing/LinkRecorders$Thrower")), 0);
    ASSERT_EQ(add(listener("c")), 0);
    raise(kuLinkPlugged, kColour);
    raise(kuLinkUnplugged, kColour);
    std::string once[2];
    for (int e = 0; e < 2; ++e)
        once[e] = entry("t", e, kColour) + entry("b", e, kColour) + entry("t2", e, kColour) + entry("c", e, kColour);
    EXPECT_EQ(log(), once[0] + once[1]);
}

// Many listeners: the delivering thread keeps its local references within
// what it reserved (a JNI warning would fail the test).
TEST_F(LinkListeners, ManyListeners) {
    for (int k = 0; k < 300; ++k) {
        HarnessScope harness;
        env()->PushLocalFrame(8);
        ASSERT_EQ(add(listener("m")), 0);
        env()->PopLocalFrame(nullptr);
    }
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log().size(), entry("m", 0, kColour).size() * 300);
}

// UnInitialize unregisters the routine for both codes and keeps the
// listeners; they hear again once a registration has registered it anew. A
// listener removed while the routine is not registered is gone for good,
// its global reference deleted.
TEST_F(LinkListeners, UnInitializeKeepsTheListeners) {
    jobject a = listener("a"), c = listener("c");
    ASSERT_EQ(add(a), 0);
    ASSERT_EQ(add(c), 0);
    callVoid("UnInitialize", "()V");
    EXPECT_EQ(kusim_log_count("KuLinkCallbackUnRegister"), 2);
    for (int k = 0; k < 2; ++k) {
        KuSimCall call;
        ASSERT_TRUE(kusim_log_get("KuLinkCallbackUnRegister", k, &call));
        EXPECT_EQ(call.args[0], reinterpret_cast<uint64_t>(internalLinkCB()));
        EXPECT_EQ(call.args[1], static_cast<uint64_t>(k + 1));
    }
    EXPECT_EQ(registered(), 0);
    EXPECT_EQ(list().size(), 2u);
    resetFailures();
    EXPECT_EQ(remove(c), 0);
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(callCount("DeleteGlobalRef"), 1);
    EXPECT_EQ(remove(c), 0); // not in the list any more: nothing changes
    EXPECT_EQ(list().size(), 1u);
    internalLinkCB()(nullptr, 1, kuLinkPlugged, kColour); // no VM recorded: dropped
    EXPECT_EQ(log(), "");

    ASSERT_EQ(code(callObject("Initialize", kInit)), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), "");
    ASSERT_EQ(add(listener("b")), 0);
    raise(kuLinkPlugged, kColour);
    EXPECT_EQ(log(), entry("a", 0, kColour) + entry("b", 0, kColour));
}

} // namespace
