/*
 * Runs one JVM inside the test process and drives the native bridge through it. The test
 * environment creates the VM, wraps its function table and loads the Ku class before the first
 * test; gEnv belongs to that one thread, so the helpers here must be called from it. A call helper
 * looks up its static method inside a HarnessScope, makes the call itself outside so that its JNI
 * use is counted and can be made to fail, then checks the balance. The fixture puts a local frame
 * around each test, which frees the local references the helpers hand out.
 */
#include "JvmTest.h"

#include <dlfcn.h>

#include <cstdarg>
#include <map>

#include "FailingJni.h"
#ifdef KU_WITH_SIMULATOR
#include "KuSimControl.h"
#endif

namespace kutest {

namespace {

JavaVM *gVm = nullptr;
JNIEnv *gEnv = nullptr;
// Global references by the name given to cls, kept until the process ends. A name that was not
// found is not stored, so the next request looks it up again.
std::map<std::string, jclass> gClasses;

class JvmEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string classPath = std::string("-Djava.class.path=") + KU_TEST_CLASSPATH;
        std::string libraryPath = std::string("-Djava.library.path=") + KU_LIB_DIR;
        // The options hold bare pointers into the two strings above, which must therefore live
        // until JNI_CreateJavaVM returns.
        JavaVMOption options[] = {
            {const_cast<char *>("-Xcheck:jni"), nullptr},
            {const_cast<char *>("-XX:-UsePerfData"), nullptr},
            {const_cast<char *>("-Xmx256m"), nullptr},
            {const_cast<char *>("-Dfile.encoding=UTF-8"), nullptr},
            {const_cast<char *>(classPath.c_str()), nullptr},
            {const_cast<char *>(libraryPath.c_str()), nullptr},
        };
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = sizeof options / sizeof options[0];
        args.options = options;
        // An option the VM does not know makes its creation fail here instead of being dropped.
        args.ignoreUnrecognized = JNI_FALSE;
        ASSERT_EQ(JNI_CreateJavaVM(&gVm, reinterpret_cast<void **>(&gEnv), &args), JNI_OK);
        // Needs the gEnv that the line above fills, and has to come before the first test, whose
        // calls would otherwise go uncounted.
        installFailingJni(gEnv);
        ASSERT_NE(ku(), nullptr) << "quillaxon.Ku did not load";
    }
    // The VM is left running: destroying it waits for every non-daemon
    // thread, which a test that failed half-way may have left behind.
};

} // namespace

JavaVM *vm() { return gVm; }
JNIEnv *env() { return gEnv; }

jclass cls(const char *name) {
    HarnessScope harness;
    auto it = gClasses.find(name);
    if (it != gClasses.end()) return it->second;
    jclass local = gEnv->FindClass(name);
    if (local == nullptr) {
        gEnv->ExceptionDescribe();
        ADD_FAILURE() << "class not found: " << name;
        return nullptr;
    }
    // FindClass gives a local reference, which would die with the frame of the running test while
    // later tests still read the cache.
    auto global = static_cast<jclass>(gEnv->NewGlobalRef(local));
    gEnv->DeleteLocalRef(local);
    gClasses[name] = global;
    return global;
}

jclass ku() { return cls("quillaxon/Ku"); }

namespace {

jmethodID kuMethod(const char *method, const char *signature) {
    HarnessScope harness;
    // Done as the harness's own call, so it does not use up a failure that a test armed for
    // GetStaticMethodID in the bridge.
    jmethodID id = gEnv->GetStaticMethodID(ku(), method, signature);
    if (id == nullptr) {
        gEnv->ExceptionClear();
        ADD_FAILURE() << "no method Ku." << method << signature;
    }
    return id;
}

// Every call through the harness leaves the VM as it found it: elements
// released, monitors left, local frames popped (global references may stay:
// a queued frame or a registered listener holds them).
struct BalancedCall {
    const char *method;
    JniBalance balance{false};
    // The balance is recorded when the object is made, just before the call, and compared here on
    // whichever path the caller returns, callError's early return included.
    ~BalancedCall() {
        std::string left = balance.changes();
        if (!left.empty()) ADD_FAILURE() << "Ku." << method << " did not give back: " << left;
    }
};

void failOnException(const char *method) {
    HarnessScope harness;
    if (gEnv->ExceptionCheck()) {
        gEnv->ExceptionDescribe(); // prints and clears
        ADD_FAILURE() << "Java exception from Ku." << method;
    }
}

} // namespace

// Leaves out failOnException, so an exception stays pending and the result means nothing until the
// test has taken it, for instance with takeException.
jobject callObjectRaw(const char *method, const char *signature, ...) {
    jmethodID id = kuMethod(method, signature);
    if (!id) return nullptr;
    BalancedCall balanced{method};
    va_list args;
    va_start(args, signature);
    jobject result = gEnv->CallStaticObjectMethodV(ku(), id, args);
    va_end(args);
    return result;
}

jobject callObject(const char *method, const char *signature, ...) {
    jmethodID id = kuMethod(method, signature);
    if (!id) return nullptr;
    BalancedCall balanced{method};
    va_list args;
    va_start(args, signature);
    jobject result = gEnv->CallStaticObjectMethodV(ku(), id, args);
    va_end(args);
    failOnException(method);
    return result;
}

// Returns 0 for a missing method too; the failure that kuMethod records tells that apart from a
// real 0.
jint callInt(const char *method, const char *signature, ...) {
    jmethodID id = kuMethod(method, signature);
    if (!id) return 0;
    BalancedCall balanced{method};
    va_list args;
    va_start(args, signature);
    jint result = gEnv->CallStaticIntMethodV(ku(), id, args);
    va_end(args);
    failOnException(method);
    return result;
}

jboolean callBoolean(const char *method, const char *signature, ...) {
    jmethodID id = kuMethod(method, signature);
    if (!id) return JNI_FALSE;
    BalancedCall balanced{method};
    va_list args;
    va_start(args, signature);
    jboolean result = gEnv->CallStaticBooleanMethodV(ku(), id, args);
    va_end(args);
    failOnException(method);
    return result;
}

void callVoid(const char *method, const char *signature, ...) {
    jmethodID id = kuMethod(method, signature);
    if (!id) return;
    BalancedCall balanced{method};
    va_list args;
    va_start(args, signature);
    gEnv->CallStaticVoidMethodV(ku(), id, args);
    va_end(args);
    failOnException(method);
}

int callError(const char *method, const char *parameters, ...) {
    // Only the parameters come from the caller: "()" becomes "()Lquillaxon/Ku$tError;".
    std::string signature = std::string(parameters) + "Lquillaxon/Ku$tError;";
    jmethodID id = kuMethod(method, signature.c_str());
    if (!id) return kPendingException;
    BalancedCall balanced{method};
    va_list args;
    // va_start needs the last declared parameter, which is parameters here and not the local
    // signature.
    va_start(args, parameters);
    jobject result = gEnv->CallStaticObjectMethodV(ku(), id, args);
    va_end(args);
    HarnessScope harness;
    // An exception is an outcome here, not a test failure: the caller gets kPendingException and
    // compares it with what it expects.
    if (gEnv->ExceptionCheck()) {
        gEnv->ExceptionDescribe();
        return kPendingException;
    }
    return ordinal(result);
}

int ordinal(jobject constant) {
    HarnessScope harness;
    if (constant == nullptr) return -1;
    jclass c = gEnv->FindClass("java/lang/Enum");
    jmethodID m = gEnv->GetMethodID(c, "ordinal", "()I");
    // The method ID stays valid without this reference, because java.lang.Enum is never unloaded.
    gEnv->DeleteLocalRef(c);
    jint k = gEnv->CallIntMethod(constant, m);
    if (gEnv->ExceptionCheck()) {
        gEnv->ExceptionDescribe();
        ADD_FAILURE() << "ordinal() threw";
        // Differs from the -1 for null, so a caller can tell the two apart.
        return -2;
    }
    return k;
}

jobject constant(const char *enumClass, int k) {
    HarnessScope harness;
    jclass c = cls(enumClass);
    std::string sig = std::string("()[L") + enumClass + ";";
    jmethodID values = gEnv->GetStaticMethodID(c, "values", sig.c_str());
    auto array = static_cast<jobjectArray>(gEnv->CallStaticObjectMethod(c, values));
    // The answer is not needed, but -Xcheck:jni warns when a JNI call follows a Java call whose
    // exception was not checked.
    gEnv->ExceptionCheck();
    jobject element = gEnv->GetObjectArrayElement(array, k);
    // A k outside the array raises ArrayIndexOutOfBoundsException; the test then gets a failure
    // and a null constant.
    if (gEnv->ExceptionCheck()) {
        gEnv->ExceptionClear();
        ADD_FAILURE() << "no constant " << k << " in " << enumClass;
    }
    gEnv->DeleteLocalRef(array);
    return element;
}

jobject newObject(const char *className) {
    HarnessScope harness;
    jclass c = cls(className);
    if (!c) return nullptr;
    jmethodID init = gEnv->GetMethodID(c, "<init>", "()V");
    if (!init) {
        gEnv->ExceptionClear();
        ADD_FAILURE() << "no constructor " << className << "()";
        return nullptr;
    }
    jobject o = gEnv->NewObject(c, init);
    if (gEnv->ExceptionCheck()) {
        gEnv->ExceptionDescribe();
        ADD_FAILURE() << "constructor of " << className << " threw";
    }
    return o;
}

namespace {
// Looks the field up in the object's runtime class and records a failure if it is missing. It
// opens no HarnessScope, so each caller must hold one.
jfieldID field(jobject o, const char *name, const char *signature) {
    jclass c = gEnv->GetObjectClass(o);
    jfieldID id = gEnv->GetFieldID(c, name, signature);
    gEnv->DeleteLocalRef(c);
    if (!id) {
        gEnv->ExceptionClear();
        ADD_FAILURE() << "no field " << name << " " << signature;
    }
    return id;
}
} // namespace

// Type is pasted into both names: Long defines getLong, which calls GetLongField. A missing field
// reads as zero, besides the failure from field().
#define KU_FIELD_ACCESS(Type, JType, Sig)                                              \
    JType get##Type(jobject o, const char *name) {                                      \
        HarnessScope harness;                                                           \
        jfieldID id = field(o, name, Sig);                                              \
        return id ? gEnv->Get##Type##Field(o, id) : JType{};                            \
    }
KU_FIELD_ACCESS(Long, jlong, "J")
KU_FIELD_ACCESS(Int, jint, "I")
KU_FIELD_ACCESS(Float, jfloat, "F")
KU_FIELD_ACCESS(Char, jchar, "C")
#undef KU_FIELD_ACCESS

void setLong(jobject o, const char *name, jlong v) {
    HarnessScope harness;
    // Without the field nothing is written; field() has already recorded the failure.
    if (jfieldID id = field(o, name, "J")) gEnv->SetLongField(o, id, v);
}
void setInt(jobject o, const char *name, jint v) {
    HarnessScope harness;
    if (jfieldID id = field(o, name, "I")) gEnv->SetIntField(o, id, v);
}
void setFloat(jobject o, const char *name, jfloat v) {
    HarnessScope harness;
    if (jfieldID id = field(o, name, "F")) gEnv->SetFloatField(o, id, v);
}

jobject getObject(jobject o, const char *name, const char *signature) {
    HarnessScope harness;
    jfieldID id = field(o, name, signature);
    return id ? gEnv->GetObjectField(o, id) : nullptr;
}

void setObject(jobject o, const char *name, const char *signature, jobject v) {
    HarnessScope harness;
    if (jfieldID id = field(o, name, signature)) gEnv->SetObjectField(o, id, v);
}

std::string toStd(jstring s) {
    HarnessScope harness;
    if (s == nullptr) return "<null>";
    const char *chars = gEnv->GetStringUTFChars(s, nullptr);
    std::string result(chars);
    gEnv->ReleaseStringUTFChars(s, chars);
    return result;
}

std::string getString(jobject o, const char *name) {
    return toStd(static_cast<jstring>(getObject(o, name, "Ljava/lang/String;")));
}

jstring str(const char *utf) {
    HarnessScope harness;
    return gEnv->NewStringUTF(utf);
}

jobject directBuffer(void *memory, jlong capacity) {
    HarnessScope harness;
    return gEnv->NewDirectByteBuffer(memory, capacity);
}

bool takeException(const char *className) {
    HarnessScope harness;
    jthrowable thrown = gEnv->ExceptionOccurred();
    if (!thrown) return false;
    // Must come before FindClass, which may not be called with an exception pending. So an
    // exception of another class is cleared as well, and the answer is then false.
    gEnv->ExceptionClear();
    jclass c = gEnv->FindClass(className);
    // Subclasses match too.
    bool match = c && gEnv->IsInstanceOf(thrown, c);
    if (!c) gEnv->ExceptionClear();
    gEnv->DeleteLocalRef(thrown);
    return match;
}

void *bridgeSymbol(const char *name) {
    std::string path = std::string(KU_LIB_DIR) + "/libKuJNI.so";
    // RTLD_NOLOAD finds the library only if it is already in the process, so the symbol belongs to
    // the copy the VM uses and not to a fresh one.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    void *symbol = lib ? dlsym(lib, name) : nullptr;
    if (!symbol) ADD_FAILURE() << "bridge symbol not found: " << name;
    return symbol;
}

bool simulatorAvailable() {
#ifdef KU_WITH_SIMULATOR
    return true;
#else
    return false;
#endif
}

void KuTest::SetUp() {
#ifdef KU_WITH_SIMULATOR
    kusim_reset();
#endif
    resetFailures();
    HarnessScope harness;
    // Pushed as the harness's own call, so the frame does not count as one the bridge left behind.
    ASSERT_EQ(gEnv->PushLocalFrame(256), 0);
}

void KuTest::TearDown() {
    // Comes first, so that a failure the test left armed cannot strike UnInitialize below.
    resetFailures();
    {
        HarnessScope harness;
        if (gEnv->ExceptionCheck()) {
            gEnv->ExceptionDescribe();
            ADD_FAILURE() << "a Java exception was left pending";
        }
    }
    // Follows the exception check, since Java may not be called with one pending, and lies outside
    // both scopes so that the bridge's own JNI calls are counted.
    callVoid("UnInitialize", "()V");
    HarnessScope harness;
    gEnv->PopLocalFrame(nullptr);
}

jobject KuTest::openCamera(uint64_t uid, int access) {
    EXPECT_EQ(code(callObject("Initialize", "()Lquillaxon/Ku$tError;")), 0);
    jobject camera = newObject("quillaxon/Ku$tCamera");
    jobject result = callObject("CameraOpen", "(JILjava/lang/Object;)Lquillaxon/Ku$tError;",
                                static_cast<jlong>(uid), static_cast<jint>(access), camera);
    // ASSERT cannot be used in a function that returns a value, so a camera that failed to open is
    // still returned, with a failure recorded.
    EXPECT_EQ(code(result), 0) << "CameraOpen failed";
    return camera;
}

} // namespace kutest

// Sanitizer settings of the test binaries (used only in the sanitizer build):
// leaks are checked, the JVM's own allocations are not the project's.
extern "C" const char *__asan_default_options() { return "detect_leaks=1:malloc_context_size=4:allocator_may_return_null=1"; }
// Each entry drops leaks whose stack passes through that library.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\nleak:libzip.so\nleak:libnio.so\n"
           "leak:libnet.so\n";
}
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// GoogleTest takes ownership of the environment, which must be added before RUN_ALL_TESTS for its
// SetUp to run.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new kutest::JvmEnvironment);
    return RUN_ALL_TESTS();
}
