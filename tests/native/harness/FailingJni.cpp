#include "FailingJni.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace kutest {

// A function-local thread_local: an extern one trips a false report of the
// optimised sanitizer build.
int &harnessDepth() {
    thread_local int depth = 0;
    return depth;
}

namespace {

const JNINativeInterface_ *gReal = nullptr;
JNINativeInterface_ gWrapped;

struct Arm {
    int after = 0;
    bool armed = false;
    bool always = false;
};
std::mutex gMu;
std::map<std::string, Arm> gArms;
std::map<std::string, int> gCounts;

// Counts the call and tells whether it must fail; the harness's own calls
// are neither counted nor failed.
bool shouldFail(const char *name) {
    if (harnessDepth() > 0) return false;
    std::lock_guard<std::mutex> lock(gMu);
    ++gCounts[name];
    auto it = gArms.find(name);
    if (it == gArms.end()) return false;
    Arm &arm = it->second;
    if (arm.always) return true;
    if (!arm.armed) return false;
    if (arm.after > 0) {
        --arm.after;
        return false;
    }
    arm.armed = false;
    return true;
}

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
    return gReal->NewGlobalRef(env, o);
}

void JNICALL wDeleteGlobalRef(JNIEnv *env, jobject o) {
    shouldFail("DeleteGlobalRef");
    gReal->DeleteGlobalRef(env, o);
}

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
    return gReal->GetByteArrayElements(env, a, isCopy);
}

jint JNICALL wEnsureLocalCapacity(JNIEnv *env, jint n) {
    if (shouldFail("EnsureLocalCapacity")) {
        raise(env, "java/lang/OutOfMemoryError");
        return -1;
    }
    return gReal->EnsureLocalCapacity(env, n);
}

void *JNICALL wGetDirectBufferAddress(JNIEnv *env, jobject b) {
    if (shouldFail("GetDirectBufferAddress")) return nullptr;
    return gReal->GetDirectBufferAddress(env, b);
}

} // namespace

void installFailingJni(JNIEnv *env) {
    if (env->functions == &gWrapped) return;
    gReal = env->functions;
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
    env->functions = &gWrapped;
}

void failCall(const char *name, int after) {
    std::lock_guard<std::mutex> lock(gMu);
    Arm &arm = gArms[name];
    arm.after = after;
    arm.armed = true;
}

void failAlways(const char *name) {
    std::lock_guard<std::mutex> lock(gMu);
    gArms[name].always = true;
}

void resetFailures() {
    std::lock_guard<std::mutex> lock(gMu);
    gArms.clear();
    gCounts.clear();
}

int callCount(const char *name) {
    std::lock_guard<std::mutex> lock(gMu);
    auto it = gCounts.find(name);
    return it == gCounts.end() ? 0 : it->second;
}

} // namespace kutest
