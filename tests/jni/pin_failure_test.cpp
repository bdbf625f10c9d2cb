// A Java array the VM cannot pin (GetByteArrayElements out of memory): the
// native method leaves the OutOfMemoryError to its Java caller and changes
// nothing, so the next request is built from the settings as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "jvm.h"
#include "wire_util.h"

namespace jt {
namespace {

using namespace wire;

// Pins counted down to the one that fails; 0 = none fails.
std::atomic<int> gPinsToFailure{0};
jthrowable gOutOfMemory = nullptr;  // a global reference, thrown by the failing pin

jbyte* JNICALL PinOrFail(JNIEnv* env, jbyteArray array, jboolean* isCopy) {
  int left = gPinsToFailure.load();
  while (left > 0 && !gPinsToFailure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    JniFunctionsReplaced::Original().Throw(env, gOutOfMemory);
    return nullptr;
  }
  return JniFunctionsReplaced::Original().GetByteArrayElements(env, array, isCopy);
}

class PinFailureTest : public JniTest {
 protected:
  void SetUp() override {
    JniTest::SetUp();
    jclass cls = env->FindClass("java/lang/OutOfMemoryError");
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    jstring message = env->NewStringUTF("no memory to pin");
    jobject error = env->NewObject(cls, ctor, message);
    ASSERT_NE(error, nullptr);
    gOutOfMemory = static_cast<jthrowable>(env->NewGlobalRef(error));
    env->DeleteLocalRef(error);
    env->DeleteLocalRef(message);
    env->DeleteLocalRef(cls);
    codecClass_ = env->GetObjectClass(host->codec());
    replaced_.emplace([](JNINativeInterface_& t) { t.GetByteArrayElements = &PinOrFail; });
  }
  void TearDown() override {
    replaced_.reset();
    gPinsToFailure = 0;
    env->DeleteGlobalRef(gOutOfMemory);
    gOutOfMemory = nullptr;
    env->DeleteLocalRef(codecClass_);
    JniTest::TearDown();
  }

  // Runs `call` with its `nth` pin failing; the message of the exception it
  // left for its Java caller ("" when none).
  template <typename Call>
  std::string WithPinFailing(int nth, Call call) {
    gPinsToFailure = nth;
    call();
    EXPECT_EQ(gPinsToFailure.exchange(0), 0) << "fewer than " << nth << " pins";
    return host->takeException();
  }

  jclass codecClass() const { return codecClass_; }

 private:
  std::optional<JniFunctionsReplaced> replaced_;
  jclass codecClass_ = nullptr;
};

TEST_F(PinFailureTest, SetKsidKeepsTheKsidItHad) {
  const Bytes old = {'o', 'l', 'd', 0};
  Host::setKsid(&old);
  jmethodID setKsid = env->GetStaticMethodID(codecClass(), "setKsid", "([B)V");
  jbyteArray next = ToJava(env, Bytes{'n', 'e', 'w'});
  EXPECT_EQ(WithPinFailing(1, [&] { env->CallStaticVoidMethod(codecClass(), setKsid, next); }), "no memory to pin");
  env->DeleteLocalRef(next);

  // A heartbeat in clear with the full head ends with the ksid and the empty payload.
  const auto packet = host->encode(1, "", "heartbeat.ping", 1, 2, "10001", 0, nullptr);
  ASSERT_TRUE(packet);
  Bytes tail;
  PutLv(tail, std::string(old.begin(), old.end()));
  Put32(tail, 4);
  EXPECT_EQ(Bytes(packet->end() - static_cast<long>(tail.size()), packet->end()), tail);
}

TEST_F(PinFailureTest, SetAccountKeyKeepsTheRecordItHad) {
  const Bytes key(16, 0x4B);
  host->setAccountKey("7", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, Bytes{0xD2}, std::nullopt, key},
                      nullptr);
  jmethodID setAccountKey =
      env->GetMethodID(codecClass(), "setAccountKey", "(Ljava/lang/String;[B[B[B[B[B[B[B[BLjava/lang/String;)V");
  jstring uin = env->NewStringUTF("7");
  jbyteArray first = ToJava(env, Bytes{1});
  jbyteArray second = ToJava(env, Bytes{2});
  // The second array does not pin; the first one, pinned already, is given back.
  EXPECT_EQ(WithPinFailing(2,
                           [&] {
                             env->CallVoidMethod(host->codec(), setAccountKey, uin, first, nullptr, nullptr, nullptr,
                                                 second, nullptr, nullptr, nullptr, nullptr);
                           }),
            "no memory to pin");
  for (jobject r : {static_cast<jobject>(uin), static_cast<jobject>(first), static_cast<jobject>(second)}) {
    env->DeleteLocalRef(r);
  }

  // Still under the old key, with the old d2.
  const auto packet = host->encode(1, "imei", "svc.cmd", 1, 2, "7", 0, nullptr);
  ASSERT_TRUE(packet);
  EXPECT_EQ((*packet)[8], 1);
  EXPECT_EQ(Bytes(packet->begin() + 9, packet->begin() + 14), Bytes({0, 0, 0, 5, 0xD2}));
  EXPECT_TRUE(Decrypt(packet->data() + 20, packet->size() - 20, key.data()));
}

}  // namespace
}  // namespace jt
