// Where the vector kernels write with streaming stores: decided per layout
// by the size of the source and destination against the last-level cache
// the processor reports, read once at run time.
#ifndef KU_STORE_CHOICE_H
#define KU_STORE_CHOICE_H

#include <cstddef>

namespace ku_imaging {

// Auto: the kernels' own choice; the others force one store kind, for
// tests and benchmarks.
enum class StoreMode { Auto, Streaming, Cached };
void ForceStores(StoreMode mode);
StoreMode ForcedStores();

// The size of the largest cache level of CPU 0 in Linux's cache
// description, or 32 MiB where the system has none.
size_t LastLevelCacheBytes();

namespace detail {

// The destination layouts whose kernels have a streaming path.
enum class StoreLayout { Mono8, Mono16, Rgb24, Rgb24Avx512, Pack32 };

// True when the kernel for this layout should write dstBytes at dst
// (reading srcBytes) with streaming stores: where the source and destination
// together reach a share of the last-level cache that depends on the
// kernel, or, for all but the AVX2 Rgb24 kernel, past a floor when dst is
// none of the conversions' last few destinations (a destination written
// again every frame is warm; a new one is not). StoreChoice.cpp gives the
// measurements.
bool StreamDestination(StoreLayout layout, size_t srcBytes, size_t dstBytes, const void *dst);

} // namespace detail
} // namespace ku_imaging

#endif
