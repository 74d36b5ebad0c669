// Triggers and input lines (sim_trigger.h). The capture family decides what
// a trigger does (captureTrigger): one frame, or a missed trigger when the
// frame of the last one is still pending.
#include "sim_trigger.h"

namespace kusim {

const char *const kTriggerSourceNames[3] = {"Software", "Line0", "Line1"};
const char *const kTriggerActivationNames[2] = {"RisingEdge", "FallingEdge"};
const char *const kLineNames[kLineCount] = {"Line0", "Line1"};

void lineSet(const std::shared_ptr<Camera> &camera, int line, bool high) {
    if (!camera || line < 0 || line >= kLineCount) return;
    bool fires;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        const bool edge = camera->lineLevel[line] != high;
        camera->lineLevel[line] = high;
        fires = edge && camera->plugged && camera->triggerSource == kTriggerLine0 + line &&
                high == (camera->triggerActivation == kRisingEdge);
    }
    if (fires) captureTrigger(camera); // an edge outside triggered acquisition does nothing
}

KuError triggerSoftware(const std::shared_ptr<Camera> &camera) {
    {
        std::lock_guard<std::recursive_mutex> lock(state().mu);
        if (camera->triggerSource != kTriggerSoftware) return kuErrUnavailable;
    }
    return captureTrigger(camera);
}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT int kusim_line(uint64_t uid, int line, int high) try {
    std::shared_ptr<Camera> camera = findCamera(uid);
    if (!camera || line < 0 || line >= kLineCount) return 0;
    lineSet(camera, line, high != 0);
    return 1;
} KUSIM_CATCH(0)

} // extern "C"
