// KuUtilityColorInterpolate: the shared bilinear demosaic of the imaging core.
#include "BayerDemosaic.h"
#include "sim_state.h"

using namespace kusim;

extern "C" {

// Passes the frame, the three colour buffers and both paddings unchanged to DemosaicBayer8 and
// returns its result; the function try block, with kuErrInternal, stops exceptions at the C
// boundary.
KUSIM_EXPORT KuError KuUtilityColorInterpolate(const tKuFrame *frame, void *red, void *green, void *blue,
                                               KuUint pixelPadding, KuUint linePadding) try {
    KUSIM_ENTER("KuUtilityColorInterpolate", nullptr, nullptr, ptr(frame), ptr(red), ptr(green), ptr(blue), pixelPadding, linePadding);
    return ku_imaging::DemosaicBayer8(frame, red, green, blue, pixelPadding, linePadding);
} KUSIM_CATCH(kuErrInternal)

} // extern "C"
