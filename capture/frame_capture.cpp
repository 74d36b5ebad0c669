// Capture control, frame queueing, completion on the library's threads and
// waiting for a frame.
//
// Every record lent to the camera library has an entry in a small registry
// (the loans). It tells a completion that the record is still ours, lets
// UnInitialize find frames the stopped library never gave back, and keeps a
// record alive (out of the pool) while a waiter still holds its address or
// while the library may still hold it. A record is never freed, nor its
// buffer reference dropped, while the library may still write into it.
// Lock order: frame lock (tFrame monitor), then the loans lock; the pool lock
// is taken only after the loans lock is released. No Java or library call is
// made while either mutex is held.
//
// Two limits stay with the caller, because a completion must enter its
// frame's monitor: a thread that holds a queued frame's monitor across
// UnInitialize, CaptureEnd or CaptureQueueClear can deadlock (the call waits
// for a completion of that frame which waits for the monitor), and so can a
// listener that queues another frame, of its camera or another (two
// listeners each holding their own frame's monitor and wanting the other's).
#include "KuBridge.h"

#include <chrono>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr const char *kListenerSig = "(Lquillaxon/Ku$tFrame;)V";
constexpr jint kCompletionLocals = 32; // Copy2tFrame, listener lookup, notifyAll

// The life of a loan:
//   Queueing   KuCaptureQueueFrame is running;
//   Lent       the library holds the record, the frame is queued;
//   Completing a completion hands the frame to Java;
//   Returned   the library handed the record back while the bridge was
//              stopped (no VM recorded): the stop's reclaim hands it to Java;
//   Reclaiming a stop hands the frame back to Java without a listener;
//   Orphaned   handed back to Java by a stop that cannot vouch for the
//              library: the record (and its references) wait for the library
//              to hand it back, which releases them;
//   Done       finished; the record waits for its last waiter.
enum class LoanState : unsigned char { Queueing, Lent, Completing, Returned, Reclaiming, Orphaned, Done };

struct Loan {
    uint64_t seq = 0;      // tells queueings of one record apart
    KuHandle handle = 0;   // the camera the frame was queued with
    uint32_t waiters = 0;  // threads in CaptureWaitForFrameDone on this queueing
    LoanState state = LoanState::Queueing;
    bool discard = false;  // released at a stop: freed, not pooled
    bool stopped = false;  // a stop's reclaim passed while still Queueing
    bool trusted = false;  // that stop's library promised to call nothing more
    bool returned = false; // the library handed the record back while Queueing or Reclaiming
};

using LoanMap = std::unordered_map<const tKuFrame *, Loan>;

// The registry is made once and never destroyed: a library thread may still
// complete a frame while the VM's exit runs the static destructors.
std::mutex gLoansLock;
LoanMap &gLoans = *new LoanMap;
// Nodes of finished loans, reused so that steady streaming allocates nothing.
std::vector<LoanMap::node_type> &gSpareLoanNodes = *new std::vector<LoanMap::node_type>;
constexpr size_t kSpareLoanNodes = 128;
uint64_t gNextLoanSeq = 0;
// Global references of orphaned records that the library handed back on a
// thread that could not use the VM; deleted by the next start or stop.
std::vector<jobject> &gDeferredRefs = *new std::vector<jobject>;

// Removes a loan (loans lock held), keeping its node for reuse.
void EraseLoan(LoanMap::iterator it) {
    LoanMap::node_type node = gLoans.extract(it);
    if (gSpareLoanNodes.size() < gSpareLoanNodes.capacity()) gSpareLoanNodes.push_back(std::move(node));
}

// Registers a record about to be lent. False when there is no memory.
bool OpenLoan(const tKuFrame *record, KuHandle handle) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    try {
        if (gSpareLoanNodes.capacity() < kSpareLoanNodes) gSpareLoanNodes.reserve(kSpareLoanNodes);
        Loan loan;
        loan.seq = ++gNextLoanSeq;
        loan.handle = handle;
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

// Releases a record that has left the library: back to the pool, or freed
// when it was released at a stop.
void ReleaseRecord(tKuFrame *record, bool discard) {
    if (discard)
        delete record;
    else
        ku::ReturnRecordToPool(record);
}

// Ends a loan whose Java side is finished (loans lock held). True when the
// caller releases the record now; false when a waiter still holds its
// address (the last waiter releases it).
bool EndLoan(LoanMap::iterator it, bool discard) {
    if (it->second.waiters > 0) {
        it->second.state = LoanState::Done;
        it->second.discard = discard;
        return false;
    }
    EraseLoan(it);
    return true;
}

// What became of a queueing once KuCaptureQueueFrame has returned.
enum class Settled {
    Held,       // the library holds the record (the loan stays)
    Refused,    // the queueing must be undone (the loan is gone)
    HandedBack, // accepted, but a stop hands it back: undo, free the record
    Orphaned    // accepted, but a stop that cannot vouch for the library
                // hands it back: the frame is idle, record and references
                // stay with the loan
};

Settled SettleLoan(const tKuFrame *record, KuError code) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end()) return code == kuErrSuccess ? Settled::Held : Settled::Refused;
    Loan &loan = it->second;
    if (loan.state != LoanState::Queueing) return Settled::Held; // a completion has it already
    // Given back while the bridge was stopped, or a stop vouched for it.
    if (code != kuErrSuccess || loan.returned || (loan.stopped && loan.trusted)) {
        EraseLoan(it);
        return code == kuErrSuccess ? Settled::HandedBack : Settled::Refused;
    }
    if (loan.stopped) {
        loan.state = LoanState::Orphaned;
        return Settled::Orphaned;
    }
    loan.state = LoanState::Lent;
    return Settled::Held;
}

// What the library's hand-back of a record calls for.
enum class Claim { Nothing, Deliver, ReleaseOrphan };

// The library hands a record back on a thread that has attached to the VM.
// The references of a released orphan are copied to refs[0..2].
Claim ClaimLoan(tKuFrame *record, jobject refs[3], bool *freeRecord) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end()) return Claim::Nothing; // not a record the bridge has lent
    Loan &loan = it->second;
    switch (loan.state) {
    case LoanState::Queueing: // the completion waits for the queueing's frame lock
    case LoanState::Lent:
        loan.state = LoanState::Completing;
        return Claim::Deliver;
    case LoanState::Reclaiming:
        loan.returned = true; // the reclaim releases it
        return Claim::Nothing;
    case LoanState::Orphaned:
        for (int k = 0; k < 3; ++k) refs[k] = static_cast<jobject>(record->Context[k]);
        *freeRecord = EndLoan(it, true);
        return Claim::ReleaseOrphan;
    default:
        return Claim::Nothing;
    }
}

// The library hands a record back while no VM was seen: nothing may reach
// Java, so the record is only marked for the next start's or stop's reclaim
// (an orphan is released, its references kept for the next start or stop to
// delete). The VM is read again under the loans lock first. A start stores
// it before it scans for marked loans and for kept references under this
// lock, so either that scan finds what is marked here, or the VM is seen
// here: then *vm is set, nothing is marked, and the caller delivers as a
// completion that saw the VM (Deliver). Never both, never neither.
Claim ClaimLoanWithoutVm(tKuFrame *record, JavaVM **vm, bool *freeRecord) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end()) return Claim::Nothing;
    if (JavaVM *started = gJavaVM.load()) {
        *vm = started;
        return Claim::Deliver;
    }
    Loan &loan = it->second;
    switch (loan.state) {
    case LoanState::Queueing: // the queueing still holds the frame lock and settles it
    case LoanState::Reclaiming: // the reclaim releases it
        loan.returned = true;
        return Claim::Nothing;
    case LoanState::Lent:
        loan.state = LoanState::Returned;
        return Claim::Nothing;
    case LoanState::Orphaned:
        try {
            for (int k = 0; k < 3; ++k)
                if (record->Context[k] != nullptr) gDeferredRefs.push_back(static_cast<jobject>(record->Context[k]));
        } catch (const std::bad_alloc &) {
            // The references stay: their objects are kept, nothing breaks.
        }
        *freeRecord = EndLoan(it, true);
        return Claim::ReleaseOrphan;
    default:
        return Claim::Nothing;
    }
}

// Marks a claimed loan done. The record is released unless a waiter still
// holds its address; then the last waiter releases it.
void FinishLoan(tKuFrame *record, bool discard) {
    bool release = true;
    {
        std::lock_guard<std::mutex> lock(gLoansLock);
        auto it = gLoans.find(record);
        if (it != gLoans.end()) release = EndLoan(it, discard);
    }
    if (release) ReleaseRecord(record, discard);
}

// A waiter joins the loan of a queued record. Code 4 when the address is not
// a record the bridge lent (CachedFrame written by someone else) or the
// frame was queued on another camera.
KuError JoinLoan(const tKuFrame *record, KuHandle handle, uint64_t *seq) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    if (it == gLoans.end() || it->second.state == LoanState::Done || it->second.handle != handle)
        return kCodeInvalidArgument;
    ++it->second.waiters;
    *seq = it->second.seq;
    return kuErrSuccess;
}

// The Java side of the awaited queueing is finished.
bool LoanDone(const tKuFrame *record, uint64_t seq) {
    std::lock_guard<std::mutex> lock(gLoansLock);
    auto it = gLoans.find(record);
    return it == gLoans.end() || it->second.seq != seq || it->second.state == LoanState::Done ||
           it->second.state == LoanState::Orphaned;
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

// After a reclaim has handed the frame back to Java: released when the
// library has given it back or promised to call nothing more (true: the
// caller deletes the references); otherwise orphaned.
//
// A stop the library reports as done is trusted: the record is freed and
// the buffer's reference dropped although the library never handed the
// frame back. A library that answers 0 without stopping would go on writing
// into freed memory; keeping every lent record after every stop for such a
// library would leak buffers on each stop instead, so the promise is taken.
bool SettleReclaimed(tKuFrame *record, bool trusted) {
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(gLoansLock);
        auto it = gLoans.find(record);
        if (it == gLoans.end()) return false;
        if (!it->second.returned && !trusted) {
            it->second.state = LoanState::Orphaned;
            return false;
        }
        release = EndLoan(it, true);
    }
    if (release) delete record;
    return true;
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
        !OpenLoan(record, handle)) {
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
    switch (SettleLoan(record, code)) {
    case Settled::Held:
        break;
    case Settled::Orphaned: // the library may still write: record and references stay
        SetFrameInFrame(env, frame, 0);
        break;
    case Settled::Refused:
    case Settled::HandedBack:
        DeleteRecordRefs(env, bufferRef, frameRef, listenerRef);
        SetFrameInFrame(env, frame, 0);
        if (code != kuErrSuccess)
            PushAFrame(env, peer, record);
        else
            delete record; // handed back at a stop, like the reclaimed ones
        break;
    }
    return code;
}

// Waits on the frame's monitor (held) for at most `millis` milliseconds,
// or without limit when `millis` is negative. False when interrupted.
bool WaitOnFrame(JNIEnv *env, jobject frame, jlong millis) {
    if (millis < 0) return CallObjectMethod(env, frame, "wait");
    jclass cls = env->GetObjectClass(frame);
    jmethodID wait = env->GetMethodID(cls, "wait", "(J)V");
    bool ok = false;
    if (wait != nullptr) {
        env->CallVoidMethod(frame, wait, millis);
        ok = !ku::ClearPending(env);
    } else {
        ku::ClearPending(env);
    }
    env->DeleteLocalRef(cls);
    return ok;
}

} // namespace

namespace ku {

std::vector<tKuFrame *> MarkFramesForReclaim(bool trusted) {
    std::vector<tKuFrame *> records;
    std::lock_guard<std::mutex> lock(gLoansLock);
    try {
        records.reserve(gLoans.size());
    } catch (const std::bad_alloc &) {
        return records; // nothing can be walked; the frames stay as they are
    }
    // Loans still Queueing belong to a CaptureQueueFrame in progress,
    // which hands its frame back itself once it sees the mark;
    // Completing ones belong to a completion in progress, which finishes.
    for (auto &entry : gLoans) {
        Loan &loan = entry.second;
        if (loan.state == LoanState::Queueing) {
            loan.stopped = true;
            loan.trusted = trusted;
        } else if (loan.state == LoanState::Lent || loan.state == LoanState::Returned) {
            loan.returned = loan.state == LoanState::Returned;
            loan.state = LoanState::Reclaiming;
            records.push_back(const_cast<tKuFrame *>(entry.first));
        }
    }
    return records;
}

std::vector<tKuFrame *> MarkReturnedFramesForReclaim() {
    std::vector<tKuFrame *> records;
    std::lock_guard<std::mutex> lock(gLoansLock);
    try {
        for (auto &entry : gLoans) {
            Loan &loan = entry.second;
            if (loan.state != LoanState::Returned) continue;
            records.push_back(const_cast<tKuFrame *>(entry.first));
            loan.returned = true;
            loan.state = LoanState::Reclaiming;
        }
    } catch (const std::bad_alloc &) {
        // Those not taken stay Returned: the next start or stop takes them.
    }
    return records;
}

void HandBackReclaimedFrames(JNIEnv *env, const std::vector<tKuFrame *> &records, bool trusted) {
    for (tKuFrame *record : records) {
        jobject buffer = static_cast<jobject>(record->Context[0]);
        jobject frameRef = static_cast<jobject>(record->Context[1]);
        jobject listener = static_cast<jobject>(record->Context[2]);
        bool pushed = env->PushLocalFrame(16) == 0;
        if (!pushed) ClearPending(env);
        // A reference of this thread's own: once orphaned, the record's
        // references are the library's hand-back's to delete.
        jobject frame = env->NewLocalRef(frameRef);
        env->MonitorEnter(frame);
        SetFrameInFrame(env, frame, 0);
        bool release = SettleReclaimed(record, trusted); // the record is not touched after this
        NotifyObject(env, frame);
        env->MonitorExit(frame);
        if (release) DeleteRecordRefs(env, buffer, frameRef, listener);
        if (pushed) env->PopLocalFrame(nullptr);
        else env->DeleteLocalRef(frame);
    }
}

void DeleteDeferredReferences(JNIEnv *env) {
    std::vector<jobject> refs;
    {
        std::lock_guard<std::mutex> lock(gLoansLock);
        refs.swap(gDeferredRefs);
    }
    for (jobject ref : refs) env->DeleteGlobalRef(ref);
}

} // namespace ku

extern "C" {

KU_EXPORT void NotifyObject(JNIEnv *env, jobject object) { CallObjectMethod(env, object, "notifyAll"); }

KU_EXPORT void WaitForObject(JNIEnv *env, jobject object) { CallObjectMethod(env, object, "wait"); }

KU_EXPORT void InternalFrameCB(tKuFrame *record) {
    if (record == nullptr) return;
    jobject refs[3] = {nullptr, nullptr, nullptr};
    bool freeRecord = false;
    // The VM first: after UnInitialize nothing reaches Java. The record is
    // only marked as given back (or, orphaned at a stop, released), unless
    // a start stored the VM meanwhile.
    JavaVM *vm = gJavaVM.load();
    if (vm == nullptr) {
        Claim claim = ClaimLoanWithoutVm(record, &vm, &freeRecord);
        if (claim == Claim::ReleaseOrphan && freeRecord) delete record;
        if (claim != Claim::Deliver) return;
    }
    ku::AttachedThread thread(vm);
    JNIEnv *env = thread.env;
    if (env == nullptr) return; // cannot attach: the frame stays queued
    ku::NotificationScope notification;
    Claim claim = ClaimLoan(record, refs, &freeRecord);
    if (claim == Claim::ReleaseOrphan) { // its frame was handed back at a stop
        if (freeRecord) delete record;
        DeleteRecordRefs(env, refs[0], refs[1], refs[2]);
        return;
    }
    if (claim != Claim::Deliver) return;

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
    using Clock = std::chrono::steady_clock;
    KuHandle handle = static_cast<KuHandle>(GetKuHandle(env, camera));
    if (handle == 0 || frame == nullptr) return ConvertError(env, kCodeInvalidArgument);

    // The bridge's own waiting ends with the caller's timeout too (beyond a
    // year counts as for ever, as in the library).
    const KuUint millis = static_cast<KuUint>(timeout);
    const bool forEver = millis == KU_INFINITE || millis > 366ull * 24 * 3600 * 1000;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forEver ? 0 : millis);

    KuError code = kuErrSuccess;
    tKuFrame *record = nullptr;
    uint64_t seq = 0;
    {
        ku::MonitorScope frameLock(env, frame);
        jlong cached = GetFrameInFrame(env, frame);
        if (cached != 0) {
            record = reinterpret_cast<tKuFrame *>(static_cast<uintptr_t>(cached));
            // Joining keeps the record out of the pool until this wait ends,
            // so the library is never handed a freed or reused record. A
            // handle of another camera is refused: that camera would never
            // see the frame done.
            code = JoinLoan(record, handle, &seq);
            if (code != kuErrSuccess) record = nullptr;
        }
    }
    if (record != nullptr) {
        code = KuCaptureWaitForFrameDone(handle, record, millis);
        {
            ku::MonitorScope frameLock(env, frame);
            // Until this queueing's completion has finished; a spurious
            // wake-up or a later queueing of the same frame does not count.
            while (code == kuErrSuccess && !LoanDone(record, seq)) {
                jlong left = -1;
                if (!forEver) {
                    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                    if (remaining.count() <= 0) {
                        code = kuErrTimeout;
                        break;
                    }
                    left = static_cast<jlong>(remaining.count());
                }
                if (!WaitOnFrame(env, frame, left)) break; // interrupted
            }
        }
        LeaveLoan(record);
    }
    return ConvertError(env, code);
}

} // extern "C"
