// The floor for the camera library on libaravis: the same stream written
// directly on libaravis (pop a buffer, push it back), on the first camera
// found; with "library", the same stream through the camera library's C
// calls (each completion queues its record again), without Java. Prints one
// line: frames, seconds, frames per second, CPU per frame.
//
//   bench_aravis_plain WIDTH HEIGHT SECONDS BUFFERS [library]
#include <arv.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "KuApi.h"

namespace {

// Incremented by requeue while libraryLoop sleeps on the main thread, hence atomic. The direct
// loop in main keeps its own local counters.
std::atomic<long> gFrames{0}, gFailed{0};
std::atomic<bool> gCounting{false};
// Written once by KuCameraOpen, before the first frame is queued, so requeue can read it without
// synchronisation.
KuHandle gHandle = 0;

// Passes itself along as the next completion callback, so a record keeps circulating without the
// main thread. A record that completes with any other status is not queued again, though it still
// counts as failed inside the window.
void requeue(tKuFrame *frame) {
    if (gCounting) (frame->Status == kuErrSuccess ? gFrames : gFailed)++;
    if (frame->Status == kuErrSuccess || frame->Status == kuErrFrameIncomplete) KuCaptureQueueFrame(gHandle, frame, requeue);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int libraryLoop(long width, long height, double seconds, int buffers) {
    tKuCameraInfo info{};
    // The order matters: the list call fills the UniqueId that the open call uses, and a failure
    // at any step skips the rest.
    if (KuInitialize() != kuErrSuccess || KuCameraList(&info, 1, nullptr) != 1 ||
        KuCameraOpen(info.UniqueId, kuAccessControl, &gHandle) != kuErrSuccess) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    KuAttrUint32Set(gHandle, "WidthRegister", width);
    KuAttrUint32Set(gHandle, "HeightRegister", height);
    float low = 0, high = 0;
    KuAttrRangeFloat32(gHandle, "FrameRate", &low, &high);
    KuAttrFloat32Set(gHandle, "FrameRate", high);
    // Read after both size registers are written, because the buffers below are allocated from
    // this value.
    KuUint payload = 0;
    KuAttrUint32Get(gHandle, "PayloadSize", &payload);
    // Neither vector may be resized while capture runs: queued records are passed by address and
    // point into memory.
    std::vector<tKuFrame> records(buffers);
    std::vector<std::vector<unsigned char>> memory(buffers, std::vector<unsigned char>(payload));
    KuCaptureStart(gHandle);
    for (int i = 0; i < buffers; ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].ImageBuffer = memory[i].data();
        records[i].ImageBufferSize = payload;
        KuCaptureQueueFrame(gHandle, &records[i], requeue);
    }
    // Started only once every record is queued, so the first frames find buffers waiting.
    KuCommandRun(gHandle, "AcquisitionStart");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    // Set after both starting readings and cleared before the closing ones, so counting stays
    // within the measured interval.
    gCounting = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    gCounting = false;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpu0;
    // One copy serves the printed count and both quotients, even if a late callback still
    // increments the counter.
    const long frames = gFrames;
    KuCommandRun(gHandle, "AcquisitionStop");
    KuCaptureQueueClear(gHandle);
    KuCaptureEnd(gHandle);
    KuCameraClose(gHandle);
    KuUnInitialize();
    // With 3000 frames and 1.5 CPU seconds this prints 0.5000 ms per frame; zero frames print 0
    // instead of dividing.
    std::printf("frames %ld failed %ld seconds %.2f fps %.1f cpu_ms_per_frame %.4f\n", frames, gFailed.load(), elapsed,
                frames / elapsed, frames ? cpu * 1000 / frames : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT SECONDS BUFFERS\n", argv[0]);
        return 2;
    }
    const long width = std::atol(argv[1]), height = std::atol(argv[2]);
    const double seconds = std::atof(argv[3]);
    const int buffers = std::atoi(argv[4]);
    if (argc > 5 && std::strcmp(argv[5], "library") == 0) return libraryLoop(width, height, seconds, buffers);
    GError *error = nullptr;
    ArvCamera *camera = arv_camera_new(nullptr, &error);
    if (camera == nullptr) {
        std::fprintf(stderr, "no camera: %s\n", error ? error->message : "?");
        return 1;
    }
    ArvDevice *device = arv_camera_get_device(camera);
    // The registers themselves: the fake camera streams beyond its sensor.
    arv_device_set_integer_feature_value(device, "WidthRegister", width, &error);
    arv_device_set_integer_feature_value(device, "HeightRegister", height, &error);
    double low = 0, high = 0;
    arv_camera_get_frame_rate_bounds(camera, &low, &high, nullptr);
    arv_camera_set_frame_rate(camera, high, nullptr);
    if (error) {
        std::fprintf(stderr, "setting up: %s\n", error->message);
        return 1;
    }
    const guint payload = arv_camera_get_payload(camera, nullptr);
    ArvStream *stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    if (stream == nullptr) {
        std::fprintf(stderr, "no stream: %s\n", error ? error->message : "?");
        return 1;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    // Pushing hands ownership of each new buffer to the stream.
    for (int i = 0; i < buffers; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_start_acquisition(camera, nullptr);
    // The first second warms up; then frames and CPU are counted.
    using Clock = std::chrono::steady_clock;
    const auto warm = Clock::now() + std::chrono::seconds(1);
    long frames = 0, failed = 0;
    double cpu0 = 0;
    Clock::time_point start;
    bool counting = false;
    for (;;) {
        // Waits at most 2 seconds; a null result means that no buffer arrived, and it ends the run
        // below.
        ArvBuffer *buffer = arv_stream_timeout_pop_buffer(stream, 2000000);
        const auto now = Clock::now();
        // Tested before the null check so that start is set even if no frame ever comes: the 2
        // second timeout outlasts the 1 second warm-up. The buffer that opens the window is
        // counted too.
        if (!counting && now >= warm) {
            counting = true;
            start = now;
            cpu0 = cpuSeconds();
        }
        if (buffer == nullptr) break;
        if (counting) {
            if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) ++frames;
            else ++failed;
        }
        // The status is read before this push, since the buffer then belongs to the stream again.
        // Pushing before the exit test leaves no buffer in the loop's hands.
        arv_stream_push_buffer(stream, buffer);
        if (counting && std::chrono::duration<double>(now - start).count() >= seconds) break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpu0;
    arv_camera_stop_acquisition(camera, nullptr);
    std::printf("frames %ld failed %ld seconds %.2f fps %.1f cpu_ms_per_frame %.4f\n", frames, failed, elapsed,
                frames / elapsed, frames ? cpu * 1000 / frames : 0.0);
    g_object_unref(stream);
    g_object_unref(camera);
    return 0;
}
