// Capture of the library on libaravis: frames written by Aravis straight
// into the caller's buffer and completed on Aravis's stream thread.
//
// Each queued record travels in an ArvBuffer made over its own memory; the
// buffer's destroy notification owns the QueuedFrame. A completion runs in
// Aravis's stream callback, outside every Aravis lock. A buffer that Aravis
// drops without completing it (queue clear, stream end, camera gone) comes
// back through its destroy notification while Aravis holds its queue lock:
// it is only noted there, and completed by the call that made Aravis drop
// it, once that call has returned.
#include <dlfcn.h>
#include <jni.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ara_state.h"

namespace kuarv {

namespace {

uint32_t statusOf(ArvBufferStatus status, bool gone) {
    switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS: return kuErrSuccess;
    case ARV_BUFFER_STATUS_ABORTED: return gone ? kuErrCameraGone : kuErrCancelled;
    default: return gone ? kuErrCameraGone : kuErrFrameIncomplete;
    }
}

// Fills the record from a finished buffer.
void describe(Capture &c, tKuFrame *f, ArvBuffer *buffer, uint32_t status) {
    f->Status = status;
    // GigE Vision's block identifiers count 1 to 65535 and wrap: the
    // record's counter goes on past them.
    const uint64_t block = arv_buffer_get_frame_id(buffer);
    if (block < c.lastBlock && c.lastBlock - block > 0x8000 && c.lastBlock <= 0xFFFF) ++c.wraps;
    if (block != 0) c.lastBlock = block;
    f->FrameCount = c.wraps * 0xFFFF + block;
    const guint64 stamp = arv_buffer_get_timestamp(buffer);
    f->TimestampLo = stamp & 0xFFFFFFFFull;
    f->TimestampHi = stamp >> 32;
    // A failed frame may carry no image description at all (Aravis then
    // refuses to be asked for one).
    const ArvBufferPayloadType payload = arv_buffer_get_payload_type(buffer);
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS || arv_buffer_get_n_parts(buffer) == 0 ||
        (payload != ARV_BUFFER_PAYLOAD_TYPE_IMAGE && payload != ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA))
        return;
    const gint width = arv_buffer_get_image_width(buffer), height = arv_buffer_get_image_height(buffer);
    f->Width = width > 0 ? static_cast<KuUint>(width) : 0;
    f->Height = height > 0 ? static_cast<KuUint>(height) : 0;
    const gint x = arv_buffer_get_image_x(buffer), y = arv_buffer_get_image_y(buffer);
    f->RegionX = x > 0 ? static_cast<KuUint>(x) : 0;
    f->RegionY = y > 0 ? static_cast<KuUint>(y) : 0;
    const ArvPixelFormat pfnc = arv_buffer_get_image_pixel_format(buffer);
    uint32_t format = kuFmtMono8, depth = 8, bayer = 0;
    if (!pixelFormatOf(pfnc, &format, &depth, &bayer) && f->Status == kuErrSuccess)
        f->Status = kuErrFrameIncomplete; // a layout the conversion cannot read
    f->Format = format;
    f->BitDepth = depth;
    f->BayerPattern = bayer;
    // The image's bytes: its pixels at the format's size, within what came.
    const uint64_t bits = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(pfnc);
    uint64_t size = f->Width * f->Height * bits / 8;
    size_t received = 0;
    arv_buffer_get_data(buffer, &received);
    f->ImageSize = std::min<uint64_t>({size, received, f->ImageBufferSize});
    if (f->ImageSize < size && f->Status == kuErrSuccess) f->Status = kuErrFrameIncomplete; // cut short
}

// Completes a record once: status, callback, then out of the queued set.
void complete(QueuedFrame *q, ArvBuffer *buffer, uint32_t status) {
    if (q->completed.exchange(true)) return;
    tKuFrame *f = q->frame;
    Capture &c = q->camera->capture;
    if (buffer) describe(c, f, buffer, status);
    else f->Status = status;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.pending.erase(f);
    }
    q->callback(f);
    {
        std::lock_guard<std::mutex> lock(c.mu);
        auto it = c.queued.find(f);
        if (it != c.queued.end()) c.queued.erase(it);
    }
    c.done.notify_all();
}

void bufferReleased(gpointer data) {
    QueuedFrame *q = static_cast<QueuedFrame *>(data);
    if (q->completed) {
        delete q;
        return;
    }
    Capture &c = q->camera->capture;
    std::lock_guard<std::mutex> lock(c.droppedMu);
    c.dropped.push_back(q);
}

// Completes what Aravis dropped, outside its locks.
void completeDropped(OpenCamera &camera) {
    std::vector<QueuedFrame *> dropped;
    {
        std::lock_guard<std::mutex> lock(camera.capture.droppedMu);
        dropped.swap(camera.capture.dropped);
    }
    for (QueuedFrame *q : dropped) {
        complete(q, nullptr, camera.gone ? kuErrCameraGone : kuErrCancelled);
        delete q;
    }
}

// In a Java process the bridge attaches a thread that it finds detached for
// each completion and detaches it afterwards: a Java thread object made and
// dropped per frame, which costs more CPU than the frame itself. Aravis's
// stream thread is attached here instead, once, as a daemon (it never holds
// up the VM's exit), and detached when the thread ends (the stream's end
// joins it), unless the VM is gone by then. The VM is found by name, so the
// library needs no Java; in a process without one nothing happens.
using CreatedJavaVms = jint (*)(JavaVM **, jsize, jsize *);

JavaVM *runningJavaVm() {
    static const CreatedJavaVms created =
        reinterpret_cast<CreatedJavaVms>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
    JavaVM *vm = nullptr;
    jsize count = 0;
    if (created == nullptr || created(&vm, 1, &count) != JNI_OK || count < 1) return nullptr;
    return vm;
}

struct StreamThreadAttachment {
    JavaVM *vm = nullptr; // set when this thread was attached here
    bool tried = false;
    ~StreamThreadAttachment() {
        if (vm != nullptr && runningJavaVm() == vm) vm->DetachCurrentThread();
    }
};

thread_local StreamThreadAttachment streamThreadAttachment;

void attachStreamThreadForItsLife() {
    StreamThreadAttachment &a = streamThreadAttachment;
    if (a.tried) return;
    a.tried = true;
    JavaVM *vm = runningJavaVm();
    if (vm == nullptr) return;
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_EDETACHED) return; // not ours
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char *>("ku-aravis-stream"), nullptr};
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), &args) == JNI_OK) a.vm = vm;
}

void streamCallback(void *data, ArvStreamCallbackType type, ArvBuffer *buffer) {
    if (type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE || buffer == nullptr) return;
    attachStreamThreadForItsLife();
    OpenCamera *camera = static_cast<OpenCamera *>(data);
    QueuedFrame *q = const_cast<QueuedFrame *>(static_cast<const QueuedFrame *>(arv_buffer_get_user_data(buffer)));
    if (q != nullptr) complete(q, buffer, statusOf(arv_buffer_get_status(buffer), camera->gone));
    // Buffers that finished before this one wait in Aravis's output queue.
    ArvStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(camera->capture.mu);
        if (camera->capture.stream) stream = ARV_STREAM(g_object_ref(camera->capture.stream));
    }
    if (stream == nullptr) return;
    while (ArvBuffer *done = arv_stream_try_pop_buffer(stream)) g_object_unref(done);
    g_object_unref(stream);
}

// The MTU of the local interface with that address, 0 when unknown.
unsigned mtuOf(uint32_t interfaceAddr) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    unsigned mtu = 0;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr != interfaceAddr)
            continue;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) break;
        ifreq request{};
        std::strncpy(request.ifr_name, i->ifa_name, IFNAMSIZ - 1);
        if (ioctl(fd, SIOCGIFMTU, &request) == 0 && request.ifr_mtu > 0) mtu = static_cast<unsigned>(request.ifr_mtu);
        close(fd);
        break;
    }
    freeifaddrs(list);
    return mtu;
}

// Stops Aravis's stream thread, dropping every buffer it holds, and starts
// it again when asked; the dropped records are then completed here. Called
// under the capture's streamMu.
void dropQueued(OpenCamera &camera, bool restart) {
    Capture &c = camera.capture;
    ArvStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.stopping = true;
        if (c.stream) stream = ARV_STREAM(g_object_ref(c.stream));
    }
    if (stream) {
        if (c.threadRunning) arv_stream_stop_thread(stream, TRUE);
        c.threadRunning = false;
        if (restart) {
            arv_stream_start_thread(stream);
            c.threadRunning = true;
        }
        g_object_unref(stream);
    }
    {
        std::lock_guard<std::mutex> lock(c.mu);
        c.stopping = !restart;
    }
    completeDropped(camera);
}

} // namespace

void captureShutdown(OpenCamera &camera, uint32_t, bool releaseStream) {
    Capture &c = camera.capture;
    std::lock_guard<std::mutex> serial(c.streamMu);
    dropQueued(camera, false);
    if (!releaseStream) return;
    ArvStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        stream = c.stream;
        c.stream = nullptr;
        c.started = false;
    }
    if (stream) {
        // Aravis's disposal stops the stream thread itself (and complains
        // when it is not running).
        if (!c.threadRunning) arv_stream_start_thread(stream);
        c.threadRunning = false;
        g_object_unref(stream); // a gone camera makes this wait out the register write's retries
    }
    completeDropped(camera);
}

} // namespace kuarv

using namespace kuarv;

extern "C" {

KUARV_EXPORT KuError KuCaptureStart(KuHandle handle) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera);
    if (code != kuErrSuccess) return code;
    if (!(camera->access & kuAccessControl)) return kuErrAccessDenied; // the stream channel is the controller's
    Capture &c = camera->capture;
    std::lock_guard<std::mutex> serial(c.streamMu);
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (c.started) return kuErrSuccess;
    }
    GError *error = nullptr;
    ArvStream *stream;
    {
        std::lock_guard<std::mutex> lock(camera->nodes);
        if (camera->device == nullptr) return kuErrBadHandle;
        stream = arv_device_create_stream(camera->device, streamCallback, camera.get(), &error);
    }
    if (stream == nullptr) {
        code = camera->gone ? static_cast<KuError>(kuErrCameraGone) : codeOf(error, kuErrInternal);
        if (error) g_error_free(error);
        return code;
    }
    // Without raw sockets Aravis reads plain UDP: the socket's buffer must
    // hold a whole frame at high rates.
    if (ARV_IS_GV_STREAM(stream)) g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    c.threadRunning = true;
    std::lock_guard<std::mutex> lock(c.mu);
    c.stream = stream;
    c.started = true;
    c.stopping = false;
    c.lastBlock = c.wraps = 0;
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCaptureEnd(KuHandle handle) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera, true);
    if (code != kuErrSuccess) return code;
    {
        std::lock_guard<std::mutex> lock(camera->capture.mu);
        if (!camera->capture.started) return kuErrNotCapturing;
    }
    captureShutdown(*camera, kuErrCancelled, true);
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCaptureQuery(KuHandle handle, KuUint *started) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera, true);
    if (code != kuErrSuccess) return code;
    if (started == nullptr) return kuErrInvalidArgument;
    std::lock_guard<std::mutex> lock(camera->capture.mu);
    *started = camera->capture.started ? 1 : 0;
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

// Packets as large as asked, the camera allows and the path carries: where
// the camera can send test packets Aravis probes the path with them,
// otherwise the local interface's MTU is taken as the path's (the fake
// camera, like many, has no test packets).
KUARV_EXPORT KuError KuCaptureAdjustPacketSize(KuHandle handle, KuUint maxSize) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera);
    if (code != kuErrSuccess) return code;
    if (maxSize == 0) return kuErrInvalidArgument;
    if (maxSize < 576) return kuErrOutOfRange;
    if (!(camera->access & kuAccessControl)) return kuErrAccessDenied;
    SeenCamera seen;
    unsigned mtu = seenCamera(camera->uid, &seen) ? mtuOf(seen.interfaceAddr) : 0;
    if (mtu == 0) mtu = 1500;
    KuUint size = std::min<KuUint>({maxSize, mtu, 65500});
    std::lock_guard<std::mutex> lock(camera->nodes);
    if (camera->device == nullptr) return kuErrBadHandle;
    ArvGc *gc = arv_device_get_genicam(camera->device);
    GError *error = nullptr;
    KuUint step = 4;
    ArvGcNode *node = arv_gc_get_node(gc, "GevSCPSPacketSize");
    if (node != nullptr && ARV_IS_GC_INTEGER(node)) {
        const gint64 most = arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error);
        const gint64 inc = error ? 0 : arv_gc_integer_get_inc(ARV_GC_INTEGER(node), &error);
        g_clear_error(&error);
        if (most > 0) size = std::min<KuUint>(size, static_cast<KuUint>(most));
        if (inc > 1) step = static_cast<KuUint>(inc);
    }
    size -= size % step;
    ArvGvDevice *gv = ARV_GV_DEVICE(camera->device);
    if (arv_gc_get_node(gc, "GevSCPSFireTestPacket") != nullptr) {
        const guint found = arv_gv_device_auto_packet_size(gv, &error);
        if (error == nullptr && found >= 576 && found <= size) return kuErrSuccess;
        g_clear_error(&error);
    }
    arv_gv_device_set_packet_size(gv, static_cast<gint>(size), &error);
    if (error) {
        code = camera->gone ? static_cast<KuError>(kuErrCameraGone) : codeOf(error, kuErrInternal);
        g_error_free(error);
    }
    return code;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCaptureQueueFrame(KuHandle handle, tKuFrame *frame, tKuFrameCallback callback) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera);
    if (code != kuErrSuccess) return code;
    if (frame == nullptr || callback == nullptr) return kuErrInvalidArgument;
    if (frame->ImageBuffer == nullptr || frame->ImageBufferSize == 0) return kuErrInvalidArgument;
    Capture &c = camera->capture;
    auto *q = new QueuedFrame;
    q->frame = frame;
    q->callback = callback;
    q->camera = camera.get();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (camera->gone) {
            delete q;
            return kuErrCameraGone;
        }
        if (!c.started || c.stream == nullptr || c.stopping) {
            delete q;
            return kuErrNotCapturing;
        }
        if (c.pending.count(frame)) {
            delete q;
            return kuErrInvalidArgument; // queued already and not yet handed back
        }
        c.pending.insert(frame);
        c.queued.insert(frame);
        arv_stream_push_buffer(c.stream, arv_buffer_new_full(frame->ImageBufferSize, frame->ImageBuffer, q, bufferReleased));
    }
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCaptureQueueClear(KuHandle handle) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera, true);
    if (code != kuErrSuccess) return code;
    Capture &c = camera->capture;
    std::lock_guard<std::mutex> serial(c.streamMu);
    dropQueued(*camera, !camera->gone);
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCaptureWaitForFrameDone(KuHandle handle, const tKuFrame *frame, KuUint timeoutMs) try {
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera, true);
    if (code != kuErrSuccess) return code;
    if (frame == nullptr) return kuErrInvalidArgument;
    Capture &c = camera->capture;
    std::unique_lock<std::mutex> lock(c.mu);
    auto done = [&] { return c.queued.count(frame) == 0; };
    if (timeoutMs == KU_INFINITE) {
        c.done.wait(lock, done);
        return kuErrSuccess;
    }
    auto limit = std::chrono::milliseconds(std::min<KuUint>(timeoutMs, 366ull * 24 * 3600 * 1000));
    return c.done.wait_for(lock, limit, done) ? kuErrSuccess : kuErrTimeout;
} KUARV_CATCH(kuErrInternal)

} // extern "C"
