// JNI face of the simulator's control interface, for the JUnit tests only.
#include <jni.h>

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
} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_reset(JNIEnv *, jclass) { kusim_reset(); }

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_failNext(JNIEnv *env, jclass, jstring fn,
                                                                  jint code) {
    withChars(env, fn, [&](const char *name) {
        if (name) kusim_fail_next(name, static_cast<uint32_t>(code));
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_quillaxon_testing_SimControl_logCount(JNIEnv *env, jclass, jstring fn) {
    return withChars(env, fn, [&](const char *name) { return kusim_log_count(name); });
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_logEnable(JNIEnv *, jclass, jboolean on) {
    kusim_log_enable(on);
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_raiseLinkEvent(JNIEnv *, jclass, jint code,
                                                                        jlong uid) {
    kusim_raise_link_event(static_cast<uint32_t>(code), static_cast<uint64_t>(uid));
}

JNIEXPORT void JNICALL Java_quillaxon_testing_SimControl_flushLinkEvents(JNIEnv *, jclass) {
    kusim_link_events_flush();
}

JNIEXPORT jint JNICALL Java_quillaxon_testing_SimControl_unplug(JNIEnv *, jclass, jlong uid) {
    return kusim_unplug(static_cast<uint64_t>(uid));
}

JNIEXPORT jint JNICALL Java_quillaxon_testing_SimControl_plug(JNIEnv *, jclass, jlong uid) {
    return kusim_plug(static_cast<uint64_t>(uid));
}

} // extern "C"
