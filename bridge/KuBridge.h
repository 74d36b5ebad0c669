// Shared frame of the JNI bridge: the routines every entry point uses, the
// process-wide state and the guard for the camera library's threads.
//
// Exception discipline: every helper here returns with no Java exception
// pending and reports failure through its result (null, 0, false). The one
// deliberate exception is a Convert routine given a value with no constant:
// it yields null and leaves ArrayIndexOutOfBoundsException pending, so that
// the Java caller of an entry point sees it. Callers that go on after a
// Convert routine clear it first (see ClearPending).
#ifndef KU_BRIDGE_H
#define KU_BRIDGE_H

#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "KuApi.h"

#define KU_EXPORT __attribute__((visibility("default")))

// The bridge's own error codes share the library's numbering.
enum : KuError {
    kCodeInvalidArgument = kuErrInvalidArgument, // 4
    kCodeFrameQueued = kuErrFrameQueued,         // 5
    kCodeOutOfMemory = kuErrOutOfMemory,         // 10
    kCodeBufferTooSmall = kuErrBufferTooSmall    // 13
};

namespace ku {

// Allocator of the pool's deque. Records move through the pool first in,
// first out, so the deque keeps giving back a block at its front and asking
// for one at its back; this keeps a few of those blocks for reuse, so a
// steady stream of frames allocates nothing. Used only under the pool lock
// (and at unload); kept blocks stay reachable from the cache.
template <typename T>
struct PoolBlockAllocator {
    using value_type = T;
    static constexpr size_t kBlockBytes = 512; // the deque's block size
    static constexpr size_t kKept = 8;
    static inline T *kept[kKept] = {};
    static inline size_t keptCount = 0;

    PoolBlockAllocator() = default;
    template <typename U>
    PoolBlockAllocator(const PoolBlockAllocator<U> &) {}

    T *allocate(size_t n) {
        if (n * sizeof(T) == kBlockBytes && keptCount > 0) return kept[--keptCount];
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, size_t n) {
        if (n * sizeof(T) == kBlockBytes && keptCount < kKept) {
            kept[keptCount++] = p;
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const PoolBlockAllocator<U> &) const { return true; }
    template <typename U>
    bool operator!=(const PoolBlockAllocator<U> &) const { return false; }
};

} // namespace ku

// The pool of spare frame records: a double-ended queue of pointers.
using tFramesPool = std::deque<tKuFrame *, ku::PoolBlockAllocator<tKuFrame *>>;

extern "C" {

// Process-wide state.
KU_EXPORT extern std::atomic<JavaVM *> gJavaVM;
KU_EXPORT extern tFramesPool gFramesPool;
KU_EXPORT extern std::deque<jobject> gCallbacksList;
KU_EXPORT extern unsigned char gCBRegistered;

// Marshalling.
KU_EXPORT jlong GetKuHandle(JNIEnv *env, jobject camera);
KU_EXPORT char *GetStringNativeChars(JNIEnv *env, jstring text);
KU_EXPORT jobject ConvertError(JNIEnv *env, KuError code);
KU_EXPORT jobject ConvertBayerPattern(JNIEnv *env, uint32_t value);
KU_EXPORT jobject ConvertImageFormat(JNIEnv *env, uint32_t value);
KU_EXPORT jobject ConvertDataType(JNIEnv *env, uint32_t value);
KU_EXPORT jobject ConvertLinkEvent(JNIEnv *env, uint32_t code);
KU_EXPORT KuError InvertError(JNIEnv *env, jobject constant);
KU_EXPORT uint32_t InvertBayerPattern(JNIEnv *env, jobject constant);
KU_EXPORT uint32_t InvertImageFormat(JNIEnv *env, jobject constant);

// Frame records and pool (capture/).
KU_EXPORT jobject GetBufferFromFrame(JNIEnv *env, jobject frame);
KU_EXPORT jlong GetFrameInFrame(JNIEnv *env, jobject frame);
KU_EXPORT void SetFrameInFrame(JNIEnv *env, jobject frame, jlong record);
KU_EXPORT void Copy2tFrame(JNIEnv *env, jobject frame, const tKuFrame *record);
KU_EXPORT void Copy2tKuFrame(JNIEnv *env, jobject frame, tKuFrame *record);
KU_EXPORT tKuFrame *PopAFrame(JNIEnv *env, jclass peer);
KU_EXPORT void PushAFrame(JNIEnv *env, jclass peer, tKuFrame *record);

// Cameras and IP configuration (cameras/).
KU_EXPORT void Copy2tCameraInfo(JNIEnv *env, jobject info, const tKuCameraInfo *record);
KU_EXPORT jobject BuildtCameraInfo(JNIEnv *env);
KU_EXPORT void Copy2tIpSettings(JNIEnv *env, jobject settings, const tKuIpSettings *record);
KU_EXPORT void Copy2tKuIpSettings(JNIEnv *env, jobject settings, tKuIpSettings *record);

// Attribute metadata and text helpers (attributes/).
KU_EXPORT void Copy2tAttributeInfo(JNIEnv *env, jobject info, const tKuAttributeInfo *record);
KU_EXPORT uint32_t strcnt(const char *text, int character);

// Routines the camera library calls back.
KU_EXPORT void InternalFrameCB(tKuFrame *record);
// notifyAll / wait on an object whose monitor the caller holds; any
// exception (an interrupted wait) is cleared.
KU_EXPORT void NotifyObject(JNIEnv *env, jobject object);
KU_EXPORT void WaitForObject(JNIEnv *env, jobject object);
KU_EXPORT void InternalLinkCB(void *context, KuUint interfaceKind, uint32_t event, uint64_t uniqueId);

} // extern "C"

namespace ku {

// The pool's own lock (taken in place of the class lock, so a completion
// never waits for the class lock that UnInitialize holds while the library
// stops) and the listener list lock. No Java or library call is made while
// either is held.
extern std::mutex gFramesPoolLock;
extern std::mutex gCallbacksListLock;

// Returns a record to the pool under the pool lock: kept at the back while
// the pool holds at most 99 records, freed otherwise or when it cannot grow.
void ReturnRecordToPool(tKuFrame *record);

// The reclaim of frames still lent when the library stops, in two steps.
// MarkFramesForReclaim runs right after KuUnInitialize (under the class
// lock) and takes every frame still lent; HandBackReclaimedFrames runs once
// the class lock is left (it enters frame locks) and hands them back to Java
// as idle: CachedFrame 0, waiters woken, no listener called. A record and
// its references are released when the library has handed the record back,
// or when `trusted` (the stop succeeded, on a thread that is not handing
// frames back itself) says it will call nothing more; otherwise they wait
// for the library's hand-back, which releases them.
std::vector<tKuFrame *> MarkFramesForReclaim(bool trusted);
void HandBackReclaimedFrames(JNIEnv *env, const std::vector<tKuFrame *> &records, bool trusted);
// Frames the library handed back while no VM was recorded (after a stop it
// refused, the library still runs and completes frames queued since) are
// taken like MarkFramesForReclaim's, for HandBackReclaimedFrames; their
// records and references are released. Run by Initialize, so that such a
// frame is idle again no later than the next start (a stop takes them too).
std::vector<tKuFrame *> MarkReturnedFramesForReclaim();
// Deletes the references of records the library handed back while no VM
// was recorded.
void DeleteDeferredReferences(JNIEnv *env);

// Notification threads: the completion and delivery routines mark their
// thread for the length of a notification.
struct NotificationScope {
    NotificationScope();
    ~NotificationScope();
    NotificationScope(const NotificationScope &) = delete;
    NotificationScope &operator=(const NotificationScope &) = delete;
};
bool OnNotificationThread();

// The stop gate. UnInitialize holds it across its class-lock section
// (taken before the class lock). The other class-lock entry points, called
// on a notification thread, pass it first: while a stop holds it or waits
// for it they must not wait for the class lock (the stop waits for the
// running notifications), so the gate stays shut and they return code 2.
// Java threads pass without touching it.
struct ClassLockGate {
    bool open = true;
    bool shared = false;
    ClassLockGate();
    ~ClassLockGate();
    ClassLockGate(const ClassLockGate &) = delete;
    ClassLockGate &operator=(const ClassLockGate &) = delete;
};
// Taken by UnInitialize. On a notification thread it does not wait for
// another stop: `held` stays false and that stop does the work.
struct StopGate {
    bool held = false;
    StopGate();
    ~StopGate();
    StopGate(const StopGate &) = delete;
    StopGate &operator=(const StopGate &) = delete;
};

// Clears a pending exception; true when there was one.
inline bool ClearPending(JNIEnv *env) {
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return true;
    }
    return false;
}

// Where the peer class's nested classes are found on a thread of the camera
// library, where FindClass answers from the system class loader only: the
// class loader of an object at hand (a frame, a listener), whatever loader
// loaded the peer class. When that is the system class loader (or it cannot
// be asked; error cleared), FindClass answers for it: ThroughLoader() is
// false. Otherwise classes are looked up with Class.forName through it.
// Made for one notification; nothing is kept beyond it.
struct ClassSource {
    JNIEnv *env;
    jclass classClass = nullptr; // java.lang.Class
    jobject loader = nullptr;    // null: the bootstrap loader
    jmethodID forName = nullptr; // Class.forName(String, boolean, ClassLoader)
    ClassSource(JNIEnv *env, jobject object);
    ~ClassSource();
    bool ThroughLoader() const { return forName != nullptr; }
    ClassSource(const ClassSource &) = delete;
    ClassSource &operator=(const ClassSource &) = delete;
};

// A class by its binary name ("quillaxon.Ku$tError") through the source's
// loader; null (error cleared) when it is not found.
jclass FindClassThrough(JNIEnv *env, const ClassSource &source, const char *binaryName);

// The nested enums that notifications convert.
enum class PeerEnum { Error, BayerPattern, ImageFormat, LinkEvent };

// A Convert routine whose enum is found through the source (through
// FindClass when not ThroughLoader()); the value is the native one
// (an event code for LinkEvent). The same results as ConvertError and the
// others, index error included.
jobject ConvertThrough(JNIEnv *env, const ClassSource &source, PeerEnum e, uint32_t value);

// Field lookup on the object's own class; 0 (error cleared) when missing.
// A null object yields 0 too.
jfieldID FindField(JNIEnv *env, jobject object, const char *name, const char *signature);

// True when the buffer may be written: Buffer.isReadOnly() answers false. A
// read-only buffer (a read-only mapping, or a read-only view of a writable
// one), or one that cannot be asked, is not writable (error cleared).
bool IsWritableBuffer(JNIEnv *env, jobject buffer);

// Attaches a camera-library thread for one notification: attaches only when
// GetEnv says the thread is detached, and detaches only what it attached.
struct AttachedThread {
    JavaVM *vm;
    JNIEnv *env = nullptr;
    bool attachedHere = false;

    explicit AttachedThread(JavaVM *javaVm) : vm(javaVm) {
        if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) == JNI_OK) return;
        env = nullptr;
        if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) == JNI_OK)
            attachedHere = true;
        else
            env = nullptr;
    }
    ~AttachedThread() {
        if (attachedHere) vm->DetachCurrentThread();
    }
    AttachedThread(const AttachedThread &) = delete;
    AttachedThread &operator=(const AttachedThread &) = delete;
};

// Holds a Java monitor for a scope. MonitorEnter/Exit results are not tested.
struct MonitorScope {
    JNIEnv *env;
    jobject object;
    MonitorScope(JNIEnv *e, jobject o) : env(e), object(o) { env->MonitorEnter(object); }
    ~MonitorScope() { env->MonitorExit(object); }
    MonitorScope(const MonitorScope &) = delete;
    MonitorScope &operator=(const MonitorScope &) = delete;
};

// GetStringNativeChars, also giving the number of bytes before the added
// NUL (0 when there is no string).
char *NativeChars(JNIEnv *env, jstring text, size_t *length);

// A native string owned for a scope (released with free). A string that
// holds U+0000 would reach the library cut at that character, so it is
// refused: Code() is 4 for it, 10 when no string could be made, else 0.
struct NativeString {
    size_t length = 0; // before chars: set by the conversion
    char *chars;
    NativeString(JNIEnv *env, jstring text) : chars(NativeChars(env, text, &length)) {}
    ~NativeString() { std::free(chars); }
    KuError Code() const {
        if (chars == nullptr) return kCodeOutOfMemory;
        if (std::strlen(chars) != length) return kCodeInvalidArgument;
        return kuErrSuccess;
    }
    NativeString(const NativeString &) = delete;
    NativeString &operator=(const NativeString &) = delete;
};

// A Java string of a text from the camera library, which is standard UTF-8:
// rewritten into the VM's modified UTF-8 for NewStringUTF (a supplementary
// character as its surrogate pair, an invalid byte sequence as U+FFFD).
// Null for a null text, or (error cleared) when no string can be made.
jstring NewStringFromLibrary(JNIEnv *env, const char *text);

} // namespace ku

#endif // KU_BRIDGE_H
