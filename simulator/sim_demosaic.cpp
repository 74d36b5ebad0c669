// Demosaicking of 8-bit Bayer frames.
#include "sim_state.h"

using namespace kusim;

extern "C" {

KUSIM_EXPORT KuError KuUtilityColorInterpolate(const tKuFrame *frame, void *red, void *green, void *blue,
                                               KuUint pixelPadding, KuUint linePadding) {
    KUSIM_ENTER("KuUtilityColorInterpolate", nullptr, nullptr, ptr(frame), ptr(red), ptr(green), ptr(blue), pixelPadding, linePadding);
    return kuErrNotSupported;
}

} // extern "C"
