// The simulated host's network interface: an address and a subnet (from the
// scenario's "host", link-local by default). A camera is reachable when its
// current address lies in that subnet (and nothing else keeps it out: the
// scenario's "reachable": false); a change of its IP settings that moves it
// in or out of the subnet raises a link event, as the camera appearing on or
// leaving the host's network.
#include "sim_state.h"

#include <cstring>

namespace kusim {

uint32_t addressNumber(KuUint field) {
    uint8_t b[4];
    std::memcpy(b, &field, 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

bool cameraReachable(const State &s, const Camera &camera) {
    uint32_t address = addressNumber(camera.ip.CurrentIpAddress);
    return camera.reachable && (address & s.hostMask) == (s.hostAddress & s.hostMask);
}

void afterReachabilityChange(const std::shared_ptr<Camera> &camera, bool wasReachable) {
    State &s = state();
    bool reachable;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mu);
        if (!camera->plugged) return;
        reachable = cameraReachable(s, *camera);
        if (reachable == wasReachable) return;
        if (!reachable) {
            // Out of the host's network: its open handles lose it, as at an unplug.
            for (auto &entry : s.handles)
                if (entry.second.camera == camera) entry.second.gone = true;
        }
    }
    if (!reachable) captureOnUnplug(camera);
    postLinkEvent(reachable ? kuLinkPlugged : kuLinkUnplugged, camera->uid);
}

} // namespace kusim
