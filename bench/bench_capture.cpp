// Frame delivery through the whole capture cycle: Java queues a frame, the
// simulator completes it at full speed on its streaming thread, the bridge
// attaches that thread, fills the tFrame and calls the listener, which
// queues the frame again. Measured for 1 and 4 cameras, next to the floor
// the design imposes: a native thread that attaches, calls an empty Java
// method and detaches. Then a 5 MP Bayer camera streaming with and without
// conversion of every frame in the listener, and the small-frame cycle
// through the public Java API (quillaxon.camera): frames taken and closed by
// a Java thread per camera, and frames handed to an empty consumer on the
// library's thread, next to the raw cycle, on two cores. Reported, never
// asserted.
#include <dirent.h>
#include <jni.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KuApi.h"
#include "KuSimControl.h"

// ---- allocation counting: every operator new of the process ---------------

namespace {
// A relaxed tally is enough because it orders no other data. The figures use the difference
// between two loads around a window, so allocations made while the VM starts or the cameras are
// opened drop out.
std::atomic<uint64_t> gNews{0};
// A request for 0 bytes becomes 1, since malloc(0) may return null and the throwing forms would
// take that for exhausted memory. Null is passed on to the caller, which throws or returns it
// according to its form.
void *counted(size_t n) {
    gNews.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
} // namespace

void *operator new(size_t n) {
    if (void *p = counted(n)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) {
    if (void *p = counted(n)) return p;
    throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return counted(n); }
// Each form of delete ends in free because each form of new above takes its block from malloc; a
// form left to the standard library could pair two different allocators. The size and nothrow
// arguments carry nothing that free needs.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// A run on n cameras uses the first n entries, so the single-camera rows always use entry 0. Entry
// 3 is the one both cycles add to the simulator themselves after each reset. Entry 1 has its top
// bit set and so becomes a negative jlong on its way to Java, with the 64 bits unchanged.
constexpr uint64_t kCameras[] = {0x00001A2B00000101ull, 0x8000000000000042ull, 0x00001A2B00000303ull,
                                 0x00001A2B00000505ull};
constexpr uint64_t kWidth = 64, kHeight = 8; // small frames: the bridge is measured, not memcpy
constexpr int kFramesPerCamera = 4;
constexpr double kWarmUpSeconds = 1.0, kSeconds = 3.0;
// The API section: rounds of raw, take and callback, each shorter.
int kApiRounds = 5; // --api N changes it
constexpr double kApiWarmUp = 0.5, kApiSeconds = 1.5;

// The vector is taken by value, so sorting leaves the caller's round order alone. An even count
// averages the two middle values: 1, 2, 4, 10 gives (2 + 4) / 2 = 3. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Half the distance between the smallest and largest of a few rounds.
double spread(const std::vector<double> &v) {
    // minmax_element returns the end iterator for an empty vector, which must not be dereferenced.
    // Rounds of 1.10, 1.15 and 1.30 give (1.30 - 1.10) / 2 = 0.10.
    if (v.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return (*hi - *lo) / 2;
}

// Sets the affinity of every thread of the process, the VM's own included;
// threads started later inherit it from the thread that starts them. False
// when a thread refused it.
bool pinProcess(const cpu_set_t &set) {
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool all = true;
    while (dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
        // A thread that has ended since the listing is no failure.
        if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) all = false;
    }
    closedir(tasks);
    return all;
}

// The API section runs on two cores, the goal's setup: the process's first
// two when it may use more (taskset narrows them). `text` tells which.
struct TwoCores {
    cpu_set_t before;
    bool changed = false;
    std::string text;
};

TwoCores pinToTwoCores() {
    TwoCores two;
    CPU_ZERO(&two.before);
    if (sched_getaffinity(0, sizeof two.before, &two.before) != 0) {
        two.text = "cores unknown";
        return two;
    }
    const int usable = CPU_COUNT(&two.before);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    std::string names;
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < 2; ++cpu)
        if (CPU_ISSET(cpu, &two.before)) {
            CPU_SET(cpu, &chosen);
            names += (names.empty() ? "" : ",") + std::to_string(cpu);
        }
    if (usable > 2) {
        two.changed = pinProcess(chosen);
        if (!two.changed) {
            pinProcess(two.before);
            two.text = "not pinned (the affinity was refused), " + std::to_string(usable) + " cores";
            return two;
        }
        two.text = "pinned to cores " + names + " of the " + std::to_string(usable) + " this process may use";
    } else if (usable == 2) {
        two.text = "on cores " + names + ", the two this process may use";
    } else {
        two.text = "on 1 core only: not the goal's setup of two";
    }
    return two;
}

// Context switches of every thread of the process so far, those that ended included.
long contextSwitches() {
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_nvcsw + usage.ru_nivcsw : 0;
}

JavaVM *gVm = nullptr;
// Belongs to the thread that created the VM, which is the one running main. The helpers below use
// it without asking, so they must be called from that thread; other threads have to attach through
// gVm and use their own JNIEnv.
JNIEnv *gEnv = nullptr;
jclass gKu = nullptr, gListener = nullptr, gConverting = nullptr, gFrame = nullptr, gCamera = nullptr, gEnum = nullptr,
       gApi = nullptr;

// Does not return, and callers rely on that: they use the class, method or result right after
// their check. The pending Java exception is printed first because it usually says more than
// `what`. The test of gEnv covers a failure before the VM exists.
void die(const char *what) {
    if (gEnv && gEnv->ExceptionCheck()) gEnv->ExceptionDescribe();
    std::fprintf(stderr, "bench_capture: %s\n", what);
    std::exit(1);
}

// A local reference is valid only on the thread that made it, while the workers of floorCycle call
// through gListener on threads of their own. The global references are kept until the process
// ends.
jclass globalClass(const char *name) {
    jclass local = gEnv->FindClass(name);
    if (!local) die(name);
    auto global = static_cast<jclass>(gEnv->NewGlobalRef(local));
    gEnv->DeleteLocalRef(local);
    return global;
}

jmethodID kuMethod(const char *name, const char *signature) {
    jmethodID id = gEnv->GetStaticMethodID(gKu, name, signature);
    if (!id) die(name);
    return id;
}

// Calls a static method of Ku that returns a tError; the code.
int callCode(const char *name, const char *signature, ...) {
    // The variable arguments are read back according to the JNI signature, so each one must have
    // exactly the type named there: jlong for J, jint for I. That is why callers cast or brace
    // their constants; an argument of another width would shift those that follow.
    jmethodID id = kuMethod(name, signature);
    va_list args;
    va_start(args, signature);
    jobject result = gEnv->CallStaticObjectMethodV(gKu, id, args);
    va_end(args);
    if (gEnv->ExceptionCheck() || !result) die(name);
    // The code is the position of the constant in its enum, so callers that compare with 0 expect
    // success to be the first constant.
    jint code = gEnv->CallIntMethod(result, gEnv->GetMethodID(gEnum, "ordinal", "()I"));
    gEnv->DeleteLocalRef(result);
    return code;
}

// Sums the simulator's own counts for the first `cameras` entries. The raw and API cycles are both
// measured with it, so their rates count the same event, whatever the Java side does with a frame.
uint64_t completedFrames(int cameras) {
    uint64_t total = 0;
    for (int k = 0; k < cameras; ++k) {
        uint64_t completed = 0;
        kusim_capture_stats(kCameras[k], &completed, nullptr, nullptr);
        total += completed;
    }
    return total;
}

struct Figures {
    double perSecond;
    double newsPer;
    double javaBytesPer = 0; // Java heap bytes allocated per frame, every thread
    double switchesPer = 0;  // context switches per frame, every thread
};

// Bytes the Java heap has handed out so far, all threads.
long javaAllocated() {
    jlong bytes = gEnv->CallStaticLongMethod(gApi, gEnv->GetStaticMethodID(gApi, "allocatedBytes", "()J"));
    if (gEnv->ExceptionCheck()) die("allocatedBytes");
    return static_cast<long>(bytes);
}

// After a warm-up, frames, listener allocations and Java heap bytes over
// kSeconds of the streams that are running.
Figures measureStreaming(int cameras, double warmUp = kWarmUpSeconds, double window = kSeconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    uint64_t frames0 = completedFrames(cameras), news0 = gNews.load();
    long bytes0 = javaAllocated(), switches0 = contextSwitches();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    uint64_t frames1 = completedFrames(cameras), news1 = gNews.load();
    long bytes1 = javaAllocated(), switches1 = contextSwitches();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    uint64_t frames = frames1 - frames0;
    auto per = [frames](double n) { return frames ? n / frames : 0.0; };
    return {frames / seconds, per(static_cast<double>(news1 - news0)), per(static_cast<double>(bytes1 - bytes0)),
            per(static_cast<double>(switches1 - switches0))};
}

// The whole cycle on `cameras` cameras streaming at once.
Figures bridgeCycle(int cameras, double warmUp = kWarmUpSeconds, double window = kSeconds) {
    kusim_reset();
    kusim_log_enable(0); // the call log would grow with every queueing
    // The main thread never returns to Java, so its local references would pile up from round to
    // round. The frame lets PopLocalFrame drop them all at once. Four cameras need 4 x (camera +
    // listener + 4 frames) = 24 lasting references, well within 256.
    if (gEnv->PushLocalFrame(256) != 0) die("PushLocalFrame");
    if (callCode("Initialize", "()Lquillaxon/Ku$tError;") != 0) die("Initialize");
    // Added even when only one camera streams, so the simulator holds the same set of cameras in
    // each row of the table.
    kusim_add_camera(kCameras[3], "KU640B-0505", "Benchmark camera", 1);
    // These are local references, valid only until PopLocalFrame below; the teardown loops have to
    // come before it.
    std::vector<jobject> listeners, handles;
    for (int k = 0; k < cameras; ++k) {
        jobject camera = gEnv->NewObject(gCamera, gEnv->GetMethodID(gCamera, "<init>", "()V"));
        if (callCode("CameraOpen", "(JILjava/lang/Object;)Lquillaxon/Ku$tError;",
                     static_cast<jlong>(kCameras[k]), jint{kuAccessControl}, camera) != 0)
            die("CameraOpen");
        // Format, free run and acquisition are set before the capture starts, and frames are
        // queued last. Earlier cameras already stream while later ones are opened; the warm-up
        // begins only when all of them have their frames.
        kusim_capture_configure(kCameras[k], kWidth, kHeight, kuFmtMono8, 0, 0);
        kusim_free_run(kCameras[k], 1);
        kusim_acquisition(kCameras[k], 1);
        if (callCode("CaptureStart", "(Ljava/lang/Object;)Lquillaxon/Ku$tError;", camera) != 0)
            die("CaptureStart");
        jobject listener = gEnv->NewObject(gListener, gEnv->GetMethodID(gListener, "<init>", "(Ljava/lang/Object;)V"),
                                           camera);
        for (int f = 0; f < kFramesPerCamera; ++f) {
            // Mono8 takes one byte per pixel, so a frame needs 64 x 8 = 512 bytes. A format with
            // more bytes per pixel would need a larger buffer here.
            jobject frame = gEnv->NewObject(gFrame, gEnv->GetMethodID(gFrame, "<init>", "(I)V"),
                                            static_cast<jint>(kWidth * kHeight));
            if (callCode("CaptureQueueFrame",
                         "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)Lquillaxon/Ku$tError;", camera,
                         frame, listener) != 0)
                die("CaptureQueueFrame");
        }
        listeners.push_back(listener);
        handles.push_back(camera);
    }
    Figures figures = measureStreaming(cameras, warmUp, window);

    // Teardown begins after the figures are taken, so it does not count in them. Every listener is
    // told to stop before the first capture is ended, and the library is shut down last.
    for (jobject listener : listeners) gEnv->CallVoidMethod(listener, gEnv->GetMethodID(gListener, "stop", "()V"));
    for (jobject camera : handles) callCode("CaptureEnd", "(Ljava/lang/Object;)Lquillaxon/Ku$tError;", camera);
    gEnv->CallStaticVoidMethod(gKu, kuMethod("UnInitialize", "()V"));
    gEnv->PopLocalFrame(nullptr);
    // Asked only after the shutdown, since records are rightly out while frames circulate. A
    // remainder is reported on stderr and leaves the table on stdout and the figures as they are.
    if (kusim_lent_records() != 0) std::fprintf(stderr, "warning: records still lent after the run\n");
    return figures;
}

// The same cycle through quillaxon.camera: a FrameStream of the same number
// of buffers on each camera, taken and closed (callback false) or handed to
// an empty consumer (callback true).
Figures apiCycle(int cameras, bool callback, double warmUp, double window) {
    // Same reset, same extra camera and same measuring as bridgeCycle, so that the two rates can
    // be divided by each other. Only the code that drives the frames differs.
    kusim_reset();
    kusim_log_enable(0);
    if (gEnv->PushLocalFrame(64) != 0) die("PushLocalFrame");
    gEnv->CallStaticVoidMethod(gApi, gEnv->GetStaticMethodID(gApi, "startSystem", "()V"));
    if (gEnv->ExceptionCheck()) die("ApiCycle.startSystem");
    kusim_add_camera(kCameras[3], "KU640B-0505", "Benchmark camera", 1);
    jlongArray ids = gEnv->NewLongArray(cameras);
    if (!ids) die("NewLongArray");
    for (jsize k = 0; k < cameras; ++k) {
        jlong id = static_cast<jlong>(kCameras[k]);
        gEnv->SetLongArrayRegion(ids, k, 1, &id);
    }
    // `[JIZ` is a long array, an int and a boolean, in that order; the braces give the variable
    // arguments the types the signature promises.
    gEnv->CallStaticVoidMethod(gApi, gEnv->GetStaticMethodID(gApi, "start", "([JIZ)V"), ids,
                               jint{kFramesPerCamera}, jboolean{callback});
    if (gEnv->ExceptionCheck()) die("ApiCycle.start");
    Figures figures = measureStreaming(cameras, warmUp, window);
    // The only teardown call of this cycle. Whatever startSystem and start set up has to be gone
    // when it returns, because the next raw round resets the simulator and calls Initialize again.
    gEnv->CallStaticVoidMethod(gApi, gEnv->GetStaticMethodID(gApi, "stop", "()V"));
    if (gEnv->ExceptionCheck()) die("ApiCycle.stop");
    gEnv->PopLocalFrame(nullptr);
    if (kusim_lent_records() != 0) std::fprintf(stderr, "warning: records still lent after the API run\n");
    return figures;
}

// A 5 MP Bayer8 camera (2448 x 2048, set through the simulator's controls)
// streaming in free run with 3 frames queued; the listener converts every
// frame to BGR when `convert`, on the simulator's streaming thread. Frames
// per second.
double stream5Mp(bool convert) {
    // One frame is 2448 x 2048 = 5013504 bytes at one byte per pixel, and the BGR image three
    // times that, 15040512 bytes, which still fits the jint that allocateDirect takes.
    constexpr uint64_t width = 2448, height = 2048;
    kusim_reset();
    kusim_log_enable(0);
    if (gEnv->PushLocalFrame(64) != 0) die("PushLocalFrame");
    if (callCode("Initialize", "()Lquillaxon/Ku$tError;") != 0) die("Initialize");
    jobject camera = gEnv->NewObject(gCamera, gEnv->GetMethodID(gCamera, "<init>", "()V"));
    if (callCode("CameraOpen", "(JILjava/lang/Object;)Lquillaxon/Ku$tError;", static_cast<jlong>(kCameras[0]),
                 jint{kuAccessControl}, camera) != 0)
        die("CameraOpen");
    kusim_capture_configure(kCameras[0], width, height, kuFmtBayer8, 0, 0);
    kusim_free_run(kCameras[0], 1);
    kusim_acquisition(kCameras[0], 1);
    if (callCode("CaptureStart", "(Ljava/lang/Object;)Lquillaxon/Ku$tError;", camera) != 0) die("CaptureStart");
    jclass byteBuffer = gEnv->FindClass("java/nio/ByteBuffer");
    // A direct buffer lies outside the Java heap at a fixed address, so native code can write to
    // it without a copy. One buffer serves every frame, which works because a single streaming
    // thread delivers them. Without conversion the listener is given null.
    jobject bgr = convert ? gEnv->CallStaticObjectMethod(byteBuffer,
                                                         gEnv->GetStaticMethodID(byteBuffer, "allocateDirect",
                                                                                 "(I)Ljava/nio/ByteBuffer;"),
                                                         static_cast<jint>(width * height * 3))
                          : nullptr;
    if (gEnv->ExceptionCheck()) die("allocateDirect");
    jobject listener = gEnv->NewObject(gConverting,
                                       gEnv->GetMethodID(gConverting, "<init>", "(Ljava/lang/Object;Ljava/nio/ByteBuffer;)V"),
                                       camera, bgr);
    for (int f = 0; f < 3; ++f) {
        jobject frame = gEnv->NewObject(gFrame, gEnv->GetMethodID(gFrame, "<init>", "(I)V"), static_cast<jint>(width * height));
        if (callCode("CaptureQueueFrame", "(Ljava/lang/Object;Ljava/lang/Object;Ljava/lang/Object;)Lquillaxon/Ku$tError;",
                     camera, frame, listener) != 0)
            die("CaptureQueueFrame");
    }
    // Same warm-up and window as measureStreaming, but only the frame rate is wanted here, so
    // neither the allocation count nor the Java heap is read.
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    const uint64_t frames0 = completedFrames(1);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const uint64_t frames = completedFrames(1) - frames0;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    gEnv->CallVoidMethod(listener, gEnv->GetMethodID(gConverting, "stop", "()V"));
    callCode("CaptureEnd", "(Ljava/lang/Object;)Lquillaxon/Ku$tError;", camera);
    gEnv->CallStaticVoidMethod(gKu, kuMethod("UnInitialize", "()V"));
    gEnv->PopLocalFrame(nullptr);
    return frames / seconds;
}

// The floor: attach, call an empty static Java method, detach, on `threads`
// native threads at once.
Figures floorCycle(int threads) {
    // Looked up once, outside the timed loop. A method ID may be used on any thread while its
    // class stays loaded, unlike a JNIEnv.
    jmethodID empty = gEnv->GetStaticMethodID(gListener, "empty", "()V");
    if (!empty) die("empty");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> iterations{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < threads; ++k)
        workers.emplace_back([&] {
            // The relaxed load suffices because the flag announces no other data; a worker may
            // finish one more round after it is set. A round is counted only once its detach is
            // done, and a worker that cannot attach leaves its loop.
            while (!stop.load(std::memory_order_relaxed)) {
                JNIEnv *env = nullptr;
                if (gVm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK) break;
                env->CallStaticVoidMethod(gListener, empty);
                gVm->DetachCurrentThread();
                iterations.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds / 2));
    uint64_t n0 = iterations.load(), news0 = gNews.load();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    uint64_t n1 = iterations.load(), news1 = gNews.load();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    // The workers hold references to `stop`, `iterations` and `empty` on this stack, so all of
    // them must have ended before the function returns.
    for (auto &w : workers) w.join();
    uint64_t n = n1 - n0;
    return {n / seconds, n ? static_cast<double>(news1 - news0) / n : 0.0};
}

} // namespace

int main(int argc, char **argv) {
    // --api [ROUNDS]: only the public API section.
    const bool apiOnly = argc > 1 && std::string(argv[1]) == "--api";
    if (apiOnly && argc > 2) kApiRounds = std::max(1, std::atoi(argv[2]));
    std::string classPath = std::string("-Djava.class.path=") + KU_BENCH_CLASSPATH;
    std::string libraryPath = std::string("-Djava.library.path=") + KU_LIB_DIR;
    JavaVMOption options[] = {
        {const_cast<char *>(classPath.c_str()), nullptr},
        {const_cast<char *>(libraryPath.c_str()), nullptr},
        {const_cast<char *>("-Xmx256m"), nullptr},
        {const_cast<char *>("-XX:-UsePerfData"), nullptr},
    };
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = sizeof options / sizeof options[0];
    args.options = options;
    if (JNI_CreateJavaVM(&gVm, reinterpret_cast<void **>(&gEnv), &args) != JNI_OK) die("no Java VM");
    gKu = globalClass("quillaxon/Ku");
    gListener = globalClass("quillaxon/bench/CycleListener");
    gConverting = globalClass("quillaxon/bench/ConvertingListener");
    gFrame = globalClass("quillaxon/Ku$tFrame");
    gCamera = globalClass("quillaxon/Ku$tCamera");
    gEnum = globalClass("java/lang/Enum");
    gApi = globalClass("quillaxon/bench/ApiCycle");

    if (!apiOnly) {
    std::printf("capture cycle: %llux%llu Mono8 frames, %d queued per camera, simulator in free run\n",
                static_cast<unsigned long long>(kWidth), static_cast<unsigned long long>(kHeight),
                kFramesPerCamera);
    std::printf("%-10s %14s %14s %8s %16s %16s\n", "cameras", "bridge fps", "floor /s", "ratio",
                "news/frame", "floor news/iter");
    for (int cameras : {1, 4}) {
        Figures bridge = bridgeCycle(cameras);
        Figures floor = floorCycle(cameras);
        double ratio = bridge.perSecond > 0 ? floor.perSecond / bridge.perSecond : 0.0;
        std::printf("%-10d %14.0f %14.0f %8.2f %16.3f %16.3f\n", cameras, bridge.perSecond, floor.perSecond,
                    ratio, bridge.newsPer, floor.newsPer);
    }
    std::printf("ratio = time per bridge cycle / time per floor cycle (goal: 1.5 or less)\n");
    std::printf("news/frame = operator new calls in the process per frame in steady state (goal: 0)\n");
    std::printf("\nstreaming 2448x2048 Bayer8, simulator in free run, 3 frames queued, one streaming thread\n");
    std::printf("%-28s %10.1f fps\n", "frames only", stream5Mp(false));
    std::printf("%-28s %10.1f fps (goal: 140 or more)\n", "every frame converted to BGR", stream5Mp(true));
    }

    // The goal's setup: every thread of the process, the VM's included, on two cores.
    TwoCores two = pinToTwoCores();
    std::printf("\npublic API cycle (quillaxon.camera), same frames and buffers, next to the raw cycle, %s;\n"
                "%d interleaved rounds of raw, take and callback, each divided by its round's raw cycle\n",
                two.text.c_str(), kApiRounds);
    std::printf("%-8s %10s %10s %10s %14s %14s %10s %10s %10s %16s\n", "cameras", "raw fps", "take fps", "cb fps",
                "take x", "callback x", "raw B/fr", "take B/fr", "cb B/fr", "sw/fr raw/tk/cb");
    for (int cameras : {1, 4}) {
        std::vector<double> rawFps, takeFps, cbFps, takeX, cbX, rawB, takeB, cbB, rawSw, takeSw, cbSw;
        for (int round = 0; round < kApiRounds; ++round) {
            Figures raw = bridgeCycle(cameras, kApiWarmUp, kApiSeconds);
            Figures take = apiCycle(cameras, false, kApiWarmUp, kApiSeconds);
            Figures callback = apiCycle(cameras, true, kApiWarmUp, kApiSeconds);
            auto times = [&](const Figures &f) { return f.perSecond > 0 ? raw.perSecond / f.perSecond : 0.0; };
            rawFps.push_back(raw.perSecond);
            takeFps.push_back(take.perSecond);
            cbFps.push_back(callback.perSecond);
            takeX.push_back(times(take));
            cbX.push_back(times(callback));
            rawB.push_back(raw.javaBytesPer);
            takeB.push_back(take.javaBytesPer);
            cbB.push_back(callback.javaBytesPer);
            rawSw.push_back(raw.switchesPer);
            takeSw.push_back(take.switchesPer);
            cbSw.push_back(callback.switchesPer);
        }
        auto spreadText = [](const std::vector<double> &v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f ±%.2f", median(v), spread(v));
            return std::string(text);
        };
        char switches[48];
        std::snprintf(switches, sizeof switches, "%.1f/%.1f/%.1f", median(rawSw), median(takeSw), median(cbSw));
        std::printf("%-8d %10.0f %10.0f %10.0f %14s %14s %10.1f %10.1f %10.1f %16s\n", cameras, median(rawFps),
                    median(takeFps), median(cbFps), spreadText(takeX).c_str(), spreadText(cbX).c_str(), median(rawB),
                    median(takeB), median(cbB), switches);
    }
    if (two.changed) pinProcess(two.before);
    std::printf("x = time per frame through the API / time per frame of the raw cycle of the same round, median ±spread\n"
                "(goals on two cores: take 1.2 or less at 1 camera, 1.3 or less at 4)\n");
    std::printf("B/frame = Java heap bytes allocated per frame by every thread, the attached library threads\n"
                "included (the raw cycle's figure is the bridge's own; the difference is the API's)\n");
    std::printf("sw/fr = context switches per frame of every thread of the process (raw, take, callback), medians\n");
    std::fflush(stdout);
    // The VM is not destroyed: its own threads may still be winding down.
    std::_Exit(0);
}
