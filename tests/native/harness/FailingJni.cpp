/*
 * Puts a layer between the code under test and the VM: the environment's function table is copied,
 * chosen entries are replaced by the w functions below, and the environment is pointed at the
 * copy. A replaced entry may run a watcher, count the call, fail it with a pending exception, or
 * book what it took or gave back, and otherwise passes it on through the saved real table. The
 * control functions at the end fill the maps these entries read, all under one mutex. Calls made
 * inside a HarnessScope go straight to the VM, with no count, failure or booking.
 * installFailingJni has to run first, since the real table is null until then.
 */
#include "FailingJni.h"

#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kutest {

// A function-local thread_local: an extern one trips a false report of the
// optimised sanitizer build.
int &harnessDepth() {
    // Starts at 0 on each thread, and the reference returned stays that thread's own, so a scope
    // on one thread does not exempt calls on another.
    thread_local int depth = 0;
    return depth;
}

namespace {

// The wrappers call the VM through this table; a call through env would enter the wrapper again.
const JNINativeInterface_ *gReal = nullptr;
// Static storage, because the environment keeps pointing at this table after the install returns.
JNINativeInterface_ gWrapped;

// State for one function name. always wins over the other two; after counts down only while armed
// is set.
struct Arm {
    int after = 0;
    bool armed = false;
    bool always = false;
};
// Guards the four maps. It is not recursive, so no watcher may run while it is held.
std::mutex gMu;
std::map<std::string, Arm> gArms;
std::map<std::string, int> gCounts;
// Resources this thread's calls hold, by the pair that takes and gives them
// back: taken minus given back since the process started.
std::map<std::string, int> gHeld;

// Books a change for a pair unless the harness itself makes the call. Take and release must
// therefore fall on the same side of a HarnessScope: taken inside and released outside leaves the
// pair at -1.
void hold(const char *pair, int change) {
    if (harnessDepth() > 0) return;
    std::lock_guard<std::mutex> lock(gMu);
    gHeld[pair] += change;
}

std::map<std::string, std::function<void()>> gWatchers;

// Runs the watcher of the function, as the harness's own code.
void watched(const char *name) {
    // The watcher is copied so that it can run without the lock. It may then call watchCall
    // itself, even to remove its own entry, without a deadlock and without destroying the function
    // that is running.
    std::function<void()> watcher;
    {
        std::lock_guard<std::mutex> lock(gMu);
        auto it = gWatchers.find(name);
        if (it == gWatchers.end()) return;
        watcher = it->second;
    }
    // Keeps JNI calls made by the watcher from being counted or failed, and from starting watchers
    // in turn.
    HarnessScope harness;
    watcher();
}

// Counts the call and tells whether it must fail; the harness's own calls
// are neither counted nor failed.
bool shouldFail(const char *name) {
    if (harnessDepth() > 0) return false;
    // Runs before the lock is taken and before the arm is looked up, so a failCall made by the
    // watcher can already hit this very call.
    watched(name);
    std::lock_guard<std::mutex> lock(gMu);
    // Counted before the decision, so a call that is made to fail is in the count too.
    ++gCounts[name];
    auto it = gArms.find(name);
    if (it == gArms.end()) return false;
    Arm &arm = it->second;
    if (arm.always) return true;
    if (!arm.armed) return false;
    // With failCall(name, 2) the first call lowers after to 1, the second to 0, both passing; the
    // third fails and disarms, and the fourth passes again.
    if (arm.after > 0) {
        --arm.after;
        return false;
    }
    arm.armed = false;
    return true;
}

// Uses the real table throughout, so an armed FindClass cannot stop the error class from being
// found, and the lookup is not counted.
void raise(JNIEnv *env, const char *className) {
    jclass c = gReal->FindClass(env, className);
    if (c) gReal->ThrowNew(env, c, "failure injected by the test");
}

jstring JNICALL wNewStringUTF(JNIEnv *env, const char *utf) {
    if (shouldFail("NewStringUTF")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    return gReal->NewStringUTF(env, utf);
}

jobjectArray JNICALL wNewObjectArray(JNIEnv *env, jsize n, jclass c, jobject init) {
    if (shouldFail("NewObjectArray")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    return gReal->NewObjectArray(env, n, c, init);
}

jbyteArray JNICALL wNewByteArray(JNIEnv *env, jsize n) {
    if (shouldFail("NewByteArray")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    return gReal->NewByteArray(env, n);
}

// Variable arguments cannot be handed on as they are, so they go as a va_list to the real
// NewObjectV. Using the real table there also keeps one call from being counted twice.
jobject JNICALL wNewObject(JNIEnv *env, jclass c, jmethodID m, ...) {
    if (shouldFail("NewObject")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    va_list args;
    va_start(args, m);
    jobject o = gReal->NewObjectV(env, c, m, args);
    va_end(args);
    return o;
}

// C++'s env->NewObject goes through NewObjectV.
jobject JNICALL wNewObjectV(JNIEnv *env, jclass c, jmethodID m, va_list args) {
    // All three forms of NewObject share one name, hence one counter and one arm, whichever form
    // the caller uses.
    if (shouldFail("NewObject")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    return gReal->NewObjectV(env, c, m, args);
}

jobject JNICALL wNewObjectA(JNIEnv *env, jclass c, jmethodID m, const jvalue *args) {
    if (shouldFail("NewObject")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    return gReal->NewObjectA(env, c, m, args);
}

jobject JNICALL wNewGlobalRef(JNIEnv *env, jobject o) {
    if (shouldFail("NewGlobalRef")) return nullptr;
    jobject ref = gReal->NewGlobalRef(env, o);
    if (ref) hold("NewGlobalRef/DeleteGlobalRef", 1);
    return ref;
}

void JNICALL wDeleteGlobalRef(JNIEnv *env, jobject o) {
    // Called for its watcher and its count only. The result is ignored, so the reference is
    // deleted even when this name is armed.
    shouldFail("DeleteGlobalRef");
    // Deleting null gives nothing back, so it is counted as a call but not booked.
    if (o) hold("NewGlobalRef/DeleteGlobalRef", -1);
    gReal->DeleteGlobalRef(env, o);
}

jweak JNICALL wNewWeakGlobalRef(JNIEnv *env, jobject o) {
    jweak ref = gReal->NewWeakGlobalRef(env, o);
    if (ref) hold("NewWeakGlobalRef/DeleteWeakGlobalRef", 1);
    return ref;
}

void JNICALL wDeleteWeakGlobalRef(JNIEnv *env, jweak o) {
    if (o) hold("NewWeakGlobalRef/DeleteWeakGlobalRef", -1);
    gReal->DeleteWeakGlobalRef(env, o);
}

jint JNICALL wMonitorEnter(JNIEnv *env, jobject o) {
    // Monitor entries can be watched but are neither counted nor failed. The watcher runs before
    // the monitor is taken, so it can hold the caller back at that point. Without the depth test,
    // a watcher that enters a monitor would start itself again without end.
    if (harnessDepth() == 0) watched("MonitorEnter");
    jint result = gReal->MonitorEnter(env, o);
    if (result == JNI_OK) hold("MonitorEnter/MonitorExit", 1);
    return result;
}

jint JNICALL wMonitorExit(JNIEnv *env, jobject o) {
    // The real call comes first because an exit by a thread that does not own the monitor fails
    // and must not be booked.
    jint result = gReal->MonitorExit(env, o);
    if (result == JNI_OK) hold("MonitorEnter/MonitorExit", -1);
    return result;
}

jint JNICALL wPushLocalFrame(JNIEnv *env, jint capacity) {
    jint result = gReal->PushLocalFrame(env, capacity);
    if (result == 0) hold("PushLocalFrame/PopLocalFrame", 1);
    return result;
}

jobject JNICALL wPopLocalFrame(JNIEnv *env, jobject result) {
    // Popping reports no failure, so it is booked unconditionally; one pop too many shows as -1.
    hold("PushLocalFrame/PopLocalFrame", -1);
    return gReal->PopLocalFrame(env, result);
}

// Element access of arrays and strings; a release with JNI_COMMIT copies
// back but keeps the elements.
#define KU_ARRAY_ELEMENTS(Type, JArray, JElement)                                                     \
    JElement *JNICALL wGet##Type##ArrayElements(JNIEnv *env, JArray a, jboolean *isCopy) {            \
        JElement *elements = gReal->Get##Type##ArrayElements(env, a, isCopy);                         \
        if (elements) hold("Get" #Type "ArrayElements/Release" #Type "ArrayElements", 1);             \
        return elements;                                                                              \
    }                                                                                                 \
    void JNICALL wRelease##Type##ArrayElements(JNIEnv *env, JArray a, JElement *elements, jint mode) { \
        if (mode != JNI_COMMIT) hold("Get" #Type "ArrayElements/Release" #Type "ArrayElements", -1);  \
        gReal->Release##Type##ArrayElements(env, a, elements, mode);                                  \
    }
// Each line makes a get and a release wrapper that book under one key, for Int
// "GetIntArrayElements/ReleaseIntArrayElements". Byte is absent because its pair is written by
// hand, to let the get fail.
KU_ARRAY_ELEMENTS(Boolean, jbooleanArray, jboolean)
KU_ARRAY_ELEMENTS(Char, jcharArray, jchar)
KU_ARRAY_ELEMENTS(Short, jshortArray, jshort)
KU_ARRAY_ELEMENTS(Int, jintArray, jint)
KU_ARRAY_ELEMENTS(Long, jlongArray, jlong)
KU_ARRAY_ELEMENTS(Float, jfloatArray, jfloat)
KU_ARRAY_ELEMENTS(Double, jdoubleArray, jdouble)
#undef KU_ARRAY_ELEMENTS

void JNICALL wReleaseByteArrayElements(JNIEnv *env, jbyteArray a, jbyte *elements, jint mode) {
    // The key must match the one in wGetByteArrayElements letter for letter, or the two entries
    // would never cancel out.
    if (mode != JNI_COMMIT) hold("GetByteArrayElements/ReleaseByteArrayElements", -1);
    gReal->ReleaseByteArrayElements(env, a, elements, mode);
}

void *JNICALL wGetPrimitiveArrayCritical(JNIEnv *env, jarray a, jboolean *isCopy) {
    void *elements = gReal->GetPrimitiveArrayCritical(env, a, isCopy);
    if (elements) hold("GetPrimitiveArrayCritical/ReleasePrimitiveArrayCritical", 1);
    return elements;
}

void JNICALL wReleasePrimitiveArrayCritical(JNIEnv *env, jarray a, void *elements, jint mode) {
    if (mode != JNI_COMMIT) hold("GetPrimitiveArrayCritical/ReleasePrimitiveArrayCritical", -1);
    gReal->ReleasePrimitiveArrayCritical(env, a, elements, mode);
}

// String releases have no mode, so each one counts as given back. The key is built from the two
// function names as passed in.
#define KU_STRING_ELEMENTS(Get, Release, Char)                                        \
    const Char *JNICALL w##Get(JNIEnv *env, jstring s, jboolean *isCopy) {            \
        const Char *chars = gReal->Get(env, s, isCopy);                               \
        if (chars) hold(#Get "/" #Release, 1);                                        \
        return chars;                                                                 \
    }                                                                                 \
    void JNICALL w##Release(JNIEnv *env, jstring s, const Char *chars) {              \
        hold(#Get "/" #Release, -1);                                                  \
        gReal->Release(env, s, chars);                                                \
    }
KU_STRING_ELEMENTS(GetStringUTFChars, ReleaseStringUTFChars, char)
KU_STRING_ELEMENTS(GetStringChars, ReleaseStringChars, jchar)
KU_STRING_ELEMENTS(GetStringCritical, ReleaseStringCritical, jchar)
#undef KU_STRING_ELEMENTS

jmethodID JNICALL wGetMethodID(JNIEnv *env, jclass c, const char *n, const char *s) {
    if (shouldFail("GetMethodID")) {
        raise(env, "java/lang/NoSuchMethodError");
        return nullptr;
    }
    return gReal->GetMethodID(env, c, n, s);
}

jmethodID JNICALL wGetStaticMethodID(JNIEnv *env, jclass c, const char *n, const char *s) {
    if (shouldFail("GetStaticMethodID")) {
        raise(env, "java/lang/NoSuchMethodError");
        return nullptr;
    }
    return gReal->GetStaticMethodID(env, c, n, s);
}

jfieldID JNICALL wGetFieldID(JNIEnv *env, jclass c, const char *n, const char *s) {
    if (shouldFail("GetFieldID")) {
        raise(env, "java/lang/NoSuchFieldError");
        return nullptr;
    }
    return gReal->GetFieldID(env, c, n, s);
}

jclass JNICALL wFindClass(JNIEnv *env, const char *n) {
    if (shouldFail("FindClass")) {
        raise(env, "java/lang/NoClassDefFoundError");
        return nullptr;
    }
    return gReal->FindClass(env, n);
}

jbyte *JNICALL wGetByteArrayElements(JNIEnv *env, jbyteArray a, jboolean *isCopy) {
    if (shouldFail("GetByteArrayElements")) {
        raise(env, "java/lang/OutOfMemoryError");
        return nullptr;
    }
    jbyte *elements = gReal->GetByteArrayElements(env, a, isCopy);
    if (elements) hold("GetByteArrayElements/ReleaseByteArrayElements", 1);
    return elements;
}

jint JNICALL wEnsureLocalCapacity(JNIEnv *env, jint n) {
    if (shouldFail("EnsureLocalCapacity")) {
        raise(env, "java/lang/OutOfMemoryError");
        return -1;
    }
    return gReal->EnsureLocalCapacity(env, n);
}

void *JNICALL wGetDirectBufferAddress(JNIEnv *env, jobject b) {
    // Null without an exception is also what the VM answers for a buffer that is not direct.
    if (shouldFail("GetDirectBufferAddress")) return nullptr;
    return gReal->GetDirectBufferAddress(env, b);
}

} // namespace

void installFailingJni(JNIEnv *env) {
    // A second pass would save the wrapped table as the real one, and every wrapper would then
    // call itself without end.
    if (env->functions == &gWrapped) return;
    gReal = env->functions;
    // Copies the whole table first, so functions not replaced below still lead to the VM.
    std::memcpy(&gWrapped, gReal, sizeof gWrapped);
    gWrapped.NewStringUTF = wNewStringUTF;
    gWrapped.NewObjectArray = wNewObjectArray;
    gWrapped.NewByteArray = wNewByteArray;
    gWrapped.NewObject = wNewObject;
    gWrapped.NewObjectV = wNewObjectV;
    gWrapped.NewObjectA = wNewObjectA;
    gWrapped.NewGlobalRef = wNewGlobalRef;
    gWrapped.DeleteGlobalRef = wDeleteGlobalRef;
    gWrapped.GetMethodID = wGetMethodID;
    gWrapped.GetStaticMethodID = wGetStaticMethodID;
    gWrapped.GetFieldID = wGetFieldID;
    gWrapped.FindClass = wFindClass;
    gWrapped.GetByteArrayElements = wGetByteArrayElements;
    gWrapped.EnsureLocalCapacity = wEnsureLocalCapacity;
    gWrapped.GetDirectBufferAddress = wGetDirectBufferAddress;
    gWrapped.NewWeakGlobalRef = wNewWeakGlobalRef;
    gWrapped.DeleteWeakGlobalRef = wDeleteWeakGlobalRef;
    gWrapped.MonitorEnter = wMonitorEnter;
    gWrapped.MonitorExit = wMonitorExit;
    gWrapped.PushLocalFrame = wPushLocalFrame;
    gWrapped.PopLocalFrame = wPopLocalFrame;
// Relies on the naming pattern of the wrappers, which the handwritten Byte pair follows as well.
#define KU_WRAP_ELEMENTS(Type)                                          \
    gWrapped.Get##Type##ArrayElements = wGet##Type##ArrayElements;      \
    gWrapped.Release##Type##ArrayElements = wRelease##Type##ArrayElements;
    KU_WRAP_ELEMENTS(Boolean)
    KU_WRAP_ELEMENTS(Byte)
    KU_WRAP_ELEMENTS(Char)
    KU_WRAP_ELEMENTS(Short)
    KU_WRAP_ELEMENTS(Int)
    KU_WRAP_ELEMENTS(Long)
    KU_WRAP_ELEMENTS(Float)
    KU_WRAP_ELEMENTS(Double)
#undef KU_WRAP_ELEMENTS
    gWrapped.GetPrimitiveArrayCritical = wGetPrimitiveArrayCritical;
    gWrapped.ReleasePrimitiveArrayCritical = wReleasePrimitiveArrayCritical;
    gWrapped.GetStringUTFChars = wGetStringUTFChars;
    gWrapped.ReleaseStringUTFChars = wReleaseStringUTFChars;
    gWrapped.GetStringChars = wGetStringChars;
    gWrapped.ReleaseStringChars = wReleaseStringChars;
    gWrapped.GetStringCritical = wGetStringCritical;
    gWrapped.ReleaseStringCritical = wReleaseStringCritical;
    // Switched last, once the table is complete. Only this environment changes; other threads have
    // their own.
    env->functions = &gWrapped;
}

// Arming again replaces the remaining count instead of adding to it, so each name has at most one
// single failure pending.
void failCall(const char *name, int after) {
    std::lock_guard<std::mutex> lock(gMu);
    Arm &arm = gArms[name];
    arm.after = after;
    arm.armed = true;
}

// Leaves a pending failCall in place but overrides it; only resetFailures takes this back.
void failAlways(const char *name) {
    std::lock_guard<std::mutex> lock(gMu);
    gArms[name].always = true;
}

void watchCall(const char *name, std::function<void()> watcher) {
    std::lock_guard<std::mutex> lock(gMu);
    // One watcher per name, a new one replacing the old. An empty one is erased, not stored, since
    // calling it would throw.
    if (watcher)
        gWatchers[name] = std::move(watcher);
    else
        gWatchers.erase(name);
}

// The held balances are left alone, because live JniBalance objects compare against them.
void resetFailures() {
    std::lock_guard<std::mutex> lock(gMu);
    gWatchers.clear();
    gArms.clear();
    gCounts.clear();
}

JniBalance::JniBalance(bool globalRefs) : globals(globalRefs) {
    std::lock_guard<std::mutex> lock(gMu);
    // A snapshot, so whatever was already held at this point drops out of the later difference.
    start = gHeld;
}

std::string JniBalance::changes() const {
    std::map<std::string, int> now;
    {
        std::lock_guard<std::mutex> lock(gMu);
        now = gHeld;
    }
    std::string text;
    // Going over the present entries is enough: balances are never erased, so every pair in the
    // snapshot is still here.
    for (const auto &entry : now) {
        // Matches the weak pair too, as "NewWeakGlobalRef" contains the same text.
        bool global = entry.first.find("GlobalRef") != std::string::npos;
        auto before = start.find(entry.first);
        // A pair first used after the snapshot starts from 0. With 2 before and 3 now, the change
        // is +1.
        int change = entry.second - (before == start.end() ? 0 : before->second);
        if (change == 0 || (global && !globals)) continue;
        // Negative numbers bring their own sign, so only a plus is added. Pairs come in key order,
        // for example "GetStringChars/ReleaseStringChars +1, MonitorEnter/MonitorExit -1".
        text += (text.empty() ? "" : ", ") + entry.first + " " + (change > 0 ? "+" : "") + std::to_string(change);
    }
    return text;
}

// Gives 0 for a name not called since the reset, and also for functions that are only watched or
// booked, such as "MonitorEnter".
int callCount(const char *name) {
    std::lock_guard<std::mutex> lock(gMu);
    auto it = gCounts.find(name);
    return it == gCounts.end() ? 0 : it->second;
}

} // namespace kutest
