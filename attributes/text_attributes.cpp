// Text attributes (enumerations and strings), the names an enumeration
// accepts, the attribute list and attribute metadata.
//
// Same shape as the scalar entry points: handle (code 4), then the strings
// (code 10; code 4 for one holding U+0000), the library, the holder written
// only on success. A null holder or info object is code 4 with the handle,
// before anything is converted. Texts from the library reach Java through
// NewStringFromLibrary (standard UTF-8 made into modified UTF-8).
//
// Text buffers: the library is lent `length` bytes and the buffer has one
// more, which the bridge sets to NUL before the text is read, so a reply
// that fills its buffer (or a reported size of 0) is never read past.
#include "KuBridge.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr KuUint kValueBufferBytes = 64;  // first buffer of an enum or string value
constexpr KuUint kRangeBufferBytes = 256; // first buffer of an enumeration range
// Local references a list needs at once: the empty string, the String class,
// the array, one element (each deleted once stored), the holder's class and
// the result constant's lookups.
constexpr jint kListLocalRefs = 8;

constexpr const char *kStringSig = "Ljava/lang/String;";
constexpr const char *kStringArraySig = "[Ljava/lang/String;";
constexpr const char *kDatatypeSig = "Lquillaxon/Ku$tDatatype;";

// A text buffer lent to the library, one byte longer than its length.
class TextBuffer {
  public:
    // Replaces the buffer by one for `length` bytes; false when none can be had.
    bool Allocate(KuUint length) {
        bytes_.reset();
        length_ = 0;
        if (length >= static_cast<KuUint>(PTRDIFF_MAX)) return false;
        bytes_.reset(new (std::nothrow) char[length + 1]);
        if (!bytes_) return false;
        length_ = length;
        bytes_[0] = '\0';
        bytes_[length] = '\0';
        return true;
    }
    char *Data() { return bytes_.get(); }
    KuUint Length() const { return length_; }
    // The text as the library left it, cut at the buffer's end.
    char *Text() {
        bytes_[length_] = '\0';
        return bytes_.get();
    }

  private:
    std::unique_ptr<char[]> bytes_;
    KuUint length_ = 0;
};

using TextGetter = KuError (*)(KuHandle, const char *, char *, KuUint, KuUint *);
using TextSetter = KuError (*)(KuHandle, const char *, const char *);

// Field lookup on a class already fetched; 0 (error cleared) when missing.
jfieldID FieldOf(JNIEnv *env, jclass cls, const char *name, const char *signature) {
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) ku::ClearPending(env);
    return id;
}

// Stores a Java string of the text (null when the VM cannot make it, or for
// a null text) in the String field.
void SetStringField(JNIEnv *env, jobject object, jfieldID field, const char *text) {
    jstring value = ku::NewStringFromLibrary(env, text);
    env->SetObjectField(object, field, value);
    if (value) env->DeleteLocalRef(value);
}

// A new String array of `count` empty strings, or null (error cleared).
jobjectArray NewStringArray(JNIEnv *env, jint count) {
    if (count < 0) return nullptr;
    if (env->EnsureLocalCapacity(kListLocalRefs) < 0) {
        ku::ClearPending(env);
        return nullptr;
    }
    jstring empty = env->NewStringUTF("");
    if (empty == nullptr) {
        ku::ClearPending(env);
        return nullptr;
    }
    jobjectArray array = nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        ku::ClearPending(env);
    } else {
        array = env->NewObjectArray(count, stringClass, empty);
        if (ku::ClearPending(env)) array = nullptr;
        env->DeleteLocalRef(stringClass);
    }
    env->DeleteLocalRef(empty);
    return array;
}

// Stores one element; false (error cleared) when its string cannot be made.
bool StoreElement(JNIEnv *env, jobjectArray array, jint index, const char *text) {
    jstring element = ku::NewStringFromLibrary(env, text);
    if (element == nullptr) return false;
    env->SetObjectArrayElement(array, index, element);
    bool stored = !ku::ClearPending(env);
    env->DeleteLocalRef(element);
    return stored;
}

// Writes Array, then Count; code 4 and nothing written when either is missing.
KuError StoreList(JNIEnv *env, jobject holder, jobjectArray array, jint count) {
    jclass cls = env->GetObjectClass(holder);
    jfieldID arrayField = FieldOf(env, cls, "Array", kStringArraySig);
    jfieldID countField = arrayField ? FieldOf(env, cls, "Count", "I") : nullptr;
    env->DeleteLocalRef(cls);
    if (countField == nullptr) return kCodeInvalidArgument;
    env->SetObjectField(holder, arrayField, array);
    env->SetIntField(holder, countField, count);
    return kuErrSuccess;
}

// Enum and string getters: a 64-byte buffer, and once more with exactly the
// reported size when the library asks for more. Never a third call.
jobject TextGet(JNIEnv *env, jobject camera, jstring name, jobject holder, TextGetter get) {
    KuError code = kCodeInvalidArgument;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle != 0 && holder != nullptr) {
        ku::NativeString nativeName(env, name);
        TextBuffer buffer; // released before the name
        code = nativeName.Code();
        if (code == kuErrSuccess && !buffer.Allocate(kValueBufferBytes)) code = kCodeOutOfMemory;
        if (code == kuErrSuccess) {
            KuUint size = kValueBufferBytes;
            code = get(handle, nativeName.chars, buffer.Data(), kValueBufferBytes, &size);
            if (code != kuErrSuccess && size > kValueBufferBytes) {
                KuUint needed = size;
                code = buffer.Allocate(needed)
                           ? get(handle, nativeName.chars, buffer.Data(), needed, nullptr)
                           : kCodeOutOfMemory;
            }
            if (code == kuErrSuccess) {
                jfieldID value = ku::FindField(env, holder, "Value", kStringSig);
                if (value == nullptr)
                    code = kCodeInvalidArgument;
                else
                    SetStringField(env, holder, value, buffer.Text());
            }
        }
    }
    return ConvertError(env, code);
}

jobject TextSet(JNIEnv *env, jobject camera, jstring name, jstring value, TextSetter set) {
    KuError code = kCodeInvalidArgument;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle != 0) {
        ku::NativeString nativeName(env, name);
        code = nativeName.Code();
        if (code == kuErrSuccess) {
            ku::NativeString nativeValue(env, value); // released before the name
            code = nativeValue.Code();
            if (code == kuErrSuccess) code = set(handle, nativeName.chars, nativeValue.chars);
        }
    }
    return ConvertError(env, code);
}

// Splits the range text at its commas into the list holder. strtok_r gives
// the same tokens as strtok (no empty ones) without a process-wide position;
// the class lock is held around the splitting all the same.
KuError StoreRange(JNIEnv *env, jclass peer, jobject holder, char *text) {
    jint count = static_cast<jint>(strcnt(text, ',') + 1);
    jobjectArray array = NewStringArray(env, count);
    if (array == nullptr) return kCodeOutOfMemory;
    KuError code = kuErrSuccess;
    env->ExceptionClear();
    ku::ClassLockGate gate; // shut on a notification thread while a stop runs
    if (!gate.open) {
        code = kuErrNotStarted;
    } else {
        ku::MonitorScope classLock(env, peer);
        char *position = nullptr;
        jint index = 0;
        for (char *token = strtok_r(text, ",", &position); token != nullptr;
             token = strtok_r(nullptr, ",", &position)) {
            if (!StoreElement(env, array, index++, token)) {
                code = kCodeOutOfMemory;
                break;
            }
        }
    }
    if (code == kuErrSuccess) code = StoreList(env, holder, array, count);
    env->DeleteLocalRef(array);
    return code;
}

} // namespace

extern "C" {

KU_EXPORT uint32_t strcnt(const char *text, int character) {
    uint32_t count = 0;
    if (text == nullptr) return 0;
    const char wanted = static_cast<char>(character);
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == wanted) ++count;
    return count;
}

KU_EXPORT void Copy2tAttributeInfo(JNIEnv *env, jobject info, const tKuAttributeInfo *record) {
    if (info == nullptr || record == nullptr) return;
    jclass cls = env->GetObjectClass(info);
    jfieldID datatype = FieldOf(env, cls, "Datatype", kDatatypeSig);
    jfieldID flags = FieldOf(env, cls, "Flags", "I");
    jfieldID category = FieldOf(env, cls, "Category", kStringSig);
    jfieldID impact = FieldOf(env, cls, "Impact", kStringSig);
    env->DeleteLocalRef(cls);
    if (!datatype || !flags || !category || !impact) return; // all four or nothing

    // A data type without a constant leaves the index error pending: cleared, null stored.
    jobject type = ConvertDataType(env, record->Datatype);
    ku::ClearPending(env);
    env->SetObjectField(info, datatype, type);
    if (type) env->DeleteLocalRef(type);
    env->SetIntField(info, flags, static_cast<jint>(static_cast<uint32_t>(record->Flags)));
    SetStringField(env, info, category, record->Category);
    SetStringField(env, info, impact, record->Impact);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrEnumGet(JNIEnv *env, jclass, jobject camera, jstring name,
                                                        jobject holder) {
    return TextGet(env, camera, name, holder, KuAttrEnumGet);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrEnumSet(JNIEnv *env, jclass, jobject camera, jstring name,
                                                        jstring value) {
    return TextSet(env, camera, name, value, KuAttrEnumSet);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrStringGet(JNIEnv *env, jclass, jobject camera,
                                                          jstring name, jobject holder) {
    return TextGet(env, camera, name, holder, KuAttrStringGet);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrStringSet(JNIEnv *env, jclass, jobject camera,
                                                          jstring name, jstring value) {
    return TextSet(env, camera, name, value, KuAttrStringSet);
}

// A 256-byte buffer; when the library answers code 4 (too short), once more
// with a buffer of the size it reported. Any other first code is final.
JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrRangeEnum(JNIEnv *env, jclass peer, jobject camera,
                                                          jstring name, jobject holder) {
    KuError code = kCodeInvalidArgument;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle != 0 && holder != nullptr) {
        ku::NativeString nativeName(env, name);
        TextBuffer buffer; // released before the name
        code = nativeName.Code();
        if (code == kuErrSuccess && !buffer.Allocate(kRangeBufferBytes)) code = kCodeOutOfMemory;
        if (code == kuErrSuccess) {
            KuUint size = kRangeBufferBytes;
            code = KuAttrRangeEnum(handle, nativeName.chars, buffer.Data(), size, &size);
            if (code == kuErrInvalidArgument) {
                KuUint needed = size;
                code = buffer.Allocate(needed)
                           ? KuAttrRangeEnum(handle, nativeName.chars, buffer.Data(), needed, nullptr)
                           : kCodeOutOfMemory;
            }
            if (code == kuErrSuccess) code = StoreRange(env, peer, holder, buffer.Text());
        }
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrList(JNIEnv *env, jclass, jobject camera, jobject holder) {
    KuError code = kCodeInvalidArgument;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle != 0 && holder != nullptr) {
        const char *const *names = nullptr;
        KuUint libraryCount = 0;
        code = KuAttrList(handle, &names, &libraryCount);
        if (code == kuErrSuccess) {
            // The count's low 32 bits: the array's length, and the names read.
            jint count = static_cast<jint>(static_cast<uint32_t>(libraryCount));
            jobjectArray array = NewStringArray(env, count);
            if (array == nullptr) {
                code = kCodeOutOfMemory;
            } else {
                for (jint i = 0; i < count; ++i) {
                    if (!StoreElement(env, array, i, names ? names[i] : nullptr)) {
                        code = kCodeOutOfMemory;
                        break;
                    }
                }
                if (code == kuErrSuccess) code = StoreList(env, holder, array, count);
                env->DeleteLocalRef(array);
            }
        }
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrInfo(JNIEnv *env, jclass, jobject camera, jstring name,
                                                     jobject info) {
    KuError code = kCodeInvalidArgument;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle != 0 && info != nullptr) {
        ku::NativeString nativeName(env, name);
        code = nativeName.Code();
        if (code == kuErrSuccess) {
            tKuAttributeInfo record;
            std::memset(&record, 0, sizeof record); // a reply of 0 that fills nothing reads as empty
            code = KuAttrInfo(handle, nativeName.chars, &record);
            if (code == kuErrSuccess) Copy2tAttributeInfo(env, info, &record);
        }
    }
    return ConvertError(env, code);
}

} // extern "C"
