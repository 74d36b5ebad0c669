// Capture in the simulated library: one streaming thread per camera.
#include "sim_state.h"

namespace kusim {

void captureOnClose(const std::shared_ptr<Camera> &) {}
void captureOnUnplug(const std::shared_ptr<Camera> &) {}
void captureOnShutdown() {}
KuError acquisitionStart(const std::shared_ptr<Camera> &) { return kuErrNotSupported; }
KuError acquisitionStop(const std::shared_ptr<Camera> &) { return kuErrNotSupported; }
KuError triggerSoftware(const std::shared_ptr<Camera> &) { return kuErrNotSupported; }
bool acquisitionRunning(const std::shared_ptr<Camera> &) { return false; }

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT KuError KuCaptureStart(KuHandle handle) {
    KUSIM_ENTER("KuCaptureStart", nullptr, nullptr, handle);
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCaptureEnd(KuHandle handle) {
    KUSIM_ENTER("KuCaptureEnd", nullptr, nullptr, handle);
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCaptureQuery(KuHandle handle, KuUint *started) {
    KUSIM_ENTER("KuCaptureQuery", nullptr, nullptr, handle, ptr(started));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCaptureAdjustPacketSize(KuHandle handle, KuUint maxSize) {
    KUSIM_ENTER("KuCaptureAdjustPacketSize", nullptr, nullptr, handle, maxSize);
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCaptureQueueFrame(KuHandle handle, tKuFrame *frame, tKuFrameCallback callback) {
    KUSIM_ENTER("KuCaptureQueueFrame", nullptr, nullptr, handle, ptr(frame), ptr(reinterpret_cast<void *>(callback)));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCaptureQueueClear(KuHandle handle) {
    KUSIM_ENTER("KuCaptureQueueClear", nullptr, nullptr, handle);
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCaptureWaitForFrameDone(KuHandle handle, const tKuFrame *frame, KuUint timeoutMs) {
    KUSIM_ENTER("KuCaptureWaitForFrameDone", nullptr, nullptr, handle, ptr(frame), timeoutMs);
    return kuErrNotSupported;
}

} // extern "C"
