// Link event listeners: registration with the library, and delivery of its
// events to every Java listener from the library's threads.
#include "KuBridge.h"

#include <new>
#include <vector>

namespace {

constexpr const char *kListenerClass = "quillaxon/Ku$LinkListener";
constexpr const char *kListenerBinaryName = "quillaxon.Ku$LinkListener";
constexpr const char *kOnLinkEventSig = "(Lquillaxon/Ku$tLinkEvent;J)V";

// Local references of the delivering thread to every listener in the list,
// in order, taken under the list lock: an unregistration on another thread
// may delete a global reference as soon as the lock is released. The local
// reference capacity is reserved first, outside the lock. False when no
// room could be had.
bool CopyListeners(JNIEnv *env, std::vector<jobject> *copies) {
    for (;;) {
        size_t count;
        {
            std::lock_guard<std::mutex> lock(ku::gCallbacksListLock);
            count = gCallbacksList.size();
        }
        if (count > 0x10000000u || env->EnsureLocalCapacity(static_cast<jint>(count) + 16) < 0) {
            ku::ClearPending(env);
            return false;
        }
        copies->reserve(count);
        std::lock_guard<std::mutex> lock(ku::gCallbacksListLock);
        if (gCallbacksList.size() > count) continue; // grew meanwhile: reserve again
        // NewLocalRef is the one JNI call made under this lock: it calls no
        // Java code and cannot wait for another thread of ours.
        for (jobject entry : gCallbacksList) copies->push_back(env->NewLocalRef(entry));
        return true;
    }
}

} // namespace

extern "C" {

KU_EXPORT void InternalLinkCB(void *, KuUint, uint32_t event, uint64_t uniqueId) {
    JavaVM *vm = gJavaVM.load();
    if (vm == nullptr) return; // shut down: the event is dropped
    ku::AttachedThread thread(vm);
    JNIEnv *env = thread.env;
    if (env == nullptr) return;
    ku::NotificationScope notification;
    // A thread that was already attached keeps no reference of ours.
    if (env->PushLocalFrame(16) < 0) {
        ku::ClearPending(env);
        return;
    }
    std::vector<jobject> listeners;
    bool copied;
    try {
        copied = CopyListeners(env, &listeners);
    } catch (const std::bad_alloc &) {
        copied = false;
    }
    if (!copied) listeners.clear();
    // The interface and the event enum through the class loader of a
    // listener's class: this thread's FindClass sees only the system class
    // loader, and the peer class may have come from any loader (every
    // listener implements the one interface of the peer class's loader).
    jobject anchor = nullptr;
    for (jobject listener : listeners)
        if (listener != nullptr) {
            anchor = listener;
            break;
        }
    jmethodID onLinkEvent = nullptr;
    jobject constant = nullptr;
    if (anchor != nullptr) {
        ku::ClassSource source(env, anchor);
        // A code without a constant reaches the listeners as null.
        constant = ku::ConvertThrough(env, source, ku::PeerEnum::LinkEvent, event);
        ku::ClearPending(env);
        jclass listenerClass = source.ThroughLoader() ? ku::FindClassThrough(env, source, kListenerBinaryName)
                                               : env->FindClass(kListenerClass);
        if (listenerClass != nullptr) {
            onLinkEvent = env->GetMethodID(listenerClass, "onLinkEvent", kOnLinkEventSig);
            env->DeleteLocalRef(listenerClass);
        }
        ku::ClearPending(env);
    }
    for (jobject listener : listeners) {
        if (listener == nullptr) continue;
        if (onLinkEvent != nullptr) {
            env->CallVoidMethod(listener, onLinkEvent, constant, static_cast<jlong>(uniqueId));
            ku::ClearPending(env); // a listener that throws does not stop the others
        }
        env->DeleteLocalRef(listener);
    }
    env->PopLocalFrame(nullptr);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_LinkListenerRegister(JNIEnv *env, jclass peer, jobject listener) {
    env->ExceptionClear();
    KuError code = kuErrNotStarted;
    ku::ClassLockGate gate; // shut on a notification thread while a stop runs
    if (gate.open) {
        ku::MonitorScope classLock(env, peer);
        code = kuErrSuccess;
        if (listener == nullptr) {
            code = kCodeInvalidArgument;
        } else if (!gCBRegistered) {
            code = KuLinkCallbackRegister(InternalLinkCB, kuLinkPlugged, nullptr);
            if (code == kuErrSuccess) {
                code = KuLinkCallbackRegister(InternalLinkCB, kuLinkUnplugged, nullptr);
                if (code == kuErrSuccess)
                    gCBRegistered = 1;
                else
                    KuLinkCallbackUnRegister(InternalLinkCB, kuLinkPlugged);
            }
        }
        if (code == kuErrSuccess) {
            jobject ref = env->NewGlobalRef(listener);
            bool stored = false;
            if (ref == nullptr) {
                ku::ClearPending(env);
            } else {
                try {
                    std::lock_guard<std::mutex> lock(ku::gCallbacksListLock);
                    gCallbacksList.push_back(ref);
                    stored = true;
                } catch (const std::bad_alloc &) {
                }
                if (!stored) env->DeleteGlobalRef(ref);
            }
            if (!stored) code = kCodeOutOfMemory;
        }
    }
    return ConvertError(env, code);
}

JNIEXPORT jobject JNICALL Java_quillaxon_Ku_LinkListenerUnRegister(JNIEnv *env, jclass peer,
                                                                  jobject listener) {
    env->ExceptionClear();
    KuError code = kuErrNotStarted;
    ku::ClassLockGate gate; // shut on a notification thread while a stop runs
    if (gate.open) {
        ku::MonitorScope classLock(env, peer);
        code = kuErrSuccess;
        // The entry goes whatever the registration with the library: after
        // a stop a listener must still be removable. Only a stop undoes the
        // library registration itself.
        if (listener != nullptr) {
            // Only registration and removal change the list, both under the
            // class lock held here, so the copy's positions stay valid while
            // the entries are compared outside the list lock.
            std::deque<jobject> entries;
            bool copied = true;
            try {
                std::lock_guard<std::mutex> lock(ku::gCallbacksListLock);
                entries = gCallbacksList;
            } catch (const std::bad_alloc &) {
                copied = false;
                code = kCodeOutOfMemory; // the entry could not be looked for
            }
            size_t match = entries.size();
            for (size_t i = 0; copied && i < entries.size(); ++i)
                if (env->IsSameObject(entries[i], listener)) {
                    match = i;
                    break;
                }
            jobject removed = nullptr;
            if (match < entries.size()) {
                std::lock_guard<std::mutex> lock(ku::gCallbacksListLock);
                removed = gCallbacksList[match];
                gCallbacksList.erase(gCallbacksList.begin() + static_cast<std::ptrdiff_t>(match));
            }
            if (removed != nullptr) env->DeleteGlobalRef(removed);
        }
    }
    return ConvertError(env, code);
}

} // extern "C"
