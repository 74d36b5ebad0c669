// JNI face of the simulator's control interface for quillaxon.sim.SimulatedCameras.
// Built only with the simulator; linked with immediate binding, so that next
// to another camera library it fails to load instead of failing at a call.
#include <jni.h>

#include <string>

#include "KuSimControl.h"

namespace {

// The bytes of a Java string (modified UTF-8: names and messages are ASCII
// or text); false when the VM could not give them (its error cleared).
bool utf(JNIEnv *env, jstring s, std::string *out) {
    if (s == nullptr) return false;
    const char *chars = env->GetStringUTFChars(s, nullptr);
    if (chars == nullptr) {
        env->ExceptionClear();
        return false;
    }
    out->assign(chars);
    env->ReleaseStringUTFChars(s, chars);
    return true;
}

} // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_loadScenario(JNIEnv *env, jclass, jbyteArray text,
                                                                        jstring source, jobjectArray message) {
    std::string name, bytes;
    if (!utf(env, source, &name)) name = "scenario";
    if (text != nullptr) {
        jsize length = env->GetArrayLength(text);
        bytes.resize(static_cast<size_t>(length));
        env->GetByteArrayRegion(text, 0, length, reinterpret_cast<jbyte *>(&bytes[0]));
    }
    char reason[1024] = "";
    int code = text ? kusim_load_scenario_text(bytes.data(), bytes.size(), name.c_str(), reason, sizeof reason)
                    : kusim_load_scenario(nullptr, reason, sizeof reason);
    if (code != 0 && message != nullptr && env->GetArrayLength(message) > 0) {
        jstring line = env->NewStringUTF(reason);
        if (line != nullptr) {
            env->SetObjectArrayElement(message, 0, line);
            env->DeleteLocalRef(line);
        }
        env->ExceptionClear();
    }
    return code;
}

JNIEXPORT void JNICALL Java_quillaxon_sim_SimulatedCameras_nReset(JNIEnv *, jclass) { kusim_reset(); }

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nUnplug(JNIEnv *, jclass, jlong uid) {
    return kusim_unplug(static_cast<uint64_t>(uid));
}

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nPlug(JNIEnv *, jclass, jlong uid) {
    return kusim_plug(static_cast<uint64_t>(uid));
}

JNIEXPORT jlong JNICALL Java_quillaxon_sim_SimulatedCameras_nAdd(JNIEnv *env, jclass, jlong uid, jstring serial,
                                                                 jstring name, jboolean reachable) {
    std::string s, n;
    if ((serial && !utf(env, serial, &s)) || (name && !utf(env, name, &n))) return 0;
    return static_cast<jlong>(kusim_add_camera(static_cast<uint64_t>(uid), s.c_str(), n.c_str(), reachable));
}

JNIEXPORT jboolean JNICALL Java_quillaxon_sim_SimulatedCameras_nIsLibraryFunction(JNIEnv *env, jclass,
                                                                                  jstring function) {
    std::string f;
    return utf(env, function, &f) && kusim_is_library_function(f.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_quillaxon_sim_SimulatedCameras_nFailNext(JNIEnv *env, jclass, jstring function,
                                                                     jint code) {
    std::string f;
    if (utf(env, function, &f)) kusim_fail_next(f.c_str(), static_cast<uint32_t>(code));
}

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nFailFrames(JNIEnv *, jclass, jlong uid, jlong count,
                                                                       jint status) {
    return kusim_fail_frames(static_cast<uint64_t>(uid), static_cast<uint64_t>(count), static_cast<uint32_t>(status));
}

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nDropFrames(JNIEnv *, jclass, jlong uid, jlong count) {
    return kusim_drop_frames(static_cast<uint64_t>(uid), static_cast<uint64_t>(count));
}

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nLine(JNIEnv *, jclass, jlong uid, jint line, jboolean high) {
    return kusim_line(static_cast<uint64_t>(uid), line, high ? 1 : 0);
}

} // extern "C"
