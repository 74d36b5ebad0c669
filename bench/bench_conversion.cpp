// Frame to BGR conversion speed: every format ordinal on a 5 MP frame (far
// larger than the caches) and a VGA frame (hot in them), single thread, with
// each kernel set the CPU has, beside OpenCV's cvtColor (one thread) and
// libyuv for the matching conversion (one routine or a two-step composition
// through a scratch image) when they are installed, and memcpy and memset of
// the destination size measured in the same run. Each figure is the median
// of three runs; the table gives time ratios to memcpy and marks the rows
// where ours is not the fastest. Figures only: nothing is asserted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BgrConversion.h"

#ifdef KU_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef KU_BENCH_WITH_LIBYUV
#include <libyuv.h>
#endif

namespace {

struct Geometry {
    const char *name;
    int width, height;
};
const Geometry kGeometries[] = {{"2448x2048", 2448, 2048}, {"640x480", 640, 480}};

const char *const kFormatNames[kuFmtCount] = {"Mono8",  "Mono16", "Bayer8", "Bayer16", "Rgb24",  "Rgb48",
                                              "Yuv411", "Yuv422", "Yuv444", "Bgr24",   "Rgba32", "Bgra32"};

// Source bytes per pixel, as the camera delivers them (numerator/denominator).
uint64_t SourceBytes(uint32_t format, uint64_t pixels) {
    static const uint8_t num[kuFmtCount] = {1, 2, 1, 2, 3, 6, 3, 2, 3, 3, 4, 4};
    static const uint8_t den[kuFmtCount] = {1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1};
    return pixels * num[format] / den[format];
}

std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(42);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t r = rng();
        for (size_t k = 0; k < 4 && i + k < n; ++k) v[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    return v;
}

void BM_Memcpy(benchmark::State &state, Geometry g) {
    const size_t bytes = static_cast<size_t>(g.width) * g.height * 3;
    std::vector<uint8_t> src = RandomBytes(bytes), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Memset(benchmark::State &state, Geometry g) {
    const size_t bytes = static_cast<size_t>(g.width) * g.height * 3;
    std::vector<uint8_t> dst(bytes);
    for (auto _ : state) {
        std::memset(dst.data(), 0x5A, bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Convert(benchmark::State &state, Geometry g, uint32_t format, ku_imaging::KernelSet set) {
    ku_imaging::UseKernels(set);
    const uint64_t pixels = static_cast<uint64_t>(g.width) * g.height;
    std::vector<uint8_t> src = RandomBytes(SourceBytes(format, pixels)), dst(pixels * 3);
    tKuFrame f;
    for (auto _ : state) {
        std::memset(&f, 0, sizeof f);
        f.ImageBuffer = src.data();
        f.ImageBufferSize = src.size();
        f.ImageSize = src.size();
        f.Width = g.width;
        f.Height = g.height;
        f.Format = format;
        f.BitDepth = 12;
        f.BayerPattern = kuBayerBGGR;
        ku_imaging::ConvertFrameToBgr(&f, dst.data(), dst.size(), KuUtilityColorInterpolate);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
    ku_imaging::UseKernels(ku_imaging::WidestKernels());
}

#ifdef KU_BENCH_WITH_OPENCV
struct CvCase {
    const char *name;
    int code, srcType;
    uint32_t matching; // the ordinal it stands beside
};
const CvCase kCvCases[] = {
    {"GRAY2BGR", cv::COLOR_GRAY2BGR, CV_8UC1, kuFmtMono8},
    {"BayerBG2BGR", cv::COLOR_BayerBG2BGR, CV_8UC1, kuFmtBayer8},
    {"RGB2BGR", cv::COLOR_RGB2BGR, CV_8UC3, kuFmtRgb24},
    {"YUV2BGR_UYVY", cv::COLOR_YUV2BGR_UYVY, CV_8UC2, kuFmtYuv422},
    {"RGBA2BGR", cv::COLOR_RGBA2BGR, CV_8UC4, kuFmtRgba32},
    {"BGRA2BGR", cv::COLOR_BGRA2BGR, CV_8UC4, kuFmtBgra32},
};

void BM_OpenCv(benchmark::State &state, Geometry g, CvCase c) {
    cv::setNumThreads(1);
    const size_t pixels = static_cast<size_t>(g.width) * g.height;
    std::vector<uint8_t> srcBytes = RandomBytes(pixels * CV_ELEM_SIZE(c.srcType));
    cv::Mat src(g.height, g.width, c.srcType, srcBytes.data());
    cv::Mat dst(g.height, g.width, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(src, dst, c.code);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 3));
}
#endif

#ifdef KU_BENCH_WITH_LIBYUV
// libyuv's byte orders are named from the most significant byte of a word:
// its RGB24 is B, G, R in memory, RAW is R, G, B, ARGB is B, G, R, A.
struct YuvCase {
    const char *name;
    uint32_t matching; // the ordinal it stands beside
    int srcBytesPerPixel;
    // Converts src into dst (BGR); scratch holds a 32-bit image for the
    // two-step compositions.
    void (*run)(const uint8_t *src, uint8_t *scratch, uint8_t *dst, int w, int h);
};
const YuvCase kYuvCases[] = {
    {"MergeRGBPlane", kuFmtMono8, 1,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::MergeRGBPlane(s, w, s, w, s, w, d, 3 * w, w, h); }},
    {"16To8+Merge", kuFmtMono16, 2,
     [](const uint8_t *s, uint8_t *t, uint8_t *d, int w, int h) {
         libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t *>(s), w, t, w, 4096, w, h); // 12 bits
         libyuv::MergeRGBPlane(t, w, t, w, t, w, d, 3 * w, w, h);
     }},
    {"RAWToRGB24", kuFmtRgb24, 3,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::RAWToRGB24(s, 3 * w, d, 3 * w, w, h); }},
    {"UYVY>ARGB>RGB24", kuFmtYuv422, 2,
     [](const uint8_t *s, uint8_t *t, uint8_t *d, int w, int h) {
         libyuv::UYVYToARGB(s, 2 * w, t, 4 * w, w, h);
         libyuv::ARGBToRGB24(t, 4 * w, d, 3 * w, w, h);
     }},
    // R, G, B, A in memory read as ARGB: its RAW output is B, G, R.
    {"ARGBToRAW", kuFmtRgba32, 4,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::ARGBToRAW(s, 4 * w, d, 3 * w, w, h); }},
    {"ARGBToRGB24", kuFmtBgra32, 4,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::ARGBToRGB24(s, 4 * w, d, 3 * w, w, h); }},
};

void BM_Libyuv(benchmark::State &state, Geometry g, YuvCase c) {
    const size_t pixels = static_cast<size_t>(g.width) * g.height;
    std::vector<uint8_t> src = RandomBytes(pixels * c.srcBytesPerPixel), scratch(pixels * 4), dst(pixels * 3);
    for (auto _ : state) {
        c.run(src.data(), scratch.data(), dst.data(), g.width, g.height);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 3));
}
#endif

// Keeps the median time per iteration of every benchmark for the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e9; // ns by default
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Name(const char *kind, const Geometry &g, const char *what) {
    return std::string(kind) + "/" + g.name + "/" + what;
}

using ku_imaging::KernelSet;

// The kernel sets this CPU has, widest first: the first is ours.
std::vector<KernelSet> AvailableSets() {
    std::vector<KernelSet> sets;
    for (KernelSet set : {KernelSet::Avx512, KernelSet::Avx2, KernelSet::Portable})
        if (ku_imaging::UseKernels(set)) sets.push_back(set);
    ku_imaging::UseKernels(ku_imaging::WidestKernels());
    return sets;
}

// A peer's column beside the ordinal: ratio to memcpy, or blanks.
struct Peer {
    const char *name = "";
    double ratio = 0;
};

} // namespace

int main(int argc, char **argv) {
    const std::vector<KernelSet> sets = AvailableSets();
    auto add = [](const std::string &name, auto... args) {
        benchmark::RegisterBenchmark(name.c_str(), args...)
            ->Unit(benchmark::kNanosecond)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    };
    for (const Geometry &g : kGeometries) {
        add(Name("memcpy", g, "dst"), BM_Memcpy, g);
        add(Name("memset", g, "dst"), BM_Memset, g);
        for (KernelSet set : sets)
            for (uint32_t format = 0; format < kuFmtCount; ++format)
                if (format != kuFmtRgb48)
                    add(Name(ku_imaging::KernelSetName(set), g, kFormatNames[format]), BM_Convert, g, format, set);
#ifdef KU_BENCH_WITH_OPENCV
        for (const CvCase &c : kCvCases) add(Name("opencv", g, c.name), BM_OpenCv, g, c);
#endif
#ifdef KU_BENCH_WITH_LIBYUV
        for (const YuvCase &c : kYuvCases) add(Name("libyuv", g, c.name), BM_Libyuv, g, c);
#endif
    }
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto seconds = [&](const std::string &name) {
        const auto it = reporter.seconds.find(name);
        return it == reporter.seconds.end() ? 0.0 : it->second;
    };
    std::printf("\nTime ratio to memcpy of the destination size (lower is faster), median of 3, single thread.\n"
                "ours = %s kernels; * marks a row where a peer is faster than ours.\n",
                ku_imaging::KernelSetName(sets.front()));
    std::printf("%-10s %-8s %3s %7s", "frame", "format", "ord", "ours");
    for (size_t k = 1; k < sets.size(); ++k) std::printf(" %9s", ku_imaging::KernelSetName(sets[k]));
    std::printf("   %-13s %6s   %-16s %6s\n", "OpenCV", "ratio", "libyuv", "ratio");
    for (const Geometry &g : kGeometries) {
        const double base = seconds(Name("memcpy", g, "dst"));
        if (base == 0) continue;
        std::printf("%-10s %-8s %3s %7.2f\n", g.name, "memcpy", "-", 1.0);
        std::printf("%-10s %-8s %3s %7.2f\n", g.name, "memset", "-", seconds(Name("memset", g, "dst")) / base);
        for (uint32_t format = 0; format < kuFmtCount; ++format) {
            const double ours = seconds(Name(ku_imaging::KernelSetName(sets.front()), g, kFormatNames[format]));
            if (ours == 0) continue;
            Peer cv, yuv;
            // The YUV layouts all stand beside the peers' U Y V Y routine.
            const uint32_t peerFormat = (format == kuFmtYuv411 || format == kuFmtYuv444) ? uint32_t{kuFmtYuv422} : format;
#ifdef KU_BENCH_WITH_OPENCV
            for (const CvCase &c : kCvCases)
                if (c.matching == peerFormat && seconds(Name("opencv", g, c.name)) > 0)
                    cv = {c.name, seconds(Name("opencv", g, c.name)) / base};
#endif
#ifdef KU_BENCH_WITH_LIBYUV
            for (const YuvCase &c : kYuvCases)
                if (c.matching == peerFormat && seconds(Name("libyuv", g, c.name)) > 0)
                    yuv = {c.name, seconds(Name("libyuv", g, c.name)) / base};
#endif
            const double ratio = ours / base;
            const bool beaten = (cv.ratio > 0 && cv.ratio < ratio) || (yuv.ratio > 0 && yuv.ratio < ratio);
            std::printf("%-10s %-8s %3u %7.2f", g.name, kFormatNames[format], format, ratio);
            for (size_t k = 1; k < sets.size(); ++k)
                std::printf(" %9.2f", seconds(Name(ku_imaging::KernelSetName(sets[k]), g, kFormatNames[format])) / base);
            for (const Peer &p : {cv, yuv}) {
                if (p.ratio > 0) std::printf("   %-16s %6.2f", p.name, p.ratio);
                else std::printf("   %-16s %6s", "-", "");
            }
            std::printf("%s\n", beaten ? "  *" : "");
        }
    }
#ifndef KU_BENCH_WITH_OPENCV
    std::printf("(OpenCV not installed: no OpenCV column; install libopencv-dev and rebuild)\n");
#endif
#ifndef KU_BENCH_WITH_LIBYUV
    std::printf("(libyuv not installed: no libyuv column; install libyuv-dev and rebuild)\n");
#endif
    std::printf("Rgb48 (ord 5) converts nothing by definition; Bayer rows include the camera library's demosaic;\n"
                "the peers' YUV routines use their own coefficients (same work, other bytes).\n");
    return 0;
}
