// The sensor model: exposure, gain and noise applied to a rendered frame,
// the automatic exposure and gain loops, binning and mirroring rules.
#include "sim_sensor.h"

#include <algorithm>
#include <cmath>

namespace kusim {

// Turns a rendered frame, in place, into what a camera with a given exposure and gain would
// deliver, and feeds its brightness back to the camera. The pixel work runs on copies of the
// camera's fields: sensorSettingsOf gives exposure and gain, patternShapeOf the layout of the
// image. sensorFinish ties the steps together, scaling first, then measuring the mean, then
// letting autoStep write a new exposure and gain into the camera. Only that last step takes the
// state lock here. setBinning and mirroredBayer keep the region and the colour layout consistent
// when binning or mirroring changes.
const char *const kAutoModeNames[3] = {"Off", "Once", "Continuous"};

namespace {

constexpr double kReferenceExposureUs = 10000.0; // the exposure that shows the pattern as it is
constexpr double kNoisePerGain = 1.5;            // 8-bit steps of noise per unit of gain factor above 1
constexpr double kSettledWithin = 0.02;          // of full scale: a loop in Once is done
constexpr float kExposureMin = 10.0f, kExposureMax = 1000000.0f, kGainMax = 24.0f;

// A deterministic error in -1..1 (triangular) for sample i of a frame.
inline double noiseAt(uint64_t frame, uint64_t i) {
    // The same frame and sample index always give the same error, so a run can be repeated. Two
    // 16-bit halves of the mixed value are added, which makes the distribution triangular: both 0
    // gives -1, both 65535 gives 1.
    uint64_t h = frame * 0x9E3779B97F4A7C15ull + i;
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return (static_cast<double>(h & 0xFFFF) + static_cast<double>((h >> 16) & 0xFFFF)) / 65535.0 - 1.0;
}

// The results are cast to unsigned types, and converting a negative or too large double is
// undefined, so the limit must come before the cast.
inline double clampTo(double v, double hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// What each byte of a group of an 8-bit format holds.
enum Kind : uint8_t { kValue, kLuma, kChroma, kAlpha };

// The bytes of one group of each 8-bit format and what they hold; 0 for the
// 16-bit formats.
unsigned groupKinds(uint32_t format, const Kind **kinds) {
    // Callers index these by byte offset modulo the group size, so an image must start on a group
    // boundary.
    static const Kind one[] = {kValue};
    static const Kind rgba[] = {kValue, kValue, kValue, kAlpha};
    static const Kind yuv411[] = {kChroma, kLuma, kLuma, kChroma, kLuma, kLuma};
    static const Kind yuv422[] = {kChroma, kLuma, kChroma, kLuma};
    static const Kind yuv444[] = {kChroma, kLuma, kChroma};
    switch (format) {
    case kuFmtMono8:
    case kuFmtBayer8:
    case kuFmtRgb24:
    case kuFmtBgr24: *kinds = one; return 1;
    case kuFmtRgba32:
    case kuFmtBgra32: *kinds = rgba; return 4;
    case kuFmtYuv411: *kinds = yuv411; return 6;
    case kuFmtYuv422: *kinds = yuv422; return 4;
    case kuFmtYuv444: *kinds = yuv444; return 3;
    default: *kinds = nullptr; return 0;
    }
}

bool isDeep(uint32_t format) { return format == kuFmtMono16 || format == kuFmtBayer16 || format == kuFmtRgb48; }

// Depths outside 8 to 16 bits are pulled into that range; 12 bits give 4095.
uint64_t fullScale(const PatternShape &c) {
    return isDeep(c.format) ? (uint64_t{1} << std::min<uint64_t>(16, std::max<uint64_t>(8, c.bits))) - 1 : 255;
}

} // namespace

SensorSettings sensorSettingsOf(const Camera &camera) {
    SensorSettings s;
    s.exposureUs = camera.exposureUs;
    s.gainDb = camera.gain;
    // Once counts as on until autoStep has switched it off.
    s.autoOn = camera.exposureAuto != kAutoOff || camera.gainAuto != kAutoOff;
    return s;
}

PatternShape patternShapeOf(const Camera &camera) {
    PatternShape c;
    c.width = camera.width;
    c.height = camera.height;
    c.regionX = camera.regionX;
    c.regionY = camera.regionY;
    c.bits = camera.sensorBits;
    c.format = camera.format;
    // The pattern is stored already mirrored, next to the flags themselves; applying mirroredBayer
    // again to this shape would undo it.
    c.bayer = mirroredBayer(camera.bayerPattern, camera.reverseX, camera.reverseY);
    c.binH = camera.binH;
    c.binV = camera.binV;
    c.reverseX = camera.reverseX;
    c.reverseY = camera.reverseY;
    return c;
}

// Linear in exposure, with 20 dB as a factor of ten: 20000 us at 6 dB gives 2 * 1.995, about 3.99.
// The reference exposure at 0 dB gives exactly 1, which exposeFrame tests for.
double sensorFactor(const SensorSettings &s) {
    return s.exposureUs / kReferenceExposureUs * std::pow(10.0, s.gainDb / 20.0);
}

// 0 dB gives no noise and 6 dB about 1.5 steps. A negative gain gives a negative result, which
// exposeFrame treats as no noise.
double sensorNoise(const SensorSettings &s) { return kNoisePerGain * (std::pow(10.0, s.gainDb / 20.0) - 1.0); }

void exposeFrame(const PatternShape &c, const SensorSettings &s, uint64_t frame, uint8_t *image, uint64_t bytes) {
    const double k = sensorFactor(s), noise = sensorNoise(s);
    if (k == 1.0 && noise <= 0) return;
    const Kind *kinds = nullptr;
    const unsigned group = groupKinds(c.format, &kinds);
    // Noise is counted in 8-bit steps, so it is scaled to the depth: at 12 bits one step becomes
    // 4096 / 256 = 16.
    if (group == 0) {
        // 16-bit samples, little-endian, at the sensor's bit depth.
        const double top = static_cast<double>(fullScale(c)), amplitude = noise * (top + 1) / 256.0;
        for (uint64_t i = 0; i + 1 < bytes; i += 2) {
            double v = (image[i] | image[i + 1] << 8) * k;
            if (amplitude > 0) v += amplitude * noiseAt(frame, i / 2);
            const unsigned out = static_cast<unsigned>(clampTo(std::floor(v + 0.5), top));
            image[i] = static_cast<uint8_t>(out);
            image[i + 1] = static_cast<uint8_t>(out >> 8);
        }
        return;
    }
    // Without noise the result depends on the byte alone, so 256 entries replace the arithmetic
    // per sample. Chroma is scaled about its neutral 128, or grey would take on a tint: with k =
    // 2, 138 becomes 148 and 128 stays.
    uint8_t value[256], chroma[256];
    for (int v = 0; v < 256; ++v) {
        value[v] = static_cast<uint8_t>(clampTo(std::floor(v * k + 0.5), 255));
        chroma[v] = static_cast<uint8_t>(clampTo(std::floor((v - 128) * k + 128.5), 255));
    }
    for (uint64_t i = 0; i < bytes; ++i) {
        const Kind kind = kinds[i % group];
        if (kind == kAlpha) continue;
        if (kind == kChroma) {
            image[i] = chroma[image[i]];
        } else if (noise > 0) {
            // The table cannot serve here, as each sample has its own error, added before
            // rounding.
            image[i] = static_cast<uint8_t>(clampTo(std::floor(image[i] * k + noise * noiseAt(frame, i) + 0.5), 255));
        } else {
            image[i] = value[image[i]];
        }
    }
}

double frameMean(const PatternShape &c, const uint8_t *image, uint64_t bytes) {
    const Kind *kinds = nullptr;
    const unsigned group = groupKinds(c.format, &kinds);
    const unsigned sampleBytes = group ? 1 : 2;
    // At most about 2^18 samples are read: a mean needs no more.
    const uint64_t samples = bytes / sampleBytes, stride = std::max<uint64_t>(1, samples >> 18);
    double sum = 0;
    uint64_t counted = 0;
    for (uint64_t k = 0; k < samples; k += stride) {
        const uint64_t i = k * sampleBytes;
        if (group) {
            const Kind kind = kinds[i % group];
            if (kind == kAlpha || kind == kChroma) continue;
            sum += image[i];
        } else {
            sum += image[i] | image[i + 1] << 8;
        }
        ++counted;
    }
    // A fraction of full scale, comparable across bit depths; an empty image gives 0.
    return counted ? sum / counted / static_cast<double>(fullScale(c)) : 0;
}

// Expects the caller to hold the state lock, and mean as a fraction of full scale, while
// autoTarget is in percent.
void autoStep(Camera &camera, double mean) {
    const bool exposureOn = camera.exposureAuto != kAutoOff, gainOn = camera.gainAuto != kAutoOff;
    if (!exposureOn && !gainOn) return;
    const double target = camera.autoTarget / 100.0;
    // With a target of 50, a mean of 0.49 is settled. Continuous stays on and merely skips this
    // frame.
    if (std::fabs(mean - target) <= kSettledWithin) {
        if (camera.exposureAuto == kAutoOnce) camera.exposureAuto = kAutoOff;
        if (camera.gainAuto == kAutoOnce) camera.gainAuto = kAutoOff;
        return;
    }
    // The factor the brightness needs, a clipped frame's within 16 per step.
    double f = std::min(16.0, std::max(1.0 / 16, target / std::max(mean, 1.0 / 4096)));
    // Exposure no longer than a frame period, while the loop chooses it.
    const double period = camera.frameRate > 0 ? 1e6 / camera.frameRate : kExposureMax;
    // At 30 frames per second the limit is 33333 us. The outer bound keeps it from falling below
    // kExposureMin at extreme rates.
    const double exposureTop = std::max<double>(kExposureMin, std::min<double>(kExposureMax, period));
    // Each move leaves in f the part it could not deliver, for the other to take up. With f = 4,
    // 20000 us and a limit of 33333, exposure delivers 1.67 and f becomes 2.4, about 7.6 dB for
    // the gain.
    auto moveExposure = [&] {
        const double before = camera.exposureUs;
        const double after = std::min(exposureTop, std::max<double>(kExposureMin, before * f));
        camera.exposureUs = static_cast<float>(after);
        f *= before / after;
    };
    auto moveGain = [&] {
        const double before = camera.gain;
        const double after = std::min<double>(kGainMax, std::max(0.0, before + 20.0 * std::log10(f)));
        camera.gain = static_cast<float>(after);
        f /= std::pow(10.0, (after - before) / 20.0);
    };
    // Brighter: a longer exposure first (no noise); darker: less gain first.
    if (f < 1) {
        if (gainOn) moveGain();
        if (exposureOn) moveExposure();
    } else {
        if (exposureOn) moveExposure();
        if (gainOn) moveGain();
    }
}

void sensorFinish(Camera &camera, const PatternShape &c, const SensorSettings &s, uint64_t frame,
                  uint8_t *image, uint64_t bytes) {
    exposeFrame(c, s, frame, image, bytes);
    if (!s.autoOn) return;
    const double mean = frameMean(c, image, bytes);
    // Taken only after the pixel work, so others are not held up by it. The modes may have changed
    // since s was copied; autoStep reads them again under the lock.
    std::lock_guard<std::recursive_mutex> lock(state().mu);
    autoStep(camera, mean);
}

// Every refusal comes before the first write, so a refused factor leaves the camera as it was.
KuError setBinning(Camera &camera, bool horizontal, uint64_t factor) {
    if (factor != 1 && factor != 2 && factor != 4) return kuErrOutOfRange;
    uint64_t &bin = horizontal ? camera.binH : camera.binV;
    uint64_t &size = horizontal ? camera.width : camera.height;
    uint64_t &offset = horizontal ? camera.regionX : camera.regionY;
    const uint64_t sensor = horizontal ? camera.sensorWidth : camera.sensorHeight;
    const uint64_t step = horizontal ? 4 : 2, offsetStep = 2;
    const uint64_t room = sensor / factor;
    // Guarantees that at least one step fits, so the size below can be limited to the room without
    // reaching 0.
    if (room < step) return kuErrOutOfRange;
    const uint64_t before = bin ? bin : 1;
    // The same part of the sensor, in pixels of the new size.
    uint64_t newSize = std::max(step, size * before / factor / step * step);
    newSize = std::min(newSize, room / step * step);
    uint64_t newOffset = offset * before / factor / offsetStep * offsetStep;
    // Rounding the size up to one step can push the region over the edge. On a 1920 wide sensor,
    // width 4 at offset 1916 with factor 4 becomes width 4 at 478, past the room of 480, and moves
    // to 476.
    if (newOffset + newSize > room) newOffset = (room - newSize) / offsetStep * offsetStep;
    bin = factor;
    size = newSize;
    offset = newOffset;
    return kuErrSuccess;
}

// Finds the pattern whose cell equals the mirrored one: pattern 0 (0, 1, 1, 2) with reverseX reads
// 1, 0, 2, 1, which is pattern 2. An unknown pattern comes back unchanged.
uint32_t mirroredBayer(uint32_t pattern, bool reverseX, bool reverseY) {
    // Each pattern's colours at (0,0), (1,0), (0,1), (1,1); mirroring swaps columns or rows.
    static const int sites[kuBayerCount][4] = {{0, 1, 1, 2}, {1, 2, 0, 1}, {1, 0, 2, 1}, {2, 1, 1, 0}};
    if (pattern >= kuBayerCount) return pattern;
    int want[4];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) want[y * 2 + x] = sites[pattern][(reverseY ? 1 - y : y) * 2 + (reverseX ? 1 - x : x)];
    for (uint32_t p = 0; p < kuBayerCount; ++p)
        if (std::equal(want, want + 4, sites[p])) return p;
    return pattern;
}

} // namespace kusim
