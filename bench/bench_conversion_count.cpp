// One frame converted a number of times with one kernel set: the program
// whose executed instructions bench_emulated_instructions.sh counts under
// the emulator (the difference between two repeat counts is the conversion
// alone). No timing: an emulator's time says little about a processor's.
//
// Usage: bench_conversion_count FORMAT-ORDINAL portable|neon|widest PIXELS REPEATS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BgrConversion.h"

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_conversion_count FORMAT-ORDINAL portable|neon|widest PIXELS REPEATS\n");
        return 2;
    }
    const uint32_t format = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string set = argv[2];
    const uint64_t pixels = std::strtoull(argv[3], nullptr, 10);
    const int repeats = std::atoi(argv[4]);
    using ku_imaging::KernelSet;
    const KernelSet chosen = set == "portable" ? KernelSet::Portable
                             : set == "neon"   ? KernelSet::Neon
                                               : ku_imaging::WidestKernels();
    if (format > kuFmtBgra32 || pixels == 0 || repeats < 0 || !ku_imaging::UseKernels(chosen)) {
        std::fprintf(stderr, "bench_conversion_count: no such format, size or kernel set here\n");
        return 2;
    }
    // Four source bytes a pixel hold every layout; a varied pattern.
    std::vector<uint8_t> src(4 * pixels), dst(3 * pixels);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
    const uint64_t sizes[] = {pixels, 2 * pixels, pixels, pixels, 3 * pixels, 0,
                              pixels * 3 / 2, 2 * pixels, 3 * pixels, 3 * pixels, 4 * pixels, 4 * pixels};
    unsigned sum = 0;
    for (int r = 0; r < repeats; ++r) {
        tKuFrame f;
        std::memset(&f, 0, sizeof f);
        f.ImageBuffer = src.data();
        f.ImageBufferSize = src.size();
        f.ImageSize = sizes[format];
        f.Width = pixels;
        f.Height = 1;
        f.Format = format;
        f.BitDepth = 12;
        ku_imaging::ConvertFrameToBgr(&f, dst.data(), dst.size(), nullptr);
        sum += dst[r % dst.size()];
    }
    std::printf("%s %u\n", ku_imaging::KernelSetName(chosen), sum);
    return 0;
}
