// JNI face of the simulator's control interface for quillaxon.sim.SimulatedCameras.
// Built only with the simulator; linked with immediate binding, so that next
// to another camera library it fails to load instead of failing at a call.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "KuSimControl.h"

namespace {

// A Java string as standard UTF-8 (a lone surrogate becomes U+FFFD); false
// when the VM could not give its characters (its error cleared).
bool utf(JNIEnv *env, jstring s, std::string *out) {
    // A null string returns here with out untouched, which lets callers treat null as an absent
    // argument and pick their own default.
    if (s == nullptr) return false;
    jsize length = env->GetStringLength(s);
    std::vector<jchar> chars(static_cast<size_t>(length));
    // The region call copies the UTF-16 units into the vector, so there is nothing to release on
    // any return path.
    env->GetStringRegion(s, 0, length, chars.data());
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return false;
    }
    // Cleared only once the characters are in hand, so a false result leaves the caller's previous
    // text in place.
    out->clear();
    for (size_t k = 0; k < chars.size(); ++k) {
        uint32_t c = chars[k];
        // The test on k + 1 comes before chars[k + 1] is read, so a high surrogate at the very end
        // counts as a lone one.
        bool pair = c >= 0xD800 && c <= 0xDBFF && k + 1 < chars.size() && chars[k + 1] >= 0xDC00 &&
                    chars[k + 1] <= 0xDFFF;
        if (pair) {
            // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++k consumes
            // the low half; without it the next round would add a U+FFFD for it.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[++k] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes cover 0x800 to 0xFFFF: U+20AC becomes E2 82 AC.
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// A Java string of UTF-8 text, each invalid byte read as U+FFFD (the VM's
// own conversion takes modified UTF-8 only); null when the VM has no room.
jstring javaString(JNIEnv *env, const std::string &text) {
    std::vector<jchar> chars;
    for (size_t k = 0; k < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[k]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. Continuation
        // bytes (0x80 to 0xBF) and 0xF8 upwards match nothing and get 0, which marks them invalid.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        // A sequence cut off by the end of the text is rejected before the loop below could read
        // past it.
        bool good = n > 0 && k + n <= text.size();
        for (size_t i = 1; good && i < n; ++i) {
            unsigned char t = static_cast<unsigned char>(text[k + i]);
            good = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point each length may carry, indexed by n, to reject overlong forms:
        // C0 80 decodes to 0, below 0x80, and is refused.
        static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        good = good && c >= kLeast[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        // Only one byte is skipped, so decoding resumes at the next one: E2 82 41 yields U+FFFD,
        // U+FFFD and then the intact letter A.
        if (!good) {
            chars.push_back(0xFFFD);
            ++k;
            continue;
        }
        if (c >= 0x10000) {
            // The reverse of the pairing in utf: 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D
            // and lower ten bits 0x200 give D83D DE00.
            chars.push_back(static_cast<jchar>(0xD800 + ((c - 0x10000) >> 10)));
            chars.push_back(static_cast<jchar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            chars.push_back(static_cast<jchar>(c));
        }
        k += n;
    }
    // A null result comes with a Java exception pending, which the callers here clear before they
    // return.
    return env->NewString(chars.data(), static_cast<jsize>(chars.size()));
}

// No C++ exception leaves a native method: what escaped becomes one line on
// stderr and the fallback result.
void reportEscaped(const char *function) noexcept {
    // Must be called from inside a catch handler: the bare throw below rethrows the exception
    // being handled, and with none it would end the process. That outer handler also keeps the
    // exception alive, so the text from what() is still valid when printed.
    const char *why = "unknown exception";
    try {
        throw;
    } catch (const std::exception &e) {
        why = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "simulated cameras: %s failed: %s\n", function, why);
}

// Completes a function whose whole body is a try block, so it follows the closing brace. The
// function's locals are already destroyed when the handler runs, so fallback cannot name them.
// Pending Java exceptions are not C++ exceptions and do not come here.
#define KU_SIM_JNI_CATCH(fallback)                                                                             \
    catch (...) {                                                                                              \
        reportEscaped(__func__);                                                                               \
        return fallback;                                                                                       \
    }
#define KU_SIM_JNI_CATCH_VOID                                                                                  \
    catch (...) {                                                                                              \
        reportEscaped(__func__);                                                                               \
    }

} // namespace

extern "C" {

// Returns 0 on success, otherwise the error code with its reason in message[0] when the caller
// passed an array with room for it.
JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_loadScenario(JNIEnv *env, jclass, jbyteArray text,
                                                                        jstring source, jstring folder,
                                                                        jobjectArray message) try {
    std::string name, bytes, base;
    if (!utf(env, source, &name)) name = "scenario";
    if (folder == nullptr || !utf(env, folder, &base)) base.clear();
    if (text != nullptr) {
        jsize length = env->GetArrayLength(text);
        bytes.resize(static_cast<size_t>(length));
        // For an empty array bytes[0] is the string's terminator, a valid address, and a region of
        // length 0 copies nothing.
        env->GetByteArrayRegion(text, 0, length, reinterpret_cast<jbyte *>(&bytes[0]));
    }
    char reason[1024] = "";
    // A null text selects the start scenario, while an empty one is passed on as a scenario of
    // zero bytes.
    int code = text ? kusim_load_scenario_text_in(bytes.data(), bytes.size(), name.c_str(), base.c_str(), reason,
                                                  sizeof reason)
                    : kusim_load_scenario(nullptr, reason, sizeof reason);
    if (code != 0 && message != nullptr && env->GetArrayLength(message) > 0) {
        jstring line = javaString(env, reason);
        if (line != nullptr) {
            env->SetObjectArrayElement(message, 0, line);
            env->DeleteLocalRef(line);
        }
        // Covers both a failed string creation and a store refused by the array's element type, so
        // the caller still receives the code.
        env->ExceptionClear();
    }
    return code;
} KU_SIM_JNI_CATCH(1)

JNIEXPORT jstring JNICALL Java_quillaxon_sim_SimulatedCameras_nStateSaveError(JNIEnv *env, jclass) try {
    char reason[1024] = "";
    if (kusim_state_save_error(reason, sizeof reason) == 0) return nullptr;
    jstring text = javaString(env, reason);
    if (text == nullptr) env->ExceptionClear();
    return text;
} KU_SIM_JNI_CATCH(nullptr)

JNIEXPORT void JNICALL Java_quillaxon_sim_SimulatedCameras_nReset(JNIEnv *, jclass) try { kusim_reset(); } KU_SIM_JNI_CATCH_VOID

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nUnplug(JNIEnv *, jclass, jlong uid) try {
    // The identifier keeps its 64 bits through the cast: one of 2^63 or more is a negative long in
    // Java.
    return kusim_unplug(static_cast<uint64_t>(uid));
} KU_SIM_JNI_CATCH(1)

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nPlug(JNIEnv *, jclass, jlong uid) try {
    return kusim_plug(static_cast<uint64_t>(uid));
} KU_SIM_JNI_CATCH(1)

JNIEXPORT jlong JNICALL Java_quillaxon_sim_SimulatedCameras_nAdd(JNIEnv *env, jclass, jlong uid, jstring serial,
                                                                 jstring name, jboolean reachable) try {
    std::string s, n;
    // A null serial or name is allowed and becomes empty text; one that cannot be read gives 0,
    // the same answer as a refused identifier.
    if ((serial && !utf(env, serial, &s)) || (name && !utf(env, name, &n))) return 0;
    return static_cast<jlong>(kusim_add_camera(static_cast<uint64_t>(uid), s.c_str(), n.c_str(), reachable));
} KU_SIM_JNI_CATCH(0)

JNIEXPORT jboolean JNICALL Java_quillaxon_sim_SimulatedCameras_nIsLibraryFunction(JNIEnv *env, jclass,
                                                                                  jstring function) try {
    std::string f;
    return utf(env, function, &f) && kusim_is_library_function(f.c_str()) ? JNI_TRUE : JNI_FALSE;
} KU_SIM_JNI_CATCH(JNI_FALSE)

JNIEXPORT void JNICALL Java_quillaxon_sim_SimulatedCameras_nFailNext(JNIEnv *env, jclass, jstring function,
                                                                     jint code) try {
    std::string f;
    // A null function name queues no fault.
    if (utf(env, function, &f)) kusim_fail_next(f.c_str(), static_cast<uint32_t>(code));
} KU_SIM_JNI_CATCH_VOID

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nFailFrames(JNIEnv *, jclass, jlong uid, jlong count,
                                                                       jint status) try {
    return kusim_fail_frames(static_cast<uint64_t>(uid), static_cast<uint64_t>(count), static_cast<uint32_t>(status));
} KU_SIM_JNI_CATCH(1)

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nDropFrames(JNIEnv *, jclass, jlong uid, jlong count) try {
    // If the next frame would have been number 100, a count of 3 makes it 103.
    return kusim_drop_frames(static_cast<uint64_t>(uid), static_cast<uint64_t>(count));
} KU_SIM_JNI_CATCH(1)

JNIEXPORT jint JNICALL Java_quillaxon_sim_SimulatedCameras_nLine(JNIEnv *, jclass, jlong uid, jint line, jboolean high) try {
    // An unknown camera or line gives 0, and so does an escaped exception.
    return kusim_line(static_cast<uint64_t>(uid), line, high ? 1 : 0);
} KU_SIM_JNI_CATCH(0)

} // extern "C"
