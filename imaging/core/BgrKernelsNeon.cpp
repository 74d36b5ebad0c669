// NEON (Advanced SIMD) kernels of the BGR conversion for 64-bit ARM, chosen
// at run time when the CPU reports the instructions (every aarch64 CPU that
// Linux runs on does). The structure loads and stores (vld3/vld4, vst3) do
// the byte interleaving that the x86-64 kernels build from shuffles. Each
// vector loop runs only while its loads and stores stay inside the groups it
// was given; the portable kernel finishes the tail.
#include "BgrKernels.h"

// Little-endian only: the 16-bit kernels read samples as vector lanes.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#include <sys/auxv.h>
#include <asm/hwcap.h>
#define KU_HAVE_NEON_KERNELS 1
#endif

namespace ku_imaging {
namespace detail {

#ifdef KU_HAVE_NEON_KERNELS
namespace {

void Gray8(const uint8_t *src, uint8_t *dst, size_t pixels) {
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8x16_t g = vld1q_u8(src + i);
        vst3q_u8(dst + 3 * i, (uint8x16x3_t{{g, g, g}}));
    }
    PortableKernels().gray8(src + i, dst + 3 * i, pixels - i);
}

// 16 samples (32 bytes, little-endian) shifted right by the count (a
// negative left shift; counts of 16 to 31 give 0, as defined) and cut to
// their low 8 bits.
inline uint8x16_t Reduce16Samples(const uint8_t *src, int16x8_t count) {
    const uint16x8_t a = vshlq_u16(vreinterpretq_u16_u8(vld1q_u8(src)), count);
    const uint16x8_t b = vshlq_u16(vreinterpretq_u16_u8(vld1q_u8(src + 16)), count);
    return vcombine_u8(vmovn_u16(a), vmovn_u16(b));
}

void Mono16(const uint8_t *src, uint8_t *dst, size_t pixels, unsigned shift) {
    const int16x8_t count = vdupq_n_s16(static_cast<int16_t>(-static_cast<int>(shift)));
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8x16_t g = Reduce16Samples(src + 2 * i, count);
        vst3q_u8(dst + 3 * i, (uint8x16x3_t{{g, g, g}}));
    }
    PortableKernels().mono16(src + 2 * i, dst + 3 * i, pixels - i, shift);
}

// Each block reads bytes [2i, 2i + 32) before it writes [i, i + 16), and
// later blocks read only from 2i + 32 on, so the rewrite stays in place.
void Reduce16(uint8_t *buffer, size_t samples, unsigned shift) {
    const int16x8_t count = vdupq_n_s16(static_cast<int16_t>(-static_cast<int>(shift)));
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) vst1q_u8(buffer + i, Reduce16Samples(buffer + 2 * i, count));
    for (; i < samples; ++i) {
        const uint32_t sample = buffer[2 * i] | (static_cast<uint32_t>(buffer[2 * i + 1]) << 8);
        buffer[i] = static_cast<uint8_t>(sample >> shift);
    }
}

void Rgb24(const uint8_t *src, uint8_t *dst, size_t pixels) {
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8x16x3_t rgb = vld3q_u8(src + 3 * i);
        vst3q_u8(dst + 3 * i, (uint8x16x3_t{{rgb.val[2], rgb.val[1], rgb.val[0]}}));
    }
    PortableKernels().rgb24(src + 3 * i, dst + 3 * i, pixels - i);
}

void Rgbx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8x16x4_t rgbx = vld4q_u8(src + 4 * i);
        vst3q_u8(dst + 3 * i, (uint8x16x3_t{{rgbx.val[2], rgbx.val[1], rgbx.val[0]}}));
    }
    PortableKernels().rgbx32(src + 4 * i, dst + 3 * i, pixels - i);
}

void Bgrx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8x16x4_t bgrx = vld4q_u8(src + 4 * i);
        vst3q_u8(dst + 3 * i, (uint8x16x3_t{{bgrx.val[0], bgrx.val[1], bgrx.val[2]}}));
    }
    PortableKernels().bgrx32(src + 4 * i, dst + 3 * i, pixels - i);
}

// ---- YUV: the fixed-point rule of BgrKernels.h on 8 pixels a half ---------

// The chroma offsets of 8 pixels (u, v already minus 128, 16 bits each).
struct Offsets8 {
    int16x8_t blue, green, red;
};

inline Offsets8 OffsetsOf(int16x8_t u, int16x8_t v) {
    // Blue and red: 32-bit products shifted by 14 and narrowed (the values
    // fit 16 bits, so the narrowing shift keeps them exactly).
    const int16x8_t blue = vcombine_s16(vshrn_n_s32(vmull_n_s16(vget_low_s16(u), kBlueFromU), kBlueRedShift),
                                        vshrn_n_s32(vmull_high_n_s16(u, kBlueFromU), kBlueRedShift));
    const int16x8_t red = vcombine_s16(vshrn_n_s32(vmull_n_s16(vget_low_s16(v), kRedFromV), kBlueRedShift),
                                       vshrn_n_s32(vmull_high_n_s16(v, kRedFromV), kBlueRedShift));
    // Green: 32-bit multiply-adds (|u|, |v| <= 128 keep the sums far from
    // overflow), arithmetic shift by 20 (beyond what a narrowing shift
    // takes), then narrowed.
    const int32x4_t gLo = vmlaq_n_s32(vmulq_n_s32(vmovl_s16(vget_low_s16(u)), kGreenFromU),
                                      vmovl_s16(vget_low_s16(v)), kGreenFromV);
    const int32x4_t gHi = vmlaq_n_s32(vmulq_n_s32(vmovl_high_s16(u), kGreenFromU), vmovl_high_s16(v), kGreenFromV);
    return {blue, vcombine_s16(vmovn_s32(vshrq_n_s32(gLo, kGreenShift)), vmovn_s32(vshrq_n_s32(gHi, kGreenShift))),
            red};
}

// U or V bytes minus 128 as 16-bit values (the wrapped difference read as
// signed is exact).
inline int16x8_t CentredLow(uint8x16_t c) { return vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(c), vdup_n_u8(128))); }
inline int16x8_t CentredHigh(uint8x16_t c) { return vreinterpretq_s16_u16(vsubl_high_u8(c, vdupq_n_u8(128))); }

// Y plus an offset, clamped to 0..255 by the saturating narrow.
inline uint8x8_t Plus(uint8x8_t y, int16x8_t offset) {
    return vqmovun_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(y)), offset));
}

// 16 pixels of luma y, each pair (0 and 1, 2 and 3, ...) sharing the offsets
// of one group of o, as blue, green and red planes.
inline uint8x16x3_t Bgr16Pairs(uint8x16_t y, const Offsets8 &o) {
    const uint8x8_t a = vget_low_u8(y), b = vget_high_u8(y);
    return {{vcombine_u8(Plus(a, vzip1q_s16(o.blue, o.blue)), Plus(b, vzip2q_s16(o.blue, o.blue))),
             vcombine_u8(Plus(a, vzip1q_s16(o.green, o.green)), Plus(b, vzip2q_s16(o.green, o.green))),
             vcombine_u8(Plus(a, vzip1q_s16(o.red, o.red)), Plus(b, vzip2q_s16(o.red, o.red)))}};
}

// U Y V Y: 16 groups (64 bytes) a step into 32 pixels, the offsets
// computed once per group.
void Yuv422(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const uint8x16x4_t q = vld4q_u8(src + 4 * k); // U, Y0, V, Y1 of each group
        // Pixels in order: Y0 and Y1 of group 0, of group 1, ...
        vst3q_u8(dst + 6 * k, Bgr16Pairs(vzip1q_u8(q.val[1], q.val[3]),
                                         OffsetsOf(CentredLow(q.val[0]), CentredLow(q.val[2]))));
        vst3q_u8(dst + 6 * k + 48, Bgr16Pairs(vzip2q_u8(q.val[1], q.val[3]),
                                              OffsetsOf(CentredHigh(q.val[0]), CentredHigh(q.val[2]))));
    }
    PortableKernels().yuv422(src + 4 * k, dst + 6 * k, groups - k);
}

// U Y0 V - Y1 -: 8 groups (48 bytes) a step, read as 16 triples whose even
// ones hold U, Y0, V and odd ones -, Y1, -: the middle plane is the pixels'
// luma in order, the even lanes of the others the groups' U and V.
void Yuv444(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    for (; k + 8 <= groups; k += 8) {
        const uint8x16x3_t t = vld3q_u8(src + 6 * k);
        const uint8x16_t u = vuzp1q_u8(t.val[0], t.val[0]), v = vuzp1q_u8(t.val[2], t.val[2]);
        vst3q_u8(dst + 6 * k, Bgr16Pairs(t.val[1], OffsetsOf(CentredLow(u), CentredLow(v))));
    }
    PortableKernels().yuv444(src + 6 * k, dst + 6 * k, groups - k);
}

// 8 pixels of luma y, four each of two groups, whose offsets are lanes 0..3
// (high: 4..7) of doubled, which holds every group's offsets twice.
inline uint8x8x3_t Bgr8Quads(uint8x8_t y, const Offsets8 &doubled, bool high) {
    auto quads = [high](int16x8_t d) { return high ? vzip2q_s16(d, d) : vzip1q_s16(d, d); };
    return {{Plus(y, quads(doubled.blue)), Plus(y, quads(doubled.green)), Plus(y, quads(doubled.red))}};
}

inline uint8x16x3_t Join(const uint8x8x3_t &a, const uint8x8x3_t &b) {
    return {{vcombine_u8(a.val[0], b.val[0]), vcombine_u8(a.val[1], b.val[1]), vcombine_u8(a.val[2], b.val[2])}};
}

// U Y0 Y1 V Y2 Y3: 8 groups (48 bytes) a step, read as 16 triples: even
// ones U, Y0, Y1, odd ones V, Y2, Y3. Zipping the second and third planes
// puts the 32 pixels' luma in order; the offsets are computed once per
// group (U the even lanes of the first plane, V the odd ones) and copied to
// its four pixels by zips.
void Yuv411(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    for (; k + 8 <= groups; k += 8) {
        const uint8x16x3_t t = vld3q_u8(src + 6 * k);
        const uint8x16_t yFirst = vzip1q_u8(t.val[1], t.val[2]), ySecond = vzip2q_u8(t.val[1], t.val[2]);
        const Offsets8 o = OffsetsOf(CentredLow(vuzp1q_u8(t.val[0], t.val[0])),
                                     CentredLow(vuzp2q_u8(t.val[0], t.val[0])));
        // Groups 0..3 (doubled: 0 0 1 1 2 2 3 3) and 4..7.
        const Offsets8 first = {vzip1q_s16(o.blue, o.blue), vzip1q_s16(o.green, o.green), vzip1q_s16(o.red, o.red)};
        const Offsets8 second = {vzip2q_s16(o.blue, o.blue), vzip2q_s16(o.green, o.green), vzip2q_s16(o.red, o.red)};
        vst3q_u8(dst + 12 * k, Join(Bgr8Quads(vget_low_u8(yFirst), first, false),
                                    Bgr8Quads(vget_high_u8(yFirst), first, true)));
        vst3q_u8(dst + 12 * k + 48, Join(Bgr8Quads(vget_low_u8(ySecond), second, false),
                                         Bgr8Quads(vget_high_u8(ySecond), second, true)));
    }
    PortableKernels().yuv411(src + 6 * k, dst + 12 * k, groups - k);
}

const Kernels kNeon = {Gray8, Mono16, Reduce16, Rgb24, Rgbx32, Bgrx32, Yuv411, Yuv422, Yuv444};

} // namespace

const Kernels *NeonKernels() {
    static const Kernels *const kernels = (getauxval(AT_HWCAP) & HWCAP_ASIMD) ? &kNeon : nullptr;
    return kernels;
}

#else

const Kernels *NeonKernels() { return nullptr; }

#endif

} // namespace detail
} // namespace ku_imaging
