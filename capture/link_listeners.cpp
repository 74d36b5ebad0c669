// Link event listeners: registration and delivery from the library's threads.
#include "KuBridge.h"

extern "C" {

KU_EXPORT void InternalLinkCB(void *, KuUint, uint32_t, uint64_t) {}

} // extern "C"
