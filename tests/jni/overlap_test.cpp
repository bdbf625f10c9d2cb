// Native methods called on several Java threads at once, each overlap for a
// bounded time and at least Overlaps.MIN_RUNS calls of every task however slow
// the machine (tests/jni/java/.../Overlaps.java drives the threads). Nothing
// may crash or make the checked JNI warn; every request must parse at the
// gateway peer with its own fields; every response must be delivered whole,
// once per feed, or (after a close) not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "codec/codec_warpper.h"
#include "gateway_peer/peer.h"
#include "jvm.h"
#include "sso/sso_data.h"
#include "wire_util.h"
#include "wrapper_access.h"

namespace jt {
namespace {

using namespace wire;

// Long enough for thousands of overlapping calls on the host, short enough for
// the sanitizer suites; where calls are slow (qemu, sanitizers) the overlaps
// last until every task has run Overlaps.MIN_RUNS times instead.
constexpr jlong kMillis = 400;

const Bytes kAccountKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const Bytes kKsidA = {'k', 's', 'i', 'd', '-', 'A'};
const Bytes kKsidB = {'K', 'S', 'I', 'D', '-', 'B', 0, 'b'};

// The fields every request and response of seq `seq` carries (as Overlaps.java has them).
std::string Uin(int seq) { return "1000" + std::to_string(seq % 3); }
std::string Imei(int seq) { return "imei-" + std::to_string(seq); }
std::string Command(int seq) { return "svc.call" + std::to_string(seq % 5) + "." + std::to_string(seq); }
std::string Payload(int seq) { return "payload-" + std::to_string(seq); }
std::string A2(const std::string& uin) { return "a2-" + uin; }

// Overlaps.handOver: each driver thread takes this lock as it ends, and the
// driver once more after joining them. ThreadSanitizer cannot see the JVM's
// own synchronisation (Thread.join among it), so without this hand-over what
// the test reads after the threads (the library's globals, the log switch)
// would look like a race with what they did.
std::mutex gHandOver;
void JNICALL HandOver(JNIEnv* /*env*/, jclass /*cls*/) { std::lock_guard<std::mutex> held(gHandOver); }

class OverlapTest : public JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    // 10000 and 10001 have a session key, 10002 only tokens (fallback key).
    for (const char* uin : {"10000", "10001", "10002"}) {
      const std::string a2 = A2(uin);
      const bool keyed = std::string(uin) != "10002";
      host->setAccountKey(uin,
                          {std::nullopt, Bytes(a2.begin(), a2.end()), std::nullopt, std::nullopt, Bytes{0xD2},
                           std::nullopt, keyed ? std::optional(kAccountKey) : std::nullopt, Bytes{0x7E}},
                          nullptr);
    }
    jclass cls = env->FindClass("com/morvane/velmira/test/Overlaps");
    ASSERT_NE(cls, nullptr);
    cls_ = static_cast<jclass>(env->NewGlobalRef(cls));
    env->DeleteLocalRef(cls);
    JNINativeMethod handOver{const_cast<char*>("handOver"), const_cast<char*>("()V"),
                             reinterpret_cast<void*>(&HandOver)};
    ASSERT_EQ(env->RegisterNatives(cls_, &handOver, 1), JNI_OK);
    jobject driver = env->NewObject(cls_, env->GetMethodID(cls_, "<init>", "()V"));
    ASSERT_NE(driver, nullptr);
    driver_ = env->NewGlobalRef(driver);
    env->DeleteLocalRef(driver);
  }
  void TearDown() override {
    env->DeleteGlobalRef(driver_);
    env->DeleteGlobalRef(cls_);
    JniTest::TearDown();
  }

  jmethodID Method(const char* name, const char* sig) { return env->GetMethodID(cls_, name, sig); }

  // A method of the driver that returns the faults it saw.
  template <typename... Args>
  std::string Faults(const char* name, const char* sig, Args... args) {
    auto s = static_cast<jstring>(env->CallObjectMethod(driver_, Method(name, sig), args...));
    return TakeString(s);
  }

  std::string TakeString(jstring s) {
    if (env->ExceptionCheck() != JNI_FALSE) {
      env->ExceptionDescribe();
      env->ExceptionClear();
      return "Java exception";
    }
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string out(chars);
    env->ReleaseStringUTFChars(s, chars);
    env->DeleteLocalRef(s);
    return out;
  }

  // packets[i]: the response of seq i + 1, in clear, under the fallback key or under the account key.
  jobjectArray Responses(int count) {
    jclass bytes = env->FindClass("[B");
    jobjectArray out = env->NewObjectArray(count, bytes, nullptr);
    env->DeleteLocalRef(bytes);
    for (int i = 0; i < count; ++i) {
      const int seq = i + 1;
      const std::string cmd = Command(seq), payload = Payload(seq), uin = Uin(seq);
      const Bytes body = ResponseBody(seq, 0, cmd, Bytes(payload.begin(), payload.end()));
      const int type = uin == "10002" ? i % 2 * 2 : i % 3;  // 0, 1 or 2; no account key for 10002
      const Bytes packet = ResponsePacket(static_cast<uint8_t>(type), uin, body,
                                          type == 1   ? kAccountKey.data()
                                          : type == 2 ? FallbackKey()
                                                      : nullptr);
      jbyteArray a = ToJava(env, packet);
      env->SetObjectArrayElement(out, i, a);
      env->DeleteLocalRef(a);
    }
    return out;
  }

  static const uint8_t* FallbackKey() {
    static const gateway::Key key = gateway::fallbackKey();
    return key.data();
  }

  // Parses every request at the gateway peer; the faults, one per line.
  std::string CheckRequests(jobjectArray requests, bool ksidSwitched) {
    gateway::Key key{};
    std::copy(kAccountKey.begin(), kAccountKey.end(), key.begin());
    const gateway::KeyLookup keys = [&](const std::string& uin) -> std::optional<gateway::Key> {
      if (uin == "10000" || uin == "10001") return key;
      return std::nullopt;
    };
    std::string faults;
    const jsize n = requests == nullptr ? 0 : env->GetArrayLength(requests);
    EXPECT_GT(n, 100) << "too few requests to show anything";
    for (jsize i = 0; i < n; ++i) {
      auto a = static_cast<jbyteArray>(env->GetObjectArrayElement(requests, i));
      const Bytes packet = FromJava(env, a);
      env->DeleteLocalRef(a);
      gateway::ParseError err = gateway::ParseError::kNone;
      const auto r = gateway::parseRequest(packet.data(), packet.size(), keys, &err);
      if (!r) {
        faults += std::string("does not parse: ") + gateway::toString(err) + "\n";
        continue;
      }
      const int seq = r->seq;
      const std::string where = " (seq " + std::to_string(seq) + ")\n";
      const bool shortHead = r->uin == "10001" && r->a2.empty() && r->imei.empty() && r->ksid.empty();
      const std::string ksid = std::string(r->ksid.begin(), r->ksid.end());
      if (r->uin != Uin(seq) || r->serviceCmd != Command(seq) || r->payload != Payload(seq) ||
          r->appParam1 != seq * 3 || r->appParam2 != -seq || r->callerFlag != (seq & 0x7F)) {
        faults += "carries other fields" + where;
      } else if (!shortHead && (r->imei != Imei(seq) || r->a2 != A2(r->uin))) {
        faults += "full head with other texts" + where;
      } else if (!shortHead && ksid != std::string(kKsidA.begin(), kKsidA.end()) &&
                 (!ksidSwitched || ksid != std::string(kKsidB.begin(), kKsidB.end()))) {
        faults += "ksid garbled" + where;
      } else if (r->encryptType != (r->uin == "10002" ? 2 : 1) || r->d2 != "\xD2" || r->reqToken != "\x7E") {
        faults += "protection or tokens of another account" + where;
      }
    }
    if (requests != nullptr) env->DeleteLocalRef(requests);
    return faults;
  }

  jobjectArray Encode(int encoders, bool switchShortHead, bool switchKsid) {
    jbyteArray a = ToJava(env, kKsidA);
    jbyteArray b = switchKsid ? ToJava(env, kKsidB) : nullptr;
    auto out = static_cast<jobjectArray>(env->CallObjectMethod(driver_, Method("encodeOnThreads", "(IJZ[B[B)[[B"),
                                                               encoders, kMillis, switchShortHead, a, b));
    EXPECT_EQ(env->ExceptionCheck(), JNI_FALSE);
    env->DeleteLocalRef(a);
    if (b != nullptr) env->DeleteLocalRef(b);
    return out;
  }

  jclass cls_ = nullptr;
  jobject driver_ = nullptr;
};

TEST_F(OverlapTest, ShortHeadOnTwoThreads) {
  EXPECT_EQ(Faults("shortHeadOnTwoThreads", "(J)Ljava/lang/String;", kMillis), "");
  EXPECT_TRUE((*Sym<SimpleUinList*>("g_SimpleUinArray"))->empty());
}

TEST_F(OverlapTest, ShortHeadAgainstClose) {
  EXPECT_EQ(Faults("shortHeadAgainstClose", "(J)Ljava/lang/String;", kMillis), "");
}

TEST_F(OverlapTest, KsidOnTwoThreads) {
  jbyteArray a = ToJava(env, kKsidA);
  jbyteArray b = ToJava(env, kKsidB);
  EXPECT_EQ(Faults("ksidOnTwoThreads", "(J[B[B)Ljava/lang/String;", kMillis, a, b), "");
  env->DeleteLocalRef(a);
  env->DeleteLocalRef(b);
  const std::string ksid = CCodecWarpperTestAccess::Ksid(**Sym<CCodecWarpper*>("gCodecWarpper"));
  EXPECT_THAT(ksid,
              ::testing::AnyOf(std::string(kKsidA.begin(), kKsidA.end()), std::string(kKsidB.begin(), kKsidB.end())));
}

TEST_F(OverlapTest, EncodingsOnTwoThreadsCarryTheirOwnFields) {
  Host::setKsid(&kKsidA);
  EXPECT_EQ(CheckRequests(Encode(2, false, false), false), "");
}

TEST_F(OverlapTest, SettingsChangeDuringEncodings) {
  Host::setKsid(&kKsidA);
  EXPECT_EQ(CheckRequests(Encode(1, true, true), true), "");
}

TEST_F(OverlapTest, CloseDuringReceive) {
  jobjectArray packets = Responses(64);
  EXPECT_EQ(Faults("receiveOnThreads", "([[BIJZZ)Ljava/lang/String;", packets, 1, kMillis, JNI_TRUE, JNI_FALSE), "");
  env->DeleteLocalRef(packets);
}

TEST_F(OverlapTest, ReceiveOnTwoThreadsDeliversEveryPacketOnce) {
  jobjectArray packets = Responses(64);
  EXPECT_EQ(Faults("receiveOnThreads", "([[BIJZZ)Ljava/lang/String;", packets, 2, kMillis, JNI_FALSE, JNI_TRUE), "");
  env->DeleteLocalRef(packets);
}

TEST_F(OverlapTest, ReceiveFromInsideOnResponseDeliversEveryPacketOnceInOrder) {
  jobjectArray packets = Responses(64);
  // Pieces smaller than a packet, about one, and several at a time.
  for (jint piece : {1, 7, 61, 100, 1000}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Faults("feedFromCallbacks", "([[BI)Ljava/lang/String;", packets, piece), "");
  }
  env->DeleteLocalRef(packets);
}

TEST_F(OverlapTest, EveryOverlapAtOnce) {
  Host::setKsid(&kKsidA);
  jobjectArray packets = Responses(64);
  jbyteArray a = ToJava(env, kKsidA);
  jbyteArray b = ToJava(env, kKsidB);
  auto requests = static_cast<jobjectArray>(
      env->CallObjectMethod(driver_, Method("everything", "([[BJ[B[B)[[B"), packets, 3 * kMillis, a, b));
  ASSERT_EQ(env->ExceptionCheck(), JNI_FALSE);
  EXPECT_EQ(CheckRequests(requests, true), "");
  EXPECT_EQ(Faults("report", "()Ljava/lang/String;"), "");
  for (jobject r : {static_cast<jobject>(packets), static_cast<jobject>(a), static_cast<jobject>(b)}) {
    env->DeleteLocalRef(r);
  }
}

}  // namespace
}  // namespace jt
