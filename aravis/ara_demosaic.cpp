// KuUtilityColorInterpolate: the shared bilinear demosaic of the imaging core.
#include "BayerDemosaic.h"
#include "ara_state.h"

extern "C" {

KUARV_EXPORT KuError KuUtilityColorInterpolate(const tKuFrame *frame, void *red, void *green, void *blue,
                                               KuUint pixelPadding, KuUint linePadding) try {
    return ku_imaging::DemosaicBayer8(frame, red, green, blue, pixelPadding, linePadding);
} KUARV_CATCH(kuErrInternal)

} // extern "C"
