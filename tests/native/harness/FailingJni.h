// A JNI function table that wraps the VM's real one for the main test
// thread and makes chosen calls fail as the VM does when it is out of memory
// or a lookup fails, counts global references, and keeps the balance of
// everything a call takes and must give back.
#ifndef KU_FAILING_JNI_H
#define KU_FAILING_JNI_H

#include <jni.h>

#include <functional>
#include <map>
#include <string>

namespace kutest {

// Names of the functions that can be made to fail.
//   "NewStringUTF", "NewObjectArray", "NewByteArray", "NewObject" -> null + OutOfMemoryError
//   "NewGlobalRef"                                               -> null, no exception
//   "GetMethodID", "GetStaticMethodID"                           -> null + NoSuchMethodError
//   "GetFieldID"                                                 -> null + NoSuchFieldError
//   "FindClass"                                                  -> null + NoClassDefFoundError
//   "GetByteArrayElements"                                       -> null + OutOfMemoryError
//   "EnsureLocalCapacity"                                        -> -1 + OutOfMemoryError
//   "GetDirectBufferAddress"                                     -> null
//
// failCall(name, after): from now on, let `after` calls of that function
// through, then fail the next one (once). Several may be armed at once.
void failCall(const char *name, int after = 0);
// Fails every call of that function from now on (until reset).
void failAlways(const char *name);
// Disarms everything and zeroes the counters.
void resetFailures();

// Runs watcher (as the harness's own code) before every call of that
// function, of the names above or "MonitorEnter", made by other code; an
// empty watcher stops watching, and so does resetFailures.
void watchCall(const char *name, std::function<void()> watcher);

// Calls made through the wrapped table since the last reset.
int callCount(const char *name); // any of the names above, or "DeleteGlobalRef"

// What the main thread's calls took and did not give back since it was
// made: array and string elements (Get/Release pairs, critical ones too),
// monitors entered, local frames pushed and, with globalRefs, global and
// weak global references. changes() is "" when all are balanced, else e.g.
// "GetByteArrayElements/ReleaseByteArrayElements +1".
class JniBalance {
  public:
    explicit JniBalance(bool globalRefs = true);
    std::string changes() const;

  private:
    bool globals;
    std::map<std::string, int> start;
};

// While one is alive on a thread, that thread's JNI calls are the harness's
// own: not counted and never failed.
int &harnessDepth(); // this thread's nesting of HarnessScopes
struct HarnessScope {
    HarnessScope() { ++harnessDepth(); }
    ~HarnessScope() { --harnessDepth(); }
};

// Installs the wrapper on env (idempotent).
void installFailingJni(JNIEnv *env);

} // namespace kutest

#endif
