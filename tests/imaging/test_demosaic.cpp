// The simulator's demosaic (KuUtilityColorInterpolate): bilinear values for
// every Bayer pattern against a plain per-pixel reference, borders, the
// pixel and line padding, and the refusals. Mosaics end on a guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BgrConversion.h"
#include "GuardedBuffer.h"
#include "KuApi.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Colour of each site of the top-left 2x2 cell: 0 red, 1 green, 2 blue.
const int kCells[4][4] = {{0, 1, 1, 2}, {1, 2, 0, 1}, {1, 0, 2, 1}, {2, 1, 1, 0}};
// Indexed by the same pattern number as kCells, so the two tables must keep the same order. Here
// the names only label failure messages.
const char *const kNames[4] = {"RGGB", "GBRG", "GRBG", "BGGR"};

// A view of a mosaic packed without line padding. It borrows the bytes, so the buffer must outlive
// it.
struct Image {
    const uint8_t *data;
    int width, height, pattern;
    // Only the parity of the coordinates matters, since the 2x2 cell repeats. With pattern 1, x =
    // 3 and y = 2 give index 0 * 2 + 1 = 1, which is blue.
    int at(int x, int y) const { return kCells[pattern][(y & 1) * 2 + (x & 1)]; }
};

// Mean of the in-image neighbours of colour c, rounded half up; the site's
// own value when it has colour c; 0 when no neighbour has it.
uint8_t Expected(const Image &m, int x, int y, int c) {
    // A green site returns here for green, so the loop below looks for green only from red and
    // blue sites.
    if (m.at(x, y) == c) return m.data[y * m.width + x];
    unsigned sum = 0, n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            // Neighbours outside the image are left out rather than mirrored or clamped, so border
            // sites average fewer samples. A red corner has one blue neighbour, where an inner red
            // site has four.
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= m.width || ny >= m.height) continue;
            if (m.at(nx, ny) != c) continue;
            // Green comes from the side neighbours only (diagonals of a
            // red or blue site are the opposite colour anyway).
            sum += m.data[ny * m.width + nx];
            ++n;
        }
    // Adding n / 2 before the division rounds halves up: sum 10 over 4 neighbours gives (10 + 2) /
    // 4 = 3. A 1x1 image has no neighbours, so its other two colours are 0.
    return n ? static_cast<uint8_t>((sum + n / 2) / n) : 0;
}

// Describes the caller's buffer as an 8-bit Bayer frame without owning it. Capacity is a separate
// argument so that a test can state a size that disagrees with width times height.
tKuFrame Frame(void *buffer, uint64_t capacity, uint64_t width, uint64_t height, uint32_t pattern) {
    tKuFrame f;
    // Fields not set below are zero instead of stack garbage.
    std::memset(&f, 0, sizeof f);
    f.ImageBuffer = buffer;
    f.ImageBufferSize = capacity;
    f.ImageSize = capacity;
    f.Width = width;
    f.Height = height;
    f.Format = kuFmtBayer8;
    f.BitDepth = 8;
    f.BayerPattern = pattern;
    return f;
}

// With the first and last column taken off, 33 columns leave 31 inner pixels, one short of a run;
// 34 leave exactly one run, 35 one run and a single pixel, 97 two runs and 31 pixels.
struct Size {
    int width, height;
};
// Small images are all border; from 34 columns on, interior runs of 32
// pixels are done together, with every count of pixels left over.
const Size kSizes[] = {{1, 1},  {2, 1},  {1, 2},  {2, 2},  {3, 3},  {4, 3},  {5, 4},  {17, 9},
                       {33, 3}, {34, 3}, {35, 4}, {64, 33}, {66, 5}, {83, 20}, {97, 3}, {258, 7}};

TEST(Demosaic, InterleavedBgrMatchesThePlainBilinearRule) {
    // A fixed seed gives the same mosaics on each run, so a failure can be repeated.
    std::mt19937 rng(1);
    for (int pattern = 0; pattern < 4; ++pattern)
        for (const Size &s : kSizes) {
            SCOPED_TRACE(std::string(kNames[pattern]) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
            const size_t pixels = static_cast<size_t>(s.width) * s.height;
            // Both buffers are sized to the exact byte and made anew for each size, so that a read
            // or write past the end meets the guard page.
            GuardedBuffer mosaic(pixels), dst(pixels * 3);
            for (size_t i = 0; i < pixels; ++i) mosaic[i] = static_cast<uint8_t>(rng());
            tKuFrame f = Frame(mosaic.data(), pixels, s.width, s.height, pattern);
            // The addresses go in as red, green, blue. Starting at bytes 2, 1 and 0 with a pixel
            // padding of 2, each colour moves on by 3 bytes, which interleaves them as BGR.
            ASSERT_EQ(KuUtilityColorInterpolate(&f, dst.data() + 2, dst.data() + 1, dst.data(), 2, 0), kuErrSuccess);
            const Image m{mosaic.data(), s.width, s.height, pattern};
            // Mismatches are counted and checked once per image, because 258x7 alone makes 5418
            // comparisons.
            int wrong = 0;
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    for (int c = 0; c < 3; ++c) // destination order blue, green, red
                        wrong += dst[(y * s.width + x) * 3 + (2 - c)] != Expected(m, x, y, c);
            EXPECT_EQ(wrong, 0);
        }
}

// A 16-bit mosaic through the conversion: reduced to 8 bits in place, then
// the same bilinear values.
TEST(Demosaic, SixteenBitMosaicThroughTheConversion) {
    std::mt19937 rng(3);
    for (int pattern = 0; pattern < 4; ++pattern) {
        SCOPED_TRACE(kNames[pattern]);
        const int w = 71, h = 6;
        // Two bytes per sample for the mosaic, three per pixel for the result.
        GuardedBuffer mosaic(w * h * 2), dst(w * h * 3);
        // The expected 8-bit mosaic is kept apart, because the conversion overwrites its input.
        Bytes reduced(w * h);
        for (int i = 0; i < w * h; ++i) {
            const uint16_t sample = static_cast<uint16_t>(rng() & 0x0FFF);
            // Samples are stored low byte first: 0x0ABC becomes BC, 0A.
            mosaic[2 * i] = static_cast<uint8_t>(sample), mosaic[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
            // Twelve bits become eight by dropping the low four, without rounding: 0x0ABC gives
            // 0xAB.
            reduced[i] = static_cast<uint8_t>(sample >> 4);
        }
        tKuFrame f = Frame(mosaic.data(), w * h * 2, w, h, pattern);
        // Frame() describes 8-bit data, so format and depth are replaced before the call. The
        // depth of 12 is what makes the shift by 4 above the right reference.
        f.Format = kuFmtBayer16;
        f.BitDepth = 12;
        // The demosaic is handed in as a function, so this covers the reduction and the
        // interpolation together.
        ASSERT_EQ(ku_imaging::ConvertFrameToBgr(&f, dst.data(), dst.size(), KuUtilityColorInterpolate), kuErrSuccess);
        const Image m{reduced.data(), w, h, pattern};
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) wrong += dst[(y * w + x) * 3 + (2 - c)] != Expected(m, x, y, c);
        EXPECT_EQ(wrong, 0);
    }
}

// Averages of equal values give that value back, (4 * 50 + 2) / 4 = 50, so each pixel must show
// all three constants, borders included. The check uses plain numbers and doesn't depend on
// Expected().
TEST(Demosaic, UniformColoursComeBackEverywhere) {
    const uint8_t value[3] = {200, 100, 50}; // red, green, blue sites
    for (int pattern = 0; pattern < 4; ++pattern) {
        SCOPED_TRACE(kNames[pattern]);
        const int w = 40, h = 7;
        Bytes mosaic(w * h), dst(w * h * 3);
        // Made before the mosaic is filled, since at() needs only the pattern. The vector isn't
        // resized afterwards, so the pointer stays valid.
        const Image m{mosaic.data(), w, h, pattern};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mosaic[y * w + x] = value[m.at(x, y)];
        tKuFrame f = Frame(mosaic.data(), mosaic.size(), w, h, pattern);
        ASSERT_EQ(KuUtilityColorInterpolate(&f, &dst[2], &dst[1], &dst[0], 2, 0), kuErrSuccess);
        for (int i = 0; i < w * h; ++i) {
            ASSERT_EQ(dst[3 * i], 50) << i;
            ASSERT_EQ(dst[3 * i + 1], 100) << i;
            ASSERT_EQ(dst[3 * i + 2], 200) << i;
        }
    }
}

// Separate planes and padded layouts take the general writer: same values,
// padding bytes untouched.
TEST(Demosaic, PixelAndLinePaddingAreSteppedOver) {
    std::mt19937 rng(2);
    // Both paddings are in bytes: the first follows each sample, the second each line.
    struct Layout {
        KuUint pixelPadding, linePadding;
    } layouts[] = {{0, 0}, {0, 5}, {3, 0}, {2, 7}, {1, 1}};
    for (int pattern = 0; pattern < 4; ++pattern)
        for (const Layout &l : layouts) {
            SCOPED_TRACE(std::string(kNames[pattern]) + " padding " + std::to_string(l.pixelPadding) + "/" +
                         std::to_string(l.linePadding));
            const int w = 21, h = 6;
            Bytes mosaic(w * h);
            for (auto &b : mosaic) b = static_cast<uint8_t>(rng());
            // For padding 2/7 and 21 columns the step is 3, a line takes 21 * 3 + 7 = 70 bytes and
            // a plane 420.
            const size_t step = l.pixelPadding + 1, line = w * step + l.linePadding, plane = line * h;
            // The 0xEE fill marks untouched bytes, and the 8 extra ones at the end show writes
            // past the last line.
            Bytes planes[3] = {Bytes(plane + 8, 0xEE), Bytes(plane + 8, 0xEE), Bytes(plane + 8, 0xEE)};
            tKuFrame f = Frame(mosaic.data(), mosaic.size(), w, h, pattern);
            ASSERT_EQ(KuUtilityColorInterpolate(&f, planes[0].data(), planes[1].data(), planes[2].data(),
                                                l.pixelPadding, l.linePadding),
                      kuErrSuccess);
            const Image m{mosaic.data(), w, h, pattern};
            for (int c = 0; c < 3; ++c)
                for (size_t i = 0; i < planes[c].size(); ++i) {
                    const size_t y = i / line, x = (i % line) / step;
                    const bool written = y < static_cast<size_t>(h) && (i % line) < w * step && (i % line) % step == 0;
                    // In the padding x can lie beyond the image, so Expected() may be called only
                    // for written bytes.
                    const uint8_t want = written ? Expected(m, static_cast<int>(x), static_cast<int>(y), c) : 0xEE;
                    ASSERT_EQ(planes[c][i], want) << "colour " << c << " byte " << i;
                }
        }
}

// Interleaved RGB order (red first) through the three addresses.
TEST(Demosaic, AnyOrderOfThePackedColours) {
    const int w = 35, h = 4;
    Bytes mosaic(w * h);
    for (int i = 0; i < w * h; ++i) mosaic[i] = static_cast<uint8_t>(i * 7);
    Bytes bgr(w * h * 3), rgb(w * h * 3);
    tKuFrame f = Frame(mosaic.data(), mosaic.size(), w, h, kuBayerGBRG);
    ASSERT_EQ(KuUtilityColorInterpolate(&f, &bgr[2], &bgr[1], &bgr[0], 2, 0), kuErrSuccess);
    // Only the start addresses differ from the call before, so the two results must be the same
    // with the first and third byte of each pixel swapped.
    ASSERT_EQ(KuUtilityColorInterpolate(&f, &rgb[0], &rgb[1], &rgb[2], 2, 0), kuErrSuccess);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(bgr[3 * i + c], rgb[3 * i + 2 - c]) << i;
}

TEST(Demosaic, RefusesWhatIsNotAnEightBitBayerFrame) {
    Bytes mosaic(16, 9), dst(48, 0xEE);
    // Each row changes one property of an otherwise acceptable 4x4 frame, so the error code can be
    // traced to it. In the last row 2^32 * 2^32 wraps to 0 in 64 bits, which a plain comparison
    // with the 16-byte capacity would let through.
    struct Case {
        const char *name;
        uint32_t format, pattern;
        uint64_t capacity, width, height;
        KuError code;
    } cases[] = {
        {"Bayer16", kuFmtBayer16, 0, 16, 4, 4, kuErrInvalidArgument},
        {"Mono8", kuFmtMono8, 0, 16, 4, 4, kuErrInvalidArgument},
        {"Rgb24", kuFmtRgb24, 0, 16, 4, 4, kuErrInvalidArgument},
        {"PatternOutOfRange", kuFmtBayer8, 4, 16, 4, 4, kuErrInvalidArgument},
        {"BufferOneByteShort", kuFmtBayer8, 0, 15, 4, 4, kuErrBufferTooSmall},
        {"ProductOverflows", kuFmtBayer8, 0, 16, uint64_t{1} << 32, uint64_t{1} << 32, kuErrBufferTooSmall},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tKuFrame f = Frame(mosaic.data(), c.capacity, c.width, c.height, c.pattern);
        f.Format = c.format;
        EXPECT_EQ(KuUtilityColorInterpolate(&f, &dst[2], &dst[1], &dst[0], 2, 0), c.code);
        // A refusal must come before the first write, so the destination still holds its fill.
        EXPECT_EQ(dst, Bytes(48, 0xEE));
    }
    // A valid frame again, so that the null argument is the one reason for each refusal below.
    tKuFrame f = Frame(mosaic.data(), 16, 4, 4, 0);
    EXPECT_EQ(KuUtilityColorInterpolate(nullptr, &dst[2], &dst[1], &dst[0], 2, 0), kuErrInvalidArgument);
    EXPECT_EQ(KuUtilityColorInterpolate(&f, nullptr, &dst[1], &dst[0], 2, 0), kuErrInvalidArgument);
    f.ImageBuffer = nullptr;
    EXPECT_EQ(KuUtilityColorInterpolate(&f, &dst[2], &dst[1], &dst[0], 2, 0), kuErrInvalidArgument);
    EXPECT_EQ(dst, Bytes(48, 0xEE));
    // An empty image is nothing to do.
    f = Frame(nullptr, 0, 0, 4, 0);
    // The null image address refused above is accepted here, because a width of 0 leaves no pixel
    // to read.
    EXPECT_EQ(KuUtilityColorInterpolate(&f, &dst[2], &dst[1], &dst[0], 2, 0), kuErrSuccess);
}

} // namespace
