// The streaming-store decision of the vector kernels.
#include "StoreChoice.h"

#include <atomic>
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

bool StreamDestination(StoreLayout layout, size_t srcBytes, size_t dstBytes) {
    switch (ForcedStores()) {
    case StoreMode::Streaming: return true;
    case StoreMode::Cached: return false;
    case StoreMode::Auto: break;
    }
    // Measured with bench_conversion, one pair of buffers used again and
    // again against many pairs taken in turn. Below the threshold the frame
    // and its conversion stay in the cache for whoever reads them next.
    // - Mono16 and the 32-bit layouts stream from half the last-level
    //   cache: above it streaming won in both setups (5 MP Rgba32 on an
    //   AVX-512 processor: 0.91 against 1.20 of memcpy, cold 0.93 against 1.20).
    // - Mono8 streams only past the whole cache: on a quiet AVX-512 machine
    //   cached stores won from the cache up to 25 MB of traffic (5 MP: 0.58
    //   against 0.71) and streaming won past it (12 MP: 0.55 against 0.62).
    // - The AVX-512 Rgb24 kernel streams from a quarter of the cache:
    //   streaming was never clearly slower from the cache and won from memory at
    //   every size (2 MP: 0.87 against 1.08; 5 MP: 0.94 against 1.15).
    // - The AVX2 Rgb24 kernel reads as much as it writes, and on an AVX2
    //   processor cached stores were as fast cold and faster warm at every
    //   size, so it never streams.
    const size_t cache = LastLevelCacheBytes(), traffic = srcBytes + dstBytes;
    switch (layout) {
    case StoreLayout::Rgb24: return false;
    case StoreLayout::Mono8: return traffic >= cache;
    case StoreLayout::Rgb24Avx512: return traffic >= cache / 4;
    case StoreLayout::Mono16:
    case StoreLayout::Pack32: break;
    }
    return traffic >= cache / 2;
}

} // namespace detail
} // namespace ku_imaging
