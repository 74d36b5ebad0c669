// Demosaicking of 8-bit Bayer frames: bilinear interpolation.
//
// At a red or blue site, green is the mean of the four side neighbours and
// the opposite colour the mean of the four diagonal ones; at a green site,
// each missing colour is the mean of its two neighbours (left and right, or
// above and below). Means are rounded to nearest, halves up. At the image
// border only the neighbours inside the image are averaged; a colour with no
// neighbour inside the image (1-pixel-wide images) is 0.
//
// A line is computed into three planes (interior pixels by vectorisable
// loops, the two border pixels one by one) and then written through the
// three colour addresses with the pixel and line padding given.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim_state.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KUSIM_X86 1
#endif

using namespace kusim;

namespace {

enum Colour : uint8_t { kRed = 0, kGreen = 1, kBlue = 2 };

// Colours of the top-left 2x2 cell, row by row, for each pattern code.
constexpr Colour kCells[kuBayerCount][4] = {
    {kRed, kGreen, kGreen, kBlue},  // RGGB
    {kGreen, kBlue, kRed, kGreen},  // GBRG
    {kGreen, kRed, kBlue, kGreen},  // GRBG
    {kBlue, kGreen, kGreen, kRed},  // BGGR
};

struct Mosaic {
    const uint8_t *data;
    uint64_t width, height;
    const Colour *cell;
    Colour at(uint64_t x, uint64_t y) const { return cell[(y & 1) * 2 + (x & 1)]; }
    uint8_t raw(uint64_t x, uint64_t y) const { return data[y * width + x]; }
};

// The value of colour c at (x, y), from the in-image neighbours only.
uint8_t BorderSample(const Mosaic &m, uint64_t x, uint64_t y, Colour c) {
    const Colour site = m.at(x, y);
    if (site == c) return m.raw(x, y);
    static const int kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    static const int kRow[2][2] = {{-1, 0}, {1, 0}};
    static const int kColumn[2][2] = {{0, -1}, {0, 1}};
    static const int kDiagonals[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    const int(*offsets)[2];
    int count;
    if (c == kGreen) {
        offsets = kSides, count = 4;
    } else if (site == kGreen) {
        // The wanted colour sits either beside or above and below.
        const bool beside = m.at(x ^ 1, y) == c;
        offsets = beside ? kRow : kColumn, count = 2;
    } else {
        offsets = kDiagonals, count = 4;
    }
    unsigned sum = 0, n = 0;
    for (int k = 0; k < count; ++k) {
        const int64_t nx = static_cast<int64_t>(x) + offsets[k][0], ny = static_cast<int64_t>(y) + offsets[k][1];
        if (nx < 0 || ny < 0 || static_cast<uint64_t>(nx) >= m.width || static_cast<uint64_t>(ny) >= m.height) continue;
        sum += m.raw(static_cast<uint64_t>(nx), static_cast<uint64_t>(ny));
        ++n;
    }
    return n ? static_cast<uint8_t>((sum + n / 2) / n) : 0;
}

// Interior pixels 1 .. width-2 of an inner line. planes[kRed/kGreen/kBlue].
// `other` is the line's red or blue colour (its non-green sites), `far` the
// colour of the lines above and below; the non-green sites are at the even
// columns when otherEven. Columns are taken in pairs from column 1.
template <bool OtherEven>
__attribute__((always_inline)) inline void InteriorPairs(const uint8_t *__restrict up, const uint8_t *__restrict cur,
                                                         const uint8_t *__restrict dn, uint8_t *__restrict other,
                                                         uint8_t *__restrict green, uint8_t *__restrict far,
                                                         size_t pairs) {
    for (size_t k = 0; k < pairs; ++k) {
        // a: odd column 1 + 2k, b: the even column after it.
        const size_t a = 1 + 2 * k, b = a + 1;
        const size_t s = OtherEven ? b : a; // non-green site
        const size_t g = OtherEven ? a : b; // green site
        other[s] = cur[s];
        green[s] = static_cast<uint8_t>((cur[s - 1] + cur[s + 1] + up[s] + dn[s] + 2) >> 2);
        far[s] = static_cast<uint8_t>((up[s - 1] + up[s + 1] + dn[s - 1] + dn[s + 1] + 2) >> 2);
        other[g] = static_cast<uint8_t>((cur[g - 1] + cur[g + 1] + 1) >> 1);
        green[g] = cur[g];
        far[g] = static_cast<uint8_t>((up[g] + dn[g] + 1) >> 1);
    }
}

// One copy for AVX2 and one for the baseline, chosen at load time.
__attribute__((target_clones("avx2", "default"))) void InteriorOtherEven(
    const uint8_t *up, const uint8_t *cur, const uint8_t *dn, uint8_t *other, uint8_t *green, uint8_t *far,
    size_t pairs) {
    InteriorPairs<true>(up, cur, dn, other, green, far, pairs);
}
__attribute__((target_clones("avx2", "default"))) void InteriorOtherOdd(
    const uint8_t *up, const uint8_t *cur, const uint8_t *dn, uint8_t *other, uint8_t *green, uint8_t *far,
    size_t pairs) {
    InteriorPairs<false>(up, cur, dn, other, green, far, pairs);
}

#ifdef KUSIM_X86
// Three planes of 16 bytes to 48 interleaved bytes: p0 p1 p2 p0 p1 p2 ...
__attribute__((target("avx2"))) void Interleave3(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                                                  uint8_t *dst, size_t n) {
    const int8_t Z = -1;
    const __m128i a0 = _mm_setr_epi8(0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z, 5);
    const __m128i b0 = _mm_setr_epi8(Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z);
    const __m128i c0 = _mm_setr_epi8(Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z);
    const __m128i a1 = _mm_setr_epi8(Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10, Z);
    const __m128i b1 = _mm_setr_epi8(5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z, 10);
    const __m128i c1 = _mm_setr_epi8(Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, 8, Z, Z, 9, Z, Z);
    const __m128i a2 = _mm_setr_epi8(Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z, Z);
    const __m128i b2 = _mm_setr_epi8(Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15, Z);
    const __m128i c2 = _mm_setr_epi8(10, Z, Z, 11, Z, Z, 12, Z, Z, 13, Z, Z, 14, Z, Z, 15);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + i));
        const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p2 + i));
        __m128i *out = reinterpret_cast<__m128i *>(dst + 3 * i);
        _mm_storeu_si128(out, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, a0), _mm_shuffle_epi8(y, b0)),
                                           _mm_shuffle_epi8(z, c0)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, a1), _mm_shuffle_epi8(y, b1)),
                                               _mm_shuffle_epi8(z, c1)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, a2), _mm_shuffle_epi8(y, b2)),
                                               _mm_shuffle_epi8(z, c2)));
    }
    for (; i < n; ++i) {
        dst[3 * i] = p0[i];
        dst[3 * i + 1] = p1[i];
        dst[3 * i + 2] = p2[i];
    }
}

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
#endif

// Writes one line of planes through the colour addresses.
struct Writer {
    uint8_t *base[3];  // red, green, blue of pixel 0 of line 0
    uint64_t step;     // bytes from one pixel to the next of a colour
    uint64_t lineStep; // bytes from one line to the next
    // Contiguous triples: the colours at offsets 0, 1, 2 of one address.
    uint8_t *packed = nullptr;
    int order[3] = {0, 1, 2}; // colour written at offset 0, 1, 2

    Writer(uint8_t *r, uint8_t *g, uint8_t *b, uint64_t width, KuUint pixelPadding, KuUint linePadding)
        : base{r, g, b}, step(pixelPadding + 1), lineStep(width * (pixelPadding + 1) + linePadding) {
        if (step != 3) return;
        const uintptr_t at[3] = {reinterpret_cast<uintptr_t>(r), reinterpret_cast<uintptr_t>(g),
                                 reinterpret_cast<uintptr_t>(b)};
        const uintptr_t low = std::min({at[0], at[1], at[2]});
        bool seen[3] = {false, false, false};
        for (int c = 0; c < 3; ++c) {
            const uintptr_t offset = at[c] - low;
            if (offset > 2 || seen[offset]) return;
            seen[offset] = true;
            order[offset] = c;
        }
        packed = reinterpret_cast<uint8_t *>(low);
    }

    void line(uint64_t y, const uint8_t *const planes[3], uint64_t width) const {
#ifdef KUSIM_X86
        if (packed && HaveAvx2()) {
            Interleave3(planes[order[0]], planes[order[1]], planes[order[2]], packed + y * lineStep, width);
            return;
        }
#endif
        for (int c = 0; c < 3; ++c) {
            uint8_t *d = base[c] + y * lineStep;
            const uint8_t *p = planes[c];
            for (uint64_t x = 0; x < width; ++x) d[x * step] = p[x];
        }
    }
};

} // namespace

extern "C" {

KUSIM_EXPORT KuError KuUtilityColorInterpolate(const tKuFrame *frame, void *red, void *green, void *blue,
                                               KuUint pixelPadding, KuUint linePadding) {
    KUSIM_ENTER("KuUtilityColorInterpolate", nullptr, nullptr, ptr(frame), ptr(red), ptr(green), ptr(blue), pixelPadding, linePadding);
    if (frame == nullptr || red == nullptr || green == nullptr || blue == nullptr) return kuErrInvalidArgument;
    if (frame->Format != kuFmtBayer8 || frame->BayerPattern >= kuBayerCount) return kuErrInvalidArgument;
    const uint64_t width = frame->Width, height = frame->Height;
    uint64_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels)) return kuErrBufferTooSmall;
    if (pixels == 0) return kuErrSuccess;
    if (frame->ImageBuffer == nullptr) return kuErrInvalidArgument;
    if (pixels > frame->ImageBufferSize) return kuErrBufferTooSmall;

    const Mosaic m{static_cast<const uint8_t *>(frame->ImageBuffer), width, height, kCells[frame->BayerPattern]};
    const Writer out(static_cast<uint8_t *>(red), static_cast<uint8_t *>(green), static_cast<uint8_t *>(blue), width,
                     pixelPadding, linePadding);
    std::vector<uint8_t> storage(3 * width);
    uint8_t *planes[3] = {storage.data(), storage.data() + width, storage.data() + 2 * width};

    for (uint64_t y = 0; y < height; ++y) {
        const bool inner = y > 0 && y + 1 < height && width >= 3;
        if (inner) {
            // The line's non-green colour and where it sits.
            const bool otherEven = m.at(0, y) != kGreen;
            const Colour other = otherEven ? m.at(0, y) : m.at(1, y);
            const Colour far = other == kRed ? kBlue : kRed;
            const uint8_t *cur = m.data + y * width;
            const size_t pairs = (width - 2) / 2;
            if (otherEven)
                InteriorOtherEven(cur - width, cur, cur + width, planes[other], planes[kGreen], planes[far], pairs);
            else
                InteriorOtherOdd(cur - width, cur, cur + width, planes[other], planes[kGreen], planes[far], pairs);
            // The border columns, and the last interior column when the
            // interior has an odd count.
            for (uint64_t x : {uint64_t{0}, 1 + 2 * pairs, width - 1}) {
                if (x >= width) continue;
                for (int c = 0; c < 3; ++c) planes[c][x] = BorderSample(m, x, y, static_cast<Colour>(c));
            }
        } else {
            for (uint64_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) planes[c][x] = BorderSample(m, x, y, static_cast<Colour>(c));
        }
        out.line(y, planes, width);
    }
    return kuErrSuccess;
}

} // extern "C"
