// Start and stop of the camera library, and the process-wide state.
#include "KuBridge.h"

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
struct PoolReleaseAtUnload {
    ~PoolReleaseAtUnload() {
        for (tKuFrame *record : gFramesPool) delete record;
        gFramesPool.clear();
    }
} poolReleaseAtUnload;
} // namespace

} // namespace ku

extern "C" {

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_Initialize(JNIEnv *env, jclass peer) {
    env->ExceptionClear();
    KuError code;
    {
        ku::MonitorScope classLock(env, peer);
        JavaVM *vm = nullptr;
        env->GetJavaVM(&vm);
        gJavaVM.store(vm);
        code = KuInitialize();
    }
    return ConvertError(env, code);
}

JNIEXPORT void JNICALL Java_quillaxon_Ku_UnInitialize(JNIEnv *env, jclass peer) {
    env->ExceptionClear();
    ku::MonitorScope classLock(env, peer);
    if (gCBRegistered) {
        KuLinkCallbackUnRegister(InternalLinkCB, kuLinkPlugged);
        KuLinkCallbackUnRegister(InternalLinkCB, kuLinkUnplugged);
        gCBRegistered = 0;
    }
    gJavaVM.store(nullptr);
    KuUnInitialize();
    {
        std::lock_guard<std::mutex> poolLock(ku::gFramesPoolLock);
        while (!gFramesPool.empty()) {
            delete gFramesPool.front();
            gFramesPool.pop_front();
        }
    }
    // Frames the library never completed are handed back to Java as idle.
    ku::ReclaimQueuedFrames(env);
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
