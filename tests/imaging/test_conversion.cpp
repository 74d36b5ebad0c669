// The frame to BGR conversion core, without a JVM: the rule of every format
// ordinal on hand-computed fixtures, the size and format tests, the bounds,
// the 16-bit Bayer rewrite and the demosaic call, the exhaustive proof of
// the YUV formulation, and buffers that end on a guard page. Every test runs
// with each kernel set this processor has (portable, AVX2, AVX-512BW,
// AVX-512VBMI, NEON); the sets it lacks name one skipped test, so that the test
// run's summary says in one line which sets did not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BgrConversion.h"
#include "BgrKernels.h"
#include "StoreChoice.h"
#include "GuardedBuffer.h"

using ku_imaging::ConvertFrameToBgr;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kFill = 0xEE;

// What the demosaic was handed, and a copy of the start of its mosaic.
struct DemosaicSeen {
    int calls = 0;
    const tKuFrame *frame = nullptr;
    tKuFrame record{};
    void *red = nullptr, *green = nullptr, *blue = nullptr;
    KuUint pixelPadding = 99, linePadding = 99;
    Bytes mosaic;
};
DemosaicSeen gSeen;

KuError RecordingDemosaic(const tKuFrame *frame, void *red, void *green, void *blue, KuUint pixelPadding,
                          KuUint linePadding) {
    ++gSeen.calls;
    gSeen.frame = frame;
    gSeen.record = *frame;
    gSeen.red = red, gSeen.green = green, gSeen.blue = blue;
    gSeen.pixelPadding = pixelPadding, gSeen.linePadding = linePadding;
    const auto *p = static_cast<const uint8_t *>(frame->ImageBuffer);
    gSeen.mosaic.assign(p, p + std::min<uint64_t>(frame->ImageBufferSize, 16));
    return kuErrBufferTooSmall; // never reported by the conversion
}

tKuFrame Frame(void *src, uint64_t capacity, uint64_t imageSize, uint64_t width, uint64_t height, uint32_t format,
               uint64_t bitDepth = 8) {
    tKuFrame f;
    std::memset(&f, 0, sizeof f);
    f.ImageBuffer = src;
    f.ImageBufferSize = capacity;
    f.ImageSize = imageSize;
    f.Width = width;
    f.Height = height;
    f.Format = format;
    f.BitDepth = bitDepth;
    f.BayerPattern = kuBayerBGGR;
    return f;
}

// Runs the conversion of src into a destination of dstSize bytes prefilled
// with kFill, and returns the destination.
Bytes Convert(Bytes src, uint64_t imageSize, uint64_t width, uint64_t height, uint32_t format, size_t dstSize,
              uint64_t bitDepth = 8, KuError expected = kuErrSuccess) {
    Bytes dst(dstSize, kFill);
    tKuFrame f = Frame(src.data(), src.size(), imageSize, width, height, format, bitDepth);
    EXPECT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), RecordingDemosaic), expected);
    return dst;
}

Bytes Filled(Bytes prefix, size_t size) {
    prefix.resize(size, kFill);
    return prefix;
}

using ku_imaging::KernelSet;

class Conversion : public ::testing::TestWithParam<KernelSet> {
  protected:
    void SetUp() override {
        if (!ku_imaging::UseKernels(GetParam()))
            GTEST_SKIP() << "this CPU has no " << ku_imaging::KernelSetName(GetParam()) << " kernels";
        gSeen = DemosaicSeen{};
    }
    void TearDown() override { ku_imaging::UseKernels(ku_imaging::WidestKernels()); }
};

const char *SetName(KernelSet set) {
    switch (set) {
    case KernelSet::Portable: return "Portable";
    case KernelSet::Avx2: return "Avx2";
    case KernelSet::Avx512: return "Avx512";
    case KernelSet::Avx512Vbmi: return "Avx512Vbmi";
    case KernelSet::Neon: return "Neon";
    }
    return "Unknown";
}

std::string ParamName(const ::testing::TestParamInfo<KernelSet> &info) { return SetName(info.param); }

constexpr KernelSet kEverySet[] = {KernelSet::Portable, KernelSet::Avx2, KernelSet::Avx512, KernelSet::Avx512Vbmi,
                                   KernelSet::Neon};

// The kernel sets of this processor, or the ones it lacks.
std::vector<KernelSet> Sets(bool available) {
    std::vector<KernelSet> sets;
    for (KernelSet set : kEverySet)
        if (ku_imaging::UseKernels(set) == available) sets.push_back(set);
    ku_imaging::UseKernels(ku_imaging::WidestKernels());
    return sets;
}

INSTANTIATE_TEST_SUITE_P(Kernels, Conversion, ::testing::ValuesIn(Sets(true)), ParamName);

// One skipped test named after every kernel set this processor lacks, e.g.
// KernelSetsThisProcessorLacks.Avx512_Avx512Vbmi.
class LackedKernelSets : public ::testing::Test {
  public:
    explicit LackedKernelSets(std::string sets) : names(std::move(sets)) {}
    void TestBody() override { GTEST_SKIP() << "not run on this processor: " << names; }

  private:
    std::string names;
};

const bool kLackedSetsRegistered = [] {
    std::string names;
    for (KernelSet set : Sets(false)) names += (names.empty() ? "" : "_") + std::string(SetName(set));
    if (!names.empty())
        ::testing::RegisterTest("KernelSetsThisProcessorLacks", names.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [=]() -> ::testing::Test * { return new LackedKernelSets(names); });
    return true;
}();

// ---- the rule of every ordinal ------------------------------------------

struct OrdinalCase {
    const char *name;
    uint32_t format;
    uint64_t width, height, bitDepth;
    Bytes src;
    uint64_t imageSize;
    Bytes expected; // bytes from the start of the destination; the rest stays kFill
};

const OrdinalCase kOrdinals[] = {
    {"Mono8", kuFmtMono8, 2, 1, 8, {10, 200}, 2, {10, 10, 10, 200, 200, 200}},
    {"Mono16Depth12", kuFmtMono16, 2, 1, 12, {0xFF, 0x0F, 0x00, 0x08}, 4, {0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80}},
    {"Bayer8WritesNothingItself", kuFmtBayer8, 2, 1, 8, {1, 2}, 2, {}},
    {"Rgb24", kuFmtRgb24, 2, 1, 8, {1, 2, 3, 4, 5, 6}, 6, {3, 2, 1, 6, 5, 4}},
    {"Rgb48DoesNothing", kuFmtRgb48, 1, 1, 16, {1, 2, 3, 4, 5, 6}, 6, {}},
    {"Yuv411", kuFmtYuv411, 4, 1, 8, {128, 10, 20, 128, 30, 40}, 6,
     {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}},
    {"Yuv422", kuFmtYuv422, 2, 1, 8, {128, 50, 128, 60}, 4, {50, 50, 50, 60, 60, 60}},
    {"Yuv444IgnoresBytes3And5", kuFmtYuv444, 2, 1, 8, {128, 50, 128, 99, 60, 77}, 6, {50, 50, 50, 60, 60, 60}},
    {"Bgr24CopiesImageSizeBytes", kuFmtBgr24, 2, 1, 8, {1, 2, 3, 4, 5, 6}, 5, {1, 2, 3, 4, 5}},
    {"Rgba32", kuFmtRgba32, 2, 1, 8, {1, 2, 3, 9, 4, 5, 6, 9}, 8, {3, 2, 1, 6, 5, 4}},
    {"Bgra32", kuFmtBgra32, 2, 1, 8, {1, 2, 3, 9, 4, 5, 6, 9}, 8, {1, 2, 3, 4, 5, 6}},
};

TEST_P(Conversion, EveryOrdinalFollowsItsRule) {
    for (const OrdinalCase &c : kOrdinals) {
        SCOPED_TRACE(c.name);
        const size_t dstSize = c.width * c.height * 3 + 8;
        EXPECT_EQ(Convert(c.src, c.imageSize, c.width, c.height, c.format, dstSize, c.bitDepth),
                  Filled(c.expected, dstSize));
    }
}

TEST_P(Conversion, Mono16BitDepthShiftTable) {
    struct Case {
        uint64_t bitDepth;
        uint16_t sample;
        uint8_t value;
    } cases[] = {
        {12, 0x0FFF, 0xFF}, {12, 0x1FFF, 0xFF}, {12, 0x1000, 0x00}, {12, 0x0800, 0x80}, // bits above 8 dropped
        {8, 0x1234, 0x34},  {16, 0x1234, 0x12}, {16, 0xFFFF, 0xFF},                      // low byte, high byte
        {4, 0xFFFF, 0x00},  {4, 0x000F, 0x00},                                           // shift 28
        {0, 0xFFFF, 0x00},  {7, 0xFFFF, 0x00},  {9, 0x01FE, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.bitDepth) + " sample " + std::to_string(c.sample));
        const Bytes src = {static_cast<uint8_t>(c.sample), static_cast<uint8_t>(c.sample >> 8)};
        EXPECT_EQ(Convert(src, 2, 1, 1, kuFmtMono16, 3, c.bitDepth), Bytes(3, c.value));
        EXPECT_EQ(ku_imaging::ReduceSample(c.sample, c.bitDepth), c.value);
    }
}

// ---- YUV ------------------------------------------------------------------

struct YuvCase {
    uint8_t y, u, v, b, g, r;
};
// The worked values: a plain pixel and the clamps (red 429.08, blue -221.75,
// green -0.698 truncated toward zero).
const YuvCase kYuv[] = {{100, 100, 160, 51, 87, 143},
                        {255, 128, 255, 255, 166, 255},
                        {0, 0, 128, 0, 43, 0},
                        {0, 128, 129, 0, 0, 1},
                        {77, 128, 128, 77, 77, 77}};

TEST_P(Conversion, YuvWorkedValuesInEveryLayout) {
    for (const YuvCase &c : kYuv) {
        SCOPED_TRACE("Y" + std::to_string(c.y) + " U" + std::to_string(c.u) + " V" + std::to_string(c.v));
        uint8_t ref[3];
        ku_imaging::YuvReference(c.y, c.u, c.v, ref);
        EXPECT_EQ(Bytes(ref, ref + 3), (Bytes{c.b, c.g, c.r}));
        const Bytes px = {c.b, c.g, c.r};
        Bytes two = px, four;
        two.insert(two.end(), px.begin(), px.end());
        four = two;
        four.insert(four.end(), two.begin(), two.end());
        EXPECT_EQ(Convert({c.u, c.y, c.y, c.v, c.y, c.y}, 6, 4, 1, kuFmtYuv411, 12), four);
        EXPECT_EQ(Convert({c.u, c.y, c.v, c.y}, 4, 2, 1, kuFmtYuv422, 6), two);
        EXPECT_EQ(Convert({c.u, c.y, c.v, 0x55, c.y, 0xAA}, 6, 2, 1, kuFmtYuv444, 6), two);
    }
}

// Every (Y, U, V) through each YUV layout, against the double-precision rule.
// The sanitizer build samples every 61st (U, V) pair to stay quick.
#ifdef KU_IMAGING_SANITIZED
constexpr int kUvStride = 61;
#else
constexpr int kUvStride = 1;
#endif

TEST_P(Conversion, YuvExhaustiveAgainstTheDoubleRule) {
    struct Layout {
        uint32_t format;
        int groupBytes, pixelsPerGroup;
    } layouts[] = {{kuFmtYuv411, 6, 4}, {kuFmtYuv422, 4, 2}, {kuFmtYuv444, 6, 2}};
    // Reference for every (Y, U, V) of one U: [v][y].
    Bytes ref(256 * 256 * 3);
    for (const Layout &l : layouts) {
        SCOPED_TRACE("format " + std::to_string(l.format));
        const size_t groups = 256 * 256 / l.pixelsPerGroup; // all V, all Y
        Bytes src(groups * l.groupBytes), dst(256 * 256 * 3);
        uint64_t mismatches = 0;
        for (int U = 0; U < 256; ++U) {
            size_t n = 0; // groups filled
            for (int V = 0; V < 256; ++V) {
                if ((U * 256 + V) % kUvStride) continue;
                // Groups for this V: pixels of Y = 0..255 in order.
                for (int g = 0; g < 256 / l.pixelsPerGroup; ++g) {
                    uint8_t *s = &src[(n + g) * l.groupBytes];
                    const int y0 = g * l.pixelsPerGroup;
                    for (int p = 0; p < l.pixelsPerGroup; ++p)
                        ku_imaging::YuvReference(y0 + p, U, V, &ref[((n + g) * l.pixelsPerGroup + p) * 3]);
                    if (l.format == kuFmtYuv411) {
                        s[0] = U, s[3] = V, s[1] = y0, s[2] = y0 + 1, s[4] = y0 + 2, s[5] = y0 + 3;
                    } else if (l.format == kuFmtYuv422) {
                        s[0] = U, s[2] = V, s[1] = y0, s[3] = y0 + 1;
                    } else {
                        s[0] = U, s[2] = V, s[1] = y0, s[4] = y0 + 1, s[3] = 0x5A, s[5] = 0xA5;
                    }
                }
                n += 256 / l.pixelsPerGroup;
            }
            if (n == 0) continue;
            const uint64_t pixels = n * l.pixelsPerGroup;
            tKuFrame f = Frame(src.data(), n * l.groupBytes, n * l.groupBytes, pixels, 1, l.format);
            ASSERT_EQ(ConvertFrameToBgr(&f, dst.data(), pixels * 3, nullptr), kuErrSuccess);
            if (std::memcmp(dst.data(), ref.data(), pixels * 3) != 0)
                for (uint64_t i = 0; i < pixels * 3; ++i) mismatches += dst[i] != ref[i];
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// ---- size test, format test, arguments --------------------------------------

TEST_P(Conversion, NullFrameOrDestinationIsAnInvalidArgument) {
    uint8_t dst[3] = {kFill, kFill, kFill}, src[1] = {7};
    tKuFrame f = Frame(src, 1, 1, 1, 1, kuFmtMono8);
    EXPECT_EQ(ConvertFrameToBgr(nullptr, dst, 3, RecordingDemosaic), kuErrInvalidArgument);
    EXPECT_EQ(ConvertFrameToBgr(&f, nullptr, 3, RecordingDemosaic), kuErrInvalidArgument);
    EXPECT_EQ(dst[0], kFill);
}

TEST_P(Conversion, SizeTestComesBeforeTheFormatTest) {
    const Bytes src(12, 1);
    for (uint32_t format : {12u, 13u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Convert(src, 12, 2, 2, format, 11, 8, kuErrBufferTooSmall), Bytes(11, kFill));
        EXPECT_EQ(Convert(src, 12, 2, 2, format, 12, 8, kuErrInvalidArgument), Bytes(12, kFill));
    }
}

TEST_P(Conversion, DestinationOfExactlyWidthTimesHeightTimesThree) {
    for (uint32_t format = 0; format < kuFmtCount; ++format) {
        SCOPED_TRACE(format);
        const Bytes src(5 * 3 * 4, 9);
        gSeen = DemosaicSeen{};
        Convert(src, src.size(), 5, 3, format, 45); // accepted
        EXPECT_EQ(Convert(src, src.size(), 5, 3, format, 44, 8, kuErrBufferTooSmall), Bytes(44, kFill));
        EXPECT_EQ(gSeen.calls, (format == kuFmtBayer8 || format == kuFmtBayer16) ? 1 : 0);
    }
}

TEST_P(Conversion, SizeProductsThatOverflowAreTooLarge) {
    uint8_t src[4] = {}, dst[4] = {};
    const uint64_t big = uint64_t{1} << 32;
    struct Case {
        uint64_t w, h;
    } cases[] = {{big, big}, {uint64_t{1} << 63, 1}, {uint64_t{0x5555555555555556}, 1}, {~uint64_t{0}, ~uint64_t{0}}};
    for (const Case &c : cases) {
        tKuFrame f = Frame(src, 4, 4, c.w, c.h, kuFmtMono8);
        EXPECT_EQ(ConvertFrameToBgr(&f, dst, ~uint64_t{0}, RecordingDemosaic), kuErrBufferTooSmall);
    }
    // Zero by anything is zero bytes: accepted.
    tKuFrame f = Frame(src, 4, 0, ~uint64_t{0}, 0, kuFmtMono8);
    EXPECT_EQ(ConvertFrameToBgr(&f, dst, 0, RecordingDemosaic), kuErrSuccess);
}

TEST_P(Conversion, ImageSizeZeroWritesNothingButStillDemosaics) {
    for (uint32_t format = 0; format < kuFmtCount; ++format) {
        SCOPED_TRACE(format);
        gSeen = DemosaicSeen{};
        EXPECT_EQ(Convert(Bytes(24, 5), 0, 2, 2, format, 12), Bytes(12, kFill));
        EXPECT_EQ(gSeen.calls, (format == kuFmtBayer8 || format == kuFmtBayer16) ? 1 : 0);
    }
}

TEST_P(Conversion, ImageSizeOneAndSevenEdgeGroups) {
    EXPECT_EQ(Convert({42, 43}, 1, 2, 1, kuFmtMono8, 6), Filled({42, 42, 42}, 6));
    EXPECT_EQ(Convert({42, 43}, 1, 1, 1, kuFmtMono16, 3), Bytes(3, kFill));
    EXPECT_EQ(Convert({42, 43}, 1, 1, 1, kuFmtBgr24, 3), Filled({42}, 3));
    // One whole group of 4 bytes for ordinal 7: 2 pixels.
    EXPECT_EQ(Convert({128, 10, 128, 20}, 1, 2, 1, kuFmtYuv422, 6), (Bytes{10, 10, 10, 20, 20, 20}));
    // Ordinal 6 with 7 bytes: groups at 0 and 6, 8 pixels.
    Bytes src = {128, 1, 2, 128, 3, 4, 128, 5, 6, 128, 7, 8};
    Bytes expected;
    for (uint8_t y = 1; y <= 8; ++y) expected.insert(expected.end(), {y, y, y});
    EXPECT_EQ(Convert(src, 7, 8, 1, kuFmtYuv411, 24), expected);
}

TEST_P(Conversion, RequestsBeyondEitherBufferStopAtTheLastWholeGroup) {
    // Source of 7 bytes for RGB: two whole pixels.
    EXPECT_EQ(Convert({1, 2, 3, 4, 5, 6, 7}, 100, 1, 1, kuFmtRgb24, 9), (Bytes{3, 2, 1, 6, 5, 4, kFill, kFill, kFill}));
    // The group at offset 6 of a 7-byte YUV 4:1:1 request, whose source ends at byte 10.
    EXPECT_EQ(Convert({128, 1, 2, 128, 3, 4, 128, 5, 6, 128, 7}, 7, 8, 1, kuFmtYuv411, 24),
              Filled({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, 24));
    // A destination larger than Width x Height x 3 but smaller than the request.
    EXPECT_EQ(Convert({1, 2, 3}, 3, 1, 1, kuFmtMono8, 5), (Bytes{1, 1, 1, kFill, kFill}));
    EXPECT_EQ(Convert({1, 2, 3, 4, 5, 6, 7}, 7, 1, 1, kuFmtBgr24, 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(Convert({1, 2, 3, 9, 4, 5, 6, 9}, 8, 1, 1, kuFmtRgba32, 5), (Bytes{3, 2, 1, kFill, kFill}));
    // A frame without a buffer reads nothing.
    Bytes dst(3, kFill);
    tKuFrame f = Frame(nullptr, 100, 100, 1, 1, kuFmtMono8);
    EXPECT_EQ(ConvertFrameToBgr(&f, dst.data(), 3, RecordingDemosaic), kuErrSuccess);
    EXPECT_EQ(dst, Bytes(3, kFill));
}

// ---- Bayer ------------------------------------------------------------------

TEST_P(Conversion, BayerHandsTheRecordAndSixArgumentsToTheDemosaic) {
    Bytes src = {1, 2, 3, 4, 5, 6}, dst(12, kFill);
    tKuFrame f = Frame(src.data(), src.size(), 4, 2, 2, kuFmtBayer8);
    f.BayerPattern = kuBayerGRBG;
    EXPECT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), RecordingDemosaic), kuErrSuccess);
    ASSERT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.frame, &f);
    EXPECT_EQ(gSeen.red, dst.data() + 2);
    EXPECT_EQ(gSeen.green, dst.data() + 1);
    EXPECT_EQ(gSeen.blue, dst.data());
    EXPECT_EQ(gSeen.pixelPadding, 2u);
    EXPECT_EQ(gSeen.linePadding, 0u);
    EXPECT_EQ(gSeen.record.ImageBuffer, src.data());
    EXPECT_EQ(gSeen.record.ImageBufferSize, 6u);
    EXPECT_EQ(gSeen.record.Format, uint32_t{kuFmtBayer8});
    EXPECT_EQ(gSeen.record.BayerPattern, uint32_t{kuBayerGRBG});
    EXPECT_EQ(dst, Bytes(12, kFill)); // the core itself writes nothing
}

TEST_P(Conversion, Bayer16IsReducedInPlaceThenDemosaicked) {
    // 2x2 samples at 12 bits plus a trailing odd byte.
    Bytes src = {0xFF, 0x0F, 0x00, 0x08, 0x10, 0x00, 0x00, 0x10, 0x77};
    const Bytes original = src;
    Bytes dst(12, kFill);
    tKuFrame f = Frame(src.data(), src.size(), 9, 2, 2, kuFmtBayer16, 12);
    EXPECT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), RecordingDemosaic), kuErrSuccess);
    const Bytes reduced = {0xFF, 0x80, 0x01, 0x00};
    EXPECT_EQ(Bytes(src.begin(), src.begin() + 4), reduced);
    EXPECT_EQ(Bytes(src.begin() + 4, src.end()), Bytes(original.begin() + 4, original.end()));
    ASSERT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.record.Format, uint32_t{kuFmtBayer8});
    EXPECT_EQ(gSeen.record.ImageSize, 9u);
    EXPECT_EQ(gSeen.record.BitDepth, 12u);
    EXPECT_EQ(Bytes(gSeen.mosaic.begin(), gSeen.mosaic.begin() + 4), reduced);
    EXPECT_EQ(f.Format, uint32_t{kuFmtBayer8});

    // Converting the same frame again (its description still says 16 bits)
    // reduces the already reduced bytes: a different mosaic.
    f.Format = kuFmtBayer16;
    EXPECT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), RecordingDemosaic), kuErrSuccess);
    EXPECT_EQ(gSeen.calls, 2);
    EXPECT_EQ(Bytes(src.begin(), src.begin() + 2), (Bytes{0x0F, 0x00}));
    EXPECT_NE(Bytes(gSeen.mosaic.begin(), gSeen.mosaic.begin() + 4), reduced);
}

TEST_P(Conversion, Bayer16RewriteOfALargeFrameMatchesSampleBySample) {
    std::mt19937 rng(3);
    for (uint64_t samples : {31u, 32u, 33u, 64u, 1000u, 4097u}) {
        for (uint64_t depth : {8u, 10u, 12u, 16u, 3u}) {
            Bytes src(samples * 2);
            for (auto &b : src) b = static_cast<uint8_t>(rng());
            Bytes expected = src;
            for (uint64_t i = 0; i < samples; ++i)
                expected[i] = ku_imaging::ReduceSample(static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8), depth);
            Bytes dst(samples * 3);
            tKuFrame f = Frame(src.data(), src.size(), src.size(), samples, 1, kuFmtBayer16, depth);
            ConvertFrameToBgr(&f, dst.data(), dst.size(), nullptr);
            EXPECT_EQ(src, expected) << samples << " samples, depth " << depth;
        }
    }
}

// ---- every layout at many sizes, at page boundaries ---------------------------

// Source bytes of a whole image, as the camera delivers it.
uint64_t FrameBytes(uint32_t format, uint64_t pixels) {
    switch (format) {
    case kuFmtMono8: return pixels;
    case kuFmtMono16: return 2 * pixels;
    case kuFmtRgb24: case kuFmtBgr24: return 3 * pixels;
    case kuFmtYuv411: return pixels * 3 / 2;
    case kuFmtYuv422: return 2 * pixels;
    case kuFmtYuv444: return 3 * pixels;
    case kuFmtRgba32: case kuFmtBgra32: return 4 * pixels;
    default: return pixels;
    }
}

// The rules written out plainly, with the same bounds: the expected
// destination.
Bytes Reference(uint32_t format, const uint8_t *src, uint64_t cap, uint64_t size, uint64_t dstCap, uint64_t depth) {
    Bytes d(dstCap, kFill);
    auto pixel = [&](uint64_t k, uint8_t b, uint8_t g, uint8_t r) { d[3 * k] = b, d[3 * k + 1] = g, d[3 * k + 2] = r; };
    auto grouped = [&](uint64_t in, uint64_t out, auto body) {
        for (uint64_t j = 0; j * in < size && (j + 1) * in <= cap && (j + 1) * out * 3 <= dstCap; ++j) body(j, src + j * in);
    };
    auto yuv = [&](uint64_t k, uint8_t y, uint8_t u, uint8_t v) { ku_imaging::YuvReference(y, u, v, &d[3 * k]); };
    switch (format) {
    case kuFmtMono8:
        for (uint64_t i = 0; i < size && i < cap && 3 * i + 3 <= dstCap; ++i) pixel(i, src[i], src[i], src[i]);
        break;
    case kuFmtMono16:
        for (uint64_t i = 0; i < size / 2 && 2 * i + 2 <= cap && 3 * i + 3 <= dstCap; ++i) {
            const uint8_t g = ku_imaging::ReduceSample(static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8), depth);
            pixel(i, g, g, g);
        }
        break;
    case kuFmtRgb24: grouped(3, 1, [&](uint64_t j, const uint8_t *s) { pixel(j, s[2], s[1], s[0]); }); break;
    case kuFmtRgba32: grouped(4, 1, [&](uint64_t j, const uint8_t *s) { pixel(j, s[2], s[1], s[0]); }); break;
    case kuFmtBgra32: grouped(4, 1, [&](uint64_t j, const uint8_t *s) { pixel(j, s[0], s[1], s[2]); }); break;
    case kuFmtBgr24:
        for (uint64_t i = 0; i < size && i < cap && i < dstCap; ++i) d[i] = src[i];
        break;
    case kuFmtYuv411:
        grouped(6, 4, [&](uint64_t j, const uint8_t *s) {
            yuv(4 * j, s[1], s[0], s[3]), yuv(4 * j + 1, s[2], s[0], s[3]);
            yuv(4 * j + 2, s[4], s[0], s[3]), yuv(4 * j + 3, s[5], s[0], s[3]);
        });
        break;
    case kuFmtYuv422:
        grouped(4, 2, [&](uint64_t j, const uint8_t *s) { yuv(2 * j, s[1], s[0], s[2]), yuv(2 * j + 1, s[3], s[0], s[2]); });
        break;
    case kuFmtYuv444:
        grouped(6, 2, [&](uint64_t j, const uint8_t *s) { yuv(2 * j, s[1], s[0], s[2]), yuv(2 * j + 1, s[4], s[0], s[2]); });
        break;
    default: break;
    }
    return d;
}

const uint32_t kPixelFormats[] = {kuFmtMono8,  kuFmtMono16, kuFmtRgb24, kuFmtYuv411, kuFmtYuv422,
                                  kuFmtYuv444, kuFmtBgr24,  kuFmtRgba32, kuFmtBgra32};

// The source ends at a guard page, and so does the destination, or a few
// spare bytes after the image: a destination that ends at a page boundary
// leaves no pixels after the last whole block of a kernel whose stores are
// aligned (its one-by-one pixels all come first); 3 spare bytes leave one
// pixel less than a block, where a block loop that ran one block too far
// would read past the source.
TEST_P(Conversion, EveryWidthAtPageBoundariesMatchesThePlainRules) {
    std::mt19937 rng(11);
    for (uint32_t format : kPixelFormats) {
        for (uint64_t width = 1; width <= 75; ++width) {
            for (uint64_t height : {1u, 2u, 3u}) {
                for (uint64_t spare : {0u, 3u, 13u, 40u}) {
                    const uint64_t pixels = width * height;
                    const uint64_t bytes = FrameBytes(format, pixels);
                    GuardedBuffer src(bytes), dst(pixels * 3 + spare);
                    for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(rng());
                    std::memset(dst.data(), kFill, dst.size());
                    // The camera's size, and requests past the end of the source.
                    for (uint64_t size : {bytes, bytes + 1, bytes + 1000}) {
                        tKuFrame f = Frame(src.data(), bytes, size, width, height, format, 12);
                        ASSERT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), nullptr), kuErrSuccess);
                        const Bytes expected = Reference(format, src.data(), bytes, size, dst.size(), 12);
                        ASSERT_EQ(0, std::memcmp(dst.data(), expected.data(), dst.size()))
                            << "format " << format << " " << width << "x" << height << " size " << size << " spare "
                            << spare;
                    }
                }
            }
        }
    }
}

// Each vector kernel has a cached and a streaming store path, which first
// converts pixels one by one up to an aligned address: both forced, on
// one-line frames of a few MiB whose destinations start at every alignment
// from a 64-byte boundary on and end at a guard page; then the kernels' own
// choice at that size.
TEST_P(Conversion, LargeFramesAtEveryDestinationAlignmentMatchThePlainRulesWithEitherStore) {
    using ku_imaging::StoreMode;
    std::mt19937 rng(17);
    // GuardedBuffer puts the destination's end at a page boundary, so its
    // start is 3 x pixels below one: base pixels start it 64-byte aligned.
    const uint64_t base = ((size_t{4} << 20) / 3 + 63) / 64 * 64;
    for (StoreMode mode : {StoreMode::Streaming, StoreMode::Cached, StoreMode::Auto}) {
        ku_imaging::ForceStores(mode);
        for (uint32_t format : {kuFmtMono8, kuFmtMono16, kuFmtRgb24, kuFmtRgba32, kuFmtBgra32}) {
            for (uint64_t extra : {0u, 1u, 21u, 43u}) {
                const uint64_t pixels = base + extra, bytes = FrameBytes(format, pixels);
                GuardedBuffer src(bytes), dst(pixels * 3);
                for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(rng());
                tKuFrame f = Frame(src.data(), bytes, bytes, pixels, 1, format, 12);
                ASSERT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), nullptr), kuErrSuccess);
                const Bytes expected = Reference(format, src.data(), bytes, bytes, dst.size(), 12);
                ASSERT_EQ(0, std::memcmp(dst.data(), expected.data(), dst.size()))
                    << "format " << format << " " << pixels << " stores " << static_cast<int>(mode);
            }
        }
    }
    ku_imaging::ForceStores(StoreMode::Auto);
}

// The store choice below the cache: the kernels (all but the AVX2 Rgb24
// one) stream into a destination the conversions have not written lately, and
// write through the cache into one it writes again (the same buffer every
// frame, or two or three in turn), and into any below the floor.
TEST(StoreChoice, ANewDestinationStreamsAndOneWrittenAgainGoesThroughTheCache) {
    using ku_imaging::detail::StoreLayout;
    using ku_imaging::detail::StreamDestination;
    const size_t src = 384 << 10, dst = 3 * src; // 1.5 MiB of traffic
    if (4 * (src + dst) > ku_imaging::LastLevelCacheBytes()) GTEST_SKIP() << "a cache too small for these sizes";
    // The layouts share one memory of destinations: each takes buffers of its own,
    // which no other test converts into.
    ku_imaging::ForceStores(ku_imaging::StoreMode::Auto);
    static char buffers[48];
    {
        int index = 0;
        for (StoreLayout layout :
             {StoreLayout::Mono8, StoreLayout::Rgb24Avx512, StoreLayout::Mono16, StoreLayout::Pack32}) {
            const int l = static_cast<int>(layout);
            char *own = buffers + 8 * index++, *a = own, *b = own + 1;
            EXPECT_TRUE(StreamDestination(layout, src, dst, a)) << l;
            EXPECT_FALSE(StreamDestination(layout, src, dst, a)) << l;
            EXPECT_TRUE(StreamDestination(layout, src, dst, b)) << l;
            for (int frame = 0; frame < 6; ++frame) // double buffering
                EXPECT_FALSE(StreamDestination(layout, src, dst, frame % 2 ? b : a)) << l << " frame " << frame;
            EXPECT_TRUE(StreamDestination(layout, src, dst + 3, a)) << l << ": another size is another buffer";
            for (int frame = 0; frame < 10; ++frame) // more buffers in turn than are remembered
                EXPECT_TRUE(StreamDestination(layout, src, dst, own + 2 + frame % 5)) << l << " frame " << frame;
            EXPECT_FALSE(StreamDestination(layout, src / 4, dst / 4, own + 7)) << l << ": below the floor";
        }
        // The AVX2 Rgb24 kernel never streams; a forced choice holds.
        EXPECT_FALSE(StreamDestination(StoreLayout::Rgb24, src, dst, buffers + 40));
        ku_imaging::ForceStores(ku_imaging::StoreMode::Cached);
        EXPECT_FALSE(StreamDestination(StoreLayout::Mono8, src, dst, buffers + 41));
        ku_imaging::ForceStores(ku_imaging::StoreMode::Auto);
    }
}

// A source larger than the destination: the destination bounds the work.
TEST_P(Conversion, LargerSourceThanDestinationAtPageBoundaries) {
    std::mt19937 rng(5);
    for (uint32_t format : kPixelFormats) {
        for (uint64_t pixels : {1u, 7u, 16u, 33u, 100u}) {
            const uint64_t bytes = FrameBytes(format, pixels) + 64;
            GuardedBuffer src(bytes), dst(pixels * 3 + (pixels % 3)); // destination not a whole pixel count
            for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(rng());
            std::memset(dst.data(), kFill, dst.size());
            tKuFrame f = Frame(src.data(), bytes, bytes, pixels, 1, format, 16);
            ASSERT_EQ(ConvertFrameToBgr(&f, dst.data(), dst.size(), nullptr), kuErrSuccess);
            const Bytes expected = Reference(format, src.data(), bytes, bytes, dst.size(), 16);
            EXPECT_EQ(0, std::memcmp(dst.data(), expected.data(), dst.size())) << "format " << format << " " << pixels;
        }
    }
}

} // namespace

// The last-level cache the store choice goes by is the largest data or
// unified cache Linux describes for CPU 0, in bytes (the kernel writes
// sizes in KiB: "32768K"), or 32 MiB where it describes none.
TEST(StoreChoice, TheLastLevelCacheIsTheLargestCacheLinuxDescribesInBytes) {
    std::vector<size_t> sizes;
    for (int i = 0; i < 16; ++i) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
        auto line = [&](const char *name) {
            std::string text;
            if (FILE *f = std::fopen((dir + name).c_str(), "r")) {
                char buf[64] = {0};
                if (std::fgets(buf, sizeof buf, f)) text = buf;
                std::fclose(f);
            }
            return text;
        };
        const std::string type = line("type"), size = line("size");
        if (type.empty() || size.empty() || type.rfind("Instruction", 0) == 0) continue;
        size_t kib = 0, used = 0;
        kib = std::stoull(size, &used);
        ASSERT_EQ(size.substr(used, 1), "K") << dir << "size reads " << size;
        sizes.push_back(kib * 1024);
    }
    const size_t cache = ku_imaging::LastLevelCacheBytes();
    if (sizes.empty()) {
        EXPECT_EQ(cache, size_t{32} << 20);
        return;
    }
    for (size_t s : sizes) EXPECT_GE(cache, s) << "a cache of CPU 0 is larger than the one the stores go by";
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), cache), sizes.end()) << cache << " bytes is no cache of CPU 0";
}
