// The sensor model of the simulated cameras: how exposure and gain turn the
// pattern into the samples of a frame, the automatic exposure and gain
// loops, and the rules of binning and mirroring.
//
// Brightness: every sample of the pattern, in the sensor's own units, is
// multiplied by (ExposureValue / 10000 us) x 10^(Gain / 20) and clipped at
// the format's full scale (255, or 2^bits - 1 for 16-bit samples). Noise
// grows with gain: a triangular error of at most 1.5 x (10^(Gain / 20) - 1)
// 8-bit steps per sample, a function of frame counter and sample index
// alone, so a frame is reproducible. At the power-up settings (10000 us,
// 0 dB) a frame is the pattern itself.
#ifndef KU_SIM_SENSOR_H
#define KU_SIM_SENSOR_H

#include <cstdint>

#include "sim_pattern.h"
#include "sim_state.h"

namespace kusim {

// ExposureAuto and GainAuto.
enum AutoMode { kAutoOff = 0, kAutoOnce = 1, kAutoContinuous = 2 };
extern const char *const kAutoModeNames[3];

// What the sensor does to a frame, read with its shape under State::mu.
struct SensorSettings {
    float exposureUs = 10000.0f;
    float gainDb = 0.0f;
    bool autoOn = false; // an automatic loop runs: the frame's mean is measured
};

// The settings of the camera now (State::mu held).
SensorSettings sensorSettingsOf(const Camera &camera);
// The shape the camera's frames have now (State::mu held): geometry, format,
// binning, mirroring and the mosaic as the image shows it.
PatternShape patternShapeOf(const Camera &camera);

// The factor that multiplies every sample, and the largest noise in 8-bit steps.
double sensorFactor(const SensorSettings &s);
double sensorNoise(const SensorSettings &s);

// Applies exposure, gain and noise to a rendered frame of shape c (nothing
// to do at a factor of 1 without noise).
void exposeFrame(const PatternShape &c, const SensorSettings &s, uint64_t frame, uint8_t *image, uint64_t bytes);

// Mean of a frame's samples as a fraction of full scale (luma only for the
// YUV formats, no alpha).
double frameMean(const PatternShape &c, const uint8_t *image, uint64_t bytes);

// One step of the automatic loops after a frame of the given mean (State::mu
// held): ExposureAuto and GainAuto move ExposureValue and Gain toward the
// target; a loop in Once goes Off when the mean is within 2 % of full scale
// of the target.
void autoStep(Camera &camera, double mean);

// What the streaming thread does to a frame just rendered: exposes it and,
// while a loop runs, measures it and steps the loops (takes State::mu).
void sensorFinish(Camera &camera, const PatternShape &c, const SensorSettings &s, uint64_t frame,
                  uint8_t *image, uint64_t bytes);

// Binning and mirroring rules (State::mu held). A change of binning keeps
// the field of view: Width, Height and the region are rescaled.
// Refused (OutOfRange) for factors other than 1, 2 and 4, and for a factor
// that leaves less than one step of Width or Height.
KuError setBinning(Camera &camera, bool horizontal, uint64_t factor);
// The image pixels across and down the whole sensor at the camera's binning.
inline uint64_t binnedSensorWidth(const Camera &c) { return c.sensorWidth / (c.binH ? c.binH : 1); }
inline uint64_t binnedSensorHeight(const Camera &c) { return c.sensorHeight / (c.binV ? c.binV : 1); }
// The mosaic an image of the sensor's pattern shows when mirrored.
uint32_t mirroredBayer(uint32_t pattern, bool reverseX, bool reverseY);

} // namespace kusim

#endif // KU_SIM_SENSOR_H
