// Triggers and input lines of the simulated cameras: what starts a frame in
// triggered acquisition (TriggerSource, TriggerActivation), the levels of
// the input lines that the scenario's timeline drives (line and pulses
// events), and the triggers that came too early (StatTriggersMissed).
#ifndef KU_SIM_TRIGGER_H
#define KU_SIM_TRIGGER_H

#include <memory>

#include "sim_state.h"

namespace kusim {

enum TriggerSource { kTriggerSoftware = 0, kTriggerLine0 = 1, kTriggerLine1 = 2 };
enum TriggerActivation { kRisingEdge = 0, kFallingEdge = 1 };
constexpr int kLineCount = 2;

extern const char *const kTriggerSourceNames[3];
extern const char *const kTriggerActivationNames[2];
extern const char *const kLineNames[kLineCount];

// Sets an input line's level. An edge of the line the camera triggers on,
// in the direction of its activation, triggers a frame in triggered
// acquisition. Takes State::mu.
void lineSet(const std::shared_ptr<Camera> &camera, int line, bool high);

} // namespace kusim

#endif // KU_SIM_TRIGGER_H
