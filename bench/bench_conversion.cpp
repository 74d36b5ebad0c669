// Frame to BGR conversion speed, single thread, pinned to the core it starts
// on: every format ordinal on a 5 MP frame and a VGA frame with each kernel
// set the CPU has, beside OpenCV's cvtColor (one thread) and libyuv for the
// matching conversion when they are installed, and memcpy and memset of the
// destination size.
//
// All of them run interleaved in rounds (a new order every round), and each
// time is divided by the memcpy of the same round, so that a slower or faster
// moment of a shared machine moves every figure of that round alike. The
// table gives the median ratio over the rounds and its spread (half the
// distance between the first and third quartiles); a row is marked behind
// only where a peer's median beats ours by more than the two spreads
// together. Two setups per frame size: one pair of buffers used again and
// again (warm in the caches where they fit), and many pairs taken in turn,
// together several times the last-level cache, so that every call starts
// cold (and each measurement from caches with nothing dirty left by the
// entry before it). Figures only: nothing is asserted.
//
// Options: --rounds N (default 11), --only one|cold, --frame WxH (that size
// alone), --stores auto|streaming|cached (forces our store choice) or
// compare (ours with each store kind forced, as two more columns).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BgrConversion.h"
#include "StoreChoice.h"

#ifdef KU_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef KU_BENCH_WITH_LIBYUV
#include <libyuv.h>
#endif

namespace {

using ku_imaging::KernelSet;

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

// Page-aligned bytes, every page touched once.
struct Block {
    uint8_t *p = nullptr;
    size_t size = 0;
    explicit Block(size_t n) : size(n) {
        const size_t rounded = (n + 4095) / 4096 * 4096;
        p = static_cast<uint8_t *>(std::aligned_alloc(4096, rounded));
        if (!p) std::abort();
        std::memset(p, 0, rounded);
    }
    Block(Block &&o) noexcept : p(o.p), size(o.size) { o.p = nullptr; }
    Block(const Block &) = delete;
    ~Block() { std::free(p); }
};

// One pair of buffers (and a scratch image for the peers' two-step
// compositions): the source filled with random bytes once.
struct Slot {
    Block src, dst, scratch;
    Slot(size_t pixels, uint32_t seed) : src(4 * pixels), dst(3 * pixels), scratch(4 * pixels) {
        std::mt19937 rng(seed);
        for (size_t i = 0; i + 4 <= 4 * pixels; i += 4) {
            const uint32_t r = rng();
            std::memcpy(src.p + i, &r, 4);
        }
    }
};

struct Case {
    std::string kind;     // "memcpy", "memset", "ours", a kernel set's name, "opencv", "libyuv"
    std::string name;     // the format or the peer's routine
    int format = -1;      // the ordinal the row stands at (-1: memcpy, memset)
    std::function<void(Slot &)> run;
    int reps = 1;         // calls per measurement
    std::vector<double> ratios;
    Case(std::string k, std::string n, int f, std::function<void(Slot &)> r)
        : kind(std::move(k)), name(std::move(n)), format(f), run(std::move(r)) {}
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Half the distance between the first and third quartiles.
double Spread(std::vector<double> v) {
    if (v.size() < 2) return 0;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const double x = q * (v.size() - 1);
        const size_t i = static_cast<size_t>(x);
        const double f = x - i;
        return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
    };
    return (at(0.75) - at(0.25)) / 2;
}

size_t bytes(size_t pixels) { return 3 * pixels; }

// --stores: the store choice of every conversion; gCompare adds ours with
// each store kind forced, as two more columns.
ku_imaging::StoreMode gStores = ku_imaging::StoreMode::Auto;
bool gCompare = false;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Convert(Slot &s, const Geometry &g, uint32_t format, KernelSet set,
             ku_imaging::StoreMode stores = ku_imaging::StoreMode::Auto) {
    ku_imaging::UseKernels(set);
    ku_imaging::ForceStores(stores);
    const uint64_t pixels = static_cast<uint64_t>(g.width) * g.height;
    tKuFrame f;
    std::memset(&f, 0, sizeof f);
    f.ImageBuffer = s.src.p;
    f.ImageBufferSize = SourceBytes(format, pixels);
    f.ImageSize = f.ImageBufferSize;
    f.Width = g.width;
    f.Height = g.height;
    f.Format = format;
    f.BitDepth = 12;
    f.BayerPattern = kuBayerBGGR;
    ku_imaging::ConvertFrameToBgr(&f, s.dst.p, pixels * 3, KuUtilityColorInterpolate);
    ku_imaging::ForceStores(gStores);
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
#endif

#ifdef KU_BENCH_WITH_LIBYUV
// libyuv's byte orders are named from the most significant byte of a word:
// its RGB24 is B, G, R in memory, RAW is R, G, B, ARGB is B, G, R, A.
struct YuvCase {
    const char *name;
    uint32_t matching; // the ordinal it stands beside
    // Converts src into dst (BGR); scratch holds a 32-bit image for the
    // two-step compositions.
    void (*run)(const uint8_t *src, uint8_t *scratch, uint8_t *dst, int w, int h);
};
const YuvCase kYuvCases[] = {
    {"MergeRGBPlane", kuFmtMono8,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::MergeRGBPlane(s, w, s, w, s, w, d, 3 * w, w, h); }},
    {"16To8+Merge", kuFmtMono16,
     [](const uint8_t *s, uint8_t *t, uint8_t *d, int w, int h) {
         libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t *>(s), w, t, w, 4096, w, h); // 12 bits
         libyuv::MergeRGBPlane(t, w, t, w, t, w, d, 3 * w, w, h);
     }},
    {"RAWToRGB24", kuFmtRgb24,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::RAWToRGB24(s, 3 * w, d, 3 * w, w, h); }},
    {"UYVY>ARGB>RGB24", kuFmtYuv422,
     [](const uint8_t *s, uint8_t *t, uint8_t *d, int w, int h) {
         libyuv::UYVYToARGB(s, 2 * w, t, 4 * w, w, h);
         libyuv::ARGBToRGB24(t, 4 * w, d, 3 * w, w, h);
     }},
    // R, G, B, A in memory read as ARGB: its RAW output is B, G, R.
    {"ARGBToRAW", kuFmtRgba32,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::ARGBToRAW(s, 4 * w, d, 3 * w, w, h); }},
    {"ARGBToRGB24", kuFmtBgra32,
     [](const uint8_t *s, uint8_t *, uint8_t *d, int w, int h) { libyuv::ARGBToRGB24(s, 4 * w, d, 3 * w, w, h); }},
};
#endif

// The kernel sets this CPU has, widest first: the first is ours.
std::vector<KernelSet> AvailableSets() {
    std::vector<KernelSet> sets;
    for (KernelSet set : {KernelSet::Neon, KernelSet::Avx512Vbmi, KernelSet::Avx512, KernelSet::Avx2, KernelSet::Portable})
        if (ku_imaging::UseKernels(set)) sets.push_back(set);
    ku_imaging::UseKernels(ku_imaging::WidestKernels());
    return sets;
}

std::vector<Case> CasesFor(const Geometry &g, const std::vector<KernelSet> &sets) {
    const size_t pixels = static_cast<size_t>(g.width) * g.height, bytes = 3 * pixels;
    std::vector<Case> cases;
    cases.emplace_back("memcpy", "memcpy", -1, [bytes](Slot &s) { std::memcpy(s.dst.p, s.src.p, bytes); });
    cases.emplace_back("memset", "memset", -1, [bytes](Slot &s) { std::memset(s.dst.p, 0x5A, bytes); });
    for (size_t k = 0; k < sets.size(); ++k)
        for (uint32_t format = 0; format < kuFmtCount; ++format) {
            if (format == kuFmtRgb48) continue;
            const KernelSet set = sets[k];
            cases.emplace_back(k == 0 ? "ours" : ku_imaging::KernelSetName(set), kFormatNames[format],
                             static_cast<int>(format), [g, format, set](Slot &s) { Convert(s, g, format, set); });
        }
    if (gCompare)
        for (uint32_t format : {kuFmtMono8, kuFmtMono16, kuFmtRgb24, kuFmtRgba32, kuFmtBgra32})
            for (auto mode : {ku_imaging::StoreMode::Streaming, ku_imaging::StoreMode::Cached}) {
                const KernelSet set = sets.front();
                cases.emplace_back(mode == ku_imaging::StoreMode::Streaming ? "streaming" : "cached",
                                   kFormatNames[format], static_cast<int>(format),
                                   [g, format, set, mode](Slot &s) { Convert(s, g, format, set, mode); });
            }
#ifdef KU_BENCH_WITH_OPENCV
    for (const CvCase &c : kCvCases)
        cases.emplace_back("opencv", c.name, static_cast<int>(c.matching), [g, c](Slot &s) {
                             cv::Mat src(g.height, g.width, c.srcType, s.src.p);
                             cv::Mat dst(g.height, g.width, CV_8UC3, s.dst.p);
                             cv::cvtColor(src, dst, c.code);
                         });
#endif
#ifdef KU_BENCH_WITH_LIBYUV
    for (const YuvCase &c : kYuvCases)
        cases.emplace_back("libyuv", c.name, static_cast<int>(c.matching),
                         [g, c](Slot &s) { c.run(s.src.p, s.scratch.p, s.dst.p, g.width, g.height); });
#endif
    return cases;
}

// Cold calls start from caches that hold no dirty lines: before each
// measurement a read through a clean buffer of twice the last-level cache
// writes back whatever the previous entry left dirty. Without it the entry
// after one that writes through the cache (memset, the peers, our warm
// kernels) pays for those write-backs: a streaming kernel, which otherwise
// writes nothing back, took 24 % longer on its first 5 MP call after a memset
// (and so did a plain streaming copy), a cached one 4 %; so a streaming
// kernel's figure went by the entry drawn before it.
struct CleanCaches {
    Block clean;
    explicit CleanCaches(size_t cache) : clean(std::max<size_t>(2 * cache, 64)) {}
    void Run() const {
        uint64_t sum = 0;
        for (size_t i = 0; i < clean.size; i += 64) sum += *reinterpret_cast<const volatile uint64_t *>(clean.p + i);
        gSink = sum;
    }
    static volatile uint64_t gSink;
};
volatile uint64_t CleanCaches::gSink = 0;

// The slots in use and the next one to take: every call takes the next, so
// with many slots each call finds its buffers long evicted.
struct Pool {
    std::vector<Slot> slots;
    size_t next = 0;
    Slot &Take() {
        Slot &s = slots[next];
        next = (next + 1) % slots.size();
        return s;
    }
};

void RunSetup(const Geometry &g, bool cold, const std::vector<KernelSet> &sets, int rounds, size_t cache) {
    const size_t pixels = static_cast<size_t>(g.width) * g.height;
    // Cold: the smallest working set (1 + 3 bytes a pixel) of all slots
    // together at least four times the last-level cache.
    const size_t count = cold ? std::max<size_t>(3, (4 * cache + 4 * pixels - 1) / (4 * pixels)) : 1;
    Pool pool;
    pool.slots.reserve(count);
    for (size_t i = 0; i < count; ++i) pool.slots.emplace_back(pixels, static_cast<uint32_t>(42 + i));
    std::vector<Case> cases = CasesFor(g, sets);
    const CleanCaches clean(cold ? cache : 0);

    // Calls per measurement: enough for about 10 ms (at least 2; a cold pool
    // runs through all its slots at least once).
    for (Case &c : cases) {
        c.run(pool.Take());
        const double t0 = Now();
        c.run(pool.Take());
        const double once = std::max(Now() - t0, 1e-6);
        c.reps = std::max<int>({2, static_cast<int>(0.010 / once), cold ? static_cast<int>(count) : 0});
    }
    std::mt19937 order(7);
    std::vector<size_t> index(cases.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    for (int r = 0; r < rounds; ++r) {
        std::shuffle(index.begin(), index.end(), order);
        std::vector<double> perCall(cases.size());
        for (size_t i : index) {
            Case &c = cases[i];
            if (cold) clean.Run();
            else c.run(pool.Take()); // warm
            const double t0 = Now();
            for (int k = 0; k < c.reps; ++k) c.run(pool.Take());
            perCall[i] = (Now() - t0) / c.reps;
        }
        for (size_t i = 0; i < cases.size(); ++i) cases[i].ratios.push_back(perCall[i] / perCall[0]);
        cases[0].ratios.back() = perCall[0]; // memcpy keeps its seconds
    }
    ku_imaging::UseKernels(ku_imaging::WidestKernels());

    const double copy = Median(cases[0].ratios);
    std::printf("\n%s, %s: memcpy of %.1f MB takes %.3f ms (%.1f GB/s, spread %.3f ms)\n", g.name,
                cold ? "cold" : "one pair of buffers", bytes(pixels) / 1e6, copy * 1e3, bytes(pixels) / copy / 1e9,
                Spread(cases[0].ratios) * 1e3);
    if (cold) std::printf("  (%zu pairs taken in turn)\n", count);
    std::printf("%-8s %3s %12s", "format", "ord", "ours");
    for (size_t k = 1; k < sets.size(); ++k) std::printf(" %12s", ku_imaging::KernelSetName(sets[k]));
    if (gCompare) std::printf(" %12s %12s", "streaming", "cached");
    std::printf("   %-13s %12s   %-16s %12s\n", "OpenCV", "ratio", "libyuv", "ratio");
    auto figure = [](const Case &c) {
        char text[32];
        std::snprintf(text, sizeof text, "%5.2f ±%4.2f", Median(c.ratios), Spread(c.ratios));
        return std::string(text);
    };
    std::printf("%-8s %3s %12s\n", "memset", "-", figure(cases[1]).c_str());
    int behind = 0;
    for (uint32_t format = 0; format < kuFmtCount; ++format) {
        const Case *ours = nullptr;
        std::vector<const Case *> others, peers(2, nullptr);
        // The YUV layouts all stand beside the peers' U Y V Y routine.
        const int peerFormat = (format == kuFmtYuv411 || format == kuFmtYuv444) ? kuFmtYuv422 : static_cast<int>(format);
        for (const Case &c : cases) {
            if (c.kind == "ours" && c.format == static_cast<int>(format)) ours = &c;
            else if (c.kind == "opencv" && c.format == peerFormat) peers[0] = &c;
            else if (c.kind == "libyuv" && c.format == peerFormat) peers[1] = &c;
            else if (c.format == static_cast<int>(format) && c.kind != "opencv" && c.kind != "libyuv") others.push_back(&c);
        }
        if (!ours) continue;
        bool isBehind = false;
        std::printf("%-8s %3u %12s", kFormatNames[format], format, figure(*ours).c_str());
        for (const Case *c : others) std::printf(" %12s", figure(*c).c_str());
        if (gCompare && others.size() < sets.size() + 1)
            for (size_t k = others.size(); k < sets.size() + 1; ++k) std::printf(" %12s", "");
        for (const Case *p : peers) {
            if (!p) {
                std::printf("   %-16s %12s", "-", "");
                continue;
            }
            std::printf("   %-16s %12s", p->name.c_str(), figure(*p).c_str());
            if (Median(ours->ratios) - Median(p->ratios) > Spread(ours->ratios) + Spread(p->ratios)) isBehind = true;
        }
        behind += isBehind;
        std::printf("%s\n", isBehind ? "  behind" : "");
    }
    std::printf("rows behind a peer: %d\n", behind);
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 11;
    std::string only;
    Geometry custom{nullptr, 0, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(3, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--frame" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &custom.width, &custom.height) == 2 &&
                 custom.width > 0 && custom.height > 0)
            custom.name = argv[++i];
        else if (a == "--stores" && i + 1 < argc) {
            const std::string m = argv[++i];
            gCompare = m == "compare";
            gStores = m == "streaming" ? ku_imaging::StoreMode::Streaming
                      : m == "cached"  ? ku_imaging::StoreMode::Cached
                                       : ku_imaging::StoreMode::Auto;
            ku_imaging::ForceStores(gStores);
        } else {
            std::fprintf(stderr, "usage: bench_conversion [--rounds N] [--only one|cold] [--frame WxH]\n"
                                 "                        [--stores auto|streaming|cached|compare]\n");
            return 2;
        }
    }
    // One core for the whole run: the one it started on.
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) CPU_SET(cpu, &set);
    const bool pinned = cpu >= 0 && sched_setaffinity(0, sizeof set, &set) == 0;
#ifdef KU_BENCH_WITH_OPENCV
    cv::setNumThreads(1);
#endif
    const std::vector<KernelSet> sets = AvailableSets();
    const size_t cache = ku_imaging::LastLevelCacheBytes();
    std::printf("bench_conversion: time ratio to the same round's memcpy of the destination size (lower is faster),\n"
                "median ±spread of %d interleaved rounds, single thread%s; ours = %s kernels; last-level cache %.1f MiB.\n"
                "A row is marked behind where a peer's median is lower than ours by more than both spreads.\n",
                rounds, pinned ? (", pinned to CPU " + std::to_string(cpu)).c_str() : "",
                ku_imaging::KernelSetName(sets.front()), cache / 1048576.0);
    std::vector<Geometry> geometries(std::begin(kGeometries), std::end(kGeometries));
    if (custom.name) geometries = {custom};
    for (const Geometry &g : geometries)
        for (bool cold : {false, true})
            if (only.empty() || only == (cold ? "cold" : "one")) RunSetup(g, cold, sets, rounds, cache);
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
