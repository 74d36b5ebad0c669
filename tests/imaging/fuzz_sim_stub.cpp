// The fuzz target carries the simulator's demosaic in its own executable
// (sanitized with it); this stands in for the simulator's call log.
#include "sim_state.h"

namespace kusim {
bool enter(const char *, std::initializer_list<uint64_t>, const char *, const char *, uint32_t *) { return false; }
} // namespace kusim
