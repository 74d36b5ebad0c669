// Capture control, frame queueing, completion and waiting.
#include "KuBridge.h"

namespace ku {

void ReclaimQueuedFrames(JNIEnv *) {}

} // namespace ku
