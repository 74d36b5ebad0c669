// Conversion of a camera frame to 24-bit BGR, without JNI.
//
// The frame is described by a tKuFrame record: ImageBuffer and
// ImageBufferSize (the source and its capacity), ImageSize, Width, Height,
// Format, BitDepth and BayerPattern. The destination is a pointer and its
// capacity. No byte outside either buffer is read or written: when
// ImageSize asks for more than the source holds, or for more pixels than the
// destination holds, the whole groups that fit in both are converted.
#ifndef KU_BGR_CONVERSION_H
#define KU_BGR_CONVERSION_H

#include <cstdint>

#include "KuApi.h"

namespace ku_imaging {

// The demosaicking call of the camera library (KuUtilityColorInterpolate's
// signature): record, red, green, blue, pixel padding, line padding.
using DemosaicFn = KuError (*)(const tKuFrame *frame, void *red, void *green, void *blue,
                               KuUint pixelPadding, KuUint linePadding);

// Converts the frame into dst. Results:
//   kuErrSuccess          the format's rule ran (or there was nothing to do);
//   kuErrInvalidArgument  frame or dst is null, or Format is above 11;
//   kuErrBufferTooSmall   dstCapacity < Width x Height x 3 (a product that
//                         overflows 64 bits counts as too large).
// The size test comes before the format test. For the 16-bit Bayer format the
// first ImageSize/2 bytes of the source are rewritten in place as 8-bit
// samples and frame->Format is set to kuFmtBayer8 before the demosaic call.
// The Bayer formats call demosaic(frame, dst + 2, dst + 1, dst, 2, 0); its
// result is not reported. A null demosaic skips that call.
KuError ConvertFrameToBgr(tKuFrame *frame, uint8_t *dst, uint64_t dstCapacity, DemosaicFn demosaic);

// The 8-bit value of a 16-bit sample: low 8 bits of sample >> ((bitDepth - 8) mod 32).
inline uint8_t ReduceSample(uint16_t sample, uint64_t bitDepth) {
    const unsigned shift = static_cast<unsigned>((bitDepth - 8u) & 31u);
    return static_cast<uint8_t>(static_cast<uint32_t>(sample) >> shift);
}

// The colour rule of the packed YUV formats in double precision, as
// defined: each value truncated toward zero, then clamped to 0..255.
// Writes blue, green, red at bgr[0..2]. Reference for tests.
void YuvReference(uint8_t y, uint8_t u, uint8_t v, uint8_t *bgr);

// The kernel sets, chosen at run time: the widest the CPU has is in use
// unless a test or benchmark selects another (x86-64: AVX2 and AVX-512;
// 64-bit ARM: NEON).
enum class KernelSet { Portable, Avx2, Avx512, Avx512Vbmi, Neon };
// Makes the set the one in use; false (and no change) when the CPU or the
// compiler lacks it.
bool UseKernels(KernelSet set);
KernelSet ActiveKernels();
KernelSet WidestKernels();
const char *KernelSetName(KernelSet set);

} // namespace ku_imaging

#endif
