// The moving test pattern: the colour of every sensor pixel as a function of
// frame number and position, its encoding in each pixel format, and the
// rendering of a whole frame.
#include "sim_pattern.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim_state.h"

namespace kusim {

int bayerChannel(uint32_t pattern, uint64_t x, uint64_t y) {
    static const int sites[kuBayerCount][4] = {
        {0, 1, 1, 2}, // RGGB
        {1, 2, 0, 1}, // GBRG
        {1, 0, 2, 1}, // GRBG
        {2, 1, 1, 0}, // BGGR
    };
    return sites[pattern % kuBayerCount][(y & 1) * 2 + (x & 1)];
}

namespace {

// Where the colours are inverted: nowhere (the base), in the moving band of
// the frame, or everywhere (what the band looks like wherever it is).
enum Band { kNoBand, kMovingBand, kEveryColumn };

void patternRgb(uint64_t x, uint64_t y, uint64_t frame, Band band, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(x);
    rgb[1] = static_cast<uint8_t>(y);
    rgb[2] = static_cast<uint8_t>((x + y) >> 1);
    if (band == kEveryColumn || (band == kMovingBand && ((x >> 3) & 63) == (frame & 63))) {
        rgb[0] = static_cast<uint8_t>(255 - rgb[0]);
        rgb[1] = static_cast<uint8_t>(255 - rgb[1]);
        rgb[2] = static_cast<uint8_t>(255 - rgb[2]);
    }
}

// The scene at image pixel (x, y) of shape c: the pattern of the sensor
// pixel it shows, or the rounded mean of the binH x binV sensor pixels it
// bins (the band's 8 columns always hold whole bins).
void sceneRgb(const PatternShape &c, uint64_t x, uint64_t y, uint64_t frame, Band band, uint8_t rgb[3]) {
    const uint64_t ix = c.regionX + (c.reverseX ? c.width - 1 - x : x);
    const uint64_t iy = c.regionY + (c.reverseY ? c.height - 1 - y : y);
    if (c.binH <= 1 && c.binV <= 1) {
        patternRgb(ix, iy, frame, band, rgb);
        return;
    }
    unsigned sum[3] = {0, 0, 0};
    uint8_t one[3];
    for (uint64_t dy = 0; dy < c.binV; ++dy)
        for (uint64_t dx = 0; dx < c.binH; ++dx) {
            patternRgb(ix * c.binH + dx, iy * c.binV + dy, frame, band, one);
            for (int k = 0; k < 3; ++k) sum[k] += one[k];
        }
    const unsigned n = static_cast<unsigned>(c.binH * c.binV);
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<uint8_t>((sum[k] + n / 2) / n);
}

inline uint8_t luma(const uint8_t rgb[3]) {
    return static_cast<uint8_t>((77u * rgb[0] + 150u * rgb[1] + 29u * rgb[2]) >> 8);
}
inline uint8_t chromaU(const uint8_t rgb[3]) {
    return static_cast<uint8_t>((128 * rgb[2] - 43 * rgb[0] - 85 * rgb[1] + 32768) >> 8);
}
inline uint8_t chromaV(const uint8_t rgb[3]) {
    return static_cast<uint8_t>((128 * rgb[0] - 107 * rgb[1] - 21 * rgb[2] + 32768) >> 8);
}


inline uint16_t widen(uint8_t v, uint64_t bits) {
    unsigned d = static_cast<unsigned>(std::min<uint64_t>(16, std::max<uint64_t>(8, bits)));
    return static_cast<uint16_t>((v << (d - 8)) | (v >> (16 - d)));
}

inline void put16(uint8_t *out, uint16_t s) {
    out[0] = static_cast<uint8_t>(s);
    out[1] = static_cast<uint8_t>(s >> 8);
}

// Encodes group g (pixels g*n .. g*n+n-1 in raster order) into out.
void encodeGroup(const PatternShape &c, uint64_t g, uint64_t frame, Band band, uint8_t *out) {
    unsigned n, nb;
    groupShape(c.format, &n, &nb);
    uint8_t rgb[4][3];
    uint64_t first = g * n;
    uint64_t xs[4], ys[4];
    for (unsigned i = 0; i < n; ++i) {
        uint64_t p = first + i;
        xs[i] = p % c.width;
        ys[i] = p / c.width;
        sceneRgb(c, xs[i], ys[i], frame, band, rgb[i]);
    }
    encodeColours(c, rgb, xs, ys, out);
}

// Writes groups g0..g1-1 into an image of `total` bytes, never past it.
void encodeGroups(const PatternShape &c, uint64_t g0, uint64_t g1, uint64_t frame, Band band,
                  uint8_t *image, uint64_t total) {
    unsigned n, nb;
    groupShape(c.format, &n, &nb);
    uint8_t group[8];
    for (uint64_t g = g0; g < g1; ++g) {
        uint64_t offset = g * nb;
        if (offset >= total) break;
        encodeGroup(c, g, frame, band, group);
        std::memcpy(image + offset, group, std::min<uint64_t>(nb, total - offset));
    }
}

// Both caches for shape c, unless they are already for it.
bool prepare(PatternCache &cache, const PatternShape &c, uint64_t total) {
    if (cache.valid && cache.shape == c) return true;
    cache.valid = false;
    try {
        cache.base.assign(total, 0);
        cache.inverted.assign(total, 0);
    } catch (const std::bad_alloc &) {
        cache.base = std::vector<uint8_t>();
        cache.inverted = std::vector<uint8_t>();
        return false;
    }
    unsigned n, nb;
    groupShape(c.format, &n, &nb);
    const uint64_t groups = (c.width * c.height + n - 1) / n;
    encodeGroups(c, 0, groups, 0, kNoBand, cache.base.data(), total);
    encodeGroups(c, 0, groups, 0, kEveryColumn, cache.inverted.data(), total);
    cache.shape = c;
    cache.valid = true;
    return true;
}

} // namespace

// Pixels and bytes of one group of each format.
void groupShape(uint32_t format, unsigned *pixels, unsigned *bytes) {
    static const uint8_t px[kuFmtCount] = {1, 1, 1, 1, 1, 1, 4, 2, 2, 1, 1, 1};
    static const uint8_t by[kuFmtCount] = {1, 2, 1, 2, 3, 6, 6, 4, 6, 3, 4, 4};
    *pixels = px[format % kuFmtCount];
    *bytes = by[format % kuFmtCount];
}

void encodeColours(const PatternShape &c, const uint8_t rgb[4][3], const uint64_t xs[4], const uint64_t ys[4],
                   uint8_t *out) {
    unsigned n, nb;
    groupShape(c.format, &n, &nb);
    switch (c.format) {
    case kuFmtMono8: out[0] = luma(rgb[0]); break;
    case kuFmtMono16: put16(out, widen(luma(rgb[0]), c.bits)); break;
    case kuFmtBayer8: out[0] = rgb[0][bayerChannel(c.bayer, xs[0], ys[0])]; break;
    case kuFmtBayer16: put16(out, widen(rgb[0][bayerChannel(c.bayer, xs[0], ys[0])], c.bits)); break;
    case kuFmtRgb24: out[0] = rgb[0][0], out[1] = rgb[0][1], out[2] = rgb[0][2]; break;
    case kuFmtRgb48:
        for (int k = 0; k < 3; ++k) put16(out + 2 * k, widen(rgb[0][k], c.bits));
        break;
    case kuFmtYuv411:
        out[0] = chromaU(rgb[0]), out[1] = luma(rgb[0]), out[2] = luma(rgb[1]);
        out[3] = chromaV(rgb[0]), out[4] = luma(rgb[2]), out[5] = luma(rgb[3]);
        break;
    case kuFmtYuv422:
        out[0] = chromaU(rgb[0]), out[1] = luma(rgb[0]), out[2] = chromaV(rgb[0]), out[3] = luma(rgb[1]);
        break;
    case kuFmtYuv444:
        out[0] = chromaU(rgb[0]), out[1] = luma(rgb[0]), out[2] = chromaV(rgb[0]);
        out[3] = chromaU(rgb[1]), out[4] = luma(rgb[1]), out[5] = chromaV(rgb[1]);
        break;
    case kuFmtBgr24: out[0] = rgb[0][2], out[1] = rgb[0][1], out[2] = rgb[0][0]; break;
    case kuFmtRgba32: out[0] = rgb[0][0], out[1] = rgb[0][1], out[2] = rgb[0][2], out[3] = 255; break;
    case kuFmtBgra32: out[0] = rgb[0][2], out[1] = rgb[0][1], out[2] = rgb[0][0], out[3] = 255; break;
    default: std::memset(out, 0, nb); break;
    }
}

// Frame `frame` is the base with the moving band (8 sensor columns in every
// 512, 8 columns on per frame) copied in from the inverted image: a group
// that lies wholly inside the band is the same there. Groups that the
// band's edge cuts (pixels of the multi-pixel formats) are encoded one by
// one. Binned, the band is 8 / binH image columns in every 512 / binH;
// mirrored, its columns are counted from the region's other edge.
bool renderPattern(PatternCache &cache, const PatternShape &c, uint64_t frame, uint8_t *dst, uint64_t total) {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (!prepare(cache, c, total)) return false;
    unsigned n, nb;
    groupShape(c.format, &n, &nb);
    std::memcpy(dst, cache.base.data(), total);
    const uint64_t bin = std::max<uint64_t>(1, c.binH), bandWidth = 8 / bin, period = 512 / bin;
    uint64_t x0 = (frame & 63) * bandWidth;
    if (c.regionX > x0) x0 += ((c.regionX - x0) / period) * period;
    for (; x0 < c.regionX + c.width; x0 += period) {
        // The band's columns inside the image: a .. b - 1.
        const uint64_t lo = std::max(x0, c.regionX), hi = std::min(x0 + bandWidth, c.regionX + c.width);
        if (lo >= hi) continue;
        const uint64_t a = c.reverseX ? c.regionX + c.width - hi : lo - c.regionX;
        const uint64_t b = c.reverseX ? c.regionX + c.width - lo : hi - c.regionX;
        for (uint64_t y = 0; y < c.height; ++y) {
            const uint64_t p0 = y * c.width + a, p1 = y * c.width + b;
            const uint64_t first = p0 / n, whole = (p0 + n - 1) / n, wholeEnd = p1 / n, last = (p1 - 1) / n + 1;
            if (whole >= wholeEnd) {
                encodeGroups(c, first, last, frame, kMovingBand, dst, total);
                continue;
            }
            encodeGroups(c, first, whole, frame, kMovingBand, dst, total);
            const uint64_t from = whole * nb, to = std::min(wholeEnd * nb, total);
            if (from < to) std::memcpy(dst + from, cache.inverted.data() + from, to - from);
            encodeGroups(c, wholeEnd, last, frame, kMovingBand, dst, total);
        }
    }
    return true;
}

} // namespace kusim

extern "C" {

KUSIM_EXPORT void kusim_pattern_rgb(uint64_t x, uint64_t y, uint64_t frame, uint8_t rgb[3]) try {
    kusim::patternRgb(x, y, frame, kusim::kMovingBand, rgb);
} KUSIM_CATCH_VOID

} // extern "C"
