// When the VM runs out of memory inside a native method: a JNI function of
// the library's is made to fail as the VM fails it then (null returned, an
// OutOfMemoryError thrown, except for NewGlobalRef, which only returns null),
// through a JNI function table installed with JVMTI. What the library held
// before the call stays as it was, the error reaches the Java caller (or, on
// the receive road, only the one packet is lost), nothing is used that the VM
// did not give, and checked JNI sees no call made with the error pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jvmti.h>

#include <atomic>
#include <optional>
#include <string>

#include "jvm.h"
#include "wire_util.h"

namespace jt {
namespace {

using namespace wire;

enum class Fn {
  kNone,
  kGetStringUTFChars,
  kGetByteArrayElements,
  kNewByteArray,
  kNewStringUTF,
  kNewGlobalRef,
  kNewObjectA
};

const char* Name(Fn f) {
  switch (f) {
    case Fn::kNone: return "none";
    case Fn::kGetStringUTFChars: return "GetStringUTFChars";
    case Fn::kGetByteArrayElements: return "GetByteArrayElements";
    case Fn::kNewByteArray: return "NewByteArray";
    case Fn::kNewStringUTF: return "NewStringUTF";
    case Fn::kNewGlobalRef: return "NewGlobalRef";
    case Fn::kNewObjectA: return "NewObjectA";
  }
  return "?";
}

// The armed failure: the nth call of `fn` on the test's thread fails, once.
// The VM's own table, copied once and kept for the whole process: the VM's
// threads may be inside a wrapper while the table is swapped back, so what
// they call through must outlive every swap. Only the armed thread (an
// atomic, read by every thread) counts calls.
const JNINativeInterface_* gOriginal = nullptr;
std::atomic<JNIEnv*> gArmedEnv{nullptr};
Fn gFn = Fn::kNone;
int gNth = 0;
int gCalls = 0;
bool gFired = false;

bool Due(JNIEnv* e, Fn f) {
  if (e != gArmedEnv.load(std::memory_order_acquire) || f != gFn || gFired || ++gCalls < gNth) return false;
  gFired = true;
  return true;
}

void ThrowOutOfMemory(JNIEnv* e) {
  jclass cls = gOriginal->FindClass(e, "java/lang/OutOfMemoryError");
  gOriginal->ThrowNew(e, cls, "test: the VM is out of memory");
  gOriginal->DeleteLocalRef(e, cls);
}

const char* JNICALL GetStringUTFChars(JNIEnv* e, jstring s, jboolean* copy) {
  if (!Due(e, Fn::kGetStringUTFChars)) return gOriginal->GetStringUTFChars(e, s, copy);
  ThrowOutOfMemory(e);
  return nullptr;
}
jbyte* JNICALL GetByteArrayElements(JNIEnv* e, jbyteArray a, jboolean* copy) {
  if (!Due(e, Fn::kGetByteArrayElements)) return gOriginal->GetByteArrayElements(e, a, copy);
  ThrowOutOfMemory(e);
  return nullptr;
}
jbyteArray JNICALL NewByteArray(JNIEnv* e, jsize n) {
  if (!Due(e, Fn::kNewByteArray)) return gOriginal->NewByteArray(e, n);
  ThrowOutOfMemory(e);
  return nullptr;
}
jstring JNICALL NewStringUTF(JNIEnv* e, const char* s) {
  if (!Due(e, Fn::kNewStringUTF)) return gOriginal->NewStringUTF(e, s);
  ThrowOutOfMemory(e);
  return nullptr;
}
jobject JNICALL NewGlobalRef(JNIEnv* e, jobject o) {
  return Due(e, Fn::kNewGlobalRef) ? nullptr : gOriginal->NewGlobalRef(e, o);
}
jobject JNICALL NewObjectA(JNIEnv* e, jclass c, jmethodID m, const jvalue* args) {
  if (!Due(e, Fn::kNewObjectA)) return gOriginal->NewObjectA(e, c, m, args);
  ThrowOutOfMemory(e);
  return nullptr;
}

jvmtiEnv* Jvmti() {
  static jvmtiEnv* const env = [] {
    jvmtiEnv* e = nullptr;
    return Vm()->GetEnv(reinterpret_cast<void**>(&e), JVMTI_VERSION_1_2) == JNI_OK ? e : nullptr;
  }();
  return env;
}

// The VM's table as it was before any swap; null when JVMTI cannot give it.
const JNINativeInterface_* OriginalTable() {
  static const JNINativeInterface_* const table = []() -> const JNINativeInterface_* {
    jniNativeInterface* t = nullptr;
    if (Jvmti() == nullptr || Jvmti()->GetJNIFunctionTable(&t) != JVMTI_ERROR_NONE) return nullptr;
    static const JNINativeInterface_ copy = *t;
    Jvmti()->Deallocate(reinterpret_cast<unsigned char*>(t));
    return &copy;
  }();
  return table;
}

// While alive, the nth call of `fn` made on `env` fails. Debug logging is on
// meanwhile, so that the log lines the library writes run too and any other
// failure inside it shows: the boundary logs what it catches.
class FailingCall {
 public:
  FailingCall(JNIEnv* env, Fn fn, int nth) {
    *Sym<uint8_t>("gIsDebug") = 1;
    gOriginal = OriginalTable();
    if (gOriginal == nullptr) {
      ADD_FAILURE() << "no JNI function table";
      return;
    }
    installed_ = true;
    jniNativeInterface t = *gOriginal;
    t.GetStringUTFChars = &jt::GetStringUTFChars;
    t.GetByteArrayElements = &jt::GetByteArrayElements;
    t.NewByteArray = &jt::NewByteArray;
    t.NewStringUTF = &jt::NewStringUTF;
    t.NewGlobalRef = &jt::NewGlobalRef;
    t.NewObjectA = &jt::NewObjectA;
    gFn = fn;
    gNth = nth;
    gCalls = 0;
    gFired = false;
    gArmedEnv.store(env, std::memory_order_release);
    EXPECT_EQ(Jvmti()->SetJNIFunctionTable(&t), JVMTI_ERROR_NONE);
  }
  ~FailingCall() {
    gArmedEnv.store(nullptr, std::memory_order_release);
    *Sym<uint8_t>("gIsDebug") = 0;
    const std::string log = log_.finish();
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("unexpected native failure"))) << log;
    if (installed_) {
      EXPECT_EQ(Jvmti()->SetJNIFunctionTable(gOriginal), JVMTI_ERROR_NONE);
    }
  }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  // The call failed (it was made at least nth times).
  static bool fired() { return gFired; }

 private:
  StderrCapture log_;
  bool installed_ = false;
};

const Bytes kOldKey(16, 0x11);
const Bytes kNewKey(16, 0x22);
constexpr const char* kOom = "test: the VM is out of memory";

class OutOfMemoryTest : public JniTest {
 protected:
  // The record's key as the next request under it shows: the key the body
  // decrypts under, or "none" when the uin has no usable key.
  std::string KeyInUse(const char* uin) {
    const auto packet = host->encode(1, "imei", "svc.cmd", 1, 2, uin, 0, nullptr);
    if (!packet || packet->at(8) != 1) return "none";
    size_t headEnd = 9;        // total, lead word, type
    TakeLv(*packet, headEnd);  // d2
    ++headEnd;                 // callerFlag
    TakeLv(*packet, headEnd);  // uin
    for (const Bytes* key : {&kOldKey, &kNewKey}) {
      if (Decrypt(packet->data() + headEnd, packet->size() - headEnd, key->data())) {
        return key == &kOldKey ? "old" : "new";
      }
    }
    return "other";
  }

  static std::vector<std::optional<Bytes>> Record(const Bytes& key) {
    return {Bytes{1}, Bytes{2}, Bytes{3}, Bytes{4}, Bytes{5}, Bytes{6}, key, Bytes{8}};
  }
};

// setAccountKey takes the uin's characters, pins its eight arrays, then takes
// s9's characters: whichever of them the VM refuses, the record stored before
// stays, whole.
TEST_F(OutOfMemoryTest, SetAccountKeyKeepsTheStoredRecord) {
  const struct {
    Fn fn;
    int nth;
  } cases[] = {
      {Fn::kGetStringUTFChars, 1},     // the uin
      {Fn::kGetByteArrayElements, 1},  // the first array
      {Fn::kGetByteArrayElements, 7},  // the key
      {Fn::kGetByteArrayElements, 8},  // the last array
      {Fn::kGetStringUTFChars, 2},     // s9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.fn)) + " #" + std::to_string(c.nth));
    host->setAccountKey("10001", Record(kOldKey), "s9");
    ASSERT_EQ(KeyInUse("10001"), "old");
    jclass cls = env->GetObjectClass(host->codec());
    jmethodID set = env->GetMethodID(cls, "setAccountKey", "(Ljava/lang/String;[B[B[B[B[B[B[B[BLjava/lang/String;)V");
    jstring uin = env->NewStringUTF("10001");
    jstring s9 = env->NewStringUTF("new s9");
    jbyteArray a[8];
    const auto record = Record(kNewKey);
    for (size_t i = 0; i < 8; ++i) a[i] = ToJava(env, *record[i]);
    {
      FailingCall failing(env, c.fn, c.nth);
      env->CallVoidMethod(host->codec(), set, uin, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], s9);
      EXPECT_TRUE(FailingCall::fired());
    }
    EXPECT_EQ(host->takeException(), kOom);
    EXPECT_EQ(KeyInUse("10001"), "old");
    for (jobject r : a) env->DeleteLocalRef(r);
    for (jobject r : {static_cast<jobject>(uin), static_cast<jobject>(s9), static_cast<jobject>(cls)}) {
      env->DeleteLocalRef(r);
    }
  }
}

// removeAccountKey, setUseSimpleHead and setKsid whose argument the VM cannot
// give: the error reaches the caller and the setting stays as it was.
TEST_F(OutOfMemoryTest, SettingsStayWhenTheirArgumentCannotBeRead) {
  host->setAccountKey("10001", Record(kOldKey), nullptr);
  jclass cls = env->GetObjectClass(host->codec());
  jstring uin = env->NewStringUTF("10001");
  {
    FailingCall failing(env, Fn::kGetStringUTFChars, 1);
    env->CallVoidMethod(host->codec(), env->GetMethodID(cls, "removeAccountKey", "(Ljava/lang/String;)V"), uin);
    EXPECT_TRUE(FailingCall::fired());
  }
  EXPECT_EQ(host->takeException(), kOom);
  EXPECT_EQ(KeyInUse("10001"), "old");

  // The short head stays off, then on.
  auto heartbeat = [&] { return host->encode(1, "imei", "heartbeat.ping", 1, 2, "20002", 0, nullptr); };
  const auto full = heartbeat();
  host->simpleHead("20002", true);
  const auto simple = heartbeat();
  host->simpleHead("20002", false);
  ASSERT_TRUE(full && simple && full != simple);
  jstring other = env->NewStringUTF("20002");
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    {
      FailingCall failing(env, Fn::kGetStringUTFChars, 1);
      env->CallVoidMethod(host->codec(), env->GetMethodID(cls, "setUseSimpleHead", "(Ljava/lang/String;Z)V"), other,
                          on ? JNI_TRUE : JNI_FALSE);
      EXPECT_TRUE(FailingCall::fired());
    }
    EXPECT_EQ(host->takeException(), kOom);
    EXPECT_EQ(heartbeat(), on ? full : simple);
    host->simpleHead("20002", true);  // on for the next round
  }
  env->DeleteLocalRef(other);

  const Bytes ksid = {0xCA, 0xFE};
  Host::setKsid(&ksid);
  jbyteArray next = ToJava(env, Bytes{1, 2, 3, 4});
  {
    FailingCall failing(env, Fn::kGetByteArrayElements, 1);
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "setKsid", "([B)V"), next);
    EXPECT_TRUE(FailingCall::fired());
  }
  EXPECT_EQ(host->takeException(), kOom);
  const auto packet = host->encode(1, "", "heartbeat.ping", 1, 2, "30003", 0, nullptr);
  ASSERT_TRUE(packet);
  EXPECT_EQ(Bytes(packet->end() - 10, packet->end()), Bytes({0, 0, 0, 6, 0xCA, 0xFE, 0, 0, 0, 4}));
  for (jobject r : {static_cast<jobject>(next), static_cast<jobject>(uin), static_cast<jobject>(cls)}) {
    env->DeleteLocalRef(r);
  }
}

// encodeRequest whose packet array the VM cannot make returns null with the
// error pending; the next request, the same heartbeat included, is whole.
TEST_F(OutOfMemoryTest, EncodeWithoutItsArrayReturnsNullAndTheNextIsWhole) {
  const auto expected = host->encode(4, "imei", "heartbeat.ping", 1, 2, "10001", 0, nullptr);
  ASSERT_TRUE(expected);
  jclass cls = env->GetObjectClass(host->codec());
  jmethodID encode =
      env->GetMethodID(cls, "encodeRequest", "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B");
  jstring imei = env->NewStringUTF("imei");
  jstring cmd = env->NewStringUTF("heartbeat.ping");
  jstring uin = env->NewStringUTF("10001");
  for (int round = 0; round < 2; ++round) {
    jobject packet = nullptr;
    {
      FailingCall failing(env, Fn::kNewByteArray, 1);
      packet = env->CallObjectMethod(host->codec(), encode, 4, imei, cmd, 1, 2, uin, jbyte{0}, nullptr);
      EXPECT_TRUE(FailingCall::fired());
    }
    EXPECT_EQ(packet, nullptr);
    EXPECT_EQ(host->takeException(), kOom);
    EXPECT_EQ(host->encode(4, "imei", "heartbeat.ping", 1, 2, "10001", 0, nullptr), expected);
  }
  for (jobject r :
       {static_cast<jobject>(imei), static_cast<jobject>(cmd), static_cast<jobject>(uin), static_cast<jobject>(cls)}) {
    env->DeleteLocalRef(r);
  }
}

// A message the VM cannot build is dropped, that packet alone: no error is
// left pending, the packets behind it are delivered, and a string the cache
// could not keep is made again for the next packet that needs it.
TEST_F(OutOfMemoryTest, AMessageThatCannotBeBuiltLosesOnlyItsPacket) {
  const Bytes first = ResponsePacket(0, "10001", ResponseBody(1, 0, "svc.first", {1, 2}));
  const Bytes second = ResponsePacket(0, "20002", ResponseBody(2, 6, "svc.second", {3}));
  const std::string one = "response app=-1 seq=1 uin=10001 cmd=svc.first result=1000 fail=- buf=0102\n";
  const std::string two = "response app=-1 seq=2 uin=20002 cmd=svc.second result=1002 fail=1002 buf=03\n";
  const struct {
    const char* what;
    Fn fn;
    int nth;
  } cases[] = {
      {"the uin's string", Fn::kNewStringUTF, 1},
      {"the command's string", Fn::kNewStringUTF, 2},
      {"the global reference the cache keeps", Fn::kNewGlobalRef, 1},
      {"the message", Fn::kNewObjectA, 1},
      {"the payload's array", Fn::kNewByteArray, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshWrapper();
    TakeJvmOutput();
    jbyteArray chunk = ToJava(env, Concat({first, second}));
    jclass cls = env->GetObjectClass(host->codec());
    jmethodID receive = env->GetMethodID(cls, "onReceData", "([B)V");
    {
      FailingCall failing(env, c.fn, c.nth);
      env->CallVoidMethod(host->codec(), receive, chunk);
      EXPECT_TRUE(FailingCall::fired());
    }
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(chunk);
    EXPECT_EQ(host->takeException(), "");
    EXPECT_EQ(host->events(), two);
    host->receive(first);
    EXPECT_EQ(host->events(), one);
  }
}

}  // namespace
}  // namespace jt
