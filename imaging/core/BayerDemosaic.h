// Demosaicking of 8-bit Bayer frames by bilinear interpolation, shared by the
// camera libraries as their KuUtilityColorInterpolate.
#ifndef KU_BAYER_DEMOSAIC_H
#define KU_BAYER_DEMOSAIC_H

#include "KuApi.h"

namespace ku_imaging {

// Writes the frame's colours through the three colour addresses. After each
// byte of a colour, pixelPadding bytes are skipped; after each line,
// linePadding more. Results: kuErrInvalidArgument for a null address, a
// format other than Bayer8 or an unknown pattern; kuErrBufferTooSmall when
// Width x Height exceeds ImageBufferSize (or overflows). Nothing is
// allocated and nothing is thrown.
KuError DemosaicBayer8(const tKuFrame *frame, void *red, void *green, void *blue, KuUint pixelPadding,
                       KuUint linePadding);

} // namespace ku_imaging

#endif
