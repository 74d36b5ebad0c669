// Frame records: the tFrame field accessors and the copies between a tFrame
// and a native tKuFrame record.
#include "KuBridge.h"

namespace {

// JNI looks a field up by name and type together, so these descriptors must match the Java
// declarations exactly. A mismatch does not stop a copy: the setters skip the field and the
// getters give 0 or null.
constexpr const char *kBufferSig = "Ljava/nio/ByteBuffer;";
constexpr const char *kErrorSig = "Lquillaxon/Ku$tError;";
constexpr const char *kFormatSig = "Lquillaxon/Ku$tImageFormat;";
constexpr const char *kBayerSig = "Lquillaxon/Ku$tBayerPattern;";

// Field lookup on a class already fetched; 0 (error cleared) when missing.
jfieldID FieldOf(JNIEnv *env, jclass cls, const char *name, const char *signature) {
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (id == nullptr) ku::ClearPending(env);
    return id;
}

// A value above the jlong maximum shows as negative in Java; the cast back in Copy2tKuFrame
// restores it.
void SetLong(JNIEnv *env, jobject o, jclass cls, const char *name, KuUint value) {
    if (jfieldID id = FieldOf(env, cls, name, "J")) env->SetLongField(o, id, static_cast<jlong>(value));
}

// A result of 0 can mean a missing field as well as a stored 0.
jlong GetLong(JNIEnv *env, jobject o, jclass cls, const char *name) {
    jfieldID id = FieldOf(env, cls, name, "J");
    return id ? env->GetLongField(o, id) : 0;
}

// Stores a converted constant (null when the code has none: the index error
// is cleared first) and drops the local reference.
void SetConstant(JNIEnv *env, jobject o, jclass cls, const char *name, const char *signature,
                 jobject constant) {
    ku::ClearPending(env);
    // A null constant is stored too, so a tFrame that is filled again does not keep the constant
    // of its previous frame.
    if (jfieldID id = FieldOf(env, cls, name, signature)) env->SetObjectField(o, id, constant);
    if (constant) env->DeleteLocalRef(constant);
}

// The constant held in an enum field, as a local reference (null if missing).
jobject GetConstant(JNIEnv *env, jobject o, jclass cls, const char *name, const char *signature) {
    jfieldID id = FieldOf(env, cls, name, signature);
    return id ? env->GetObjectField(o, id) : nullptr;
}

} // namespace

extern "C" {

KU_EXPORT jobject GetBufferFromFrame(JNIEnv *env, jobject frame) {
    // Null comes back both for a missing field and for a frame whose buffer was not set.
    jfieldID id = ku::FindField(env, frame, "ImageBuffer", kBufferSig);
    return id ? env->GetObjectField(frame, id) : nullptr;
}

KU_EXPORT jlong GetFrameInFrame(JNIEnv *env, jobject frame) {
    jfieldID id = ku::FindField(env, frame, "CachedFrame", "J");
    return id ? env->GetLongField(frame, id) : 0;
}

KU_EXPORT void SetFrameInFrame(JNIEnv *env, jobject frame, jlong record) {
    if (jfieldID id = ku::FindField(env, frame, "CachedFrame", "J")) env->SetLongField(frame, id, record);
}

// The enums are found through the frame's own class loader: the completion
// runs on a thread of the camera library, whose FindClass sees only the
// system class loader, and the peer class may have come from any loader.
KU_EXPORT void Copy2tFrame(JNIEnv *env, jobject frame, const tKuFrame *record) {
    ku::ClassSource source(env, frame);
    jclass cls = env->GetObjectClass(frame);
    SetConstant(env, frame, cls, "Status", kErrorSig,
                ku::ConvertThrough(env, source, ku::PeerEnum::Error, record->Status));
    SetLong(env, frame, cls, "ImageSize", record->ImageSize);
    SetLong(env, frame, cls, "Width", record->Width);
    SetLong(env, frame, cls, "Height", record->Height);
    SetLong(env, frame, cls, "RegionX", record->RegionX);
    SetLong(env, frame, cls, "RegionY", record->RegionY);
    SetConstant(env, frame, cls, "Format", kFormatSig,
                ku::ConvertThrough(env, source, ku::PeerEnum::ImageFormat, record->Format));
    if (jfieldID id = FieldOf(env, cls, "BitDepth", "I"))
        env->SetIntField(frame, id, static_cast<jint>(record->BitDepth));
    SetConstant(env, frame, cls, "BayerPattern", kBayerSig,
                ku::ConvertThrough(env, source, ku::PeerEnum::BayerPattern, record->BayerPattern));
    SetLong(env, frame, cls, "FrameCount", record->FrameCount);
    SetLong(env, frame, cls, "TimestampLo", record->TimestampLo);
    SetLong(env, frame, cls, "TimestampHi", record->TimestampHi);
    env->DeleteLocalRef(cls);
}

// This is not the full reverse of Copy2tFrame: the region offsets, frame count and timestamps are
// not read back, and the record keeps its own values for them. The fields that are copied are
// overwritten even when the Java field is missing, the numeric ones with 0.
KU_EXPORT void Copy2tKuFrame(JNIEnv *env, jobject frame, tKuFrame *record) {
    jclass cls = env->GetObjectClass(frame);
    jobject status = GetConstant(env, frame, cls, "Status", kErrorSig);
    record->Status = InvertError(env, status);
    // The reference is dropped only after the conversion has used it, and at once, so that
    // repeated calls within one native frame do not pile up local references.
    if (status) env->DeleteLocalRef(status);
    record->ImageSize = static_cast<KuUint>(GetLong(env, frame, cls, "ImageSize"));
    record->Width = static_cast<KuUint>(GetLong(env, frame, cls, "Width"));
    record->Height = static_cast<KuUint>(GetLong(env, frame, cls, "Height"));
    jobject format = GetConstant(env, frame, cls, "Format", kFormatSig);
    record->Format = InvertImageFormat(env, format);
    if (format) env->DeleteLocalRef(format);
    jfieldID depth = FieldOf(env, cls, "BitDepth", "I");
    // Widening through int64_t keeps the sign, so a negative Java depth converts as that negative
    // number would.
    record->BitDepth = depth ? static_cast<KuUint>(static_cast<int64_t>(env->GetIntField(frame, depth))) : 0;
    jobject bayer = GetConstant(env, frame, cls, "BayerPattern", kBayerSig);
    record->BayerPattern = InvertBayerPattern(env, bayer);
    if (bayer) env->DeleteLocalRef(bayer);
    env->DeleteLocalRef(cls);
}

} // extern "C"
