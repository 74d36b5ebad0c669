// Start and stop of the camera library, and the process-wide state.
#include "KuBridge.h"

#include <condition_variable>

extern "C" {

// Constructed in this order at load and destroyed in reverse at unload: the
// pool's records are freed first, then the pool, then the listener list
// (whose global references are not released: the VM may already be gone).
KU_EXPORT std::atomic<JavaVM *> gJavaVM{nullptr};
KU_EXPORT std::deque<jobject> gCallbacksList;
KU_EXPORT tFramesPool gFramesPool;
KU_EXPORT unsigned char gCBRegistered = 0;

} // extern "C"

namespace ku {

std::mutex gFramesPoolLock;
std::mutex gCallbacksListLock;

namespace {

// The stop gate: stops holding or waiting for it, and notification threads
// inside a class-lock section. Made once and never destroyed: threads may
// still wait on it while the VM's exit runs the static destructors, and a
// condition variable destroyed under its waiters hangs the exit.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    uint32_t stops = 0;          // stops holding or waiting for the gate
    uint32_t waitingNotices = 0; // of those, stops on notification threads still waiting
    bool held = false;           // a stop holds it
    uint32_t shared = 0;         // notification threads passed through it
};
Gate &gGate = *new Gate;
thread_local uint32_t tNotificationDepth = 0;
thread_local bool tHoldsStop = false;

struct PoolReleaseAtUnload {
    ~PoolReleaseAtUnload() {
        for (tKuFrame *record : gFramesPool) delete record;
        gFramesPool.clear();
    }
} poolReleaseAtUnload;
} // namespace

NotificationScope::NotificationScope() { ++tNotificationDepth; }
NotificationScope::~NotificationScope() { --tNotificationDepth; }
bool OnNotificationThread() { return tNotificationDepth > 0; }

ClassLockGate::ClassLockGate() {
    // Java threads, and the stopping thread itself, pass.
    if (!OnNotificationThread() || tHoldsStop) return;
    std::lock_guard<std::mutex> lock(gGate.mu);
    if (gGate.stops > 0) {
        open = false;
        return;
    }
    ++gGate.shared;
    shared = true;
}

ClassLockGate::~ClassLockGate() {
    if (!shared) return;
    {
        std::lock_guard<std::mutex> lock(gGate.mu);
        --gGate.shared;
    }
    gGate.cv.notify_all();
}

StopGate::StopGate() {
    if (tHoldsStop) return; // a stop on this thread already: nothing to do twice
    std::unique_lock<std::mutex> lock(gGate.mu);
    if (OnNotificationThread()) {
        // A stop under way (holding the gate or waiting for it) waits for
        // this thread's notification to end: this one must not wait for it.
        if (gGate.stops > 0) return;
        // Only notification threads inside a class-lock section are ahead;
        // they finish without waiting for any stop. Stops of Java threads
        // that come meanwhile wait behind this one, which the library's
        // stop would otherwise wait for while they hold the gate.
        ++gGate.stops;
        ++gGate.waitingNotices;
        gGate.cv.wait(lock, [] { return gGate.shared == 0; });
        --gGate.waitingNotices;
    } else {
        ++gGate.stops;
        gGate.cv.wait(lock, [] { return !gGate.held && gGate.shared == 0 && gGate.waitingNotices == 0; });
    }
    gGate.held = true;
    held = true;
    tHoldsStop = true;
}

StopGate::~StopGate() {
    if (!held) return;
    {
        std::lock_guard<std::mutex> lock(gGate.mu);
        gGate.held = false;
        --gGate.stops;
    }
    tHoldsStop = false;
    gGate.cv.notify_all();
}

} // namespace ku

extern "C" {

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_Initialize(JNIEnv *env, jclass peer) {
    env->ExceptionClear();
    KuError code = kuErrNotStarted;
    ku::ClassLockGate gate;
    if (gate.open) {
        ku::MonitorScope classLock(env, peer);
        JavaVM *vm = nullptr;
        env->GetJavaVM(&vm);
        gJavaVM.store(vm);
        code = KuInitialize();
    }
    // Frames the library completed while no VM was recorded (after a stop
    // it refused, it kept running) are handed back idle, outside the class
    // lock. A stop under way (the gate shut) hands them back itself.
    if (gate.open) ku::HandBackReclaimedFrames(env, ku::MarkReturnedFramesForReclaim(), false);
    ku::DeleteDeferredReferences(env);
    return ConvertError(env, code);
}

JNIEXPORT void JNICALL Java_quillaxon_Ku_UnInitialize(JNIEnv *env, jclass peer) {
    env->ExceptionClear();
    std::vector<tKuFrame *> reclaimed;
    bool trusted = false;
    {
        // The gate before the class lock: a notification that wants the
        // class lock while the library waits for it to finish is turned
        // away instead of waiting for ever.
        ku::StopGate gate;
        if (!gate.held) return; // another stop is under way
        ku::MonitorScope classLock(env, peer);
        if (gCBRegistered) {
            KuLinkCallbackUnRegister(InternalLinkCB, kuLinkPlugged);
            KuLinkCallbackUnRegister(InternalLinkCB, kuLinkUnplugged);
            gCBRegistered = 0;
        }
        gJavaVM.store(nullptr);
        KuError stopped = KuUnInitialize();
        {
            std::lock_guard<std::mutex> poolLock(ku::gFramesPoolLock);
            while (!gFramesPool.empty()) {
                delete gFramesPool.front();
                gFramesPool.pop_front();
            }
        }
        // A failed stop, or one made while this thread is itself handing
        // frames back, leaves frames with the library. A successful one is
        // taken at its word: the records of frames it never handed back are
        // freed (see SettleReclaimed).
        trusted = stopped == kuErrSuccess && !ku::OnNotificationThread();
        reclaimed = ku::MarkFramesForReclaim(trusted);
    }
    // Frames the library never completed are handed back to Java as idle,
    // outside the class lock (frame locks come before it).
    ku::HandBackReclaimedFrames(env, reclaimed, trusted);
    ku::DeleteDeferredReferences(env);
}

JNIEXPORT void JNICALL Java_quillaxon_Ku_Version(JNIEnv *env, jclass, jobject holder) {
    jfieldID major = ku::FindField(env, holder, "Major", "I");
    jfieldID minor = major ? ku::FindField(env, holder, "Minor", "I") : nullptr;
    if (minor == nullptr) return;
    KuUint majorNumber = 0, minorNumber = 0;
    KuVersion(&majorNumber, &minorNumber);
    env->SetIntField(holder, major, static_cast<jint>(majorNumber));
    env->SetIntField(holder, minor, static_cast<jint>(minorNumber));
}

JNIEXPORT jint JNICALL Java_quillaxon_Ku_CameraCount(JNIEnv *, jclass) {
    return KuCameraCount();
}

} // extern "C"
