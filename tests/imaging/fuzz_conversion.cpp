// Fuzz target of the conversion core: a frame description, buffer sizes and
// contents from the input; buffers of exactly those sizes (so AddressSanitizer
// sees any byte read or written outside them). Checks the result code, that a
// refused conversion writes nothing, and that every kernel set the CPU has
// gives the same bytes. Bayer frames go to the camera library's demosaic.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BgrConversion.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

KuError Expected(const tKuFrame &f, uint64_t dstCapacity) {
    unsigned __int128 bytes = static_cast<unsigned __int128>(f.Width) * f.Height * 3;
    if (bytes > dstCapacity) return kuErrBufferTooSmall;
    return f.Format > kuFmtBgra32 ? kuErrInvalidArgument : kuErrSuccess;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    tKuFrame f;
    std::memset(&f, 0, sizeof f);
    f.Format = in.byte() % 14;
    f.Width = in.byte() % 64;
    f.Height = in.byte() % 8;
    f.BitDepth = in.byte();
    f.BayerPattern = in.byte() % 5;
    f.ImageSize = in.word();
    const size_t srcCapacity = in.word() % 4096;
    const size_t dstCapacity = in.word() % 2048;
    const uint8_t flags = in.byte();
    if (flags & 1) f.Width |= uint64_t{1} << (32 + (flags >> 4)); // products past 64 bits
    if (flags & 2) f.ImageSize |= uint64_t{flags} << 56;           // far past the buffer
    const bool nullSource = flags & 4;

    // Source contents: the rest of the input, repeated.
    std::vector<uint8_t> pattern(srcCapacity);
    for (size_t i = 0; i < srcCapacity; ++i) pattern[i] = in.size > in.at ? in.data[in.at + i % (in.size - in.at)] : uint8_t(i);

    using ku_imaging::KernelSet;
    const KernelSet sets[] = {KernelSet::Portable, KernelSet::Avx2, KernelSet::Avx512, KernelSet::Avx512Vbmi,
                              KernelSet::Neon};
    constexpr int kRuns = sizeof sets / sizeof sets[0];
    std::vector<uint8_t> results[kRuns], sources[kRuns];
    for (int run = 0; run < kRuns; ++run) {
        if (!ku_imaging::UseKernels(sets[run])) ku_imaging::UseKernels(KernelSet::Portable);
        // Exact-size heap blocks (malloc(0) may be null: keep one byte then).
        auto *src = static_cast<uint8_t *>(std::malloc(srcCapacity ? srcCapacity : 1));
        auto *dst = static_cast<uint8_t *>(std::malloc(dstCapacity ? dstCapacity : 1));
        if (srcCapacity) std::memcpy(src, pattern.data(), srcCapacity);
        std::memset(dst, 0xEE, dstCapacity);
        tKuFrame record = f;
        record.ImageBuffer = nullSource ? nullptr : src;
        record.ImageBufferSize = srcCapacity;
        const KuError code = ku_imaging::ConvertFrameToBgr(&record, dst, dstCapacity, KuUtilityColorInterpolate);
        if (code != Expected(f, dstCapacity)) std::abort();
        if (code != kuErrSuccess)
            for (size_t i = 0; i < dstCapacity; ++i)
                if (dst[i] != 0xEE) std::abort();
        results[run].assign(dst, dst + dstCapacity);
        sources[run].assign(src, src + srcCapacity);
        std::free(src);
        std::free(dst);
    }
    ku_imaging::UseKernels(ku_imaging::WidestKernels());
    for (int run = 1; run < kRuns; ++run)
        if (results[0] != results[run] || sources[0] != sources[run]) std::abort();
    return 0;
}
