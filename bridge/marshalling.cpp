// Handle, string and enum marshalling shared by every entry point.
#include "KuBridge.h"

#include <cstdlib>

namespace {

// Class name and values() signature of each mapped enum.
struct EnumClass {
    const char *name;
    const char *valuesSignature;
};
constexpr EnumClass kErrorEnum{"quillaxon/Ku$tError", "()[Lquillaxon/Ku$tError;"};
constexpr EnumClass kBayerEnum{"quillaxon/Ku$tBayerPattern", "()[Lquillaxon/Ku$tBayerPattern;"};
constexpr EnumClass kFormatEnum{"quillaxon/Ku$tImageFormat", "()[Lquillaxon/Ku$tImageFormat;"};
constexpr EnumClass kDatatypeEnum{"quillaxon/Ku$tDatatype", "()[Lquillaxon/Ku$tDatatype;"};
constexpr EnumClass kLinkEventEnum{"quillaxon/Ku$tLinkEvent", "()[Lquillaxon/Ku$tLinkEvent;"};

// A new array of all constants of the enum, or null (error cleared) when the
// class or values() cannot be found, e.g. on a thread whose class loader does
// not see the peer class.
jobjectArray EnumValues(JNIEnv *env, const EnumClass &e) {
    jclass cls = env->FindClass(e.name);
    if (cls == nullptr) {
        ku::ClearPending(env);
        return nullptr;
    }
    jmethodID values = env->GetStaticMethodID(cls, "values", e.valuesSignature);
    jobjectArray array = nullptr;
    if (values == nullptr)
        ku::ClearPending(env);
    else if ((array = static_cast<jobjectArray>(env->CallStaticObjectMethod(cls, values))) == nullptr ||
             env->ExceptionCheck())
        ku::ClearPending(env);
    env->DeleteLocalRef(cls);
    return array;
}

// Element [index] of values(); an index without a constant leaves the VM's
// ArrayIndexOutOfBoundsException pending and yields null.
jobject ConvertTo(JNIEnv *env, const EnumClass &e, jint index) {
    jobjectArray values = EnumValues(env, e);
    if (values == nullptr) return nullptr;
    jobject constant = env->GetObjectArrayElement(values, index);
    env->ExceptionCheck(); // the index error, if any, stays pending for the caller
    env->DeleteLocalRef(values);
    return constant;
}

// Ordinal of the constant, found by identity; 0 when none matches.
uint32_t InvertFrom(JNIEnv *env, const EnumClass &e, jobject constant) {
    jobjectArray values = EnumValues(env, e);
    if (values == nullptr) return 0;
    jsize n = env->GetArrayLength(values);
    uint32_t result = 0;
    for (jsize i = 0; i < n; ++i) {
        jobject element = env->GetObjectArrayElement(values, i);
        if (ku::ClearPending(env)) break;
        bool same = env->IsSameObject(element, constant);
        env->DeleteLocalRef(element);
        if (same) {
            result = static_cast<uint32_t>(i);
            break;
        }
    }
    env->DeleteLocalRef(values);
    return result;
}

} // namespace

namespace ku {

jfieldID FindField(JNIEnv *env, jobject object, const char *name, const char *signature) {
    if (object == nullptr) return nullptr;
    jclass cls = env->GetObjectClass(object);
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) ClearPending(env);
    env->DeleteLocalRef(cls);
    return id;
}

} // namespace ku

extern "C" {

KU_EXPORT jlong GetKuHandle(JNIEnv *env, jobject camera) {
    jfieldID handle = ku::FindField(env, camera, "Handle", "J");
    return handle ? env->GetLongField(camera, handle) : 0;
}

KU_EXPORT char *GetStringNativeChars(JNIEnv *env, jstring text) {
    if (text == nullptr) return nullptr;
    jclass cls = env->GetObjectClass(text);
    jmethodID getBytes = env->GetMethodID(cls, "getBytes", "()[B");
    env->DeleteLocalRef(cls);
    if (getBytes == nullptr) {
        ku::ClearPending(env);
        return nullptr;
    }
    if (env->EnsureLocalCapacity(2) < 0) {
        ku::ClearPending(env);
        return nullptr;
    }
    auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(text, getBytes));
    if (jthrowable thrown = env->ExceptionOccurred()) {
        env->ExceptionClear();
        env->DeleteLocalRef(thrown);
        if (bytes) env->DeleteLocalRef(bytes);
        return nullptr;
    }
    if (bytes == nullptr) return nullptr;
    jsize len = env->GetArrayLength(bytes);
    char *chars = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
    if (chars != nullptr) {
        env->GetByteArrayRegion(bytes, 0, len, reinterpret_cast<jbyte *>(chars));
        chars[len] = '\0';
    }
    env->DeleteLocalRef(bytes);
    return chars;
}

KU_EXPORT jobject ConvertError(JNIEnv *env, KuError code) {
    return ConvertTo(env, kErrorEnum, static_cast<jint>(code));
}

KU_EXPORT jobject ConvertBayerPattern(JNIEnv *env, uint32_t value) {
    return ConvertTo(env, kBayerEnum, static_cast<jint>(value));
}

KU_EXPORT jobject ConvertImageFormat(JNIEnv *env, uint32_t value) {
    return ConvertTo(env, kFormatEnum, static_cast<jint>(value));
}

KU_EXPORT jobject ConvertDataType(JNIEnv *env, uint32_t value) {
    return ConvertTo(env, kDatatypeEnum, static_cast<jint>(value));
}

KU_EXPORT jobject ConvertLinkEvent(JNIEnv *env, uint32_t code) {
    return ConvertTo(env, kLinkEventEnum, static_cast<jint>(code - 1u));
}

KU_EXPORT KuError InvertError(JNIEnv *env, jobject constant) {
    return InvertFrom(env, kErrorEnum, constant);
}

KU_EXPORT uint32_t InvertBayerPattern(JNIEnv *env, jobject constant) {
    return InvertFrom(env, kBayerEnum, constant);
}

KU_EXPORT uint32_t InvertImageFormat(JNIEnv *env, jobject constant) {
    return InvertFrom(env, kFormatEnum, constant);
}

} // extern "C"
