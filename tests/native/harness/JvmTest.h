// Test harness: one embedded JVM per test process (-Xcheck:jni), and helpers
// to call the peer class's native methods through Java, so the VM binds
// them by name exactly as it does for a user.
#ifndef KU_JVM_TEST_H
#define KU_JVM_TEST_H

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KuApi.h"

namespace kutest {

JavaVM *vm();
JNIEnv *env(); // the main test thread's environment

// Classes by binary name, e.g. "quillaxon/Ku$tCamera" (a global reference).
jclass cls(const char *name);
jclass ku(); // quillaxon.Ku

// Calls a static method of quillaxon.Ku. A Java exception is a test failure
// and is cleared; use the Raw variants to see it.
jobject callObject(const char *method, const char *signature, ...);
jint callInt(const char *method, const char *signature, ...);
jboolean callBoolean(const char *method, const char *signature, ...);
void callVoid(const char *method, const char *signature, ...);
// Same, but a pending exception is left for the test to inspect.
jobject callObjectRaw(const char *method, const char *signature, ...);

// Calls a static method of quillaxon.Ku that returns a tError, given the
// signature of its parameters, e.g. "(Ljava/lang/Object;)": the code, or
// kPendingException when an exception reached the caller (it is described
// and cleared).
constexpr int kPendingException = -100;
int callError(const char *method, const char *parameters, ...);

// The ordinal of an enum constant (-1 for null).
int ordinal(jobject constant);
// The constant of ordinal k of the enum class, e.g. "quillaxon/Ku$tImageFormat".
jobject constant(const char *enumClass, int k);
// The code a tError result stands for (-1 for null).
inline int code(jobject error) { return ordinal(error); }

// New object of the class through its no-argument constructor.
jobject newObject(const char *className);

// Field access by name (signature inferred by the helper's type).
jlong getLong(jobject o, const char *field);
void setLong(jobject o, const char *field, jlong v);
jint getInt(jobject o, const char *field);
void setInt(jobject o, const char *field, jint v);
jfloat getFloat(jobject o, const char *field);
void setFloat(jobject o, const char *field, jfloat v);
jchar getChar(jobject o, const char *field);
jobject getObject(jobject o, const char *field, const char *signature);
void setObject(jobject o, const char *field, const char *signature, jobject v);
std::string getString(jobject o, const char *field); // "<null>" for null
std::string toStd(jstring s);                       // "<null>" for null
jstring str(const char *utf);

// A direct ByteBuffer over memory the test owns (the memory outlives it).
jobject directBuffer(void *memory, jlong capacity);

// Clears and reports whether an exception of that class is pending.
bool takeException(const char *className);

// Base fixture: resets the simulator, pushes a local frame, and after the
// test checks that no exception is pending and pops the frame.
class KuTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Initialize + open the default colour camera with control access;
    // returns a quillaxon.Ku$tCamera object.
    jobject openCamera(uint64_t uid = 0x00001A2B00000101ull, int access = kuAccessControl);
};

// An exported symbol of the loaded libKuJNI.so (entry point, routine or
// process-wide variable), for the few checks that cannot go through Java.
void *bridgeSymbol(const char *name);

// Skips the test when the bridge is built against a real camera library.
bool simulatorAvailable();

} // namespace kutest

#endif
