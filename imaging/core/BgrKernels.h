// Row kernels of the BGR conversion: each converts a count of whole groups
// that the caller has already bounded by both buffers.
#ifndef KU_BGR_KERNELS_H
#define KU_BGR_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace ku_imaging {
namespace detail {

// Fixed-point form of the YUV rule. For every (U, V) the double-precision
// rule equals clamp(Y + offset) with these offsets, u = U - 128, v = V - 128:
//   blue  = (u * kBlueFromU) >> kBlueRedShift
//   red   = (v * kRedFromV) >> kBlueRedShift
//   green = (u * kGreenFromU + v * kGreenFromV) >> kGreenShift
// (arithmetic shifts, i.e. floor). Blue and red need only 14 fraction bits,
// so they fit 16-bit vector multiplies; green needs more. The exhaustive
// test over all (Y, U, V) holds both kernel sets to the double rule.
constexpr int kBlueRedShift = 14;
constexpr int32_t kBlueFromU = 28385; // 1.732446 * 2^14
constexpr int32_t kRedFromV = 22458;  // 1.370705 * 2^14
constexpr int kGreenShift = 20;
constexpr int32_t kGreenFromU = -354034; // -0.337633 * 2^20
constexpr int32_t kGreenFromV = -731907; // -0.698001 * 2^20

// Green's constants split for 16-bit multiplies of the vector kernels:
// K = hi * 128 + lo, so that u * K = (u << 7) * hi + u * lo.
constexpr int32_t kGreenFromUHi = -2766, kGreenFromULo = kGreenFromU - kGreenFromUHi * 128;
constexpr int32_t kGreenFromVHi = -5718, kGreenFromVLo = kGreenFromV - kGreenFromVHi * 128;
static_assert(kGreenFromULo > -128 && kGreenFromULo < 128 && kGreenFromVLo > -128 && kGreenFromVLo < 128,
              "green split");

// The first pixel i (below align, a power of two) whose 3 destination bytes
// start at a multiple of align: the vector kernels convert the pixels before
// it one by one, so that their full-width stores never straddle two lines.
inline size_t AlignedStart(const uint8_t *dst, size_t align) {
    size_t i = 0;
    while ((reinterpret_cast<uintptr_t>(dst) + 3 * i) % align != 0) ++i;
    return i;
}

struct Kernels {
    void (*gray8)(const uint8_t *src, uint8_t *dst, size_t pixels);
    void (*mono16)(const uint8_t *src, uint8_t *dst, size_t pixels, unsigned shift);
    void (*reduce16)(uint8_t *buffer, size_t samples, unsigned shift); // in place
    void (*rgb24)(const uint8_t *src, uint8_t *dst, size_t pixels);
    void (*rgbx32)(const uint8_t *src, uint8_t *dst, size_t pixels);
    void (*bgrx32)(const uint8_t *src, uint8_t *dst, size_t pixels);
    void (*yuv411)(const uint8_t *src, uint8_t *dst, size_t groups);
    void (*yuv422)(const uint8_t *src, uint8_t *dst, size_t groups);
    void (*yuv444)(const uint8_t *src, uint8_t *dst, size_t groups);
};

const Kernels &PortableKernels();
// Null when the CPU or the compiler lacks the instructions.
const Kernels *Avx2Kernels();
// AVX-512BW: the kernels that measured faster than their AVX2 versions,
// the AVX2 ones for the rest.
const Kernels *Avx512Kernels();
// The AVX-512BW set with the YUV, Rgb24 and 32-bit kernels that also use
// AVX-512VBMI.
const Kernels *Avx512VbmiKernels();
// NEON (Advanced SIMD) on 64-bit ARM.
const Kernels *NeonKernels();

} // namespace detail
} // namespace ku_imaging

#endif
