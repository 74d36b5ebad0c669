// The sensor model of the simulator: brightness against exposure and gain,
// noise, the automatic exposure and gain loops, binning and mirroring, each
// against a plain computation from the documented pattern.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JvmTest.h"
#include "KuSimControl.h"

using namespace kutest;

namespace {

constexpr uint64_t kColour = 0x00001A2B00000101ull; // Bayer RGGB, 640 x 480, 12-bit deep formats
constexpr uint64_t kMono = 0x8000000000000042ull;   // Mono16 12-bit, 800 x 600

void noteDone(tKuFrame *) {}

// One camera opened straight through the library, acquiring in free run;
// grab() queues one buffer and waits for its frame.
struct Sensor {
    KuHandle h = 0;
    std::vector<uint8_t> pixels;
    tKuFrame record{};

    explicit Sensor(uint64_t uid) {
        kusim_reset(); // a fresh power-up: the settings of an earlier case are gone
        EXPECT_EQ(KuInitialize(), 0u);
        EXPECT_EQ(KuCameraOpen(uid, kuAccessControl, &h), 0u);
        EXPECT_EQ(KuAttrUint32Set(h, "FreeRun", 1), 0u);
    }
    ~Sensor() {
        KuCaptureEnd(h);
        KuCameraClose(h);
        KuUnInitialize();
    }
    void set(const char *name, float v) { ASSERT_EQ(KuAttrFloat32Set(h, name, v), 0u) << name << " " << v; }
    void setUint(const char *name, KuUint v) { ASSERT_EQ(KuAttrUint32Set(h, name, v), 0u) << name << " " << v; }
    void setEnum(const char *name, const char *v) { ASSERT_EQ(KuAttrEnumSet(h, name, v), 0u) << name << " " << v; }
    float getFloat(const char *name) {
        float v = 0;
        EXPECT_EQ(KuAttrFloat32Get(h, name, &v), 0u) << name;
        return v;
    }
    KuUint getUint(const char *name) {
        KuUint v = 0;
        EXPECT_EQ(KuAttrUint32Get(h, name, &v), 0u) << name;
        return v;
    }
    std::string getEnum(const char *name) {
        char text[64] = "";
        KuUint size = 0;
        EXPECT_EQ(KuAttrEnumGet(h, name, text, sizeof text, &size), 0u) << name;
        return text;
    }
    // Stops acquisition (geometry is locked while it runs).
    void stop() {
        KuCommandRun(h, "AcquisitionStop");
        KuCaptureEnd(h);
    }
    // One frame in the current settings; false when none came within 5 s.
    bool grab() {
        KuUint started = 0;
        KuCaptureQuery(h, &started);
        if (!started) {
            EXPECT_EQ(KuCaptureStart(h), 0u);
            EXPECT_EQ(KuCommandRun(h, "AcquisitionStart"), 0u);
        }
        KuUint payload = getUint("PayloadSize");
        pixels.assign(payload, 0);
        record = tKuFrame{};
        record.ImageBuffer = pixels.data();
        record.ImageBufferSize = payload;
        if (KuCaptureQueueFrame(h, &record, noteDone) != 0u) return false;
        return KuCaptureWaitForFrameDone(h, &record, 5000) == 0u && record.Status == 0u;
    }
    // Mean of the 8-bit samples of the last frame.
    double mean8() const {
        double sum = 0;
        for (uint8_t v : pixels) sum += v;
        return pixels.empty() ? 0 : sum / pixels.size();
    }
    // Mean of the 16-bit samples of the last frame.
    double mean16() const {
        double sum = 0;
        for (size_t i = 0; i + 1 < pixels.size(); i += 2) sum += pixels[i] | pixels[i + 1] << 8;
        return pixels.size() < 2 ? 0 : sum / (pixels.size() / 2);
    }
};

uint8_t luma(const uint8_t rgb[3]) { return static_cast<uint8_t>((77u * rgb[0] + 150u * rgb[1] + 29u * rgb[2]) >> 8); }

class SensorModel : public KuTest {};

// Exposure doubled, mean doubled, until the samples clip at full scale;
// gain in dB multiplies as 10^(dB/20); 16-bit samples clip at the bit depth.
TEST_F(SensorModel, BrightnessIsProportionalToExposureTimesGainUntilItClips) {
    struct Case {
        uint64_t uid;
        const char *format;
        float exposureUs, gainDb;
        double factor; // expected mean over the mean at 10000 us, 0 dB (before clipping)
        bool clips;
    };
    const Case cases[] = {
        {kColour, "Mono8", 2500, 0, 0.25, false},  {kColour, "Mono8", 5000, 0, 0.5, false},
        {kColour, "Mono8", 10000, 0, 1, false},    {kColour, "Mono8", 10000, 6.0206f, 2, true},
        {kColour, "Mono8", 20000, 0, 2, true},     {kColour, "Mono8", 80000, 0, 8, true},
        {kMono, "Mono16", 5000, 0, 0.5, false},    {kMono, "Mono16", 20000, 0, 2, true},
        {kColour, "Bayer8", 5000, 0, 0.5, false},  {kColour, "Rgb24", 5000, 0, 0.5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.exposureUs) + " us " + std::to_string(c.gainDb) + " dB");
        Sensor s(c.uid);
        s.setEnum("PixelFormat", c.format);
        const bool deep = std::strcmp(c.format, "Mono16") == 0;
        const double top = deep ? 4095 : 255;
        ASSERT_TRUE(s.grab());
        const double base = deep ? s.mean16() : s.mean8();
        s.stop();
        s.set("ExposureValue", c.exposureUs);
        s.set("Gain", c.gainDb);
        ASSERT_TRUE(s.grab());
        const double mean = deep ? s.mean16() : s.mean8();
        std::printf("%-6s %8.0f us %5.2f dB: mean %8.2f (at 10000 us, 0 dB: %.2f, ratio %.3f)\n", c.format,
                    c.exposureUs, c.gainDb, mean, base, mean / base);
        if (!c.clips) {
            EXPECT_NEAR(mean / base, c.factor, 0.01);
        } else {
            EXPECT_LT(mean, base * c.factor); // clipped samples hold it back
            EXPECT_GT(mean, base * std::min(c.factor, top / base) * 0.5);
            // Nothing exceeds full scale.
            if (deep) {
                for (size_t i = 0; i + 1 < s.pixels.size(); i += 2) ASSERT_LE(s.pixels[i] | s.pixels[i + 1] << 8, 4095);
            }
        }
    }
}

// At default settings a frame is the pattern itself; exposure alone scales
// every sample exactly (no noise without gain).
TEST_F(SensorModel, ExposureScalesEverySampleOfThePattern) {
    Sensor s(kColour);
    s.setEnum("PixelFormat", "Mono8");
    s.set("ExposureValue", 5000);
    ASSERT_TRUE(s.grab());
    const uint64_t frame = s.record.FrameCount;
    uint8_t rgb[3];
    for (uint64_t y = 0; y < 480; y += 7)
        for (uint64_t x = 0; x < 640; x += 5) {
            kusim_pattern_rgb(x, y, frame, rgb);
            const int want = static_cast<int>(std::floor(luma(rgb) * 0.5 + 0.5));
            ASSERT_EQ(s.pixels[y * 640 + x], want) << x << "," << y;
        }
}

// Noise grows with gain, and is the same for the same frame counter.
TEST_F(SensorModel, NoiseGrowsWithGainAndIsReproducible) {
    // Exposure brought down by the gain factor keeps the mean: what is left is noise.
    double previous = -1;
    for (float db : {0.0f, 6.0f, 12.0f, 20.0f}) {
        Sensor s(kColour);
        s.setEnum("PixelFormat", "Mono8");
        s.set("Gain", db);
        s.set("ExposureValue", static_cast<float>(10000 / std::pow(10.0, db / 20.0)));
        ASSERT_TRUE(s.grab());
        const uint64_t frame = s.record.FrameCount;
        double squares = 0;
        int n = 0;
        uint8_t rgb[3];
        for (uint64_t y = 0; y < 480; ++y)
            for (uint64_t x = 0; x < 640; x += 3) {
                kusim_pattern_rgb(x, y, frame, rgb);
                const int clean = luma(rgb);
                if (clean < 40 || clean > 215) continue; // away from clipping
                const double e = s.pixels[y * 640 + x] - clean;
                squares += e * e;
                ++n;
            }
        const double sigma = std::sqrt(squares / n);
        std::printf("gain %4.1f dB: noise sigma %.2f (8-bit steps)\n", db, sigma);
        EXPECT_GT(sigma, previous);
        if (db == 0) {
            EXPECT_LT(sigma, 0.6); // rounding only
        }
        previous = sigma;
    }
    // Same settings, a restart that begins at the same frame counter: the same bytes.
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        Sensor s(kColour);
        s.setEnum("PixelFormat", "Mono8");
        s.set("Gain", 12);
        ASSERT_TRUE(s.grab());
        if (run == 0) {
            first = s.pixels;
        } else {
            EXPECT_EQ(first, s.pixels);
        }
    }
}

// ExposureAuto and GainAuto settle the mean on AutoTargetBrightness within a
// few frames; Once goes Off when done; the chosen values are reported.
TEST_F(SensorModel, AutoLoopsSettleOnTheTargetWithinAFewFrames) {
    struct Case {
        const char *exposureAuto, *gainAuto;
        float startExposure, startGain, target;
    };
    const Case cases[] = {
        {"Continuous", "Off", 1000, 0, 50},  {"Continuous", "Off", 60000, 0, 25}, {"Once", "Off", 500, 0, 70},
        {"Off", "Continuous", 2000, 0, 40},  {"Off", "Once", 10000, 20, 50},    {"Continuous", "Continuous", 100, 0, 60},
    };
    constexpr int kWithin = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.exposureAuto) + "/" + c.gainAuto + " target " + std::to_string(c.target));
        Sensor s(kColour);
        s.setEnum("PixelFormat", "Mono8");
        s.set("ExposureValue", c.startExposure);
        s.set("Gain", c.startGain);
        s.set("AutoTargetBrightness", c.target);
        s.setEnum("ExposureAuto", c.exposureAuto);
        s.setEnum("GainAuto", c.gainAuto);
        int settledAt = -1;
        for (int k = 1; k <= 20 && settledAt < 0; ++k) {
            ASSERT_TRUE(s.grab());
            if (std::fabs(s.mean8() / 255 * 100 - c.target) <= 2) settledAt = k;
        }
        std::printf("%-10s %-10s from %7.0f us %4.1f dB to target %2.0f %%: settled at frame %d, %8.1f us %5.2f dB, "
                    "mean %.1f %%\n",
                    c.exposureAuto, c.gainAuto, c.startExposure, c.startGain, c.target, settledAt,
                    s.getFloat("ExposureValue"), s.getFloat("Gain"), s.mean8() / 255 * 100);
        ASSERT_GT(settledAt, 0);
        EXPECT_LE(settledAt, kWithin);
        // It stays there, and a loop in Once has gone Off.
        ASSERT_TRUE(s.grab());
        ASSERT_TRUE(s.grab());
        EXPECT_NEAR(s.mean8() / 255 * 100, c.target, 2.5);
        if (std::strcmp(c.exposureAuto, "Once") == 0) { EXPECT_EQ(s.getEnum("ExposureAuto"), "Off"); }
        if (std::strcmp(c.gainAuto, "Once") == 0) { EXPECT_EQ(s.getEnum("GainAuto"), "Off"); }
        if (std::strcmp(c.exposureAuto, "Off") == 0) { EXPECT_EQ(s.getFloat("ExposureValue"), c.startExposure); }
        if (std::strcmp(c.gainAuto, "Off") == 0) { EXPECT_EQ(s.getFloat("Gain"), c.startGain); }
    }
}

// Binning: geometry follows (Width, Height, region, ranges, payload) and each
// pixel is the rounded mean of its sensor pixels; mirroring reverses the
// image within the region and the Bayer pattern is reported as it then is.
TEST_F(SensorModel, BinningAndMirroringMatchAPlainComputation) {
    struct Case {
        KuUint binH, binV;
        bool reverseX, reverseY;
        const char *format;
        const char *bayer; // as reported
    };
    const Case cases[] = {
        {2, 2, false, false, "Mono8", nullptr}, {4, 2, false, false, "Mono8", nullptr},
        {1, 4, false, false, "Rgb24", nullptr}, {1, 1, true, false, "Bayer8", "GRBG"},
        {1, 1, false, true, "Bayer8", "GBRG"},  {1, 1, true, true, "Bayer8", "BGGR"},
        {2, 2, true, false, "Rgb24", nullptr},  {4, 4, true, true, "Bayer8", "BGGR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.binH) + "x" + std::to_string(c.binV) + (c.reverseX ? " reverseX" : "") +
                     (c.reverseY ? " reverseY" : "") + " " + c.format);
        Sensor s(kColour);
        s.setEnum("PixelFormat", c.format);
        // A region of the whole sensor, then binning rescales it.
        s.setUint("Width", 320);
        s.setUint("Height", 240);
        s.setUint("RegionX", 160);
        s.setUint("RegionY", 120);
        s.setUint("BinningHorizontal", c.binH);
        s.setUint("BinningVertical", c.binV);
        s.setUint("ReverseX", c.reverseX);
        s.setUint("ReverseY", c.reverseY);
        const uint64_t w = 320 / c.binH, h = 240 / c.binV, rx = 160 / c.binH, ry = 120 / c.binV;
        EXPECT_EQ(s.getUint("Width"), w);
        EXPECT_EQ(s.getUint("Height"), h);
        EXPECT_EQ(s.getUint("RegionX"), rx);
        EXPECT_EQ(s.getUint("RegionY"), ry);
        KuUint lo = 0, hi = 0;
        ASSERT_EQ(KuAttrRangeUint32(s.h, "Width", &lo, &hi), 0u);
        EXPECT_EQ(hi, (640 / c.binH - rx) / 4 * 4);
        ASSERT_EQ(KuAttrRangeUint32(s.h, "RegionY", &lo, &hi), 0u);
        EXPECT_EQ(hi, 480 / c.binV - h);
        const unsigned channels = std::strcmp(c.format, "Rgb24") == 0 ? 3 : 1;
        EXPECT_EQ(s.getUint("PayloadSize"), w * h * channels);
        if (c.bayer) { EXPECT_EQ(s.getEnum("BayerPattern"), c.bayer); }
        ASSERT_TRUE(s.grab());
        EXPECT_EQ(s.record.Width, w);
        EXPECT_EQ(s.record.Height, h);
        if (c.bayer) { EXPECT_EQ(s.record.BayerPattern, static_cast<KuUint>(std::string("RGGBGBRGGRBGBGGR").find(c.bayer) / 4)); }
        const uint64_t frame = s.record.FrameCount;
        const int sites[4][4] = {{0, 1, 1, 2}, {1, 2, 0, 1}, {1, 0, 2, 1}, {2, 1, 1, 0}};
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x) {
                // The image pixel shows the binned pixel at the mirrored place of the region.
                const uint64_t bx = rx + (c.reverseX ? w - 1 - x : x), by = ry + (c.reverseY ? h - 1 - y : y);
                unsigned sum[3] = {0, 0, 0};
                for (uint64_t dy = 0; dy < c.binV; ++dy)
                    for (uint64_t dx = 0; dx < c.binH; ++dx) {
                        uint8_t rgb[3];
                        kusim_pattern_rgb(bx * c.binH + dx, by * c.binV + dy, frame, rgb);
                        for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
                    }
                const unsigned n = static_cast<unsigned>(c.binH * c.binV);
                uint8_t mean[3];
                for (int k = 0; k < 3; ++k) mean[k] = static_cast<uint8_t>((sum[k] + n / 2) / n);
                const uint8_t *got = &s.pixels[(y * w + x) * channels];
                if (channels == 3) {
                    ASSERT_EQ(got[0], mean[0]) << x << "," << y;
                    ASSERT_EQ(got[1], mean[1]) << x << "," << y;
                    ASSERT_EQ(got[2], mean[2]) << x << "," << y;
                } else if (c.bayer) {
                    const int pattern = static_cast<int>(s.record.BayerPattern);
                    ASSERT_EQ(got[0], mean[sites[pattern][(y & 1) * 2 + (x & 1)]]) << x << "," << y;
                } else {
                    ASSERT_EQ(got[0], luma(mean)) << x << "," << y;
                }
            }
        // Back to 1 x 1: the same part of the sensor again.
        s.stop();
        s.setUint("BinningHorizontal", 1);
        s.setUint("BinningVertical", 1);
        EXPECT_EQ(s.getUint("Width"), 320u);
        EXPECT_EQ(s.getUint("RegionY"), 120u);
    }
    // Factors other than 1, 2 and 4 are refused; binning is locked while acquiring.
    Sensor s(kColour);
    EXPECT_EQ(KuAttrUint32Set(s.h, "BinningHorizontal", 3), static_cast<KuError>(kuErrOutOfRange));
    EXPECT_EQ(KuAttrUint32Set(s.h, "BinningVertical", 8), static_cast<KuError>(kuErrOutOfRange));
    ASSERT_TRUE(s.grab());
    EXPECT_EQ(KuAttrUint32Set(s.h, "BinningHorizontal", 2), static_cast<KuError>(kuErrBusy));
}

} // namespace
