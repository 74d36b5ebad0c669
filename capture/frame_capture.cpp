// Capture control, frame queueing, completion on the library's threads and
// waiting for a frame.
//
// Every record lent to the camera library has an entry in a small registry
// (the loans). It tells a completion that the record is still ours, lets
// UnInitialize find frames the stopped library never gave back, and keeps a
// record alive (out of the pool) while a waiter still holds its address.
// Lock order: frame lock (tFrame monitor), then the loans lock; the pool lock
// is taken only after the loans lock is released. No Java or library call is
// made while either mutex is held.
#include "KuBridge.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char *kListenerSig = "(Lquillaxon/Ku$tFrame;)V";
constexpr jint kCompletionLocals = 32; // Copy2tFrame, listener lookup, notifyAll

// A loan goes Queueing -> Lent -> Completing -> Done, then leaves the
// registry once no waiter uses it.
enum class LoanState : unsigned char { Queueing, Lent, Completing, Done };

struct Loan {
    uint64_t seq = 0;      // tells queueings of one record apart
    uint32_t waiters = 0;  // threads in CaptureWaitForFrameDone on this queueing
    LoanState state = LoanState::Queueing;
    bool discard = false;  // reclaimed at shutdown: freed, not pooled
    bool stopped = false;  // a stop's reclaim passed while still Queueing
};

using LoanMap = std::unordered_map<const tKuFrame *, Loan>;

std::mutex gLoansLock;
LoanMap gLoans;
// Nodes of finished loans, reused so that steady streaming allocates nothing.
std::vector<LoanMap::node_type> gSpareLoanNodes;
constexpr size_t kSpareLoanNodes = 128;
uint64_t gNextLoanSeq = 0;

// Removes a loan (loans lock held), keeping its node for reuse.
void EraseLoan(LoanMap::iterator it) {
    LoanMap::node_type node = gLoans.extract(it);
    if (gSpareLoanNodes.size() < gSpareLoanNodes.capacity()) gSpareLoanNodes.push_back(std::move(node));
}

// Registers a record about to be lent. False when there is no memory.
bool OpenLoan(const tKuFrame *record) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    try {
        if (gSpareLoanNodes.capacity() < kSpareLoanNodes) gSpareLoanNodes.reserve(kSpareLoanNodes);
        Loan loan;
        loan.seq = ++gNextLoanSeq;
        if (!gSpareLoanNodes.empty()) {
            LoanMap::node_type node = std::move(gSpareLoanNodes.back());
            gSpareLoanNodes.pop_back();
            node.key() = record;
            node.mapped() = loan;
            return gLoans.insert(std::move(node)).inserted;
        }
        return gLoans.emplace(record, loan).second;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// What became of a queueing once KuCaptureQueueFrame has returned.
enum class Settled {
    Held,      // the library holds the record (the loan stays)
    Refused,   // the queueing must be undone (the loan is gone)
    Reclaimed  // accepted, but a stop's reclaim passed meanwhile: hand it back
};

Settled SettleLoan(const tKuFrame *record, KuError code) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end()) return code == kuErrSuccess ? Settled::Held : Settled::Refused;
    if (it->second.state != LoanState::Queueing) return Settled::Held; // a completion has it already
    if (code != kuErrSuccess || it->second.stopped) {
        bool stopped = it->second.stopped;
        EraseLoan(it);
        return code == kuErrSuccess && stopped ? Settled::Reclaimed : Settled::Refused;
    }
    it->second.state = LoanState::Lent;
    return Settled::Held;
}

// Takes a lent record for completion or reclaim. False when the record is
// not (or no longer) lent by the bridge: then it must not be touched.
bool ClaimLoan(const tKuFrame *record) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end()) return false;
    LoanState &state = it->second.state;
    if (state != LoanState::Lent && state != LoanState::Queueing) return false;
    state = LoanState::Completing;
    return true;
}

// Releases a record that has left the library: back to the pool, or freed
// when it was reclaimed at shutdown (the pool has just been emptied).
void ReleaseRecord(tKuFrame *record, bool discard) {
    if (discard)
        delete record;
    else
        ku::ReturnRecordToPool(record);
}

// Marks a claimed loan done. The record is released unless a waiter still
// holds its address; then the last waiter releases it.
void FinishLoan(tKuFrame *record, bool discard) {
    bool release = true;
    {
        std::lock_guard<std::mutex> lock(gLoansLock);
        auto it = gLoans.find(record);
        if (it != gLoans.end()) {
            if (it->second.waiters > 0) {
                it->second.state = LoanState::Done;
                it->second.discard = discard;
                release = false;
            } else {
                EraseLoan(it);
            }
        }
    }
    if (release) ReleaseRecord(record, discard);
}

// A waiter joins the loan of a queued record; false when the address is not
// a record the bridge lent (CachedFrame written by someone else).
bool JoinLoan(const tKuFrame *record, uint64_t *seq) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end() || it->second.state == LoanState::Done) return false;
    ++it->second.waiters;
    *seq = it->second.seq;
    return true;
}

bool LoanDone(const tKuFrame *record, uint64_t seq) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    return it == gLoans.end() || it->second.seq != seq || it->second.state == LoanState::Done;
}

// A waiter is done with the record; the last one of a finished loan
// releases the record.
void LeaveLoan(tKuFrame *record) {
    bool release = false, discard = false;
    {
        std::lock_guard<std::mutex> lock(gLoansLock);
        auto it = gLoans.find(record);
        if (it != gLoans.end() && it->second.waiters > 0) {
            --it->second.waiters;
            if (it->second.waiters == 0 && it->second.state == LoanState::Done) {
                discard = it->second.discard;
                EraseLoan(it);
                release = true;
            }
        }
    }
    if (release) ReleaseRecord(record, discard);
}

// Calls a no-argument void method of java.lang.Object on the object; false
// when the lookup failed or the call threw (the exception is cleared).
bool CallObjectMethod(JNIEnv *env, jobject object, const char *name) {
    jclass cls = env->GetObjectClass(object);
    jmethodID method = cls ? env->GetMethodID(cls, name, "()V") : nullptr;
    bool ok = false;
    if (method != nullptr) {
        env->CallVoidMethod(object, method);
        ok = !ku::ClearPending(env);
    } else {
        ku::ClearPending(env);
    }
    if (cls) env->DeleteLocalRef(cls);
    return ok;
}

void CallListener(JNIEnv *env, jobject listener, jobject frame) {
    jclass cls = env->GetObjectClass(listener);
    jmethodID method = cls ? env->GetMethodID(cls, "onFrameEvent", kListenerSig) : nullptr;
    if (method != nullptr) {
        env->CallVoidMethod(listener, method, frame);
    }
    // A missing method or a listener that threw: cleared, completion goes on.
    ku::ClearPending(env);
    if (cls) env->DeleteLocalRef(cls);
}

void DeleteRecordRefs(JNIEnv *env, jobject buffer, jobject frame, jobject listener) {
    if (buffer) env->DeleteGlobalRef(buffer);
    if (frame) env->DeleteGlobalRef(frame);
    if (listener) env->DeleteGlobalRef(listener);
}

// Steps of CaptureQueueFrame run under the frame lock.
KuError QueueFrameLocked(JNIEnv *env, jclass peer, KuHandle handle, jobject frame, jobject listener) {
    if (handle == 0) return kCodeInvalidArgument;
    if (GetFrameInFrame(env, frame) != 0) return kCodeFrameQueued;

    // A buffer that is missing, not direct or read-only never reaches the
    // library, which writes the image into it.
    jobject buffer = GetBufferFromFrame(env, frame);
    if (buffer == nullptr) return kCodeInvalidArgument;
    void *address = env->GetDirectBufferAddress(buffer);
    jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (address == nullptr || capacity < 0 || !ku::IsWritableBuffer(env, buffer)) {
        env->DeleteLocalRef(buffer);
        return kCodeInvalidArgument;
    }

    tKuFrame *record = PopAFrame(env, peer);
    if (record == nullptr) {
        env->DeleteLocalRef(buffer);
        return kCodeOutOfMemory;
    }
    std::memset(record, 0, sizeof *record);

    jobject bufferRef = env->NewGlobalRef(buffer);
    jobject frameRef = env->NewGlobalRef(frame);
    jobject listenerRef = listener ? env->NewGlobalRef(listener) : nullptr;
    env->DeleteLocalRef(buffer);
    if (bufferRef == nullptr || frameRef == nullptr || (listener && listenerRef == nullptr) ||
        !OpenLoan(record)) {
        ku::ClearPending(env);
        DeleteRecordRefs(env, bufferRef, frameRef, listenerRef);
        PushAFrame(env, peer, record);
        return kCodeOutOfMemory;
    }
    record->Context[0] = bufferRef;
    record->Context[1] = frameRef;
    record->Context[2] = listenerRef;
    record->ImageBuffer = address;
    record->ImageBufferSize = static_cast<KuUint>(capacity);
    SetFrameInFrame(env, frame, static_cast<jlong>(reinterpret_cast<uintptr_t>(record)));

    KuError code = KuCaptureQueueFrame(handle, record, InternalFrameCB);
    Settled settled = SettleLoan(record, code);
    if (settled != Settled::Held) {
        DeleteRecordRefs(env, bufferRef, frameRef, listenerRef);
        SetFrameInFrame(env, frame, 0);
        if (settled == Settled::Refused)
            PushAFrame(env, peer, record);
        else
            delete record; // a stop's reclaim: the stopped library keeps nothing
    }
    return code;
}

} // namespace

namespace ku {

void ReclaimQueuedFrames(JNIEnv *env) {
    std::vector<tKuFrame *> records;
    {
        std::lock_guard<std::mutex> lock(gLoansLock);
        try {
            records.reserve(gLoans.size());
        } catch (const std::bad_alloc &) {
            return; // nothing can be walked; the frames stay as they are
        }
        // Loans still Queueing belong to a CaptureQueueFrame in progress,
        // which hands its frame back itself once it sees the mark;
        // Completing ones belong to a completion in progress, which finishes.
        for (auto &entry : gLoans) {
            if (entry.second.state == LoanState::Queueing) entry.second.stopped = true;
            if (entry.second.state != LoanState::Lent) continue;
            entry.second.state = LoanState::Completing;
            records.push_back(const_cast<tKuFrame *>(entry.first));
        }
    }
    for (tKuFrame *record : records) {
        jobject buffer = static_cast<jobject>(record->Context[0]);
        jobject frame = static_cast<jobject>(record->Context[1]);
        jobject listener = static_cast<jobject>(record->Context[2]);
        bool pushed = env->PushLocalFrame(16) == 0;
        if (!pushed) ClearPending(env);
        env->MonitorEnter(frame);
        FinishLoan(record, true);
        SetFrameInFrame(env, frame, 0);
        NotifyObject(env, frame);
        env->MonitorExit(frame);
        DeleteRecordRefs(env, buffer, frame, listener);
        if (pushed) env->PopLocalFrame(nullptr);
    }
}

} // namespace ku

extern "C" {

KU_EXPORT void NotifyObject(JNIEnv *env, jobject object) { CallObjectMethod(env, object, "notifyAll"); }

KU_EXPORT void WaitForObject(JNIEnv *env, jobject object) { CallObjectMethod(env, object, "wait"); }

KU_EXPORT void InternalFrameCB(tKuFrame *record) {
    // The VM first: after UnInitialize nothing is touched, the record neither.
    JavaVM *vm = gJavaVM.load();
    if (vm == nullptr || record == nullptr) return;
    ku::AttachedThread thread(vm);
    JNIEnv *env = thread.env;
    if (env == nullptr) return; // cannot attach: the frame stays queued
    if (!ClaimLoan(record)) return; // not a record the bridge has lent

    jobject buffer = static_cast<jobject>(record->Context[0]);
    jobject frame = static_cast<jobject>(record->Context[1]);
    jobject listener = static_cast<jobject>(record->Context[2]);

    // A frame of local references of its own: on an already attached Java
    // thread (a queue clear) completions must not pile up locals.
    bool pushed = env->PushLocalFrame(kCompletionLocals) == 0;
    if (!pushed) ku::ClearPending(env);
    env->MonitorEnter(frame);
    Copy2tFrame(env, frame, record);
    ku::ClearPending(env);
    FinishLoan(record, false); // the record is not touched after this
    SetFrameInFrame(env, frame, 0);
    if (listener != nullptr) CallListener(env, listener, frame);
    NotifyObject(env, frame);
    env->MonitorExit(frame);
    DeleteRecordRefs(env, buffer, frame, listener);
    if (pushed) env->PopLocalFrame(nullptr);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CaptureStart(JNIEnv *env, jclass, jobject camera) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    KuError code = handle ? KuCaptureStart(handle) : kCodeInvalidArgument;
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CaptureEnd(JNIEnv *env, jclass, jobject camera) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    KuError code = handle ? KuCaptureEnd(handle) : kCodeInvalidArgument;
    return ConvertError(env, code);
}

JNIEXPORT jboolean JNICALL Java_quillaxon_Ku_CaptureQuery(JNIEnv *env, jclass, jobject camera) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle == 0) return JNI_FALSE;
    KuUint started = 0;
    if (KuCaptureQuery(handle, &started) != kuErrSuccess) return JNI_FALSE;
    return started != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CaptureAdjustPacketSize(JNIEnv *env, jclass, jobject camera,
                                                                    jlong size) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    KuError code = handle ? KuCaptureAdjustPacketSize(handle, static_cast<KuUint>(size)) : kCodeInvalidArgument;
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CaptureQueueClear(JNIEnv *env, jclass, jobject camera) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    KuError code = handle ? KuCaptureQueueClear(handle) : kCodeInvalidArgument;
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CaptureQueueFrame(JNIEnv *env, jclass peer, jobject camera,
                                                              jobject frame, jobject listener) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    KuError code = kCodeInvalidArgument; // a null tFrame is refused
    if (frame != nullptr) {
        ku::MonitorScope frameLock(env, frame);
        code = QueueFrameLocked(env, peer, handle, frame, listener);
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_CaptureWaitForFrameDone(JNIEnv *env, jclass, jobject camera,
                                                                    jobject frame, jlong timeout) {
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle == 0 || frame == nullptr) return ConvertError(env, kCodeInvalidArgument);

    KuError code = kuErrSuccess;
    tKuFrame *record = nullptr;
    uint64_t seq = 0;
    {
        ku::MonitorScope frameLock(env, frame);
        jlong cached = GetFrameInFrame(env, frame);
        if (cached != 0) {
            record = reinterpret_cast<tKuFrame *>(static_cast<uintptr_t>(cached));
            // Joining keeps the record out of the pool until this wait ends,
            // so the library is never handed a freed or reused record.
            if (!JoinLoan(record, &seq)) {
                record = nullptr;
                code = kCodeInvalidArgument;
            }
        }
    }
    if (record != nullptr) {
        code = KuCaptureWaitForFrameDone(handle, record, static_cast<KuUint>(timeout));
        {
            ku::MonitorScope frameLock(env, frame);
            // Until this queueing's completion has finished; a spurious
            // wake-up or a later queueing of the same frame does not count.
            while (code == kuErrSuccess && !LoanDone(record, seq)) {
                if (!CallObjectMethod(env, frame, "wait")) break; // interrupted
            }
        }
        LeaveLoan(record);
    }
    return ConvertError(env, code);
}

} // extern "C"
