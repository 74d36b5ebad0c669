// The streaming-store decision of the vector kernels.
#include "StoreChoice.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace ku_imaging {
namespace {

std::atomic<StoreMode> gForced{StoreMode::Auto};

constexpr size_t kDefaultLastLevelCache = size_t{32} << 20;

// Size in bytes of /sys/devices/system/cpu/cpu0/cache/indexN/size ("32768K"), or 0.
size_t SysfsCacheSize(int index, int *level) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    auto read = [&](const char *name, char *buf, size_t n) {
        FILE *f = std::fopen((dir + name).c_str(), "r");
        if (!f) return false;
        const bool ok = std::fgets(buf, static_cast<int>(n), f) != nullptr;
        std::fclose(f);
        return ok;
    };
    char type[32] = {0}, lvl[16] = {0}, size[32] = {0};
    if (!read("type", type, sizeof type) || !read("level", lvl, sizeof lvl) || !read("size", size, sizeof size))
        return 0;
    if (std::strncmp(type, "Instruction", 11) == 0) return 0;
    char *end = nullptr;
    unsigned long long n = std::strtoull(size, &end, 10);
    if (end && (*end == 'K' || *end == 'k')) n <<= 10;
    else if (end && (*end == 'M' || *end == 'm')) n <<= 20;
    *level = std::atoi(lvl);
    return static_cast<size_t>(n);
}

size_t ReadLastLevelCache() {
    size_t best = 0;
    int bestLevel = 0;
    for (int i = 0; i < 16; ++i) {
        int level = 0;
        const size_t n = SysfsCacheSize(i, &level);
        if (n > 0 && level >= bestLevel) {
            best = n;
            bestLevel = level;
        }
    }
    if (best > 0) return best;
    // Without Linux's cache description the C library's figure is no
    // guide: it is the whole package's, or what a hypervisor makes up
    // (256 MiB on a machine whose cores each reach 32 MiB, 508 MiB on one
    // whose copies slow down past 16 MiB), so take the 32 MiB that one
    // core reaches on current server processors.
    return kDefaultLastLevelCache;
}

} // namespace

void ForceStores(StoreMode mode) { gForced.store(mode, std::memory_order_relaxed); }

StoreMode ForcedStores() { return gForced.load(std::memory_order_relaxed); }

size_t LastLevelCacheBytes() {
    static const size_t bytes = ReadLastLevelCache();
    return bytes;
}

namespace detail {

namespace {

// The last few destinations of the conversions. A caller that converts into
// the same buffer every frame (the viewer, the API's conversions, double or
// triple buffering) finds it here and its destination is taken as warm. The
// entries are shared by all threads without a lock: a torn or lost entry
// only changes a store choice, never the bytes written. (No thread_local:
// in a library the VM loads, it upsets the leak checker of the sanitizer
// build at exit.)
struct RecentDestinations {
    static constexpr unsigned kCount = 4;
    std::atomic<uintptr_t> where[kCount] = {};
    std::atomic<size_t> bytes[kCount] = {};
    std::atomic<unsigned> next{0};

    // True when (dst, n) is among them; otherwise it takes the oldest place.
    bool SeenAgain(const void *dst, size_t n) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(dst);
        for (unsigned k = 0; k < kCount; ++k)
            if (where[k].load(std::memory_order_relaxed) == p && bytes[k].load(std::memory_order_relaxed) == n)
                return true;
        const unsigned k = next.fetch_add(1, std::memory_order_relaxed) % kCount;
        where[k].store(p, std::memory_order_relaxed);
        bytes[k].store(n, std::memory_order_relaxed);
        return false;
    }
};

RecentDestinations gRecent;

// Below this much traffic a new destination is written through the cache
// as well: the frame fits a core's own cache, where whoever reads it next
// finds it.
constexpr size_t kNewDestinationFloor = size_t{1} << 20;

} // namespace

bool StreamDestination(StoreLayout layout, size_t srcBytes, size_t dstBytes, const void *dst) {
    switch (ForcedStores()) {
    case StoreMode::Streaming: return true;
    case StoreMode::Cached: return false;
    case StoreMode::Auto: break;
    }
    // Measured with bench_conversion, one pair of buffers used again and
    // again against many pairs taken in turn. Below the threshold the frame
    // and its conversion stay in the cache for whoever reads them next.
    // - The 32-bit layouts stream from half the last-level cache: above it
    //   streaming won in both setups (5 MP Rgba32 on an AVX-512 processor:
    //   0.91 against 1.20 of memcpy, cold 0.93 against 1.20).
    // - Mono8 and Mono16 stream only past the whole cache: on a quiet AVX-512
    //   machine cached stores won from the cache up to 25 MB of traffic (5 MP
    //   Mono8: 0.58 against 0.71; Mono16: 0.69 against 0.88) and streaming
    //   won past it (12 MP Mono8: 0.55 against 0.62).
    // - The AVX-512 Rgb24 kernels stream from a quarter of the cache:
    //   streaming was never clearly slower from the cache and won from memory at
    //   every size (2 MP: 0.87 against 1.08; 5 MP: 0.94 against 1.15; the
    //   AVX-512VBMI kernel at 5 MP: 0.90 against 1.35, cold 0.74 against 1.11).
    // - The AVX2 Rgb24 kernel reads as much as it writes, and on an AVX2
    //   processor cached stores were as fast cold and faster warm at every
    //   size, so it never streams.
    // - All but the AVX2 Rgb24 kernel also stream into a destination the
    //   conversions have not written lately, from 1 MiB of traffic: from memory
    //   streaming won at both sizes (AVX-512 machine, quiet: 5 MP Mono8
    //   0.56 against 0.73; VGA Mono8 0.68 against 0.85, Rgb24 1.06 against
    //   1.24, Rgba32 1.10 against 1.38, Mono16 0.81 against 0.95; 5 MP Mono16
    //   0.68 against 0.79), while into a destination written again and again
    //   cached stores won by far below the cache (VGA Mono8 0.78 against 1.92, Rgb24 1.47 against
    //   1.86, Rgba32 1.57 against 1.85; 5 MP Mono8 0.49 against 0.78).
    const size_t cache = LastLevelCacheBytes(), traffic = srcBytes + dstBytes;
    switch (layout) {
    case StoreLayout::Rgb24: return false;
    case StoreLayout::Mono8:
    case StoreLayout::Mono16:
        return traffic >= cache || (!gRecent.SeenAgain(dst, dstBytes) && traffic >= kNewDestinationFloor);
    case StoreLayout::Rgb24Avx512:
        return traffic >= cache / 4 || (!gRecent.SeenAgain(dst, dstBytes) && traffic >= kNewDestinationFloor);
    case StoreLayout::Pack32: break;
    }
    return traffic >= cache / 2 || (!gRecent.SeenAgain(dst, dstBytes) && traffic >= kNewDestinationFloor);
}

} // namespace detail
} // namespace ku_imaging
