// Frame to BGR conversion: bounds, format dispatch and the portable kernels.
#include "BgrConversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "BgrKernels.h"

namespace ku_imaging {
namespace detail {
namespace {

inline uint8_t Clamp255(int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

void Gray8(const uint8_t *src, uint8_t *dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t g = src[i];
        dst[3 * i] = g;
        dst[3 * i + 1] = g;
        dst[3 * i + 2] = g;
    }
}

// Each sample is built from its low byte first, so the result depends neither on the host's byte
// order nor on the alignment of src. The cast keeps the low 8 bits after the shift: with shift 4,
// the 12-bit sample 0x0ABC becomes 0xAB.
void Mono16(const uint8_t *src, uint8_t *dst, size_t pixels, unsigned shift) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t sample = src[2 * i] | (static_cast<uint32_t>(src[2 * i + 1]) << 8);
        const uint8_t g = static_cast<uint8_t>(sample >> shift);
        dst[3 * i] = g;
        dst[3 * i + 1] = g;
        dst[3 * i + 2] = g;
    }
}

// Byte i is written only after samples 0..i have been read: sample j sits
// at bytes 2j and 2j + 1, both at or beyond j.
void Reduce16(uint8_t *buffer, size_t samples, unsigned shift) {
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t sample = buffer[2 * i] | (static_cast<uint32_t>(buffer[2 * i + 1]) << 8);
        buffer[i] = static_cast<uint8_t>(sample >> shift);
    }
}

void Rgb24(const uint8_t *src, uint8_t *dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        // All three bytes are read before any is written, so red and blue still swap correctly
        // when dst equals src.
        const uint8_t r = src[3 * i], g = src[3 * i + 1], b = src[3 * i + 2];
        dst[3 * i] = b;
        dst[3 * i + 1] = g;
        dst[3 * i + 2] = r;
    }
}

void Rgbx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        dst[3 * i] = src[4 * i + 2];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i];
    }
}

void Bgrx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

struct Chroma {
    int32_t blue, green, red; // offsets added to Y
};

// The shifts must round down. Y is a whole number, so Y plus a floored offset is the floor of the
// exact sum, which equals truncation for sums from 0 up, while negative sums clamp to 0 either
// way. For U = 0, u is -128 and blue is -3633280 >> 14 = -222.
inline Chroma ChromaOf(uint8_t U, uint8_t V) {
    const int32_t u = static_cast<int32_t>(U) - 128, v = static_cast<int32_t>(V) - 128;
    return {(u * kBlueFromU) >> kBlueRedShift, (u * kGreenFromU + v * kGreenFromV) >> kGreenShift,
            (v * kRedFromV) >> kBlueRedShift};
}

inline void YuvPixel(const Chroma &c, int32_t y, uint8_t *dst) {
    dst[0] = Clamp255(y + c.blue);
    dst[1] = Clamp255(y + c.green);
    dst[2] = Clamp255(y + c.red);
}

// Six bytes U Y Y V Y Y give four pixels that share one chroma pair, so the offsets are computed
// once per group.
void Yuv411(const uint8_t *src, uint8_t *dst, size_t groups) {
    for (size_t k = 0; k < groups; ++k, src += 6, dst += 12) {
        const Chroma c = ChromaOf(src[0], src[3]);
        YuvPixel(c, src[1], dst);
        YuvPixel(c, src[2], dst + 3);
        YuvPixel(c, src[4], dst + 6);
        YuvPixel(c, src[5], dst + 9);
    }
}

// Four bytes U Y V Y give two pixels with the same chroma.
void Yuv422(const uint8_t *src, uint8_t *dst, size_t groups) {
    for (size_t k = 0; k < groups; ++k, src += 4, dst += 6) {
        const Chroma c = ChromaOf(src[0], src[2]);
        YuvPixel(c, src[1], dst);
        YuvPixel(c, src[3], dst + 3);
    }
}

void Yuv444(const uint8_t *src, uint8_t *dst, size_t groups) {
    for (size_t k = 0; k < groups; ++k, src += 6, dst += 6) {
        const Chroma c = ChromaOf(src[0], src[2]);
        YuvPixel(c, src[1], dst);
        YuvPixel(c, src[4], dst + 3);
    }
}

// The order must follow the fields of Kernels: several share a signature, so two swapped entries
// would still compile.
const Kernels kPortable = {Gray8, Mono16, Reduce16, Rgb24, Rgbx32, Bgrx32, Yuv411, Yuv422, Yuv444};

const Kernels *SetOf(KernelSet set) {
    switch (set) {
    case KernelSet::Portable: return &kPortable;
    case KernelSet::Avx2: return Avx2Kernels();
    case KernelSet::Avx512: return Avx512Kernels();
    case KernelSet::Avx512Vbmi: return Avx512VbmiKernels();
    case KernelSet::Neon: return NeonKernels();
    }
    return nullptr;
}

KernelSet Widest() {
    // The static local makes the probing run once. Wider x86 sets are asked for before narrower
    // ones, because the first non-null answer wins.
    static const KernelSet widest = NeonKernels()         ? KernelSet::Neon
                                    : Avx512VbmiKernels() ? KernelSet::Avx512Vbmi
                                    : Avx512Kernels()   ? KernelSet::Avx512
                                    : Avx2Kernels() ? KernelSet::Avx2
                                                    : KernelSet::Portable;
    return widest;
}

std::atomic<KernelSet> gInUse{Widest()};

// The dereference has no null check. It relies on gInUse holding only sets for which SetOf gave a
// table, which Widest and UseKernels both ensure.
const Kernels &Active() { return *SetOf(gInUse.load(std::memory_order_relaxed)); }

// Whole groups of `in` source bytes and `out` destination bytes that start
// below imageSize and fit in both buffers.
inline uint64_t Groups(uint64_t imageSize, uint64_t srcCapacity, uint64_t dstCapacity, uint64_t in,
                       uint64_t out) {
    // Rounds up without the overflow that adding in - 1 could cause. With imageSize 7, in 3 and
    // out 3, three groups are asked for; a source of 9 bytes allows three, a destination of 6 only
    // two, so the result is 2.
    const uint64_t asked = imageSize / in + (imageSize % in != 0);
    return std::min({asked, srcCapacity / in, dstCapacity / out});
}

} // namespace

const Kernels &PortableKernels() { return kPortable; }

} // namespace detail

void YuvReference(uint8_t y, uint8_t u, uint8_t v, uint8_t *bgr) {
    const double du = static_cast<double>(static_cast<int>(u) - 128);
    const double dv = static_cast<double>(static_cast<int>(v) - 128);
    const double Y = y;
    const double values[3] = {Y + 1.732446 * du, (Y + (-0.698001 * dv)) + (-0.337633 * du), Y + 1.370705 * dv};
    for (int k = 0; k < 3; ++k) {
        // For y = 100, u = 128, v = 255 the values are 100, 11.35 and 274.08, stored as 100, 11
        // and 255.
        const double t = std::trunc(values[k]);
        bgr[k] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : static_cast<int>(t)));
    }
}

bool UseKernels(KernelSet set) {
    // Testing before the store keeps an unavailable set out of gInUse, which Active dereferences
    // unchecked. The choice holds for the whole process.
    if (detail::SetOf(set) == nullptr) return false;
    detail::gInUse.store(set, std::memory_order_relaxed);
    return true;
}

KernelSet ActiveKernels() { return detail::gInUse.load(std::memory_order_relaxed); }

KernelSet WidestKernels() { return detail::Widest(); }

const char *KernelSetName(KernelSet set) {
    switch (set) {
    case KernelSet::Portable: return "portable";
    case KernelSet::Avx2: return "AVX2";
    case KernelSet::Avx512: return "AVX-512BW";
    case KernelSet::Avx512Vbmi: return "AVX-512VBMI";
    case KernelSet::Neon: return "NEON";
    }
    return "?";
}

KuError ConvertFrameToBgr(tKuFrame *frame, uint8_t *dst, uint64_t dstCapacity, DemosaicFn demosaic) {
    using namespace detail;
    if (frame == nullptr || dst == nullptr) return kuErrInvalidArgument;

    // Size test, then format test.
    uint64_t pixels = 0, bytes = 0;
    // This test is what protects dst in the Bayer cases, since the demosaic call receives no
    // capacity. The other cases take their counts from ImageSize and the two capacities instead.
    if (__builtin_mul_overflow(frame->Width, frame->Height, &pixels) ||
        __builtin_mul_overflow(pixels, uint64_t{3}, &bytes) || bytes > dstCapacity)
        return kuErrBufferTooSmall;
    if (frame->Format > kuFmtBgra32) return kuErrInvalidArgument;

    uint8_t *const src = static_cast<uint8_t *>(frame->ImageBuffer);
    // A null source counts as empty, so the counts below become 0.
    const uint64_t srcCapacity = src ? frame->ImageBufferSize : 0;
    const uint64_t size = frame->ImageSize;
    // Depths 8, 12 and 16 give shifts 0, 4 and 8. The mask keeps the shift under 32, hence
    // defined: depth 7 wraps to 31, which turns every sample into 0.
    const unsigned shift = static_cast<unsigned>((frame->BitDepth - 8u) & 31u);
    const Kernels &k = Active();

    switch (frame->Format) {
    case kuFmtMono8:
        k.gray8(src, dst, std::min({size, srcCapacity, dstCapacity / 3}));
        break;
    case kuFmtMono16:
        k.mono16(src, dst, std::min({size / 2, srcCapacity / 2, dstCapacity / 3}), shift);
        break;
    case kuFmtBayer16:
        // This overwrites the caller's source. The format change that follows keeps a second call
        // on the same frame from reducing the samples again.
        k.reduce16(src, std::min(size / 2, srcCapacity / 2), shift);
        frame->Format = kuFmtBayer8;
        [[fallthrough]];
    case kuFmtBayer8:
        // Padding 2 makes each colour advance 3 bytes per pixel, so the three offset addresses
        // interleave as blue, green, red.
        if (demosaic) demosaic(frame, dst + 2, dst + 1, dst, 2, 0);
        break;
    case kuFmtRgb24:
        k.rgb24(src, dst, Groups(size, srcCapacity, dstCapacity, 3, 3));
        break;
    case kuFmtRgb48:
        break;
    case kuFmtYuv411:
        k.yuv411(src, dst, Groups(size, srcCapacity, dstCapacity, 6, 12));
        break;
    case kuFmtYuv422:
        k.yuv422(src, dst, Groups(size, srcCapacity, dstCapacity, 4, 6));
        break;
    case kuFmtYuv444:
        k.yuv444(src, dst, Groups(size, srcCapacity, dstCapacity, 6, 6));
        break;
    case kuFmtBgr24: {
        const uint64_t n = std::min({size, srcCapacity, dstCapacity});
        // memmove allows the buffers to overlap, and the test on n avoids passing it a null src.
        if (n) std::memmove(dst, src, n);
        break;
    }
    case kuFmtRgba32:
        k.rgbx32(src, dst, Groups(size, srcCapacity, dstCapacity, 4, 3));
        break;
    case kuFmtBgra32:
        k.bgrx32(src, dst, Groups(size, srcCapacity, dstCapacity, 4, 3));
        break;
    }
    return kuErrSuccess;
}

} // namespace ku_imaging
