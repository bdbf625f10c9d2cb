// Local references during long onReceData calls.
//
// The JVM's checked JNI of JDK 17 has no warning for a native frame that piles
// up local references, so they are counted directly: JVMTI's FollowReferences
// reports every JNI local reference as a heap root. The count is taken from
// inside each onResponse (the listener's "encode" action calls encodeRequest,
// which the test rebinds to a counting function), and only the references of
// the onReceData frame are counted: what the library holds while it delivers.
#include <gtest/gtest.h>
#include <jvmti.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "gateway_peer/peer.h"
#include "jvm.h"

namespace jt {
namespace {

constexpr int kPackets = 300;
constexpr const char* kCodecMethodPrefix = "Java_com_morvane_velmira_base_util_CodecWarpper_";

jvmtiEnv* Jvmti() {
  static jvmtiEnv* const env = [] {
    jvmtiEnv* e = nullptr;
    if (Vm()->GetEnv(reinterpret_cast<void**>(&e), JVMTI_VERSION_1_2) != JNI_OK || e == nullptr) return e;
    jvmtiCapabilities caps{};
    caps.can_tag_objects = 1;  // needed by FollowReferences
    if (e->AddCapabilities(&caps) != JVMTI_ERROR_NONE) return static_cast<jvmtiEnv*>(nullptr);
    return e;
  }();
  return env;
}

// The native method whose frame is counted: CodecWarpper.onReceData, or the
// test's own leaking method.
jmethodID gCountedMethod = nullptr;

// Filled in on the VM thread, which runs FollowReferences' callbacks; atomics
// make the hand-over visible to TSan, which cannot see the JVM's own.
struct LocalCount {
  std::atomic<jmethodID> method{nullptr};
  std::atomic<long> count{0};
};

jint JNICALL CountJniLocal(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong, jlong, jlong,
                           jlong*, jlong*, jint, void* user) {
  auto* c = static_cast<LocalCount*>(user);
  if (kind == JVMTI_HEAP_REFERENCE_JNI_LOCAL && info->jni_local.method == c->method.load(std::memory_order_acquire)) {
    c->count.fetch_add(1, std::memory_order_acq_rel);
  }
  return 0;  // roots only: do not follow references out of objects
}

// JNI local references held now by the frame of gCountedMethod (the frames of
// other methods and threads make and drop their own meanwhile).
long LiveJniLocals() {
  jvmtiHeapCallbacks callbacks{};
  callbacks.heap_reference_callback = &CountJniLocal;
  LocalCount c;
  c.method.store(gCountedMethod, std::memory_order_release);
  if (Jvmti()->FollowReferences(0, nullptr, nullptr, &callbacks, &c) != JVMTI_ERROR_NONE) return -1;
  return c.count.load(std::memory_order_acquire);
}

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
// onReceData would.
jint JNICALL LeakingGetMax(JNIEnv* e, jobject) {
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
    Rebind leak(env, host->codec(), "getMaxPackageSize", "()I", reinterpret_cast<void*>(&LeakingGetMax));
    host->getMax();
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
  Rebind counting(env, host->codec(), "encodeRequest", "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B",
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
    EXPECT_EQ(std::count(gCounts.begin(), gCounts.end(), gCounts.front()), kPackets) << "first " << gCounts.front()
                                                                                      << ", last " << gCounts.back();
  }
}

}  // namespace
}  // namespace jt
