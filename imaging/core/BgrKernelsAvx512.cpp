// AVX-512BW kernels of the BGR conversion, chosen at run time when the CPU
// has AVX-512F and AVX-512BW. Only the kernels that measured faster than
// their AVX2 versions are here; the table takes the AVX2 ones for the rest.
// Each vector loop runs only while its widest load and store stay inside the
// groups it was given; the portable kernel finishes the tail.
#include "BgrKernels.h"

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics pass deliberately undefined vectors, which its
// own uninitialised-use warnings then report (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KU_HAVE_AVX512_KERNELS 1
#endif

namespace ku_imaging {
namespace detail {

#ifdef KU_HAVE_AVX512_KERNELS
namespace {

#define KU_AVX512 __attribute__((target("avx512f,avx512bw")))

KU_AVX512 inline __m512i Load(const uint8_t *p) { return _mm512_loadu_si512(p); }
KU_AVX512 inline void Store(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

// RGB to BGR swaps bytes 0 and 2 of every triple: output byte k is input
// byte k + 2, k or k - 2 by k mod 3. Two masked loads over a plain one make
// each 64-byte store; the masks keep every load inside the block.
KU_AVX512 void Rgb24(const uint8_t *src, uint8_t *dst, size_t pixels) {
    // For the stores at block offsets 0, 64 and 128: bytes with k mod 3 = 0
    // and with k mod 3 = 2.
    const __mmask64 fromNext[3] = {0x9249249249249249ull, 0x4924924924924924ull, 0x2492492492492492ull};
    const __mmask64 fromPrevious[3] = {0x4924924924924924ull, 0x2492492492492492ull, 0x9249249249249249ull};
    size_t i = 0;
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t *s = src + 3 * i;
        for (int t = 0; t < 3; ++t) {
            const uint8_t *p = s + 64 * t;
            __m512i v = _mm512_mask_loadu_epi8(Load(p), fromNext[t], p + 2);
            v = _mm512_mask_loadu_epi8(v, fromPrevious[t], p - 2);
            Store(dst + 3 * i + 64 * t, v);
        }
    }
    PortableKernels().rgb24(src + 3 * i, dst + 3 * i, pixels - i);
}

// 64 pixels of 4 bytes (order picks 3 of each, 12 bytes at the start of
// every lane) to 192 bytes in three full stores: the lanes' 12-byte pieces
// are gathered in order by dword permutes across two registers.
KU_AVX512 inline void Pack32To24(const uint8_t *src, uint8_t *dst, size_t pixels, __m512i order,
                                 void (*tail)(const uint8_t *, uint8_t *, size_t)) {
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
    const __m512i second = _mm512_setr_epi32(5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
    const __m512i third = _mm512_setr_epi32(10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
    size_t i = 0;
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t *s = src + 4 * i;
        const __m512i c0 = _mm512_shuffle_epi8(Load(s), order), c1 = _mm512_shuffle_epi8(Load(s + 64), order);
        const __m512i c2 = _mm512_shuffle_epi8(Load(s + 128), order), c3 = _mm512_shuffle_epi8(Load(s + 192), order);
        uint8_t *d = dst + 3 * i;
        Store(d, _mm512_permutex2var_epi32(c0, first, c1));
        Store(d + 64, _mm512_permutex2var_epi32(c1, second, c2));
        Store(d + 128, _mm512_permutex2var_epi32(c2, third, c3));
    }
    tail(src + 4 * i, dst + 3 * i, pixels - i);
}

KU_AVX512 void Rgbx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15));
    Pack32To24(src, dst, pixels, order, PortableKernels().rgbx32);
}

KU_AVX512 void Bgrx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15));
    Pack32To24(src, dst, pixels, order, PortableKernels().bgrx32);
}

KU_AVX512 inline __m512i Pair16(int16_t lo, int16_t hi) {
    return _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo) |
                                                  (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

KU_AVX512 inline __m512i Lanes(__m128i v) { return _mm512_broadcast_i32x4(v); }

// 32 pixels in the common form U Y V Y (8 pixels per lane) to 96 bytes of
// BGR, with the fixed-point offsets of the portable kernels: the AVX2
// kernel's arithmetic on four lanes, then every lane's 24 bytes gathered
// into one 64-byte and one 32-byte store.
KU_AVX512 inline void Yuv32(__m512i c, uint8_t *dst) {
    const __m512i y = _mm512_srli_epi16(c, 8);
    const __m512i uv = _mm512_sub_epi16(_mm512_and_si512(c, _mm512_set1_epi16(0x00FF)), _mm512_set1_epi16(128));
    const __m512i br = _mm512_mulhi_epi16(_mm512_slli_epi16(uv, 2), Pair16(kBlueFromU, kRedFromV));
    const __m512i g32 = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(_mm512_slli_epi16(uv, 7), Pair16(kGreenFromUHi, kGreenFromVHi)),
                         _mm512_madd_epi16(uv, Pair16(kGreenFromULo, kGreenFromVLo))),
        kGreenShift);
    const __m512i lowHalf = Lanes(_mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
    const __m512i highHalf = Lanes(_mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
    const __m512i b = _mm512_add_epi16(y, _mm512_shuffle_epi8(br, lowHalf));
    const __m512i g = _mm512_add_epi16(y, _mm512_shuffle_epi8(g32, lowHalf));
    const __m512i r = _mm512_add_epi16(y, _mm512_shuffle_epi8(br, highHalf));
    const __m512i bg = _mm512_packus_epi16(b, g); // per lane: B0..7 G0..7
    const __m512i rr = _mm512_packus_epi16(r, r); // per lane: R0..7 R0..7
    // Per lane, bytes 0..15 of its 24 (head) and bytes 16..23 (tail, in 0..7).
    const int8_t Z = -1;
    const __m512i head = _mm512_or_si512(
        _mm512_shuffle_epi8(bg, Lanes(_mm_setr_epi8(0, 8, Z, 1, 9, Z, 2, 10, Z, 3, 11, Z, 4, 12, Z, 5))),
        _mm512_shuffle_epi8(rr, Lanes(_mm_setr_epi8(Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z))));
    const __m512i tail = _mm512_or_si512(
        _mm512_shuffle_epi8(bg, Lanes(_mm_setr_epi8(13, Z, 6, 14, Z, 7, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z))),
        _mm512_shuffle_epi8(rr, Lanes(_mm_setr_epi8(Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z))));
    // Dwords in output order: head 0..3, tail 0..1 (as 16, 17), head 4..7, ...
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 4, 5, 6, 7, 20, 21, 8, 9, 10, 11);
    const __m512i second = _mm512_setr_epi32(24, 25, 12, 13, 14, 15, 28, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    Store(dst, _mm512_permutex2var_epi32(head, first, tail));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi32(head, second, tail)));
}

KU_AVX512 void Yuv422(const uint8_t *src, uint8_t *dst, size_t groups) {
    size_t k = 0;
    for (; k + 16 <= groups; k += 16) Yuv32(Load(src + 4 * k), dst + 6 * k);
    PortableKernels().yuv422(src + 4 * k, dst + 6 * k, groups - k);
}

KU_AVX512 void Yuv411(const uint8_t *src, uint8_t *dst, size_t groups) {
    // Two groups (12 bytes, 3 dwords) per lane, then within each lane
    // U Y0 Y1 V Y2 Y3 -> U Y0 V Y1 U Y2 V Y3.
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m512i order = Lanes(_mm_setr_epi8(0, 1, 3, 2, 0, 4, 3, 5, 6, 7, 9, 8, 6, 10, 9, 11));
    size_t k = 0;
    // 8 groups (48 bytes) a step; the load reaches 64 bytes: 11 groups.
    for (; k + 11 <= groups; k += 8)
        Yuv32(_mm512_shuffle_epi8(_mm512_permutexvar_epi32(lanes, Load(src + 6 * k)), order), dst + 12 * k);
    PortableKernels().yuv411(src + 6 * k, dst + 12 * k, groups - k);
}

KU_AVX512 void Yuv444(const uint8_t *src, uint8_t *dst, size_t groups) {
    // U Y0 V - Y1 - -> U Y0 V Y1: 16 groups (96 bytes) from two loads; the
    // second reaches 128 bytes: 22 groups.
    const int8_t Z = -1;
    // Groups of 6 bytes: lane L takes groups 4L .. 4L+3, bytes 24L .. 24L+23,
    // that is dwords 6L .. 6L+5 of the 128 bytes (two registers).
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15, 18, 19, 20, 21);
    const __m512i hi = _mm512_setr_epi32(2, 3, 4, 5, 8, 9, 10, 11, 14, 15, 16, 17, 20, 21, 22, 23);
    // Within a lane: lo holds bytes 0..15 of the lane's 24, hi bytes 8..23.
    const __m512i fromLo = Lanes(_mm_setr_epi8(0, 1, 2, 4, 6, 7, 8, 10, Z, Z, Z, Z, Z, Z, Z, Z));
    const __m512i fromHi = Lanes(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 4, 5, 6, 8, 10, 11, 12, 14));
    size_t k = 0;
    for (; k + 22 <= groups; k += 16) {
        const uint8_t *s = src + 6 * k;
        const __m512i a = Load(s), b = Load(s + 64);
        const __m512i l = _mm512_permutex2var_epi32(a, lo, b), h = _mm512_permutex2var_epi32(a, hi, b);
        Yuv32(_mm512_or_si512(_mm512_shuffle_epi8(l, fromLo), _mm512_shuffle_epi8(h, fromHi)), dst + 6 * k);
    }
    PortableKernels().yuv444(src + 6 * k, dst + 6 * k, groups - k);
}

} // namespace

const Kernels *Avx512Kernels() {
    static const Kernels *const kernels = []() -> const Kernels * {
        const Kernels *avx2 = Avx2Kernels();
        __builtin_cpu_init();
        if (avx2 == nullptr || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
            return nullptr;
        static Kernels table = *avx2;
        table.rgb24 = Rgb24;
        table.rgbx32 = Rgbx32;
        table.bgrx32 = Bgrx32;
        table.yuv411 = Yuv411;
        table.yuv422 = Yuv422;
        table.yuv444 = Yuv444;
        return &table;
    }();
    return kernels;
}

#else

const Kernels *Avx512Kernels() { return nullptr; }

#endif

} // namespace detail
} // namespace ku_imaging
