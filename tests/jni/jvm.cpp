#include "jvm.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace jt {
namespace {

JavaVM* gVm = nullptr;
JNIEnv* gEnv = nullptr;
void* gLib = nullptr;
std::mutex gOutputMutex;
std::string gOutput;

// The VM's vfprintf hook: `format` is the VM's own printf format, so it is
// declared as one (Clang's -Wformat-nonliteral otherwise rejects passing it on).
[[gnu::format(printf, 2, 0)]] jint JNICALL CaptureVfprintf(FILE* /*stream*/, const char* format, va_list args) {
  char line[4096];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(gOutputMutex);
  gOutput.append(line);
  std::fputs(line, stderr);
  return n;
}

// HotSpot's complaints: checked JNI's "WARNING in native method", its other
// checks' "Warning: ..." lines (a signal handler replaced, ...), and fatal
// errors.
bool VmComplained(const std::string& out) {
  return out.find("WARNING") != std::string::npos || out.find("Warning:") != std::string::npos ||
         out.find("FATAL") != std::string::npos;
}

void Check(JNIEnv* env, bool ok, const char* what) {
  if (ok && env->ExceptionCheck() == JNI_FALSE) return;
  if (env->ExceptionCheck() != JNI_FALSE) env->ExceptionDescribe();
  std::fprintf(stderr, "JVM test harness: %s failed\n", what);
  std::abort();
}

jclass gListenerClass = nullptr;
jclass gCodecClass = nullptr;
jfieldID gCodecField = nullptr;
jfieldID gResponseActionField = nullptr;
jfieldID gInvalidActionField = nullptr;
jfieldID gEncodedField = nullptr;
jmethodID gListenerCtor = nullptr;
jmethodID gTakeEvents = nullptr;
jmethodID gInit = nullptr;
jmethodID gEncode = nullptr;
jmethodID gReceive = nullptr;
jmethodID gConnClose = nullptr;
jmethodID gSetKsid = nullptr;
jmethodID gSimpleHead = nullptr;
jmethodID gSetMax = nullptr;
jmethodID gGetMax = nullptr;
jmethodID gSetAccountKey = nullptr;
jmethodID gRemoveAccountKey = nullptr;

class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string classPath = "-Djava.class.path=" CW_CLASSPATH;
    std::string libraryPath = "-Djava.library.path=" CW_LIBRARY_DIR;
    JavaVMOption options[] = {
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>(classPath.c_str()), nullptr},
        {const_cast<char*>(libraryPath.c_str()), nullptr},
        {const_cast<char*>("-Xmx256m"), nullptr},
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CaptureVfprintf)},
    };
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(sizeof options / sizeof options[0]);
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    void* env = nullptr;
    if (JNI_CreateJavaVM(&gVm, &env, &args) != JNI_OK) {
      std::fprintf(stderr, "JNI_CreateJavaVM failed\n");
      std::abort();
    }
    gEnv = static_cast<JNIEnv*>(env);
    JNIEnv* e = gEnv;

    jclass listener = e->FindClass("com/morvane/velmira/test/RecordingListener");
    Check(e, listener != nullptr, "FindClass RecordingListener");
    gListenerClass = static_cast<jclass>(e->NewGlobalRef(listener));
    e->DeleteLocalRef(listener);
    jclass codec = e->FindClass("com/morvane/velmira/base/util/CodecWarpper");
    Check(e, codec != nullptr, "FindClass CodecWarpper");
    gCodecClass = static_cast<jclass>(e->NewGlobalRef(codec));
    e->DeleteLocalRef(codec);

    gListenerCtor = e->GetMethodID(gListenerClass, "<init>", "()V");
    gTakeEvents = e->GetMethodID(gListenerClass, "takeEvents", "()Ljava/lang/String;");
    gCodecField = e->GetFieldID(gListenerClass, "codec", "Lcom/morvane/velmira/base/util/CodecWarpper;");
    gResponseActionField = e->GetFieldID(gListenerClass, "onResponseAction", "Ljava/lang/String;");
    gInvalidActionField = e->GetFieldID(gListenerClass, "onInvalidAction", "Ljava/lang/String;");
    gEncodedField = e->GetFieldID(gListenerClass, "encodedInCallback", "[B");
    gInit = e->GetMethodID(gCodecClass, "init", "(Ljava/lang/Object;)V");
    gEncode = e->GetMethodID(gCodecClass, "encodeRequest",
                             "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B");
    gReceive = e->GetMethodID(gCodecClass, "onReceData", "([B)V");
    gConnClose = e->GetMethodID(gCodecClass, "onConnClose", "()V");
    gSetKsid = e->GetStaticMethodID(gCodecClass, "setKsid", "([B)V");
    gSimpleHead = e->GetMethodID(gCodecClass, "setUseSimpleHead", "(Ljava/lang/String;Z)V");
    gSetMax = e->GetMethodID(gCodecClass, "setMaxPackageSize", "(I)V");
    gGetMax = e->GetMethodID(gCodecClass, "getMaxPackageSize", "()I");
    gSetAccountKey =
        e->GetMethodID(gCodecClass, "setAccountKey", "(Ljava/lang/String;[B[B[B[B[B[B[B[BLjava/lang/String;)V");
    gRemoveAccountKey = e->GetMethodID(gCodecClass, "removeAccountKey", "(Ljava/lang/String;)V");
    Check(e, gRemoveAccountKey != nullptr, "method lookups");

    // Loading the CodecWarpper class ran System.loadLibrary; find that copy.
    gLib = dlopen(CW_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (gLib == nullptr) {
      std::fprintf(stderr, "libcodecwrapper.so was not loaded by the JVM: %s\n", dlerror());
      std::abort();
    }
  }

  // After the last test: the wrapper's global references go while the VM can
  // still take them, then the VM is destroyed before the process exits. A VM
  // left alive at exit may still run its checks while the C runtime winds
  // down (HotSpot then reports a signal handler changed under it).
  void TearDown() override {
    UnloadWrapper();
    const std::string out = TakeJvmOutput();
    if (VmComplained(out)) ADD_FAILURE() << "the JVM complained after the last test:\n" << out;
    if (gVm->DestroyJavaVM() != JNI_OK) ADD_FAILURE() << "DestroyJavaVM failed";
    gVm = nullptr;
    gEnv = nullptr;
    // What the VM printed as it went down (its own checks run to the end).
    const std::string last = TakeJvmOutput();
    if (VmComplained(last)) ADD_FAILURE() << "the JVM complained as it was destroyed:\n" << last;
  }
};

[[maybe_unused]] ::testing::Environment* const gJvmEnvironment =
    ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

jstring Str(JNIEnv* env, const char* s) { return s == nullptr ? nullptr : env->NewStringUTF(s); }

void CheckNoException(JNIEnv* env, const char* what) {
  if (env->ExceptionCheck() != JNI_FALSE) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    ADD_FAILURE() << "Java exception in " << what;
  }
}

}  // namespace

JavaVM* Vm() { return gVm; }
JNIEnv* Env() { return gEnv; }

jvmtiEnv* Jvmti() {
  static jvmtiEnv* const env = [] {
    jvmtiEnv* e = nullptr;
    if (gVm->GetEnv(reinterpret_cast<void**>(&e), JVMTI_VERSION_1_2) != JNI_OK || e == nullptr) return e;
    jvmtiCapabilities caps{};
    caps.can_tag_objects = 1;  // needed by FollowReferences
    if (e->AddCapabilities(&caps) != JVMTI_ERROR_NONE) return static_cast<jvmtiEnv*>(nullptr);
    return e;
  }();
  return env;
}

namespace {
const JNINativeInterface_* gOriginalJni = nullptr;
}  // namespace

JniFunctionsReplaced::JniFunctionsReplaced(const std::function<void(JNINativeInterface_& table)>& edit) {
  if (Jvmti() == nullptr || Jvmti()->GetJNIFunctionTable(&original_) != JVMTI_ERROR_NONE) {
    ADD_FAILURE() << "GetJNIFunctionTable failed";
    original_ = nullptr;
    return;
  }
  gOriginalJni = original_;
  JNINativeInterface_ table = *original_;
  edit(table);
  EXPECT_EQ(Jvmti()->SetJNIFunctionTable(&table), JVMTI_ERROR_NONE);
}

JniFunctionsReplaced::~JniFunctionsReplaced() {
  if (original_ == nullptr) return;
  EXPECT_EQ(Jvmti()->SetJNIFunctionTable(original_), JVMTI_ERROR_NONE);
  gOriginalJni = nullptr;
  Jvmti()->Deallocate(reinterpret_cast<unsigned char*>(original_));
}

const JNINativeInterface_& JniFunctionsReplaced::Original() { return *gOriginalJni; }

std::string TakeJvmOutput() {
  std::lock_guard<std::mutex> lock(gOutputMutex);
  std::string out;
  out.swap(gOutput);
  return out;
}

void* LibSymbol(const char* name) {
  void* p = dlsym(gLib, name);
  if (p == nullptr) {
    std::fprintf(stderr, "symbol %s missing\n", name);
    std::abort();
  }
  return p;
}

void UnloadWrapper() {
  auto* unload = reinterpret_cast<void (*)(JavaVM*, void*)>(LibSymbol("JNI_OnUnload"));
  unload(gVm, nullptr);
}

void ReloadWrapper() {
  UnloadWrapper();
  auto* load = reinterpret_cast<jint (*)(JavaVM*, void*)>(LibSymbol("JNI_OnLoad"));
  load(gVm, nullptr);
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char path[] = "/tmp/cw-stderr-XXXXXX";
  file_ = mkstemp(path);
  unlink(path);
  saved_ = dup(2);
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  if (done_) return text_;
  done_ = true;
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
  close(file_);
  return text_;
}

jbyteArray ToJava(JNIEnv* env, const Bytes& b) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(b.size()));
  env->SetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), reinterpret_cast<const jbyte*>(b.data()));
  return a;
}

Bytes FromJava(JNIEnv* env, jbyteArray a) {
  Bytes b(static_cast<size_t>(env->GetArrayLength(a)));
  env->GetByteArrayRegion(a, 0, static_cast<jsize>(b.size()), reinterpret_cast<jbyte*>(b.data()));
  return b;
}

Host::Host() : env_(gEnv) {
  jobject listener = env_->NewObject(gListenerClass, gListenerCtor);
  Check(env_, listener != nullptr, "new RecordingListener");
  listener_ = env_->NewGlobalRef(listener);
  jobject codec = env_->GetObjectField(listener, gCodecField);
  codec_ = env_->NewGlobalRef(codec);
  env_->DeleteLocalRef(codec);
  env_->DeleteLocalRef(listener);
}

Host::~Host() {
  env_->DeleteGlobalRef(codec_);
  env_->DeleteGlobalRef(listener_);
}

void Host::init() {
  env_->CallVoidMethod(codec_, gInit, nullptr);
  CheckNoException(env_, "init");
}

std::optional<Bytes> Host::encode(int seq, const char* imei, const char* cmd, int appParam1, int appParam2,
                                  const char* uin, int8_t callerFlag, const Bytes* payload) {
  jstring jimei = Str(env_, imei);
  jstring jcmd = Str(env_, cmd);
  jstring juin = Str(env_, uin);
  jbyteArray jpayload = payload == nullptr ? nullptr : ToJava(env_, *payload);
  auto result = static_cast<jbyteArray>(
      env_->CallObjectMethod(codec_, gEncode, seq, jimei, jcmd, appParam1, appParam2, juin, callerFlag, jpayload));
  CheckNoException(env_, "encodeRequest");
  std::optional<Bytes> out;
  if (result != nullptr) out = FromJava(env_, result);
  for (jobject r : {static_cast<jobject>(jimei), static_cast<jobject>(jcmd), static_cast<jobject>(juin),
                    static_cast<jobject>(jpayload), static_cast<jobject>(result)}) {
    if (r != nullptr) env_->DeleteLocalRef(r);
  }
  return out;
}

void Host::receive(const Bytes& data) {
  jbyteArray a = ToJava(env_, data);
  env_->CallVoidMethod(codec_, gReceive, a);
  env_->ExceptionCheck();  // a test may expect an exception: leave it pending
  env_->DeleteLocalRef(a);
}

void Host::receiveNull() {
  env_->CallVoidMethod(codec_, gReceive, nullptr);
  env_->ExceptionCheck();
}

void Host::connClose() {
  env_->CallVoidMethod(codec_, gConnClose);
  CheckNoException(env_, "onConnClose");
}

void Host::setKsid(const Bytes* ksid) {
  jbyteArray a = ksid == nullptr ? nullptr : ToJava(gEnv, *ksid);
  gEnv->CallStaticVoidMethod(gCodecClass, gSetKsid, a);
  CheckNoException(gEnv, "setKsid");
  if (a != nullptr) gEnv->DeleteLocalRef(a);
}

void Host::simpleHead(const char* uin, bool simple) {
  jstring juin = Str(env_, uin);
  env_->CallVoidMethod(codec_, gSimpleHead, juin, simple ? JNI_TRUE : JNI_FALSE);
  CheckNoException(env_, "setUseSimpleHead");
  if (juin != nullptr) env_->DeleteLocalRef(juin);
}

void Host::setMax(int size) {
  env_->CallVoidMethod(codec_, gSetMax, size);
  CheckNoException(env_, "setMaxPackageSize");
}

int Host::getMax() {
  const jint v = env_->CallIntMethod(codec_, gGetMax);
  CheckNoException(env_, "getMaxPackageSize");
  return v;
}

void Host::setAccountKey(const char* uin, const std::vector<std::optional<Bytes>>& arrays, const char* s9) {
  jbyteArray a[8] = {};
  for (size_t i = 0; i < 8 && i < arrays.size(); ++i) {
    if (arrays[i]) a[i] = ToJava(env_, *arrays[i]);
  }
  jstring juin = Str(env_, uin);
  jstring js9 = Str(env_, s9);
  env_->CallVoidMethod(codec_, gSetAccountKey, juin, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], js9);
  CheckNoException(env_, "setAccountKey");
  for (jbyteArray x : a) {
    if (x != nullptr) env_->DeleteLocalRef(x);
  }
  if (juin != nullptr) env_->DeleteLocalRef(juin);
  if (js9 != nullptr) env_->DeleteLocalRef(js9);
}

void Host::removeAccountKey(const char* uin) {
  jstring juin = Str(env_, uin);
  env_->CallVoidMethod(codec_, gRemoveAccountKey, juin);
  CheckNoException(env_, "removeAccountKey");
  if (juin != nullptr) env_->DeleteLocalRef(juin);
}

std::string Host::events() {
  auto s = static_cast<jstring>(env_->CallObjectMethod(listener_, gTakeEvents));
  CheckNoException(env_, "takeEvents");
  const char* chars = env_->GetStringUTFChars(s, nullptr);
  std::string out(chars);
  env_->ReleaseStringUTFChars(s, chars);
  env_->DeleteLocalRef(s);
  return out;
}

void Host::setResponseAction(const char* action) {
  jstring s = env_->NewStringUTF(action);
  env_->SetObjectField(listener_, gResponseActionField, s);
  env_->DeleteLocalRef(s);
}

void Host::setInvalidAction(const char* action) {
  jstring s = env_->NewStringUTF(action);
  env_->SetObjectField(listener_, gInvalidActionField, s);
  env_->DeleteLocalRef(s);
}

std::optional<Bytes> Host::encodedInCallback() {
  auto a = static_cast<jbyteArray>(env_->GetObjectField(listener_, gEncodedField));
  if (a == nullptr) return std::nullopt;
  Bytes b = FromJava(env_, a);
  env_->DeleteLocalRef(a);
  return b;
}

std::string Host::takeException() {
  jthrowable t = env_->ExceptionOccurred();
  if (t == nullptr) return {};
  env_->ExceptionClear();
  jclass cls = env_->FindClass("java/lang/Throwable");
  jmethodID getMessage = env_->GetMethodID(cls, "getMessage", "()Ljava/lang/String;");
  auto msg = static_cast<jstring>(env_->CallObjectMethod(t, getMessage));
  std::string out = "<no message>";
  if (env_->ExceptionCheck() == JNI_FALSE && msg != nullptr) {
    const char* chars = env_->GetStringUTFChars(msg, nullptr);
    out = chars;
    env_->ReleaseStringUTFChars(msg, chars);
  }
  env_->ExceptionClear();
  if (msg != nullptr) env_->DeleteLocalRef(msg);
  env_->DeleteLocalRef(cls);
  env_->DeleteLocalRef(t);
  return out;
}

void JniTest::SetUp() {
  env = Env();
  ReloadWrapper();
  *Sym<uint8_t>("gIsDebug") = 0;
  host.emplace();
  host->init();
  TakeJvmOutput();
}

void JniTest::FreshWrapper() {
  host.reset();
  ReloadWrapper();
  host.emplace();
  host->init();
}

void JniTest::TearDown() {
  if (env->ExceptionCheck() != JNI_FALSE) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    ADD_FAILURE() << "test left a Java exception pending";
  }
  host.reset();
  *Sym<uint8_t>("gIsDebug") = 0;
  const std::string out = TakeJvmOutput();
  EXPECT_FALSE(VmComplained(out)) << out;
}

}  // namespace jt
