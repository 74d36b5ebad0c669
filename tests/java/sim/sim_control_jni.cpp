// JNI face of the simulator's control interface, for the JUnit tests only.
#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <cstring>
#include <deque>

#include "KuBridge.h" // the types of the bridge's queues
#include "KuSimControl.h"

namespace {
// Runs fn on the bytes of a Java string (modified UTF-8; names are ASCII).
template <typename F>
auto withChars(JNIEnv *env, jstring s, F fn) {
    const char *chars = s ? env->GetStringUTFChars(s, nullptr) : nullptr;
    auto result = fn(chars);
    if (chars) env->ReleaseStringUTFChars(s, chars);
    return result;
}

// A camera that comes back powered up afresh: at the next KuCameraOpen,
// before it runs, the camera is opened on the side and given other values.
struct PowerUp {
    std::atomic<bool> armed{false};
    uint64_t uid = 0;
    float frameRate = 0;
    KuUint width = 0, regionX = 0;
} gPowerUp;

// Stays armed until the camera could be opened (an attempt while it is
// unplugged changes nothing).
void powerUpOnOpen(const char *function, void *) {
    thread_local bool inside = false;
    if (inside || std::strcmp(function, "KuCameraOpen") != 0 || !gPowerUp.armed.load()) return;
    inside = true;
    KuHandle handle = 0;
    if (KuCameraOpen(gPowerUp.uid, kuAccessControl, &handle) == kuErrSuccess && gPowerUp.armed.exchange(false)) {
        KuAttrFloat32Set(handle, "FrameRate", gPowerUp.frameRate);
        KuAttrUint32Set(handle, "Width", gPowerUp.width);
        KuAttrUint32Set(handle, "RegionX", gPowerUp.regionX);
    }
    if (handle != 0) KuCameraClose(handle);
    inside = false;
}
} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_powerUpOnNextOpen(JNIEnv *, jclass, jlong uid,
                                                                           jfloat frameRate, jlong width,
                                                                           jlong regionX) {
    gPowerUp.uid = static_cast<uint64_t>(uid);
    gPowerUp.frameRate = frameRate;
    gPowerUp.width = static_cast<KuUint>(width);
    gPowerUp.regionX = static_cast<KuUint>(regionX);
    gPowerUp.armed.store(true);
    kusim_on_call(powerUpOnOpen, nullptr);
}

// The JVM finds these functions by name, built from the package, class and method, so renaming
// either side alone ends in an UnsatisfiedLinkError. The jclass parameter means that the Java
// methods are static.
JNIEXPORT jint JNICALL Java_quillaxon_testing_SimControl_logCount(JNIEnv *env, jclass, jstring fn) {
    return withChars(env, fn, [&](const char *name) { return kusim_log_count(name); });
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_logEnable(JNIEnv *, jclass, jboolean on) {
    kusim_log_enable(on);
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_raiseLinkEvent(JNIEnv *, jclass, jint code,
                                                                        jlong uid) {
    // Java has no unsigned integers, so codes and ids travel as signed values and the casts keep
    // their bits: a jint of -1 arrives as 0xFFFFFFFF.
    kusim_raise_link_event(static_cast<uint32_t>(code), static_cast<uint64_t>(uid));
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_flushLinkEvents(JNIEnv *, jclass) {
    kusim_link_events_flush();
}

JNIEXPORT jint JNICALL Java_quillaxon_testing_SimControl_unplug(JNIEnv *, jclass, jlong uid) {
    // The control function's result goes back as a plain number; no Java exception is raised from
    // it.
    return kusim_unplug(static_cast<uint64_t>(uid));
}

JNIEXPORT jint JNICALL Java_quillaxon_testing_SimControl_plug(JNIEnv *, jclass, jlong uid) {
    return kusim_plug(static_cast<uint64_t>(uid));
}

JNIEXPORT jintArray JNICALL Java_quillaxon_testing_SimControl_patternRgb(JNIEnv *env, jclass, jlong x,
                                                                         jlong y, jlong frame) {
    uint8_t rgb[3] = {0, 0, 0};
    kusim_pattern_rgb(static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(frame), rgb);
    // Widened from unsigned bytes, so 200 stays 200 in Java, where a signed byte would show -56.
    jint values[3] = {rgb[0], rgb[1], rgb[2]};
    jintArray result = env->NewIntArray(3);
    // When the array can't be allocated, an OutOfMemoryError is already pending and null is
    // returned, so no further JNI call is made.
    if (result) env->SetIntArrayRegion(result, 0, 3, values);
    return result;
}

// ---- capture

JNIEXPORT jlong JNICALL Java_quillaxon_testing_SimControl_lentRecords(JNIEnv *, jclass) {
    // Java has no size_t or uint64_t, so counts are handed over as signed 64-bit values.
    return static_cast<jlong>(kusim_lent_records());
}

JNIEXPORT jlong JNICALL Java_quillaxon_testing_SimControl_queuedFrames(JNIEnv *, jclass, jlong uid) {
    return static_cast<jlong>(kusim_queued_frames(static_cast<uint64_t>(uid)));
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_hold(JNIEnv *, jclass, jlong uid, jboolean on) {
    kusim_hold(static_cast<uint64_t>(uid), on);
}

JNIEXPORT jboolean JNICALL Java_quillaxon_testing_SimControl_completeHeld(JNIEnv *, jclass, jlong uid,
                                                                          jint status) {
    // The status is passed on bit for bit. The returned boolean is the control function's own
    // answer.
    return kusim_complete_held(static_cast<uint64_t>(uid), static_cast<uint32_t>(status)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_quillaxon_testing_SimControl_completeHeldOnThread(JNIEnv *, jclass, jlong uid,
                                                                                  jint status) {
    return kusim_complete_held_on_thread(static_cast<uint64_t>(uid), static_cast<uint32_t>(status)) ? JNI_TRUE
                                                                                                   : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_freeRun(JNIEnv *, jclass, jlong uid, jboolean on) {
    kusim_free_run(static_cast<uint64_t>(uid), on);
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_acquisition(JNIEnv *, jclass, jlong uid, jboolean on) {
    kusim_acquisition(static_cast<uint64_t>(uid), on);
}

JNIEXPORT jboolean JNICALL Java_quillaxon_testing_SimControl_captureConfigure(JNIEnv *, jclass, jlong uid,
                                                                              jlong width, jlong height,
                                                                              jint format, jlong regionX,
                                                                              jlong regionY) {
    // Sizes and offsets aren't checked here: a negative jlong becomes a huge unsigned number, and
    // judging it is left to the control function.
    return kusim_capture_configure(static_cast<uint64_t>(uid), static_cast<uint64_t>(width),
                                   static_cast<uint64_t>(height), static_cast<uint32_t>(format),
                                   static_cast<uint64_t>(regionX), static_cast<uint64_t>(regionY))
               ? JNI_TRUE
               : JNI_FALSE;
}

} // extern "C"

// ---- load tests: the bridge's process-wide queues, read through its
// exported variables (test only; the bridge must already be loaded).

namespace {
// Returns the number of entries in a queue of the bridge, or -1 when the library isn't loaded or
// has no such symbol, which keeps both cases apart from an empty queue. Queue must be the exact
// type of the variable: dlsym gives an untyped address, and size() reads the memory by that type's
// layout.
template <typename Queue>
jlong bridgeQueueSize(const char *symbol) {
    // RTLD_NOLOAD finds the library only if the process already has it. Loading it here would run
    // its initialisers and show fresh, empty queues.
    void *bridge = dlopen("libKuJNI.so", RTLD_NOW | RTLD_NOLOAD);
    if (bridge == nullptr) return -1;
    auto *queue = static_cast<const Queue *>(dlsym(bridge, symbol));
    // Read before dlclose, while the handle still keeps the library and its variables mapped.
    jlong size = queue ? static_cast<jlong>(queue->size()) : -1;
    dlclose(bridge); // drops the reference NOLOAD took
    return size;
}
} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_quillaxon_testing_SimControl_bridgePoolSize(JNIEnv *, jclass) {
    // Dlsym needs the name as the linker knows it. A C++ variable at global scope keeps its plain
    // name there, unlike one in a namespace.
    return bridgeQueueSize<tFramesPool>("gFramesPool");
}

JNIEXPORT jlong JNICALL Java_quillaxon_testing_SimControl_bridgeListenerCount(JNIEnv *, jclass) {
    // The element type is spelled out here, so it must be changed together with the bridge's
    // declaration.
    return bridgeQueueSize<std::deque<jobject>>("gCallbacksList");
}

} // extern "C"
