// Scalar attributes and commands: unsigned integers (all 64 bits), floats
// (passed as float, bit for bit), their ranges, the existence, availability
// and validity questions, and commands.
//
// Shape of every entry point: the handle first (none: code 4, nothing else
// looked at), then the name (none: code 10; one holding U+0000: code 4;
// library not called either way), one library
// call, the holder written only when the library returned 0, the name
// released, the code returned as a tError. A null holder is code 4 with the
// handle, before the name is converted, so the library is not called; a
// holder without the field (of that signature) is code 4 after the call,
// holder untouched. Out-values start at zero, so a library that answers 0
// without writing them yields zeros, never stack bytes.
#include "KuBridge.h"

namespace {

// Runs one library call on the camera's handle and the converted name;
// `call` gets both and returns the code (and writes the holder on success).
template <typename Call>
jobject WithName(JNIEnv *env, jobject camera, jstring name, bool holderPresent, Call call) {
    KuError code = kCodeInvalidArgument;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle != 0 && holderPresent) {
        ku::NativeString nativeName(env, name);
        code = nativeName.Code();
        if (code == kuErrSuccess) code = call(handle, nativeName.chars);
    }
    return ConvertError(env, code);
}

} // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrUint32Get(JNIEnv *env, jclass, jobject camera,
                                                          jstring name, jobject holder) {
    return WithName(env, camera, name, holder != nullptr, [&](KuHandle h, const char *n) {
        KuUint value = 0;
        KuError code = KuAttrUint32Get(h, n, &value);
        if (code == kuErrSuccess) {
            if (jfieldID field = ku::FindField(env, holder, "Value", "J"))
                env->SetLongField(holder, field, static_cast<jlong>(value));
            else
                code = kCodeInvalidArgument;
        }
        return code;
    });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrUint32Set(JNIEnv *env, jclass, jobject camera,
                                                          jstring name, jlong value) {
    return WithName(env, camera, name, true, [&](KuHandle h, const char *n) {
        return KuAttrUint32Set(h, n, static_cast<KuUint>(value));
    });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrFloat32Get(JNIEnv *env, jclass, jobject camera,
                                                           jstring name, jobject holder) {
    return WithName(env, camera, name, holder != nullptr, [&](KuHandle h, const char *n) {
        float value = 0.0f;
        KuError code = KuAttrFloat32Get(h, n, &value);
        if (code == kuErrSuccess) {
            if (jfieldID field = ku::FindField(env, holder, "Value", "F"))
                env->SetFloatField(holder, field, value);
            else
                code = kCodeInvalidArgument;
        }
        return code;
    });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrFloat32Set(JNIEnv *env, jclass, jobject camera,
                                                           jstring name, jfloat value) {
    return WithName(env, camera, name, true,
                    [&](KuHandle h, const char *n) { return KuAttrFloat32Set(h, n, value); });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrRangeUint32(JNIEnv *env, jclass, jobject camera,
                                                            jstring name, jobject range) {
    return WithName(env, camera, name, range != nullptr, [&](KuHandle h, const char *n) {
        KuUint min = 0, max = 0;
        KuError code = KuAttrRangeUint32(h, n, &min, &max);
        if (code == kuErrSuccess) {
            // Both bounds or neither.
            jfieldID minField = ku::FindField(env, range, "Min", "J");
            jfieldID maxField = minField ? ku::FindField(env, range, "Max", "J") : nullptr;
            if (maxField) {
                env->SetLongField(range, minField, static_cast<jlong>(min));
                env->SetLongField(range, maxField, static_cast<jlong>(max));
            } else {
                code = kCodeInvalidArgument;
            }
        }
        return code;
    });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrRangeFloat32(JNIEnv *env, jclass, jobject camera,
                                                             jstring name, jobject range) {
    return WithName(env, camera, name, range != nullptr, [&](KuHandle h, const char *n) {
        float min = 0.0f, max = 0.0f;
        KuError code = KuAttrRangeFloat32(h, n, &min, &max);
        if (code == kuErrSuccess) {
            jfieldID minField = ku::FindField(env, range, "Min", "F");
            jfieldID maxField = minField ? ku::FindField(env, range, "Max", "F") : nullptr;
            if (maxField) {
                env->SetFloatField(range, minField, min);
                env->SetFloatField(range, maxField, max);
            } else {
                code = kCodeInvalidArgument;
            }
        }
        return code;
    });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrExists(JNIEnv *env, jclass, jobject camera, jstring name) {
    return WithName(env, camera, name, true, [](KuHandle h, const char *n) { return KuAttrExists(h, n); });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrIsAvailable(JNIEnv *env, jclass, jobject camera,
                                                            jstring name) {
    return WithName(env, camera, name, true,
                    [](KuHandle h, const char *n) { return KuAttrIsAvailable(h, n); });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_AttrIsValid(JNIEnv *env, jclass, jobject camera, jstring name) {
    return WithName(env, camera, name, true, [](KuHandle h, const char *n) { return KuAttrIsValid(h, n); });
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CommandRun(JNIEnv *env, jclass, jobject camera, jstring name) {
    return WithName(env, camera, name, true, [](KuHandle h, const char *n) { return KuCommandRun(h, n); });
}

} // extern "C"
