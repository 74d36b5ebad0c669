// Frame to BGR conversion speed: every format ordinal on a 5 MP and a VGA
// frame, single thread, against memcpy of the destination size measured in
// the same run, and beside it OpenCV's cvtColor for the matching conversion
// when OpenCV is installed. Prints MB/s of destination and a table of time
// ratios to memcpy. Figures only: nothing is asserted.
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

void BM_Convert(benchmark::State &state, Geometry g, uint32_t format) {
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

// Keeps the time per iteration of every run for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e9 * 1.0; // ns by default
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Name(const char *kind, const Geometry &g, const char *what) {
    return std::string(kind) + "/" + g.name + "/" + what;
}

} // namespace

int main(int argc, char **argv) {
    for (const Geometry &g : kGeometries) {
        benchmark::RegisterBenchmark(Name("memcpy", g, "dst").c_str(), BM_Memcpy, g)->Unit(benchmark::kNanosecond);
        for (uint32_t format = 0; format < kuFmtCount; ++format)
            benchmark::RegisterBenchmark(Name("ku", g, kFormatNames[format]).c_str(), BM_Convert, g, format)
                ->Unit(benchmark::kNanosecond);
#ifdef KU_BENCH_WITH_OPENCV
        for (const CvCase &c : kCvCases)
            benchmark::RegisterBenchmark(Name("opencv", g, c.name).c_str(), BM_OpenCv, g, c)->Unit(benchmark::kNanosecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nTime ratio to memcpy of the destination size (lower is faster), single thread, %s kernels\n",
                ku_imaging::KernelSetName(ku_imaging::ActiveKernels()));
    std::printf("%-10s %-8s %3s %10s %8s   %-13s %8s %9s\n", "frame", "format", "ord", "MB/s", "ratio", "OpenCV",
                "ratio", "ku/OpenCV");
    for (const Geometry &g : kGeometries) {
        const auto base = reporter.seconds.find(Name("memcpy", g, "dst"));
        if (base == reporter.seconds.end()) continue;
        const double bytes = static_cast<double>(g.width) * g.height * 3;
        std::printf("%-10s %-8s %3s %10.0f %8.2f\n", g.name, "memcpy", "-", bytes / base->second / 1e6, 1.0);
        for (uint32_t format = 0; format < kuFmtCount; ++format) {
            const auto it = reporter.seconds.find(Name("ku", g, kFormatNames[format]));
            if (it == reporter.seconds.end()) continue;
            std::printf("%-10s %-8s %3u %10.0f %8.2f", g.name, kFormatNames[format], format, bytes / it->second / 1e6,
                        it->second / base->second);
#ifdef KU_BENCH_WITH_OPENCV
            for (const CvCase &c : kCvCases) {
                const bool beside = c.matching == format || (c.matching == kuFmtYuv422 && (format == kuFmtYuv411 || format == kuFmtYuv444));
                const auto cv = reporter.seconds.find(Name("opencv", g, c.name));
                if (beside && cv != reporter.seconds.end())
                    std::printf("   %-13s %8.2f %9.2f", c.name, cv->second / base->second, it->second / cv->second);
            }
#endif
            std::printf("\n");
        }
    }
#ifndef KU_BENCH_WITH_OPENCV
    std::printf("(OpenCV not installed: no comparison column; `apt-get install libopencv-dev` and rebuild)\n");
#endif
    std::printf("Rgb48 (ord 5) converts nothing by definition; Bayer rows include the camera library's demosaic.\n");
    return 0;
}
