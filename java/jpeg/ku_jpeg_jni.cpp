// libKuJpeg.so: the viewer's picture making in native code, behind
// quillaxon.tool.view.NativePictures: JPEG compression of a BGR image by
// Debian's libturbojpeg, and the 2 x 2 halving of a BGR image. Every entry
// point checks its arguments and returns a result instead of raising; the
// Java side falls back to the JDK's writer when this library is missing.
#include <jni.h>
#include <turbojpeg.h>

#include <cstdint>

namespace {

// The pixels of a Java byte array for the length of a call, released on
// every path (no JNI call is made while held).
class Critical {
  public:
    Critical(JNIEnv *env, jbyteArray array, jint mode)
        : env_(env), array_(array), mode_(mode),
          p_(array ? static_cast<uint8_t *>(env->GetPrimitiveArrayCritical(array, nullptr)) : nullptr) {}
    ~Critical() {
        if (p_) env_->ReleasePrimitiveArrayCritical(array_, p_, mode_);
    }
    Critical(const Critical &) = delete;
    Critical &operator=(const Critical &) = delete;
    uint8_t *get() const { return p_; }

  private:
    JNIEnv *env_;
    jbyteArray array_;
    jint mode_;
    uint8_t *p_;
};

bool Fits(JNIEnv *env, jbyteArray array, int64_t bytes) {
    return array != nullptr && bytes >= 0 && env->GetArrayLength(array) >= bytes;
}

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_quillaxon_tool_view_NativePictures_newCompressor(JNIEnv *, jclass) {
    return reinterpret_cast<jlong>(tjInitCompress());
}

JNIEXPORT void JNICALL Java_quillaxon_tool_view_NativePictures_freeCompressor(JNIEnv *, jclass, jlong handle) {
    if (handle != 0) tjDestroy(reinterpret_cast<tjhandle>(handle));
}

// The largest JPEG of a width x height image, for the output array.
JNIEXPORT jlong JNICALL Java_quillaxon_tool_view_NativePictures_maxSize(JNIEnv *, jclass, jint width, jint height) {
    if (width <= 0 || height <= 0) return -1;
    const unsigned long n = tjBufSize(width, height, TJSAMP_420);
    return n == static_cast<unsigned long>(-1) ? -1 : static_cast<jlong>(n);
}

// JPEG (4:2:0, the given quality) of bgr, width x height pixels, rows back
// to back, into out: its size, or -1 when an argument is unfit (out smaller
// than maxSize) or the compression failed.
JNIEXPORT jint JNICALL Java_quillaxon_tool_view_NativePictures_compress(JNIEnv *env, jclass, jlong handle, jbyteArray bgr,
                                                                       jint width, jint height, jint quality,
                                                                       jbyteArray out) {
    if (handle == 0 || width <= 0 || height <= 0 || quality < 1 || quality > 100) return -1;
    const unsigned long most = tjBufSize(width, height, TJSAMP_420);
    if (most == static_cast<unsigned long>(-1) || !Fits(env, bgr, int64_t{width} * height * 3) ||
        !Fits(env, out, static_cast<int64_t>(most)))
        return -1;
    Critical source(env, bgr, JNI_ABORT), destination(env, out, 0);
    if (!source.get() || !destination.get()) return -1;
    unsigned char *jpeg = destination.get();
    unsigned long size = most;
    const int failed = tjCompress2(reinterpret_cast<tjhandle>(handle), source.get(), width, 0, height, TJPF_BGR, &jpeg,
                                   &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    return failed || jpeg != destination.get() ? -1 : static_cast<jint>(size);
}

// The rounded mean of every 2 x 2 block of bgr (width x height) into to
// ((width / 2) x (height / 2)); false when an argument is unfit.
JNIEXPORT jboolean JNICALL Java_quillaxon_tool_view_NativePictures_halve(JNIEnv *env, jclass, jbyteArray from,
                                                                        jint width, jint height, jbyteArray to) {
    if (width < 2 || height < 2) return JNI_FALSE;
    const int w = width / 2, h = height / 2;
    if (!Fits(env, from, int64_t{width} * height * 3) || !Fits(env, to, int64_t{w} * h * 3)) return JNI_FALSE;
    Critical source(env, from, JNI_ABORT), destination(env, to, 0);
    if (!source.get() || !destination.get()) return JNI_FALSE;
    const size_t stride = size_t(width) * 3;
    for (int y = 0; y < h; ++y) {
        const uint8_t *a = source.get() + 2 * y * stride, *b = a + stride;
        uint8_t *o = destination.get() + size_t(y) * w * 3;
        for (int x = 0; x < w; ++x, a += 6, b += 6, o += 3)
            for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
    }
    return JNI_TRUE;
}

} // extern "C"
