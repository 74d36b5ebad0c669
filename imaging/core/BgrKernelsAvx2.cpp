// AVX2 kernels of the BGR conversion, chosen at run time when the CPU has
// AVX2; the rest of the library is built for the baseline instruction set.
// Each vector loop runs only while its widest load and store stay inside the
// groups it was given; the portable kernel finishes the tail.
#include "BgrKernels.h"
#include "StoreChoice.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KU_HAVE_AVX2_KERNELS 1
#endif

namespace ku_imaging {
namespace detail {

#ifdef KU_HAVE_AVX2_KERNELS
namespace {

#define KU_AVX2 __attribute__((target("avx2")))

KU_AVX2 inline __m256i Load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
KU_AVX2 inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
KU_AVX2 inline void Store(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
KU_AVX2 inline void Stream(uint8_t *p, __m256i v) { _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v); }
KU_AVX2 inline __m256i Pair(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// 32 grey bytes (g0 = bytes 0..15, g1 = bytes 16..31, each in both lanes)
// to 96 bytes of BGR.
template <void (*Put)(uint8_t *, __m256i)>
KU_AVX2 inline void ExpandGray32(__m256i g0, __m256i g1, uint8_t *dst) {
    // Output bytes 0..47 come from grey byte j / 3; lane 0 makes bytes
    // 0..15 of a 32-byte store, lane 1 bytes 16..31.
    const __m256i m01 = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,  //
                                         5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m256i m20 = _mm256_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15, //
                                         0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i m12 = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, //
                                         10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    Put(dst, _mm256_shuffle_epi8(g0, m01));
    Put(dst + 32, _mm256_blend_epi32(_mm256_shuffle_epi8(g0, m20), _mm256_shuffle_epi8(g1, m20), 0xF0));
    Put(dst + 64, _mm256_shuffle_epi8(g1, m12));
}

template <void (*Put)(uint8_t *, __m256i)>
KU_AVX2 inline size_t Gray8Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels) {
    for (; i + 32 <= pixels; i += 32) {
        const __m256i g0 = _mm256_broadcastsi128_si256(Load16(src + i));
        const __m256i g1 = _mm256_broadcastsi128_si256(Load16(src + i + 16));
        ExpandGray32<Put>(g0, g1, dst + 3 * i);
    }
    return i;
}

KU_AVX2 void Gray8(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const size_t head = std::min(AlignedStart(dst, 32), pixels);
    PortableKernels().gray8(src, dst, head);
    size_t i = head;
    if (StreamDestination(StoreLayout::Mono8, pixels, 3 * pixels, dst)) {
        i = Gray8Blocks<Stream>(src, dst, head, pixels);
        _mm_sfence();
    } else {
        i = Gray8Blocks<Store>(src, dst, head, pixels);
    }
    PortableKernels().gray8(src + i, dst + 3 * i, pixels - i);
}

// 32 samples (64 bytes) reduced to bytes; the 8-byte quarters come out in
// the order of samples 0..7, 16..23, 8..15, 24..31.
KU_AVX2 inline __m256i Reduce32Interleaved(const uint8_t *src, __m128i count) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i a = _mm256_and_si256(_mm256_srl_epi16(Load(src), count), low);
    const __m256i b = _mm256_and_si256(_mm256_srl_epi16(Load(src + 32), count), low);
    return _mm256_packus_epi16(a, b);
}

// 32 samples (64 bytes) to 32 reduced bytes in order.
KU_AVX2 inline __m256i Reduce32(const uint8_t *src, __m128i count) {
    return _mm256_permute4x64_epi64(Reduce32Interleaved(src, count), 0xD8);
}

template <void (*Put)(uint8_t *, __m256i)>
KU_AVX2 inline size_t Mono16Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels, __m128i count) {
    for (; i + 32 <= pixels; i += 32) {
        // One permute each straight from the packed quarters to samples
        // 0..15 and 16..31 in both lanes.
        const __m256i g = Reduce32Interleaved(src + 2 * i, count);
        ExpandGray32<Put>(_mm256_permute4x64_epi64(g, 0x88), _mm256_permute4x64_epi64(g, 0xDD), dst + 3 * i);
    }
    return i;
}

KU_AVX2 void Mono16(const uint8_t *src, uint8_t *dst, size_t pixels, unsigned shift) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift)); // 16..31 give 0, as defined
    const size_t head = std::min(AlignedStart(dst, 32), pixels);
    PortableKernels().mono16(src, dst, head, shift);
    size_t i = head;
    if (StreamDestination(StoreLayout::Mono16, 2 * pixels, 3 * pixels, dst)) {
        i = Mono16Blocks<Stream>(src, dst, head, pixels, count);
        _mm_sfence();
    } else {
        i = Mono16Blocks<Store>(src, dst, head, pixels, count);
    }
    PortableKernels().mono16(src + 2 * i, dst + 3 * i, pixels - i, shift);
}

// Each block reads bytes [2i, 2i + 64) before it writes [i, i + 32), and
// later blocks read only from 2i + 64 on, so the rewrite stays in place.
KU_AVX2 void Reduce16(uint8_t *buffer, size_t samples, unsigned shift) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    size_t i = 0;
    for (; i + 32 <= samples; i += 32) Store(buffer + i, Reduce32(buffer + 2 * i, count));
    for (; i < samples; ++i) {
        const uint32_t sample = buffer[2 * i] | (static_cast<uint32_t>(buffer[2 * i + 1]) << 8);
        buffer[i] = static_cast<uint8_t>(sample >> shift);
    }
}

// RGB to BGR swaps bytes 0 and 2 of every triple: output byte k is input
// byte k + 2, k or k - 2 by k mod 3, so three loads and two byte blends make
// each 32-byte store, with no shuffle. Blocks of 32 pixels start at pixel 1
// or later, so that the load two bytes back stays inside the source.
template <void (*Put)(uint8_t *, __m256i)>
KU_AVX2 inline size_t Rgb24Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels) {
    const int8_t F = -1;
    // For the stores at block offsets 0, 32 and 64: bytes with k mod 3 = 0
    // and with k mod 3 = 2.
    const __m256i fromNext[3] = {
        _mm256_setr_epi8(F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0),
        _mm256_setr_epi8(0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F),
        _mm256_setr_epi8(0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0)};
    const __m256i fromPrevious[3] = {fromNext[2], fromNext[0], fromNext[1]};
    // The last load of a block reaches 2 bytes past it: 33 pixels.
    for (; i + 33 <= pixels; i += 32) {
        for (int t = 0; t < 3; ++t) {
            const uint8_t *p = src + 3 * i + 32 * t;
            const __m256i v = _mm256_blendv_epi8(Load(p), Load(p + 2), fromNext[t]);
            Put(dst + 3 * i + 32 * t, _mm256_blendv_epi8(v, Load(p - 2), fromPrevious[t]));
        }
    }
    return i;
}

KU_AVX2 void Rgb24(const uint8_t *src, uint8_t *dst, size_t pixels) {
    if (pixels < 34) return PortableKernels().rgb24(src, dst, pixels);
    const size_t head = 1 + AlignedStart(dst + 3, 32);
    PortableKernels().rgb24(src, dst, head);
    size_t i = head;
    if (StreamDestination(StoreLayout::Rgb24, 3 * pixels, 3 * pixels, dst)) {
        i = Rgb24Blocks<Stream>(src, dst, head, pixels);
        _mm_sfence();
    } else {
        i = Rgb24Blocks<Store>(src, dst, head, pixels);
    }
    PortableKernels().rgb24(src + 3 * i, dst + 3 * i, pixels - i);
}

// 32 pixels of 4 bytes (order picks 3 of each, 12 bytes at the start of
// every lane) to 96 bytes in three full stores: dword permutes put the
// lanes' 12-byte pieces in order and blends join neighbouring registers.
template <void (*Put)(uint8_t *, __m256i)>
KU_AVX2 inline size_t Pack32To24Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels, __m256i order) {
    const __m256i place0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
    const __m256i place1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1);
    const __m256i place2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 1, 2, 4);
    const __m256i place3 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
    for (; i + 32 <= pixels; i += 32) {
        const uint8_t *s = src + 4 * i;
        const __m256i c0 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(s), order), place0);
        const __m256i c1 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(s + 32), order), place1);
        const __m256i c2 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(s + 64), order), place2);
        const __m256i c3 = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(s + 96), order), place3);
        uint8_t *d = dst + 3 * i;
        Put(d, _mm256_blend_epi32(c0, c1, 0xC0));
        Put(d + 32, _mm256_blend_epi32(c1, c2, 0xF0));
        Put(d + 64, _mm256_blend_epi32(c2, c3, 0xFC));
    }
    return i;
}

KU_AVX2 inline void Pack32To24(const uint8_t *src, uint8_t *dst, size_t pixels, __m256i order,
                               void (*tail)(const uint8_t *, uint8_t *, size_t)) {
    const size_t head = std::min(AlignedStart(dst, 32), pixels);
    tail(src, dst, head);
    size_t i = head;
    if (StreamDestination(StoreLayout::Pack32, 4 * pixels, 3 * pixels, dst)) {
        i = Pack32To24Blocks<Stream>(src, dst, head, pixels, order);
        _mm_sfence();
    } else {
        i = Pack32To24Blocks<Store>(src, dst, head, pixels, order);
    }
    tail(src + 4 * i, dst + 3 * i, pixels - i);
}

KU_AVX2 void Rgbx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15, //
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
    Pack32To24(src, dst, pixels, order, PortableKernels().rgbx32);
}

KU_AVX2 void Bgrx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15, //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    Pack32To24(src, dst, pixels, order, PortableKernels().bgrx32);
}

// The width-independent YUV parts, on 256-bit registers.
#define KU_VEC KU_AVX2
using Vec = __m256i;
KU_AVX2 inline Vec Set16(int16_t x) { return _mm256_set1_epi16(x); }
KU_AVX2 inline Vec Set32(int32_t x) { return _mm256_set1_epi32(x); }
KU_AVX2 inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
KU_AVX2 inline Vec Sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
KU_AVX2 inline Vec Add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
KU_AVX2 inline Vec Mulhi16(Vec a, Vec b) { return _mm256_mulhi_epi16(a, b); }
KU_AVX2 inline Vec Madd16(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
template <int N> KU_AVX2 inline Vec Slli16(Vec a) { return _mm256_slli_epi16(a, N); }
template <int N> KU_AVX2 inline Vec Srai32(Vec a) { return _mm256_srai_epi32(a, N); }
#include "BgrYuvVector.h"
#undef KU_VEC

// Two 16-byte tables as one constant (folded at compile time), and one in both lanes.
KU_AVX2 inline Vec TwoLanes(const int8_t (&lo)[16], const int8_t (&hi)[16]) {
    return _mm256_setr_epi8(lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7], lo[8], lo[9], lo[10], lo[11],
                            lo[12], lo[13], lo[14], lo[15], hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7],
                            hi[8], hi[9], hi[10], hi[11], hi[12], hi[13], hi[14], hi[15]);
}
KU_AVX2 inline Vec Lanes(const int8_t (&table)[16]) { return TwoLanes(table, table); }

// 48 bytes of BGR: x0 = bytes 0..15, x1 = 16..31, x2 = 32..47.
struct Bgr48 {
    __m128i x0, x1, x2;
};

// 16 pixels (lane 0: pixels 0..7, lane 1: pixels 8..15) of 16-bit Y and
// offsets to 48 bytes of BGR; packus clamps to 0..255.
KU_AVX2 inline Bgr48 Bgr48Of(__m256i y, __m256i blue, __m256i green, __m256i red) {
    const __m256i bg = _mm256_packus_epi16(_mm256_add_epi16(y, blue), _mm256_add_epi16(y, green)); // B0..7 G0..7
    const __m256i rr = _mm256_packus_epi16(_mm256_add_epi16(y, red), _mm256_add_epi16(y, red));    // R0..7 R0..7
    // a: lane 0 = output bytes 0..15, lane 1 = bytes 32..47;
    // b: lane 0 = bytes 16..23 in 0..7, lane 1 = bytes 24..31 in 8..15.
    // Lane 0 uses the head and tail tables the AVX-512 kernels share; lane 1
    // tables of its own.
    const int8_t Z = -1;
    constexpr int8_t aBgHi[16] = {Z, 3, 11, Z, 4, 12, Z, 5, 13, Z, 6, 14, Z, 7, 15, Z};
    constexpr int8_t aRrHi[16] = {2, Z, Z, 3, Z, Z, 4, Z, Z, 5, Z, Z, 6, Z, Z, 7};
    constexpr int8_t bBgHi[16] = {Z, Z, Z, Z, Z, Z, Z, Z, 0, 8, Z, 1, 9, Z, 2, 10};
    constexpr int8_t bRrHi[16] = {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z, Z, 1, Z, Z};
    const __m256i aBg = TwoLanes(kBgrHeadFromBg, aBgHi), aRr = TwoLanes(kBgrHeadFromRr, aRrHi);
    const __m256i bBg = TwoLanes(kBgrTailFromBg, bBgHi), bRr = TwoLanes(kBgrTailFromRr, bRrHi);
    const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(bg, aBg), _mm256_shuffle_epi8(rr, aRr));
    const __m256i m = _mm256_or_si256(_mm256_shuffle_epi8(bg, bBg), _mm256_shuffle_epi8(rr, bRr));
    return {_mm256_castsi256_si128(a), _mm_or_si128(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)),
            _mm256_extracti128_si256(a, 1)};
}

// 16 pixels in the common form U Y V Y (lane 0: pixels 0..7, lane 1:
// pixels 8..15) to 48 bytes of BGR: each 32-bit slot holds one group, whose
// offsets are copied to both its pixels.
KU_AVX2 inline Bgr48 Yuv16(__m256i c) {
    const Offsets o = ChromaOffsets(Centred(c));
    const __m256i lowHalf = Lanes(kLowHalves), highHalf = Lanes(kHighHalves);
    return Bgr48Of(_mm256_srli_epi16(c, 8), _mm256_shuffle_epi8(o.blueRed, lowHalf),
                   _mm256_shuffle_epi8(o.green, lowHalf), _mm256_shuffle_epi8(o.blueRed, highHalf));
}

KU_AVX2 inline void Store48(uint8_t *dst, const Bgr48 &o) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), o.x0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), o.x1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32), o.x2);
}

KU_AVX2 void Yuv422(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    for (; k + 8 <= groups; k += 8) Store48(dst + 6 * k, Yuv16(Load(src + 4 * k)));
    PortableKernels().yuv422(src + 4 * k, dst + 6 * k, groups - k);
}

// Eight groups a step, their chroma computed once: the slots of one
// register hold groups 0, 1, 4, 5 in lane 0 and 2, 3, 6, 7 in lane 1, so
// that every lane of both 16-pixel halves finds its groups' offsets in its
// own lane.
KU_AVX2 void Yuv411(const uint8_t *src, uint8_t *dst, size_t groups) {
    const __m256i yOf = Lanes(k411Y), uvFirst = Lanes(k411UvFirst), uvSecond = Lanes(k411UvSecond);
    const __m256i slots01 = Lanes(k411Slots01);
    const __m256i slots23 = _mm256_add_epi8(slots01, _mm256_set1_epi8(8));
    const __m256i high = _mm256_set1_epi8(2);
    size_t k = 0;
    // The last load reaches byte 52: 9 groups.
    for (; k + 9 <= groups; k += 8) {
        const uint8_t *s = src + 6 * k;
        const __m256i first = Pair(Load16(s), Load16(s + 12)), second = Pair(Load16(s + 24), Load16(s + 36));
        const __m256i uv = _mm256_or_si256(_mm256_shuffle_epi8(first, uvFirst), _mm256_shuffle_epi8(second, uvSecond));
        const Offsets o = ChromaOffsets(MinusHalf(uv));
        Store48(dst + 12 * k, Bgr48Of(_mm256_shuffle_epi8(first, yOf), _mm256_shuffle_epi8(o.blueRed, slots01),
                                      _mm256_shuffle_epi8(o.green, slots01),
                                      _mm256_shuffle_epi8(o.blueRed, _mm256_add_epi8(slots01, high))));
        Store48(dst + 12 * k + 48, Bgr48Of(_mm256_shuffle_epi8(second, yOf), _mm256_shuffle_epi8(o.blueRed, slots23),
                                           _mm256_shuffle_epi8(o.green, slots23),
                                           _mm256_shuffle_epi8(o.blueRed, _mm256_add_epi8(slots23, high))));
    }
    PortableKernels().yuv411(src + 6 * k, dst + 12 * k, groups - k);
}

KU_AVX2 void Yuv444(const uint8_t *src, uint8_t *dst, size_t groups) {
    // U Y0 V - Y1 - -> U Y0 V Y1. Each lane takes two groups from each of
    // two 16-byte loads: lane 0 groups 0..3, lane 1 groups 4..7.
    const int8_t Z = -1;
    const __m256i first = Lanes(k444Common);
    const __m256i second = _mm256_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 0, 1, 2, 4, 6, 7, 8, 10, //
                                            Z, Z, Z, Z, Z, Z, Z, Z, 0, 1, 2, 4, 6, 7, 8, 10);
    size_t k = 0;
    // 8 groups a step; the last load reaches byte 52: 9 groups.
    for (; k + 9 <= groups; k += 8) {
        const uint8_t *s = src + 6 * k;
        const __m256i a = _mm256_shuffle_epi8(Pair(Load16(s), Load16(s + 24)), first);
        const __m256i b = _mm256_shuffle_epi8(Pair(Load16(s + 12), Load16(s + 36)), second);
        Store48(dst + 6 * k, Yuv16(_mm256_blend_epi32(a, b, 0xCC)));
    }
    PortableKernels().yuv444(src + 6 * k, dst + 6 * k, groups - k);
}

const Kernels kAvx2 = {Gray8, Mono16, Reduce16, Rgb24, Rgbx32, Bgrx32, Yuv411, Yuv422, Yuv444};

} // namespace

const Kernels *Avx2Kernels() {
    static const Kernels *const kernels = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
    }();
    return kernels;
}

#else

const Kernels *Avx2Kernels() { return nullptr; }

#endif

} // namespace detail
} // namespace ku_imaging
