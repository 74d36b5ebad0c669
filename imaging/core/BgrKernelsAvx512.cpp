// AVX-512BW kernels of the BGR conversion, chosen at run time when the CPU
// has AVX-512F and AVX-512BW. Only the kernels that measured faster than
// their AVX2 versions are here; the table takes the AVX2 ones for the rest.
// Rgb24 writes large destinations (StoreChoice.h) with 64-byte
// streaming stores, which measured faster there than the AVX2 kernel's.
// The AVX-512BW set keeps the AVX2 kernels of the 32-bit layouts, which
// measured as fast as its own. Where the CPU also has AVX-512VBMI, a second
// set differs in its YUV, Rgb24 and 32-bit kernels, which use byte permutes
// (through the cache the last two also ask for the source and destination
// ahead of use, which the 32-bit ones gain from more than from the
// permutes). Mono8 keeps the AVX2 kernel: three byte permutes per 64 pixels
// with 64-byte stores measured as fast from the cache and 4-6 % slower from
// memory (bench_conversion, 5 MP and VGA, on a processor with AVX-512VBMI).
// Tried and dropped: taking the Yuv444
// input apart straight into the slots of the YUV arithmetic (three byte
// permutes in place of one, a mask and two shifts) measured no faster, and
// scaling (u, v) by adds and a multiply instead of shifts measured slower.
// Each vector loop runs only while its widest load and store stay inside the
// groups it was given; the portable kernel finishes the tail.
#include "BgrKernels.h"
#include "StoreChoice.h"

#include <algorithm>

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

KU_AVX512 inline void Stream(uint8_t *p, __m512i v) { _mm512_stream_si512(reinterpret_cast<__m512i *>(p), v); }

// RGB to BGR swaps bytes 0 and 2 of every triple: output byte k is input
// byte k + 2, k or k - 2 by k mod 3. Two masked loads over a plain one make
// each 64-byte store; the masks keep every load inside the block.
template <void (*Put)(uint8_t *, __m512i)>
KU_AVX512 inline size_t Rgb24Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels) {
    // For the stores at block offsets 0, 64 and 128: bytes with k mod 3 = 0
    // and with k mod 3 = 2.
    const __mmask64 fromNext[3] = {0x9249249249249249ull, 0x4924924924924924ull, 0x2492492492492492ull};
    const __mmask64 fromPrevious[3] = {0x4924924924924924ull, 0x2492492492492492ull, 0x9249249249249249ull};
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t *s = src + 3 * i;
        for (int t = 0; t < 3; ++t) {
            const uint8_t *p = s + 64 * t;
            __m512i v = _mm512_mask_loadu_epi8(Load(p), fromNext[t], p + 2);
            v = _mm512_mask_loadu_epi8(v, fromPrevious[t], p - 2);
            Put(dst + 3 * i + 64 * t, v);
        }
    }
    return i;
}

KU_AVX512 void Rgb24(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const size_t head = std::min(AlignedStart(dst, 64), pixels);
    PortableKernels().rgb24(src, dst, head);
    size_t i = head;
    if (StreamDestination(StoreLayout::Rgb24Avx512, 3 * pixels, 3 * pixels, dst)) {
        i = Rgb24Blocks<Stream>(src, dst, head, pixels);
        _mm_sfence();
    } else {
        i = Rgb24Blocks<Store>(src, dst, head, pixels);
    }
    PortableKernels().rgb24(src + 3 * i, dst + 3 * i, pixels - i);
}

KU_AVX512 inline __m512i Lanes(__m128i v) { return _mm512_broadcast_i32x4(v); }

// The width-independent YUV parts, the AVX2 kernels' own, on 512-bit registers.
#define KU_VEC KU_AVX512
using Vec = __m512i;
KU_AVX512 inline Vec Set16(int16_t x) { return _mm512_set1_epi16(x); }
KU_AVX512 inline Vec Set32(int32_t x) { return _mm512_set1_epi32(x); }
KU_AVX512 inline Vec And(Vec a, Vec b) { return _mm512_and_si512(a, b); }
KU_AVX512 inline Vec Sub16(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
KU_AVX512 inline Vec Add32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
KU_AVX512 inline Vec Mulhi16(Vec a, Vec b) { return _mm512_mulhi_epi16(a, b); }
KU_AVX512 inline Vec Madd16(Vec a, Vec b) { return _mm512_madd_epi16(a, b); }
template <int N> KU_AVX512 inline Vec Slli16(Vec a) { return _mm512_slli_epi16(a, N); }
template <int N> KU_AVX512 inline Vec Srai32(Vec a) { return _mm512_srai_epi32(a, N); }
#include "BgrYuvVector.h"
#undef KU_VEC
KU_AVX512 inline Vec Lanes(const int8_t (&table)[16]) { return Lanes(Lane(table)); }

// 16 groups of Yuv411 taken apart: the 16-bit Y of groups 0..7 (yFirst)
// and 8..15 (ySecond), two groups (8 pixels) per lane, and (U, V) as
// 16-bit values in the slots of uv: groups 2L, 2L + 1 in slots 0, 1 and
// 8 + 2L, 9 + 2L in slots 2, 3 of lane L.
struct Split411 {
    __m512i yFirst, ySecond, uv;
};

namespace bw {
#define KU_YUV512 KU_AVX512
// 32 pixels (8 per lane) of 16-bit Y and offsets to 96 bytes of BGR, packus
// clamping to 0..255: every lane's 24 bytes gathered into one 64-byte and
// one 32-byte store.
KU_YUV512 inline void Store96(__m512i y, __m512i blue, __m512i green, __m512i red, uint8_t *dst) {
    const __m512i bg = _mm512_packus_epi16(_mm512_add_epi16(y, blue), _mm512_add_epi16(y, green)); // B0..7 G0..7
    const __m512i rr = _mm512_packus_epi16(_mm512_add_epi16(y, red), _mm512_add_epi16(y, red));    // R0..7 R0..7
    // Per lane, bytes 0..15 of its 24 (head) and bytes 16..23 (tail, in 0..7).
    const __m512i head = _mm512_or_si512(_mm512_shuffle_epi8(bg, Lanes(kBgrHeadFromBg)),
                                         _mm512_shuffle_epi8(rr, Lanes(kBgrHeadFromRr)));
    const __m512i tail = _mm512_or_si512(_mm512_shuffle_epi8(bg, Lanes(kBgrTailFromBg)),
                                         _mm512_shuffle_epi8(rr, Lanes(kBgrTailFromRr)));
    // Dwords in output order: head 0..3, tail 0..1 (as 16, 17), head 4..7, ...
    const __m512i first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 4, 5, 6, 7, 20, 21, 8, 9, 10, 11);
    const __m512i second = _mm512_setr_epi32(24, 25, 12, 13, 14, 15, 28, 29, 0, 0, 0, 0, 0, 0, 0, 0);
    Store(dst, _mm512_permutex2var_epi32(head, first, tail));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi32(head, second, tail)));
}

// 16 groups U Y0 V - Y1 - (bytes 0..95 of a and b) in the common form
// U Y0 V Y1, four groups per lane.
KU_YUV512 inline __m512i Common444(__m512i a, __m512i b) {
    const int8_t Z = -1;
    // Lane L takes groups 4L .. 4L+3, bytes 24L .. 24L+23, that is dwords
    // 6L .. 6L+5 of the two registers; lo holds bytes 0..15 of the lane's
    // 24, hi bytes 8..23.
    const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15, 18, 19, 20, 21);
    const __m512i hi = _mm512_setr_epi32(2, 3, 4, 5, 8, 9, 10, 11, 14, 15, 16, 17, 20, 21, 22, 23);
    const __m512i fromLo = Lanes(k444Common);
    const __m512i fromHi = Lanes(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 4, 5, 6, 8, 10, 11, 12, 14));
    const __m512i l = _mm512_permutex2var_epi32(a, lo, b), h = _mm512_permutex2var_epi32(a, hi, b);
    return _mm512_or_si512(_mm512_shuffle_epi8(l, fromLo), _mm512_shuffle_epi8(h, fromHi));
}

// 32 pixels in the common form U Y V Y (8 pixels per lane) to 96 bytes of
// BGR: each 32-bit slot holds one group, whose offsets go to both its pixels.
KU_YUV512 inline void Yuv32(__m512i c, uint8_t *dst) {
    const Offsets o = ChromaOffsets(Centred(c));
    const __m512i lowHalf = Lanes(kLowHalves), highHalf = Lanes(kHighHalves);
    Store96(_mm512_srli_epi16(c, 8), _mm512_shuffle_epi8(o.blueRed, lowHalf), _mm512_shuffle_epi8(o.green, lowHalf),
            _mm512_shuffle_epi8(o.blueRed, highHalf), dst);
}

KU_YUV512 inline Split411 Split411Of(__m512i a, __m512i b) {
    // Two groups (12 bytes, 3 dwords) per lane.
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m512i yOf = Lanes(k411Y), uvFirst = Lanes(k411UvFirst), uvSecond = Lanes(k411UvSecond);
    const __m512i first = _mm512_permutexvar_epi32(lanes, a), second = _mm512_permutexvar_epi32(lanes, b);
    return {_mm512_shuffle_epi8(first, yOf), _mm512_shuffle_epi8(second, yOf),
            _mm512_or_si512(_mm512_shuffle_epi8(first, uvFirst), _mm512_shuffle_epi8(second, uvSecond))};
}

#include "BgrYuvAvx512.h"
#undef KU_YUV512
} // namespace bw

// With AVX-512VBMI, byte permutes across two registers replace the
// shuffles, ors and dword permutes that build the output and take the
// Yuv444 and Yuv411 input apart.
namespace vbmi {
#define KU_YUV512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// 32 pixels (8 per lane) of 16-bit Y and offsets to 96 bytes of BGR, packus
// clamping to 0..255: two byte permutes across the packed registers make
// the 96 bytes.
struct ByteTable {
    uint8_t at[128];
};
constexpr ByteTable OutputOrder() {
    // Output byte n is colour n % 3 of pixel p = n / 3, in lane p / 8 at
    // j = p % 8: blue at byte j of the lane of bg, green at 8 + j, red at
    // byte j of the lane of rr (the second table register, from 64).
    ByteTable t{};
    for (int n = 0; n < 96; ++n) {
        const int p = n / 3, lane = p / 8, j = p % 8;
        t.at[n] = static_cast<uint8_t>(16 * lane + j + (n % 3 == 1 ? 8 : n % 3 == 2 ? 64 : 0));
    }
    return t;
}
alignas(64) constexpr ByteTable kOutputOrder = OutputOrder();

KU_YUV512 inline void Store96(__m512i y, __m512i blue, __m512i green, __m512i red, uint8_t *dst) {
    const __m512i bg = _mm512_packus_epi16(_mm512_add_epi16(y, blue), _mm512_add_epi16(y, green)); // B0..7 G0..7
    const __m512i rr = _mm512_packus_epi16(_mm512_add_epi16(y, red), _mm512_add_epi16(y, red));    // R0..7 R0..7
    const __m512i first = _mm512_load_si512(kOutputOrder.at), second = _mm512_load_si512(kOutputOrder.at + 64);
    Store(dst, _mm512_permutex2var_epi8(bg, first, rr));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi8(bg, second, rr)));
}

constexpr ByteTable OutputOrderOfGroups() {
    // Output byte n is colour n % 3 of pixel p = n / 3, of group j = p / 2 % 4
    // in lane L = p / 8. The sums packed per lane: bytes 2j and 2j + 1 hold
    // Y0 + blue and Y1 + red, bytes 8 + 2j and 9 + 2j Y1 + blue and Y0 + red;
    // green (the second table register, from 64) Y0 + green at 2j and
    // Y1 + green at 8 + 2j.
    ByteTable t{};
    for (int n = 0; n < 96; ++n) {
        const int p = n / 3, lane = p / 8, j = p / 2 % 4, odd = p % 2, colour = n % 3;
        const int at = colour == 0 ? (odd ? 8 : 0) + 2 * j : colour == 1 ? 64 + (odd ? 8 : 0) + 2 * j
                                                                         : (odd ? 0 : 8) + 2 * j + 1;
        t.at[n] = static_cast<uint8_t>(16 * lane + at);
    }
    return t;
}
alignas(64) constexpr ByteTable kOutputOrderOfGroups = OutputOrderOfGroups();

// 32 pixels in the common form U Y V Y (8 pixels per lane) to 96 bytes of
// BGR, with no copy of the offsets to the pixels: against each group's slot
// (blue, red), y01 = (Y0, Y1) and y10 = (Y1, Y0) give all six blue and red
// sums, and against its green (low half) both green sums; packus clamps and
// two byte permutes put them in output order.
KU_YUV512 inline void Yuv32(__m512i c, uint8_t *dst) {
    const Offsets o = ChromaOffsets(Centred(c));
    const __m512i y01 = _mm512_srli_epi16(c, 8), y10 = _mm512_rol_epi32(y01, 16);
    const __m512i blueRed = _mm512_packus_epi16(_mm512_add_epi16(y01, o.blueRed), _mm512_add_epi16(y10, o.blueRed));
    const __m512i green = _mm512_packus_epi16(_mm512_add_epi16(y01, o.green), _mm512_add_epi16(y10, o.green));
    const __m512i first = _mm512_load_si512(kOutputOrderOfGroups.at);
    const __m512i second = _mm512_load_si512(kOutputOrderOfGroups.at + 64);
    Store(dst, _mm512_permutex2var_epi8(blueRed, first, green));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi8(blueRed, second, green)));
}

constexpr ByteTable Order444() {
    // Lane L takes groups 4L .. 4L+3 (source bytes 24L .. 24L+23): for each
    // group g, bytes 6g, 6g + 1, 6g + 2 and 6g + 4.
    ByteTable t{};
    for (int g = 0; g < 16; ++g) {
        const uint8_t at[4] = {0, 1, 2, 4};
        for (int b = 0; b < 4; ++b) t.at[4 * g + b] = static_cast<uint8_t>(6 * g + at[b]);
    }
    return t;
}
alignas(64) constexpr ByteTable kOrder444 = Order444();

KU_YUV512 inline __m512i Common444(__m512i a, __m512i b) {
    return _mm512_permutex2var_epi8(a, _mm512_load_si512(kOrder444.at), b);
}

// Source bytes of Yuv411 as indices into a (bytes 0..63) and b (bytes 48..111).
constexpr uint8_t Index411(int byte) { return static_cast<uint8_t>(byte < 64 ? byte : byte + 16); }

constexpr ByteTable Y411(int firstGroup) {
    // Pixel p of the half: group firstGroup + p / 4, Y at 1, 2, 4, 5.
    ByteTable t{};
    const int at[4] = {1, 2, 4, 5};
    for (int p = 0; p < 32; ++p) t.at[2 * p] = Index411(6 * (firstGroup + p / 4) + at[p % 4]);
    return t;
}
constexpr ByteTable Uv411() {
    ByteTable t{};
    for (int lane = 0; lane < 4; ++lane)
        for (int slot = 0; slot < 4; ++slot) {
            const int g = (slot < 2 ? 2 * lane + slot : 8 + 2 * lane + slot - 2);
            t.at[16 * lane + 4 * slot] = Index411(6 * g);         // U
            t.at[16 * lane + 4 * slot + 2] = Index411(6 * g + 3); // V
        }
    return t;
}
alignas(64) constexpr ByteTable kY411First = Y411(0), kY411Second = Y411(8), kUv411 = Uv411();

// Every byte from a byte permute across a and b, the odd bytes zeroed.
KU_YUV512 inline Split411 Split411Of(__m512i a, __m512i b) {
    const __mmask64 even = 0x5555555555555555ull;
    return {_mm512_maskz_permutex2var_epi8(even, a, _mm512_load_si512(kY411First.at), b),
            _mm512_maskz_permutex2var_epi8(even, a, _mm512_load_si512(kY411Second.at), b),
            _mm512_maskz_permutex2var_epi8(even, a, _mm512_load_si512(kUv411.at), b)};
}

#include "BgrYuvAvx512.h"

// RGB to BGR, 64 pixels (192 bytes, three registers) a block: output byte
// k is source byte k + 2, k or k - 2 by k mod 3, so each 64-byte store is
// one byte permute across two of the registers; the middle one also needs
// byte 63 of the first (for its byte 1). From memory this reached a plain
// streaming copy, where the AVX-512BW kernel's line-crossing masked loads
// stayed 11 % slower.
struct RgbTable {
    uint8_t at[192];
};
constexpr RgbTable RgbOrder() {
    // Indices into registers (0, 1) for output register 0, (1, 2) for 1 and 2.
    RgbTable t{};
    for (int k = 0; k < 192; ++k) {
        const int from = k % 3 == 0 ? k + 2 : k % 3 == 2 ? k - 2 : k;
        t.at[k] = static_cast<uint8_t>((from - (k < 64 ? 0 : 64)) & 127);
    }
    return t;
}
alignas(64) constexpr RgbTable kRgbOrder = RgbOrder();

// Through the cache each block asks for the source and the destination 768
// bytes ahead, as the 32-bit kernels do (below).
template <void (*Put)(uint8_t *, __m512i), bool kPrefetch>
KU_YUV512 inline size_t Rgb24Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels) {
    const __m512i o0 = _mm512_load_si512(kRgbOrder.at), o1 = _mm512_load_si512(kRgbOrder.at + 64);
    const __m512i o2 = _mm512_load_si512(kRgbOrder.at + 128), last = _mm512_set1_epi8(63);
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t *s = src + 3 * i;
        uint8_t *out = dst + 3 * i;
        if (kPrefetch)
            for (int k = 0; k < 3; ++k) {
                _mm_prefetch(reinterpret_cast<const char *>(s + 768 + 64 * k), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char *>(out + 768 + 64 * k), _MM_HINT_T0);
            }
        const __m512i a = Load(s), b = Load(s + 64), c = Load(s + 128);
        Put(out, _mm512_permutex2var_epi8(a, o0, b));
        Put(out + 64, _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(b, o1, c), 2, last, a));
        Put(out + 128, _mm512_permutex2var_epi8(b, o2, c));
    }
    return i;
}

KU_YUV512 void Rgb24(const uint8_t *src, uint8_t *dst, size_t pixels) {
    const size_t head = std::min(AlignedStart(dst, 64), pixels);
    PortableKernels().rgb24(src, dst, head);
    size_t i = head;
    if (StreamDestination(StoreLayout::Rgb24Avx512, 3 * pixels, 3 * pixels, dst)) {
        i = Rgb24Blocks<Stream, false>(src, dst, head, pixels);
        _mm_sfence();
    } else {
        i = Rgb24Blocks<Store, true>(src, dst, head, pixels);
    }
    PortableKernels().rgb24(src + 3 * i, dst + 3 * i, pixels - i);
}

// 32-bit pixels to BGR: 64 pixels (256 bytes, four registers) become 192
// bytes with one byte permute across two neighbouring registers per 64-byte
// store. Output register t takes its bytes from source registers t and t + 1.
struct PackTable {
    uint8_t at[192];
};
constexpr PackTable Pack32Order(bool rgb) {
    // Output byte n is colour n % 3 (blue, green, red) of pixel n / 3, at
    // source byte 4 * (n / 3) + (2 - colour) for R G B X and + colour for B G R X.
    PackTable t{};
    for (int n = 0; n < 192; ++n) {
        const int colour = n % 3, at = 4 * (n / 3) + (rgb ? 2 - colour : colour);
        t.at[n] = static_cast<uint8_t>(at - 64 * (n / 64));
    }
    return t;
}
alignas(64) constexpr PackTable kRgbxOrder = Pack32Order(true), kBgrxOrder = Pack32Order(false);

// Through the cache, each block first asks for the source 1 KiB and the
// destination 768 bytes ahead (the same pixels): from the last-level cache
// the processor's own prefetch alone kept the VGA conversion 8 % slower
// (bench_conversion, one pair of buffers).
template <void (*Put)(uint8_t *, __m512i), bool kPrefetch>
KU_YUV512 inline size_t Pack32Blocks(const uint8_t *src, uint8_t *dst, size_t i, size_t pixels,
                                     const PackTable &order) {
    const __m512i o0 = _mm512_load_si512(order.at), o1 = _mm512_load_si512(order.at + 64);
    const __m512i o2 = _mm512_load_si512(order.at + 128);
    for (; i + 64 <= pixels; i += 64) {
        const uint8_t *s = src + 4 * i;
        uint8_t *out = dst + 3 * i;
        if (kPrefetch) {
            for (int k = 0; k < 4; ++k) _mm_prefetch(reinterpret_cast<const char *>(s + 1024 + 64 * k), _MM_HINT_T0);
            for (int k = 0; k < 3; ++k) _mm_prefetch(reinterpret_cast<const char *>(out + 768 + 64 * k), _MM_HINT_T0);
        }
        const __m512i a = Load(s), b = Load(s + 64), c = Load(s + 128), d = Load(s + 192);
        Put(out, _mm512_permutex2var_epi8(a, o0, b));
        Put(out + 64, _mm512_permutex2var_epi8(b, o1, c));
        Put(out + 128, _mm512_permutex2var_epi8(c, o2, d));
    }
    return i;
}

KU_YUV512 inline void Pack32To24(const uint8_t *src, uint8_t *dst, size_t pixels, const PackTable &order,
                                 void (*tail)(const uint8_t *, uint8_t *, size_t)) {
    const size_t head = std::min(AlignedStart(dst, 64), pixels);
    tail(src, dst, head);
    size_t i = head;
    if (StreamDestination(StoreLayout::Pack32, 4 * pixels, 3 * pixels, dst)) {
        i = Pack32Blocks<Stream, false>(src, dst, head, pixels, order);
        _mm_sfence();
    } else {
        i = Pack32Blocks<Store, true>(src, dst, head, pixels, order);
    }
    tail(src + 4 * i, dst + 3 * i, pixels - i);
}

KU_YUV512 void Rgbx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    Pack32To24(src, dst, pixels, kRgbxOrder, PortableKernels().rgbx32);
}

KU_YUV512 void Bgrx32(const uint8_t *src, uint8_t *dst, size_t pixels) {
    Pack32To24(src, dst, pixels, kBgrxOrder, PortableKernels().bgrx32);
}

#undef KU_YUV512
} // namespace vbmi

} // namespace

const Kernels *Avx512Kernels() {
    static const Kernels *const kernels = []() -> const Kernels * {
        const Kernels *avx2 = Avx2Kernels();
        __builtin_cpu_init();
        if (avx2 == nullptr || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
            return nullptr;
        static Kernels table = *avx2;
        table.rgb24 = Rgb24;
        table.yuv411 = bw::Yuv411;
        table.yuv422 = bw::Yuv422;
        table.yuv444 = bw::Yuv444;
        return &table;
    }();
    return kernels;
}

const Kernels *Avx512VbmiKernels() {
    static const Kernels *const kernels = []() -> const Kernels * {
        const Kernels *avx512 = Avx512Kernels();
        if (avx512 == nullptr || !__builtin_cpu_supports("avx512vbmi")) return nullptr;
        static Kernels table = *avx512;
        table.yuv411 = vbmi::Yuv411;
        table.yuv422 = vbmi::Yuv422;
        table.yuv444 = vbmi::Yuv444;
        table.rgb24 = vbmi::Rgb24;
        table.rgbx32 = vbmi::Rgbx32;
        table.bgrx32 = vbmi::Bgrx32;
        return &table;
    }();
    return kernels;
}

#else

const Kernels *Avx512Kernels() { return nullptr; }
const Kernels *Avx512VbmiKernels() { return nullptr; }

#endif

} // namespace detail
} // namespace ku_imaging
