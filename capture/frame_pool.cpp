// The pool of spare frame records, shared by all cameras.
#include "KuBridge.h"

#include <new>

namespace {
constexpr size_t kPoolBound = 100;
}

namespace ku {

void ReturnRecordToPool(tKuFrame *record) {
    {
        std::lock_guard<std::mutex> poolLock(gFramesPoolLock);
        if (gFramesPool.size() < kPoolBound) {
            try {
                gFramesPool.push_back(record);
                return;
            } catch (const std::bad_alloc &) {
                // The pool cannot grow: the record is freed below.
            }
        }
    }
    delete record;
}

} // namespace ku

extern "C" {

KU_EXPORT tKuFrame *PopAFrame(JNIEnv *env, jclass) {
    env->ExceptionClear();
    {
        std::lock_guard<std::mutex> poolLock(ku::gFramesPoolLock);
        if (!gFramesPool.empty()) {
            tKuFrame *record = gFramesPool.front();
            gFramesPool.pop_front();
            return record;
        }
    }
    return new (std::nothrow) tKuFrame;
}

KU_EXPORT void PushAFrame(JNIEnv *env, jclass, tKuFrame *record) {
    env->ExceptionClear();
    ku::ReturnRecordToPool(record);
}

} // extern "C"
