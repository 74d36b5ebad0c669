// Handle, string and enum marshalling shared by every entry point.
#include "KuBridge.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Class name (as FindClass and Class.forName spell it) and values() signature
// of each mapped enum.
struct EnumClass {
    const char *name;
    const char *binaryName;
    const char *valuesSignature;
};
constexpr EnumClass kErrorEnum{"quillaxon/Ku$tError", "quillaxon.Ku$tError", "()[Lquillaxon/Ku$tError;"};
constexpr EnumClass kBayerEnum{"quillaxon/Ku$tBayerPattern", "quillaxon.Ku$tBayerPattern",
                               "()[Lquillaxon/Ku$tBayerPattern;"};
constexpr EnumClass kFormatEnum{"quillaxon/Ku$tImageFormat", "quillaxon.Ku$tImageFormat",
                                "()[Lquillaxon/Ku$tImageFormat;"};
constexpr EnumClass kDatatypeEnum{"quillaxon/Ku$tDatatype", "quillaxon.Ku$tDatatype", "()[Lquillaxon/Ku$tDatatype;"};
constexpr EnumClass kLinkEventEnum{"quillaxon/Ku$tLinkEvent", "quillaxon.Ku$tLinkEvent",
                                   "()[Lquillaxon/Ku$tLinkEvent;"};

const EnumClass &EnumOf(ku::PeerEnum e) {
    switch (e) {
    case ku::PeerEnum::Error: return kErrorEnum;
    case ku::PeerEnum::BayerPattern: return kBayerEnum;
    case ku::PeerEnum::ImageFormat: return kFormatEnum;
    case ku::PeerEnum::LinkEvent: break;
    }
    return kLinkEventEnum;
}

// The class of the enum: through the class loader given when there is one,
// else through FindClass (on a Java thread inside an entry point, the peer
// class's own loader). Null (error cleared) when it cannot be found.
jclass EnumClassOf(JNIEnv *env, const EnumClass &e, const ku::ClassSource *source) {
    if (source != nullptr) return ku::FindClassThrough(env, *source, e.binaryName);
    jclass cls = env->FindClass(e.name);
    if (cls == nullptr) ku::ClearPending(env);
    return cls;
}

// A new array of all constants of the enum, or null (error cleared) when the
// class or values() cannot be found, e.g. on a thread whose class loader does
// not see the peer class.
jobjectArray EnumValues(JNIEnv *env, const EnumClass &e, const ku::ClassSource *source = nullptr) {
    jclass cls = EnumClassOf(env, e, source);
    if (cls == nullptr) return nullptr;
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
jobject ConvertTo(JNIEnv *env, const EnumClass &e, jint index, const ku::ClassSource *source = nullptr) {
    jobjectArray values = EnumValues(env, e, source);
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

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when none
// starts there; *codePoint gets its value. The longest prefix that could
// still begin a sequence is *valid bytes long (at least 1).
unsigned DecodeUtf8(const unsigned char *p, uint32_t *codePoint, unsigned *valid) {
    *valid = 1;
    unsigned char b = p[0];
    if (b < 0x80) {
        *codePoint = b;
        return 1;
    }
    unsigned length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;       // no overlong forms
        else if (b == 0xED) high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        else if (b == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    uint32_t value = b & (0x7F >> length);
    for (unsigned k = 1; k < length; ++k) {
        unsigned char c = p[k]; // a NUL ends the text and is no continuation
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
        value = (value << 6) | (c & 0x3F);
        *valid = k + 1;
    }
    *codePoint = value;
    return length;
}

// Appends the modified UTF-8 form of a code point of the basic plane.
void AppendThreeBytes(std::string *out, uint32_t unit) {
    out->push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

// True when the text is already modified UTF-8: well-formed, without
// supplementary characters.
bool IsModifiedUtf8(const char *text) {
    for (auto p = reinterpret_cast<const unsigned char *>(text); *p != 0;) {
        uint32_t codePoint;
        unsigned valid;
        unsigned length = DecodeUtf8(p, &codePoint, &valid);
        if (length == 0 || length == 4) return false;
        p += length;
    }
    return true;
}

} // namespace

namespace ku {

ClassSource::ClassSource(JNIEnv *e, jobject object) : env(e) {
    if (object == nullptr) return;
    jclass cls = env->GetObjectClass(object);
    classClass = env->GetObjectClass(cls); // java.lang.Class
    jmethodID getClassLoader = env->GetMethodID(classClass, "getClassLoader", "()Ljava/lang/ClassLoader;");
    if (getClassLoader != nullptr) {
        loader = env->CallObjectMethod(cls, getClassLoader);
        // The system class loader is the one FindClass answers from here, and
        // FindClass is much cheaper than a Java call per class: Class.forName
        // only for another loader.
        bool system = false;
        if (!ClearPending(env) && loader != nullptr) {
            jclass loaderClass = env->FindClass("java/lang/ClassLoader");
            jmethodID getSystem = loaderClass ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader",
                                                                       "()Ljava/lang/ClassLoader;")
                                              : nullptr;
            jobject systemLoader = getSystem ? env->CallStaticObjectMethod(loaderClass, getSystem) : nullptr;
            if (!ClearPending(env)) system = env->IsSameObject(loader, systemLoader);
            if (systemLoader) env->DeleteLocalRef(systemLoader);
            if (loaderClass) env->DeleteLocalRef(loaderClass);
        }
        if (!ClearPending(env) && !system)
            forName = env->GetStaticMethodID(classClass, "forName",
                                             "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
    }
    if (forName == nullptr) ClearPending(env);
    env->DeleteLocalRef(cls);
}

ClassSource::~ClassSource() {
    if (loader != nullptr) env->DeleteLocalRef(loader);
    if (classClass != nullptr) env->DeleteLocalRef(classClass);
}

jclass FindClassThrough(JNIEnv *env, const ClassSource &source, const char *binaryName) {
    if (!source.ThroughLoader()) return nullptr;
    jstring name = env->NewStringUTF(binaryName);
    if (name == nullptr) {
        ClearPending(env);
        return nullptr;
    }
    auto cls = static_cast<jclass>(
        env->CallStaticObjectMethod(source.classClass, source.forName, name, JNI_TRUE, source.loader));
    if (ClearPending(env) && cls != nullptr) {
        env->DeleteLocalRef(cls);
        cls = nullptr;
    }
    env->DeleteLocalRef(name);
    return cls;
}

jobject ConvertThrough(JNIEnv *env, const ClassSource &source, PeerEnum e, uint32_t value) {
    const EnumClass &type = EnumOf(e);
    jint index = static_cast<jint>(e == PeerEnum::LinkEvent ? value - 1u : value);
    return ConvertTo(env, type, index, source.ThroughLoader() ? &source : nullptr);
}

jfieldID FindField(JNIEnv *env, jobject object, const char *name, const char *signature) {
    if (object == nullptr) return nullptr;
    jclass cls = env->GetObjectClass(object);
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) ClearPending(env);
    env->DeleteLocalRef(cls);
    return id;
}

char *NativeChars(JNIEnv *env, jstring text, size_t *length) {
    *length = 0;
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
        *length = static_cast<size_t>(len);
    }
    env->DeleteLocalRef(bytes);
    return chars;
}

jstring NewStringFromLibrary(JNIEnv *env, const char *text) {
    if (text == nullptr) return nullptr;
    jstring result = nullptr;
    if (IsModifiedUtf8(text)) {
        result = env->NewStringUTF(text);
    } else {
        try {
            std::string converted;
            for (auto p = reinterpret_cast<const unsigned char *>(text); *p != 0;) {
                uint32_t codePoint;
                unsigned valid;
                unsigned length = DecodeUtf8(p, &codePoint, &valid);
                if (length == 0) {
                    AppendThreeBytes(&converted, 0xFFFD); // the invalid prefix counts once
                    p += valid;
                } else if (length == 4) {
                    codePoint -= 0x10000;
                    AppendThreeBytes(&converted, 0xD800 | (codePoint >> 10));
                    AppendThreeBytes(&converted, 0xDC00 | (codePoint & 0x3FF));
                    p += 4;
                } else {
                    converted.append(reinterpret_cast<const char *>(p), length);
                    p += length;
                }
            }
            result = env->NewStringUTF(converted.c_str());
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    if (result == nullptr) ClearPending(env);
    return result;
}

bool IsWritableBuffer(JNIEnv *env, jobject buffer) {
    if (buffer == nullptr) return false;
    jclass cls = env->GetObjectClass(buffer);
    jmethodID isReadOnly = env->GetMethodID(cls, "isReadOnly", "()Z");
    env->DeleteLocalRef(cls);
    if (isReadOnly == nullptr) {
        ClearPending(env);
        return false;
    }
    jboolean readOnly = env->CallBooleanMethod(buffer, isReadOnly);
    if (ClearPending(env)) return false;
    return readOnly == JNI_FALSE;
}

} // namespace ku

extern "C" {

KU_EXPORT jlong GetKuHandle(JNIEnv *env, jobject camera) {
    jfieldID handle = ku::FindField(env, camera, "Handle", "J");
    return handle ? env->GetLongField(camera, handle) : 0;
}

KU_EXPORT char *GetStringNativeChars(JNIEnv *env, jstring text) {
    size_t length;
    return ku::NativeChars(env, text, &length);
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
