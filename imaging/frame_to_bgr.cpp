// FrameToBGRBuffer: the JNI side of the frame to BGR conversion. The pixel
// work is done by the pure core (core/BgrConversion.h); the Bayer formats
// are demosaicked by the camera library.
#include <cstring>

#include "BgrConversion.h"
#include "KuBridge.h"

extern "C" {

KU_EXPORT jobject Java_quillaxon_Ku_FrameToBGRBuffer(JNIEnv *env, jclass, jobject frame, jobject destination) {
    KuError code = kCodeInvalidArgument;
    jobject image = (frame && destination) ? GetBufferFromFrame(env, frame) : nullptr;
    if (image) {
        void *source = env->GetDirectBufferAddress(image);
        void *target = env->GetDirectBufferAddress(destination);
        const jlong sourceCapacity = env->GetDirectBufferCapacity(image);
        const jlong targetCapacity = env->GetDirectBufferCapacity(destination);
        code = kuErrSuccess;
        if (source && target) {
            tKuFrame record;
            std::memset(&record, 0, sizeof record);
            Copy2tKuFrame(env, frame, &record);
            record.ImageBuffer = source;
            record.ImageBufferSize = sourceCapacity > 0 ? static_cast<KuUint>(sourceCapacity) : 0;
            // The destination is written; a 16-bit Bayer source is reduced
            // to 8 bits in place. Neither may be read-only.
            if (!ku::IsWritableBuffer(env, destination) ||
                (record.Format == kuFmtBayer16 && !ku::IsWritableBuffer(env, image)))
                code = kCodeInvalidArgument;
            else
                code = ku_imaging::ConvertFrameToBgr(&record, static_cast<uint8_t *>(target),
                                                     targetCapacity > 0 ? static_cast<uint64_t>(targetCapacity) : 0,
                                                     KuUtilityColorInterpolate);
        }
        env->DeleteLocalRef(image);
    }
    ku::ClearPending(env);
    return ConvertError(env, code);
}

} // extern "C"
