// IP configuration of a camera named by its unique identifier: read and change.
#include "KuBridge.h"

#include <cstddef>
#include <cstring>

namespace {

// The six address fields, in the order they are handled, with their offset
// in the record. An address occupies the field's four low-addressed bytes,
// and Java's element k is byte k of the field in memory.
struct AddressField {
    const char *name;
    size_t offset;
};
constexpr AddressField kAddressFields[] = {
    {"CurrentIpAddress", offsetof(tKuIpSettings, CurrentIpAddress)},
    {"CurrentIpSubnet", offsetof(tKuIpSettings, CurrentIpSubnet)},
    {"CurrentIpGateway", offsetof(tKuIpSettings, CurrentIpGateway)},
    {"PersistentIpAddr", offsetof(tKuIpSettings, PersistentIpAddr)},
    {"PersistentIpSubnet", offsetof(tKuIpSettings, PersistentIpSubnet)},
    {"PersistentIpGateway", offsetof(tKuIpSettings, PersistentIpGateway)},
};

jfieldID LookUp(JNIEnv *env, jclass cls, const char *name, const char *signature) {
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) ku::ClearPending(env);
    return id;
}

// True when the object's class declares every field the entry point uses:
// ConfigMode and the six addresses, and ConfigModeSupport for a get.
bool HasIpFields(JNIEnv *env, jobject settings, bool forGet) {
    if (settings == nullptr) return false;
    jclass cls = env->GetObjectClass(settings);
    bool ok = LookUp(env, cls, "ConfigMode", "I") != nullptr &&
              (!forGet || LookUp(env, cls, "ConfigModeSupport", "I") != nullptr);
    for (const AddressField &f : kAddressFields)
        ok = ok && LookUp(env, cls, f.name, "[B") != nullptr;
    env->DeleteLocalRef(cls);
    return ok;
}

// Fills the record from the object (the record has been zeroed). False when
// the elements of an address array could not be had: the record then does
// not hold what Java gave and must not reach the library.
bool CopyToRecord(JNIEnv *env, jobject settings, tKuIpSettings *record) {
    if (settings == nullptr || record == nullptr) return false;
    auto *bytes = reinterpret_cast<unsigned char *>(record);
    jclass cls = env->GetObjectClass(settings);
    bool complete = true;
    if (jfieldID mode = LookUp(env, cls, "ConfigMode", "I"))
        record->ConfigMode = static_cast<uint32_t>(env->GetIntField(settings, mode));
    for (const AddressField &f : kAddressFields) {
        std::memset(bytes + f.offset, 0, 8);
        jfieldID id = LookUp(env, cls, f.name, "[B");
        if (id == nullptr) continue;
        auto array = static_cast<jbyteArray>(env->GetObjectField(settings, id));
        if (array == nullptr) continue; // no address: zero
        if (env->GetArrayLength(array) == 4) {
            jbyte *elements = env->GetByteArrayElements(array, nullptr);
            if (elements == nullptr) {
                ku::ClearPending(env);
                complete = false;
            } else {
                std::memcpy(bytes + f.offset, elements, 4);
                env->ReleaseByteArrayElements(array, elements, 0);
            }
        } // another length: zero
        env->DeleteLocalRef(array);
    }
    env->DeleteLocalRef(cls);
    return complete;
}

} // namespace

extern "C" {

KU_EXPORT void Copy2tIpSettings(JNIEnv *env, jobject settings, const tKuIpSettings *record) {
    if (settings == nullptr || record == nullptr) return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(record);
    jclass cls = env->GetObjectClass(settings);
    if (jfieldID mode = LookUp(env, cls, "ConfigMode", "I"))
        env->SetIntField(settings, mode, static_cast<jint>(record->ConfigMode));
    if (jfieldID support = LookUp(env, cls, "ConfigModeSupport", "I"))
        env->SetIntField(settings, support, static_cast<jint>(record->ConfigModeSupport & 0xFFFFFFFFu));
    for (const AddressField &f : kAddressFields) {
        jfieldID id = LookUp(env, cls, f.name, "[B");
        if (id == nullptr) continue;
        auto array = static_cast<jbyteArray>(env->GetObjectField(settings, id));
        if (array != nullptr) {
            // Filled in place, so Java code holding the array sees the bytes;
            // an array of another length is left as it is.
            if (env->GetArrayLength(array) == 4) {
                jbyte *elements = env->GetByteArrayElements(array, nullptr);
                if (elements == nullptr) {
                    ku::ClearPending(env);
                } else {
                    std::memcpy(elements, bytes + f.offset, 4);
                    env->ReleaseByteArrayElements(array, elements, 0);
                }
            }
        } else {
            array = env->NewByteArray(4);
            if (array == nullptr) {
                ku::ClearPending(env); // the field stays null
                continue;
            }
            env->SetByteArrayRegion(array, 0, 4, reinterpret_cast<const jbyte *>(bytes + f.offset));
            env->SetObjectField(settings, id, array);
        }
        env->DeleteLocalRef(array);
    }
    env->DeleteLocalRef(cls);
}

KU_EXPORT void Copy2tKuIpSettings(JNIEnv *env, jobject settings, tKuIpSettings *record) {
    CopyToRecord(env, settings, record);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CameraIpSettingsGet(JNIEnv *env, jclass, jlong uniqueId,
                                                               jobject settings) {
    KuError code = kCodeInvalidArgument;
    if (HasIpFields(env, settings, true)) {
        tKuIpSettings record{};
        code = KuCameraIpSettingsGet(static_cast<uint64_t>(uniqueId), &record);
        if (code == kuErrSuccess) Copy2tIpSettings(env, settings, &record);
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CameraIpSettingsChange(JNIEnv *env, jclass, jlong uniqueId,
                                                                  jobject settings) {
    KuError code = kCodeInvalidArgument;
    if (HasIpFields(env, settings, false)) {
        tKuIpSettings record;
        std::memset(&record, 0, sizeof record); // every byte Java does not supply is zero
        if (!CopyToRecord(env, settings, &record))
            code = kCodeOutOfMemory;
        else
            code = KuCameraIpSettingsChange(static_cast<uint64_t>(uniqueId), &record);
    }
    return ConvertError(env, code);
}

} // extern "C"
