// The streaming-store decision of the vector kernels.
#include "StoreChoice.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace ku_imaging {
namespace {

std::atomic<StoreMode> gForced{StoreMode::Auto};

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
#ifdef _SC_LEVEL3_CACHE_SIZE
    for (int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long n = sysconf(name);
        if (n > 0) return static_cast<size_t>(n);
    }
#endif
    return size_t{4} << 20;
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
    // Measured with bench_conversion on an AVX2 processor with a 32 MiB
    // last-level cache, one pair of buffers used again and again against
    // many pairs taken in turn: up to about half the cache, the frame and
    // its conversion stay there for whoever reads them next, and cached
    // stores won by up to 40 % (Mono8 at 1920 x 1200: 0.65 against 1.08 of
    // memcpy); above it streaming stores won in both setups (Mono8 at
    // 2448 x 2048: 0.51 against 0.60, cold 0.43 against 0.72). The AVX2
    // Rgb24 kernel reads as much as it writes, and cached stores were as fast
    // cold and faster warm at every size, so it never streams; the AVX-512
    // one, measured faster streaming elsewhere, keeps the rule of the others.
    const size_t half = LastLevelCacheBytes() / 2;
    switch (layout) {
    case StoreLayout::Rgb24: return false;
    case StoreLayout::Mono8:
    case StoreLayout::Mono16:
    case StoreLayout::Rgb24Avx512:
    case StoreLayout::Pack32: break;
    }
    return srcBytes + dstBytes >= half;
}

} // namespace detail
} // namespace ku_imaging
