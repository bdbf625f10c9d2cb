// Local references held by the library's native frames.
//
// Some JDK 17 builds (17.0.15, for one) warn under -Xcheck:jni once a native
// frame holds more than 32 local references without reserving them; later 17u
// builds and newer JDKs do not. So the references are counted directly, the
// same on every build: JVMTI's FollowReferences reports every JNI local
// reference as a heap root, with the native method whose frame holds it.
//
// Two ways of sampling that count:
// - from inside each onResponse (the listener's "encode" action calls
//   encodeRequest, which a test rebinds to a counting function): what the
//   onReceData frame holds while it delivers, packet after packet;
// - after every JNI function that can make a local reference, through a JNI
//   function table of wrappers installed with JVMTI: the peak of every native
//   method's frame, in whatever it does between callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "gateway_peer/peer.h"
#include "jvm.h"

namespace jt {
namespace {

constexpr int kPackets = 300;
// The most local references a frame may hold on the JDK builds whose checked
// JNI warns about more (the capacity every native frame starts with there).
constexpr long kCheckedCapacity = 32;
constexpr const char* kCodecMethodPrefix = "Java_com_morvane_velmira_base_util_CodecWarpper_";

// The native method whose frame is counted: CodecWarpper.onReceData, or the
// test's own leaking method.
jmethodID gCountedMethod = nullptr;

constexpr size_t kMaxCounted = 16;

// Filled in on the VM thread, which runs FollowReferences' callbacks. TSan
// cannot see the JVM's own hand-over between that thread and this one, so
// every access, the resets included, is atomic, and the one object lives for
// the whole process (a fresh one on the stack or heap would be written plainly
// where an earlier walk's reads happened).
struct LocalCounts {
  std::atomic<size_t> n{0};
  std::array<std::atomic<jmethodID>, kMaxCounted> methods{};
  std::array<std::atomic<long>, kMaxCounted> counts{};
};
LocalCounts gLocalCounts;

jint JNICALL CountJniLocal(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong, jlong, jlong, jlong*,
                           jlong*, jint, void* user) {
  auto* c = static_cast<LocalCounts*>(user);
  if (kind != JVMTI_HEAP_REFERENCE_JNI_LOCAL) return 0;
  const size_t n = c->n.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    if (info->jni_local.method == c->methods[i].load(std::memory_order_acquire)) {
      c->counts[i].fetch_add(1, std::memory_order_acq_rel);
    }
  }
  return 0;  // roots only: do not follow references out of objects
}

// JNI local references held now by the frames of each of `methods` (the
// frames of other methods and threads make and drop their own meanwhile).
// False when JVMTI could not walk the roots.
bool LiveJniLocals(const jmethodID* methods, size_t n, long* out) {
  jvmtiHeapCallbacks callbacks{};
  callbacks.heap_reference_callback = &CountJniLocal;
  LocalCounts& c = gLocalCounts;
  const size_t counted = std::min(n, kMaxCounted);
  for (size_t i = 0; i < counted; ++i) {
    c.methods[i].store(methods[i], std::memory_order_release);
    c.counts[i].store(0, std::memory_order_release);
  }
  c.n.store(counted, std::memory_order_release);
  if (Jvmti()->FollowReferences(0, nullptr, nullptr, &callbacks, &c) != JVMTI_ERROR_NONE) return false;
  for (size_t i = 0; i < counted; ++i) out[i] = c.counts[i].load(std::memory_order_acquire);
  return true;
}

long LiveJniLocals() {
  long n = -1;
  return LiveJniLocals(&gCountedMethod, 1, &n) ? n : -1;
}

// ---- the peak of every native method's frame ------------------------------

struct NativeMethod {
  const char* name;
  const char* sig;
  bool isStatic;
};

const NativeMethod kNatives[] = {
    {"init", "(Ljava/lang/Object;)V", false},
    {"setAccountKey", "(Ljava/lang/String;[B[B[B[B[B[B[B[BLjava/lang/String;)V", false},
    {"removeAccountKey", "(Ljava/lang/String;)V", false},
    {"encodeRequest", "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B", false},
    {"setKsid", "([B)V", true},
    {"onReceData", "([B)V", false},
    {"onConnClose", "()V", false},
    {"setUseSimpleHead", "(Ljava/lang/String;Z)V", false},
    {"setMaxPackageSize", "(I)V", false},
    {"getMaxPackageSize", "()I", false},
};
constexpr size_t kNativeCount = sizeof kNatives / sizeof kNatives[0];
static_assert(kNativeCount <= kMaxCounted);

// What the sampling wrappers record. Only the test's own thread samples; the
// JDK's threads go straight through.
JNIEnv* gSamplingEnv = nullptr;
jmethodID gSampledMethods[kNativeCount] = {};
long gPeaks[kNativeCount] = {};
bool gSamplingFailed = false;

void SamplePeaks(JNIEnv* e) {
  if (e != gSamplingEnv) return;
  long now[kNativeCount] = {};
  if (!LiveJniLocals(gSampledMethods, kNativeCount, now)) {
    gSamplingFailed = true;
    return;
  }
  for (size_t i = 0; i < kNativeCount; ++i) gPeaks[i] = std::max(gPeaks[i], now[i]);
}

template <auto Member>
struct Sampled;
template <typename R, typename... A, R (JNICALL* JNINativeInterface_::*Member)(JNIEnv*, A...)>
struct Sampled<Member> {
  static R JNICALL Call(JNIEnv* e, A... a) {
    R r = (JniFunctionsReplaced::Original().*Member)(e, a...);
    SamplePeaks(e);
    return r;
  }
};

// The variadic functions, forwarded to their va_list forms.
template <auto MemberV, typename Target>
jobject JNICALL SampledVariadic(JNIEnv* e, Target target, jmethodID id, ...) {
  va_list args;
  va_start(args, id);
  jobject r = (JniFunctionsReplaced::Original().*MemberV)(e, target, id, args);
  va_end(args);
  SamplePeaks(e);
  return r;
}

// While alive, every JNI function that can make a local reference samples,
// after it returns, how many each native method of CodecWarpper holds, and
// keeps the highest count per method.
class PeakSampler {
 public:
  PeakSampler(JNIEnv* env, jobject codec) {
    jclass cls = env->GetObjectClass(codec);
    for (size_t i = 0; i < kNativeCount; ++i) {
      const NativeMethod& m = kNatives[i];
      gSampledMethods[i] =
          m.isStatic ? env->GetStaticMethodID(cls, m.name, m.sig) : env->GetMethodID(cls, m.name, m.sig);
      gPeaks[i] = 0;
    }
    env->DeleteLocalRef(cls);
    gSamplingFailed = false;
    gSamplingEnv = env;
    replaced_.emplace(&SampleAfterEach);
  }
  ~PeakSampler() {
    replaced_.reset();
    gSamplingEnv = nullptr;
  }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  static long peak(const char* name) {
    for (size_t i = 0; i < kNativeCount; ++i) {
      if (std::string(kNatives[i].name) == name) return gPeaks[i];
    }
    return -1;
  }

 private:
  // Every JNI function that can make a local reference samples after it returns.
  static void SampleAfterEach(JNINativeInterface_& t) {
#define CW_SAMPLED(f) t.f = &Sampled<&JNINativeInterface_::f>::Call
    CW_SAMPLED(FindClass);
    CW_SAMPLED(GetSuperclass);
    CW_SAMPLED(ToReflectedMethod);
    CW_SAMPLED(ToReflectedField);
    CW_SAMPLED(ExceptionOccurred);
    CW_SAMPLED(NewLocalRef);
    CW_SAMPLED(AllocObject);
    CW_SAMPLED(NewObjectV);
    CW_SAMPLED(NewObjectA);
    CW_SAMPLED(GetObjectClass);
    CW_SAMPLED(CallObjectMethodV);
    CW_SAMPLED(CallObjectMethodA);
    CW_SAMPLED(CallStaticObjectMethodV);
    CW_SAMPLED(CallStaticObjectMethodA);
    CW_SAMPLED(GetObjectField);
    CW_SAMPLED(GetStaticObjectField);
    CW_SAMPLED(NewString);
    CW_SAMPLED(NewStringUTF);
    CW_SAMPLED(NewObjectArray);
    CW_SAMPLED(GetObjectArrayElement);
    CW_SAMPLED(NewBooleanArray);
    CW_SAMPLED(NewByteArray);
    CW_SAMPLED(NewCharArray);
    CW_SAMPLED(NewShortArray);
    CW_SAMPLED(NewIntArray);
    CW_SAMPLED(NewLongArray);
    CW_SAMPLED(NewFloatArray);
    CW_SAMPLED(NewDoubleArray);
    CW_SAMPLED(NewDirectByteBuffer);
#undef CW_SAMPLED
    t.NewObject = &SampledVariadic<&JNINativeInterface_::NewObjectV, jclass>;
    t.CallObjectMethod = &SampledVariadic<&JNINativeInterface_::CallObjectMethodV, jobject>;
    t.CallStaticObjectMethod = &SampledVariadic<&JNINativeInterface_::CallStaticObjectMethodV, jclass>;
  }

  std::optional<JniFunctionsReplaced> replaced_;
};

jmethodID CodecMethod(JNIEnv* env, jobject codec, const char* name, const char* sig) {
  jclass cls = env->GetObjectClass(codec);
  jmethodID id = env->GetMethodID(cls, name, sig);
  env->DeleteLocalRef(cls);
  return id;
}

// Swaps one native method of CodecWarpper for a test function, and back.
class Rebind {
 public:
  Rebind(JNIEnv* env, jobject codec, const char* name, const char* sig, void* fn) : env_(env), name_(name), sig_(sig) {
    cls_ = env->GetObjectClass(codec);
    bind(fn);
  }
  ~Rebind() {
    bind(LibSymbol((std::string(kCodecMethodPrefix) + name_).c_str()));
    env_->DeleteLocalRef(cls_);
  }
  Rebind(const Rebind&) = delete;
  Rebind& operator=(const Rebind&) = delete;

 private:
  void bind(void* fn) {
    const JNINativeMethod m = {const_cast<char*>(name_), const_cast<char*>(sig_), fn};
    EXPECT_EQ(env_->RegisterNatives(cls_, &m, 1), JNI_OK);
  }
  JNIEnv* env_;
  const char* name_;
  const char* sig_;
  jclass cls_ = nullptr;
};

std::vector<long> gCounts;

jbyteArray JNICALL CountingEncode(JNIEnv*, jobject, jint, jstring, jstring, jint, jint, jstring, jbyte, jbyteArray) {
  gCounts.push_back(LiveJniLocals());
  return nullptr;
}

// A native loop that forgets to delete what it makes, as a per-packet leak in
// onReceData would. It reserves room for what it makes first, so that the
// checked JNI of the JDK builds that count a frame's references has nothing
// to warn about: the leak is seen by counting alone.
jint JNICALL LeakingGetMax(JNIEnv* e, jobject) {
  if (e->EnsureLocalCapacity(kPackets + 1) != JNI_OK) return -1;
  for (int i = 0; i < kPackets; ++i) {
    e->NewStringUTF("leaked");
    gCounts.push_back(LiveJniLocals());
  }
  return 0;
}

class RefsTest : public JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    ASSERT_NE(Jvmti(), nullptr);
    gCounts.clear();
  }
};

TEST_F(RefsTest, CountSeesALeakingNativeLoop) {
  gCountedMethod = CodecMethod(env, host->codec(), "getMaxPackageSize", "()I");
  {
    PeakSampler sampler(env, host->codec());
    Rebind leak(env, host->codec(), "getMaxPackageSize", "()I", reinterpret_cast<void*>(&LeakingGetMax));
    host->getMax();
    // Both ways of counting see every reference the loop made.
    EXPECT_EQ(PeakSampler::peak("getMaxPackageSize"), kPackets);
    EXPECT_FALSE(gSamplingFailed);
  }
  ASSERT_EQ(gCounts.size(), static_cast<size_t>(kPackets));
  EXPECT_EQ(gCounts.back() - gCounts.front(), kPackets - 1);
  EXPECT_EQ(host->getMax(), 0x100000);  // the library's method is bound again
}

Bytes Packet(int seq, int32_t retCode, const std::string& payload, uint8_t encryptType = 0) {
  gateway::Response r;
  r.encryptType = encryptType;
  r.uin = "10001";
  r.seq = seq;
  r.retCode = retCode;
  r.serviceCmd = "refs.check";
  r.payload = payload;
  const std::string p = gateway::buildResponse(r);
  return Bytes(p.begin(), p.end());
}

struct Case {
  const char* name;
  Bytes (*make)(int seq);
};

// Every kind of delivery makes references of its own: a message, two strings,
// a payload array, a setBusinessFail call.
const Case kCases[] = {
    {"payload", [](int seq) { return Packet(seq, 0, "payload"); }},
    {"no payload", [](int seq) { return Packet(seq, 0, ""); }},
    {"business failure", [](int seq) { return Packet(seq, 6, "x"); }},
    {"undecodable body",
     [](int seq) {
       Bytes b = Packet(seq, 0, "x", 2);
       b.back() ^= 1;  // the zero tail no longer checks
       return b;
     }},
};

TEST_F(RefsTest, ManyPacketsInOneCallHoldAConstantNumberOfReferences) {
  gCountedMethod = CodecMethod(env, host->codec(), "onReceData", "([B)V");
  host->setResponseAction("encode");
  Rebind counting(env, host->codec(), "encodeRequest",
                  "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B",
                  reinterpret_cast<void*>(&CountingEncode));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gCounts.clear();
    Bytes chunk;
    for (int i = 0; i < kPackets; ++i) {
      const Bytes p = c.make(i);
      chunk.insert(chunk.end(), p.begin(), p.end());
    }
    host->receive(chunk);
    const std::string events = host->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), kPackets);
    ASSERT_EQ(gCounts.size(), static_cast<size_t>(kPackets));
    // A reference kept per packet would add one for every packet delivered.
    EXPECT_EQ(std::count(gCounts.begin(), gCounts.end(), gCounts.front()), kPackets)
        << "first " << gCounts.front() << ", last " << gCounts.back();
  }
}

// The library's own frames on every path that makes references: keys with
// every slot filled, requests (also one refused for a null string), the short
// head, deliveries of every kind with a request encoded inside each callback,
// a declared total above the maximum, and the calls that make none.
TEST_F(RefsTest, EveryNativeMethodStaysWithinTheCheckedCapacity) {
  PeakSampler sampler(env, host->codec());
  host->init();
  const Bytes key(16, 0x42);
  host->setAccountKey("10001", {Bytes{1}, Bytes(32, 2), Bytes{3}, Bytes{4}, Bytes(40, 5), Bytes{6}, key, Bytes(24, 8)},
                      "extra8");
  const Bytes ksid{'k', 's', 'i', 'd'};
  Host::setKsid(&ksid);
  const Bytes payload(100, 7);
  EXPECT_TRUE(host->encode(1, "866000000000001", "friendlist.getList", 537, 0, "10001", 0, &payload));
  EXPECT_TRUE(host->encode(2, "866000000000001", "heartbeat.ping", 537, 0, "10001", 0, nullptr));
  EXPECT_FALSE(host->encode(3, nullptr, "friendlist.getList", 537, 0, "10001", 0, &payload));
  host->simpleHead("10001", true);
  EXPECT_TRUE(host->encode(4, "866000000000001", "friendlist.getList", 537, 0, "10001", 0, &payload));

  host->setResponseAction("encode");
  Bytes chunk;
  int packets = 0;
  for (const Case& c : kCases) {
    for (int i = 0; i < 8; ++i, ++packets) {
      const Bytes p = c.make(packets);
      chunk.insert(chunk.end(), p.begin(), p.end());
    }
  }
  host->receive(chunk);
  host->receive({0x00, 0x10, 0x00, 0x01, 0, 0, 0, 0});  // total 1048577: onInvalidData
  const std::string events = host->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), packets + 1) << events;
  host->connClose();
  host->setMax(4096);
  EXPECT_EQ(host->getMax(), 4096);
  host->removeAccountKey("10001");

  EXPECT_FALSE(gSamplingFailed);
  EXPECT_GT(PeakSampler::peak("onReceData"), 0) << "the sampler never saw a delivery's references";
  std::string peaks;
  for (const NativeMethod& m : kNatives) {
    const long peak = PeakSampler::peak(m.name);
    EXPECT_LE(peak, kCheckedCapacity) << m.name;
    peaks += std::string(m.name) + "=" + std::to_string(peak) + " ";
  }
  RecordProperty("peaks", peaks);
}

}  // namespace
}  // namespace jt
