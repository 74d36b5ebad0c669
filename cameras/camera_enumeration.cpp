// Cameras: listing, description by identifier or address, open and close.
#include "KuBridge.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char *kInfoClass = "quillaxon/Ku$tCameraInfo";
constexpr const char *kStringSig = "Ljava/lang/String;";

// A Java string of a text of the record, read only within its room even if
// the library left no NUL in it. Null (error cleared) if none can be made.
jstring NewRecordText(JNIEnv *env, const char *room, size_t size) {
    char text[64];
    size_t length = std::min(size, sizeof text - 1);
    std::memcpy(text, room, length);
    text[length] = '\0';
    return ku::NewStringFromLibrary(env, text);
}

// Copies the record into the object. Returns 0; kCodeInvalidArgument when
// the object lacks a field (nothing written); kCodeOutOfMemory when a text
// could not be made (that field is set to null, the others are written).
KuError CopyCameraInfo(JNIEnv *env, jobject info, const tKuCameraInfo *record) {
    if (info == nullptr || record == nullptr) return kCodeInvalidArgument;
    jclass cls = env->GetObjectClass(info);
    // All seven are looked up before anything is written.
    auto field = [&](const char *fieldName, const char *signature) -> jfieldID {
        jfieldID id = env->GetFieldID(cls, fieldName, signature);
        if (id == nullptr) ku::ClearPending(env);
        return id;
    };
    jfieldID uniqueId = field("UniqueId", "J");
    jfieldID serial = uniqueId ? field("SerialString", kStringSig) : nullptr;
    jfieldID partNumber = serial ? field("PartNumber", "J") : nullptr;
    jfieldID partVersion = partNumber ? field("PartVersion", "C") : nullptr;
    jfieldID access = partVersion ? field("PermittedAccess", "J") : nullptr;
    jfieldID interfaceId = access ? field("InterfaceId", "J") : nullptr;
    jfieldID name = interfaceId ? field("DisplayName", kStringSig) : nullptr;
    env->DeleteLocalRef(cls);
    if (name == nullptr) return kCodeInvalidArgument;

    KuError code = kuErrSuccess;
    env->SetLongField(info, uniqueId, static_cast<jlong>(record->UniqueId));
    jstring serialText = NewRecordText(env, record->SerialString, sizeof record->SerialString);
    if (serialText == nullptr) code = kCodeOutOfMemory;
    env->SetObjectField(info, serial, serialText);
    env->DeleteLocalRef(serialText);
    env->SetLongField(info, partNumber, static_cast<jlong>(record->PartNumber));
    env->SetCharField(info, partVersion, static_cast<jchar>(record->PartVersion));
    env->SetLongField(info, access, static_cast<jlong>(record->PermittedAccess));
    env->SetLongField(info, interfaceId, static_cast<jlong>(record->InterfaceId));
    jstring nameText = NewRecordText(env, record->DisplayName, sizeof record->DisplayName);
    if (nameText == nullptr) code = kCodeOutOfMemory;
    env->SetObjectField(info, name, nameText);
    env->DeleteLocalRef(nameText);
    return code;
}

using ListCall = int32_t (*)(tKuCameraInfo *, KuUint, KuUint *);

// Both list entry points: the library fills a scratch array of size records,
// and at most min(count, size, array length) Java elements are filled.
jint ListCameras(JNIEnv *env, jobjectArray list, jint size, ListCall call) {
    if (size < 0) return 0;
    // Zeroed, so a record the library claims but did not fill reads as
    // empty; calloc checks size * 128 for overflow itself.
    std::unique_ptr<tKuCameraInfo, void (*)(void *)> scratch(
        static_cast<tKuCameraInfo *>(std::calloc(size > 0 ? static_cast<size_t>(size) : 1, sizeof(tKuCameraInfo))),
        std::free);
    if (!scratch) return 0;
    int32_t n = call(scratch.get(), static_cast<KuUint>(size), nullptr);
    if (n <= 0 || list == nullptr) return n;
    jsize limit = std::min({static_cast<jsize>(n), static_cast<jsize>(size), env->GetArrayLength(list)});
    for (jsize i = 0; i < limit; ++i) {
        jobject element = env->GetObjectArrayElement(list, i);
        if (ku::ClearPending(env)) break;
        if (element == nullptr) {
            element = BuildtCameraInfo(env);
            if (element == nullptr) continue;
            env->SetObjectArrayElement(list, i, element);
            if (ku::ClearPending(env)) { // an array of a subclass refuses a plain tCameraInfo
                env->DeleteLocalRef(element);
                continue;
            }
        }
        Copy2tCameraInfo(env, element, scratch.get() + i);
        env->DeleteLocalRef(element);
    }
    return n;
}

} // namespace

extern "C" {

KU_EXPORT void Copy2tCameraInfo(JNIEnv *env, jobject info, const tKuCameraInfo *record) {
    CopyCameraInfo(env, info, record);
}

KU_EXPORT jobject BuildtCameraInfo(JNIEnv *env) {
    jclass cls = env->FindClass(kInfoClass);
    if (cls == nullptr) {
        ku::ClearPending(env);
        return nullptr;
    }
    jobject info = nullptr;
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    if (init == nullptr)
        ku::ClearPending(env);
    else if ((info = env->NewObject(cls, init)) == nullptr || env->ExceptionCheck()) {
        ku::ClearPending(env);
        if (info) env->DeleteLocalRef(info);
        info = nullptr;
    }
    env->DeleteLocalRef(cls);
    return info;
}

JNIEXPORT jint JNICALL Java_quillaxon_Ku_CameraList(JNIEnv *env, jclass, jobjectArray list, jint size) {
    return ListCameras(env, list, size, KuCameraList);
}

JNIEXPORT jint JNICALL Java_quillaxon_Ku_CameraListUnreachable(JNIEnv *env, jclass, jobjectArray list,
                                                              jint size) {
    return ListCameras(env, list, size, KuCameraListUnreachable);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CameraInfo(JNIEnv *env, jclass, jlong uniqueId, jobject info) {
    KuError code = kCodeInvalidArgument;
    if (info != nullptr) {
        tKuCameraInfo record{};
        code = KuCameraInfo(static_cast<uint64_t>(uniqueId), &record);
        if (code == kuErrSuccess) code = CopyCameraInfo(env, info, &record);
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CameraInfoByAddr(JNIEnv *env, jclass, jbyteArray address,
                                                            jobject info) {
    KuError code = kCodeInvalidArgument;
    if (info != nullptr && address != nullptr && env->GetArrayLength(address) >= 4) {
        // Bytes 0 to 3 of the array are the address's four low-addressed bytes.
        KuUint value = 0;
        jbyte *bytes = env->GetByteArrayElements(address, nullptr);
        if (bytes == nullptr) {
            ku::ClearPending(env);
            code = kCodeOutOfMemory;
        } else {
            std::memcpy(&value, bytes, 4);
            env->ReleaseByteArrayElements(address, bytes, 0);
            tKuCameraInfo record{};
            code = KuCameraInfoByAddr(value, &record, nullptr);
            if (code == kuErrSuccess) code = CopyCameraInfo(env, info, &record);
        }
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CameraOpen(JNIEnv *env, jclass, jlong uniqueId, jint access,
                                                      jobject camera) {
    KuError code = kCodeInvalidArgument;
    if (jfieldID handleField = ku::FindField(env, camera, "Handle", "J")) {
        KuHandle handle = 0;
        code = KuCameraOpen(static_cast<uint64_t>(uniqueId), static_cast<uint32_t>(access), &handle);
        // A failed open leaves no stale handle behind.
        env->SetLongField(camera, handleField, code == kuErrSuccess ? static_cast<jlong>(handle) : 0);
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CameraClose(JNIEnv *env, jclass, jobject camera) {
    KuError code = kCodeInvalidArgument;
    if (jfieldID handleField = ku::FindField(env, camera, "Handle", "J")) {
        // A handle of 0 is the library's to refuse.
        code = KuCameraClose(static_cast<KuHandle>(env->GetLongField(camera, handleField)));
        if (code == kuErrSuccess) env->SetLongField(camera, handleField, 0);
    }
    return ConvertError(env, code);
}

} // extern "C"
