// Demosaicking of 8-bit Bayer frames: bilinear interpolation.
//
// At a red or blue site, green is the mean of the four side neighbours and
// the opposite colour the mean of the four diagonal ones; at a green site,
// each missing colour is the mean of its two neighbours (left and right, or
// above and below). Means are rounded to nearest, halves up. At the image
// border only the neighbours inside the image are averaged; a colour with no
// neighbour inside the image (1-pixel-wide images) is 0.
//
// One pass writes every pixel straight through the three colour addresses,
// every divisor a constant: the first and last line and column by routines
// that know which neighbours are missing (the corners and images under 3
// columns or 2 lines by a general one), interior pixels of packed triples
// (the usual BGR or RGB destination) 32 at a time with AVX2 where the CPU
// has it, the rest pixel by pixel. Nothing is allocated.
#include <cstdint>

#include "BayerDemosaic.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KU_DEMOSAIC_X86 1
#endif

namespace {

enum Colour : uint8_t { kRed = 0, kGreen = 1, kBlue = 2 };

// Colours of the top-left 2x2 cell, row by row, for each pattern code.
constexpr Colour kCells[kuBayerCount][4] = {
    {kRed, kGreen, kGreen, kBlue},  // RGGB
    {kGreen, kBlue, kRed, kGreen},  // GBRG
    {kGreen, kRed, kBlue, kGreen},  // GRBG
    {kBlue, kGreen, kGreen, kRed},  // BGGR
};

// Rounded mean of n samples (n = 0..4), each divisor a constant.
inline uint8_t Mean(unsigned sum, unsigned n) {
    switch (n) {
    case 1: return static_cast<uint8_t>(sum);
    case 2: return static_cast<uint8_t>((sum + 1) / 2);
    case 3: return static_cast<uint8_t>((sum + 1) / 3);
    case 4: return static_cast<uint8_t>((sum + 2) / 4);
    default: return 0;
    }
}

// One line of the destination: the address of each colour of its pixel 0,
// and the bytes from one pixel to the next.
struct LineOut {
    uint8_t *at[3];
    uint64_t step;
    void put(uint64_t x, uint8_t red, uint8_t green, uint8_t blue) const {
        at[kRed][x * step] = red;
        at[kGreen][x * step] = green;
        at[kBlue][x * step] = blue;
    }
};

struct Mosaic {
    const uint8_t *data;
    uint64_t width, height;
    const Colour *cell;
    Colour at(uint64_t x, uint64_t y) const { return cell[(y & 1) * 2 + (x & 1)]; }
};

// A pixel of the first or last line or column: only the neighbours inside
// the image count.
void BorderPixel(const Mosaic &m, uint64_t x, uint64_t y, const LineOut &out) {
    const uint8_t *cur = m.data + y * m.width;
    const bool left = x > 0, right = x + 1 < m.width, up = y > 0, down = y + 1 < m.height;
    const uint8_t *above = up ? cur - m.width : cur, *below = down ? cur + m.width : cur;
    uint8_t value[3];
    const Colour site = m.at(x, y);
    value[site] = cur[x];
    // Row neighbours, column neighbours and diagonals, each as sum and count.
    const unsigned rowSum = (left ? cur[x - 1] : 0u) + (right ? cur[x + 1] : 0u);
    const unsigned rowCount = unsigned{left} + unsigned{right};
    const unsigned columnSum = (up ? above[x] : 0u) + (down ? below[x] : 0u);
    const unsigned columnCount = unsigned{up} + unsigned{down};
    if (site == kGreen) {
        value[m.at(x ^ 1, y)] = Mean(rowSum, rowCount);
        value[m.at(x, y ^ 1)] = Mean(columnSum, columnCount);
    } else {
        unsigned diagonalSum = 0, diagonalCount = 0;
        if (up && left) diagonalSum += above[x - 1], ++diagonalCount;
        if (up && right) diagonalSum += above[x + 1], ++diagonalCount;
        if (down && left) diagonalSum += below[x - 1], ++diagonalCount;
        if (down && right) diagonalSum += below[x + 1], ++diagonalCount;
        value[kGreen] = Mean(rowSum + columnSum, rowCount + columnCount);
        value[site == kRed ? kBlue : kRed] = Mean(diagonalSum, diagonalCount);
    }
    out.put(x, value[kRed], value[kGreen], value[kBlue]);
}

// The first or last column x of an inner line, whose one row neighbour is
// column n; `other` is the colour of the line's non-green sites.
inline void EdgePixel(const uint8_t *up, const uint8_t *cur, const uint8_t *dn, uint64_t x, uint64_t n, bool nonGreen,
                      Colour other, const LineOut &out) {
    uint8_t value[3];
    if (nonGreen) {
        value[other] = cur[x];
        value[kGreen] = static_cast<uint8_t>((cur[n] + up[x] + dn[x] + 1) / 3);
        value[other ^ 2] = static_cast<uint8_t>((up[n] + dn[n] + 1) >> 1);
    } else {
        value[other] = cur[n];
        value[kGreen] = cur[x];
        value[other ^ 2] = static_cast<uint8_t>((up[x] + dn[x] + 1) >> 1);
    }
    out.put(x, value[kRed], value[kGreen], value[kBlue]);
}

// Columns 1 .. width-2 of the first or last line (at least 3 columns, 2
// lines), whose one neighbouring line is `near`.
void BorderLine(const uint8_t *cur, const uint8_t *near, uint64_t width, bool otherEven, Colour other,
                const LineOut &out) {
    uint8_t value[3];
    for (uint64_t x = 1; x + 1 < width; ++x) {
        if (((x & 1) == 0) == otherEven) {
            value[other] = cur[x];
            value[kGreen] = static_cast<uint8_t>((cur[x - 1] + cur[x + 1] + near[x] + 1) / 3);
            value[other ^ 2] = static_cast<uint8_t>((near[x - 1] + near[x + 1] + 1) >> 1);
        } else {
            value[other] = static_cast<uint8_t>((cur[x - 1] + cur[x + 1] + 1) >> 1);
            value[kGreen] = cur[x];
            value[other ^ 2] = near[x];
        }
        out.put(x, value[kRed], value[kGreen], value[kBlue]);
    }
}

// Interior pixels x0 .. x1-1 (1 <= x0, x1 <= width - 1) of an inner line.
// `other` is the colour of the line's non-green sites, `far` that of the
// lines above and below; the non-green sites are at the even columns when
// otherEven.
void InteriorPixels(const uint8_t *up, const uint8_t *cur, const uint8_t *dn, uint64_t x0, uint64_t x1,
                    bool otherEven, Colour other, const LineOut &out) {
    uint8_t value[3];
    for (uint64_t x = x0; x < x1; ++x) {
        if (((x & 1) == 0) == otherEven) {
            value[other] = cur[x];
            value[kGreen] = static_cast<uint8_t>((cur[x - 1] + cur[x + 1] + up[x] + dn[x] + 2) >> 2);
            value[other ^ 2] = static_cast<uint8_t>((up[x - 1] + up[x + 1] + dn[x - 1] + dn[x + 1] + 2) >> 2);
        } else {
            value[other] = static_cast<uint8_t>((cur[x - 1] + cur[x + 1] + 1) >> 1);
            value[kGreen] = cur[x];
            value[other ^ 2] = static_cast<uint8_t>((up[x] + dn[x] + 1) >> 1);
        }
        out.put(x, value[kRed], value[kGreen], value[kBlue]);
    }
}

#ifdef KU_DEMOSAIC_X86
#define KU_DEMOSAIC_AVX2 __attribute__((target("avx2")))

KU_DEMOSAIC_AVX2 inline __m256i Load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// (a + b + c + d + 2) >> 2 per byte, exactly, without widening: with
// P = floor((a + b) / 2) and Q = floor((c + d) / 2), the result is the
// rounded mean of P and Q, plus one when both a + b and c + d are odd and
// P + Q is even.
KU_DEMOSAIC_AVX2 inline __m256i Mean4(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i pOdd = _mm256_and_si256(_mm256_xor_si256(a, b), one);
    const __m256i qOdd = _mm256_and_si256(_mm256_xor_si256(c, d), one);
    const __m256i p = _mm256_sub_epi8(_mm256_avg_epu8(a, b), pOdd);
    const __m256i q = _mm256_sub_epi8(_mm256_avg_epu8(c, d), qOdd);
    const __m256i bothOdd = _mm256_and_si256(pOdd, qOdd);
    return _mm256_add_epi8(_mm256_avg_epu8(p, q), _mm256_andnot_si256(_mm256_xor_si256(p, q), bothOdd));
}

// Three planes of 32 bytes to 96 interleaved bytes p0 p1 p2 p0 p1 p2 ...:
// each plane is rotated within its lanes so that a byte blend makes every
// 16-byte piece of the output, then the lanes are put in order.
KU_DEMOSAIC_AVX2 inline void Interleave32(__m256i p0, __m256i p1, __m256i p2, uint8_t *dst) {
    const __m256i r0 = _mm256_setr_epi8(0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, //
                                        0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5);
    const __m256i r1 = _mm256_setr_epi8(5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, //
                                        5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10);
    const __m256i r2 = _mm256_setr_epi8(10, 5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, //
                                        10, 5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15);
    const __m256i a = _mm256_shuffle_epi8(p0, r0), b = _mm256_shuffle_epi8(p1, r1), c = _mm256_shuffle_epi8(p2, r2);
    // Piece k takes byte j from plane (16k + j) mod 3.
    const int8_t F = -1;
    const __m256i from1 = _mm256_setr_epi8(0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, //
                                           0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0);
    const __m256i from2 = _mm256_setr_epi8(0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, //
                                           0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0, 0, F, 0);
    // Piece 1 (16 mod 3 = 1) takes plane 1 where piece 0 takes plane 0, and so on.
    const __m256i piece0 = _mm256_blendv_epi8(_mm256_blendv_epi8(a, b, from1), c, from2);
    const __m256i piece1 = _mm256_blendv_epi8(_mm256_blendv_epi8(b, c, from1), a, from2);
    const __m256i piece2 = _mm256_blendv_epi8(_mm256_blendv_epi8(c, a, from1), b, from2);
    // pieceK holds piece k of pixels 0..15 in lane 0, of pixels 16..31 in lane 1.
    __m256i *out = reinterpret_cast<__m256i *>(dst);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(piece0, piece1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(piece2, piece0, 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(piece1, piece2, 0x31));
}

// 32 interior pixels of an inner line from column x into packed triples.
// site marks the bytes of non-green sites; order[k] is the colour at byte k
// of a triple.
KU_DEMOSAIC_AVX2 inline void Interior32(const uint8_t *up, const uint8_t *cur, const uint8_t *dn, uint64_t x, __m256i site,
                                  Colour other, const int order[3], uint8_t *line) {
    const __m256i c = Load(cur + x), l = Load(cur + x - 1), r = Load(cur + x + 1);
    const __m256i u = Load(up + x), d = Load(dn + x);
    const __m256i cross = Mean4(l, r, u, d);
    const __m256i diagonal = Mean4(Load(up + x - 1), Load(up + x + 1), Load(dn + x - 1), Load(dn + x + 1));
    __m256i colour[3];
    colour[other] = _mm256_blendv_epi8(_mm256_avg_epu8(l, r), c, site);
    colour[kGreen] = _mm256_blendv_epi8(c, cross, site);
    colour[other ^ 2] = _mm256_blendv_epi8(_mm256_avg_epu8(u, d), diagonal, site);
    Interleave32(colour[order[0]], colour[order[1]], colour[order[2]], line + 3 * x);
}

// Interior pixels of an inner line into packed triples, 32 at a time from
// column 1 while the loads stay inside the line, the last 32 ending at
// column width - 2 (rewriting some pixels with the same values); returns
// the first column not done.
KU_DEMOSAIC_AVX2 uint64_t InteriorPacked(const uint8_t *up, const uint8_t *cur, const uint8_t *dn, uint64_t width,
                                   bool otherEven, Colour other, const int order[3], uint8_t *line) {
    // Column x + j is a non-green site for odd j when otherEven and x is
    // odd; an even x flips it.
    const __m256i oddJ = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m256i site = otherEven ? oddJ : _mm256_xor_si256(oddJ, _mm256_set1_epi8(-1));
    const __m256i flipped = _mm256_xor_si256(site, _mm256_set1_epi8(-1));
    if (width < 34) return 1;
    uint64_t x = 1;
    for (; x + 33 <= width; x += 32) Interior32(up, cur, dn, x, site, other, order, line);
    if (x < width - 1) {
        x = width - 33;
        Interior32(up, cur, dn, x, (x & 1) ? site : flipped, other, order, line);
    }
    return width - 1;
}

bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
#endif

// The destination: colour addresses of pixel 0, steps, and whether the
// three colours are the bytes of one packed triple.
struct Destination {
    uint8_t *base[3];  // red, green, blue
    uint64_t step;     // bytes from one pixel to the next of a colour
    uint64_t lineStep; // bytes from one line to the next
    uint8_t *packed = nullptr;
    int order[3] = {0, 1, 2}; // colour at byte 0, 1, 2 of a triple

    Destination(uint8_t *r, uint8_t *g, uint8_t *b, uint64_t width, KuUint pixelPadding, KuUint linePadding)
        : base{r, g, b}, step(pixelPadding + 1), lineStep(width * (pixelPadding + 1) + linePadding) {
        if (step != 3) return;
        uint8_t *low = r < g ? (r < b ? r : b) : (g < b ? g : b);
        bool seen[3] = {false, false, false};
        for (int c = 0; c < 3; ++c) {
            const uint64_t offset = static_cast<uint64_t>(base[c] - low);
            if (offset > 2 || seen[offset]) return;
            seen[offset] = true;
            order[offset] = c;
        }
        packed = low;
    }

    LineOut line(uint64_t y) const {
        return {{base[0] + y * lineStep, base[1] + y * lineStep, base[2] + y * lineStep}, step};
    }
};

} // namespace

namespace ku_imaging {

KuError DemosaicBayer8(const tKuFrame *frame, void *red, void *green, void *blue, KuUint pixelPadding,
                       KuUint linePadding) {
    if (frame == nullptr || red == nullptr || green == nullptr || blue == nullptr) return kuErrInvalidArgument;
    if (frame->Format != kuFmtBayer8 || frame->BayerPattern >= kuBayerCount) return kuErrInvalidArgument;
    const uint64_t width = frame->Width, height = frame->Height;
    uint64_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels)) return kuErrBufferTooSmall;
    if (pixels == 0) return kuErrSuccess;
    if (frame->ImageBuffer == nullptr) return kuErrInvalidArgument;
    if (pixels > frame->ImageBufferSize) return kuErrBufferTooSmall;

    const Mosaic m{static_cast<const uint8_t *>(frame->ImageBuffer), width, height, kCells[frame->BayerPattern]};
    const Destination dst(static_cast<uint8_t *>(red), static_cast<uint8_t *>(green), static_cast<uint8_t *>(blue),
                          width, pixelPadding, linePadding);
#ifdef KU_DEMOSAIC_X86
    const bool vector = dst.packed != nullptr && HaveAvx2();
#endif
    for (uint64_t y = 0; y < height; ++y) {
        const LineOut out = dst.line(y);
        if (height < 2 || width < 3) {
            for (uint64_t x = 0; x < width; ++x) BorderPixel(m, x, y, out);
            continue;
        }
        const bool otherEven = m.at(0, y) != kGreen;
        const Colour other = otherEven ? m.at(0, y) : m.at(1, y);
        const uint8_t *cur = m.data + y * width;
        if (y == 0 || y + 1 == height) {
            BorderLine(cur, y == 0 ? cur + width : cur - width, width, otherEven, other, out);
            BorderPixel(m, 0, y, out);
            BorderPixel(m, width - 1, y, out);
            continue;
        }
        uint64_t x = 1;
#ifdef KU_DEMOSAIC_X86
        if (vector) x = InteriorPacked(cur - width, cur, cur + width, width, otherEven, other, dst.order,
                                       dst.packed + y * dst.lineStep);
#endif
        InteriorPixels(cur - width, cur, cur + width, x, width - 1, otherEven, other, out);
        EdgePixel(cur - width, cur, cur + width, 0, 1, otherEven, other, out);
        EdgePixel(cur - width, cur, cur + width, width - 1, width - 2, ((width - 1) % 2 == 0) == otherEven, other, out);
    }
    return kuErrSuccess;
}

} // namespace ku_imaging
