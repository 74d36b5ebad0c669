// The moving test pattern of the simulated cameras, encoded in every pixel
// format (KuSimControl.h describes it), and the rendering of whole frames.
#ifndef KU_SIM_PATTERN_H
#define KU_SIM_PATTERN_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "KuApi.h"

namespace kusim {

// The geometry and format a frame is rendered in. Width, height and the
// region are in image pixels, each of which averages binH x binV sensor
// pixels; reverseX and reverseY mirror the image within the region. bayer
// is the mosaic as the image shows it (after mirroring).
struct PatternShape {
    uint64_t width = 0, height = 0, regionX = 0, regionY = 0, bits = 8;
    uint32_t format = kuFmtMono8, bayer = kuBayerRGGB;
    uint64_t binH = 1, binV = 1;
    bool reverseX = false, reverseY = false;
    bool operator==(const PatternShape &o) const {
        return width == o.width && height == o.height && regionX == o.regionX &&
               regionY == o.regionY && bits == o.bits && format == o.format && bayer == o.bayer &&
               binH == o.binH && binV == o.binV && reverseX == o.reverseX && reverseY == o.reverseY;
    }
};

// The pattern of the last shape rendered, without its moving band (base)
// and with every column inverted as the band inverts it (inverted).
struct PatternCache {
    std::mutex mu;
    PatternShape shape;
    std::vector<uint8_t> base, inverted;
    bool valid = false;
};

// Pixels and bytes of one group of a format (Yuv411: 4 pixels in 6 bytes).
void groupShape(uint32_t format, unsigned *pixels, unsigned *bytes);
// Colour channel (0 red, 1 green, 2 blue) of the Bayer site at image (x, y).
int bayerChannel(uint32_t pattern, uint64_t x, uint64_t y);
// Encodes the colours of one group's pixels in shape c's format (xs, ys:
// their places in the image, for the Bayer sites; 16-bit samples widened
// to c.bits).
void encodeColours(const PatternShape &c, const uint8_t rgb[4][3], const uint64_t xs[4], const uint64_t ys[4],
                   uint8_t *out);

// Renders frame `frame` of shape c into dst (total bytes). False when the
// cache cannot be allocated (nothing is written then).
bool renderPattern(PatternCache &cache, const PatternShape &c, uint64_t frame, uint8_t *dst, uint64_t total);

} // namespace kusim

#endif // KU_SIM_PATTERN_H
