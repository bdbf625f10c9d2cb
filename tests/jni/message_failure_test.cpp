// When the host's FromServiceMsg throws while the library builds a message:
// the exception is printed by the VM and cleared, and the delivery goes on.
// A throwing constructor drops that packet without a callback; a throwing
// setBusinessFail or putSornBuffer still delivers the message. The class path
// of this program puts a FromServiceMsg first whose members throw on demand and
// write down the order the library calls them in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jvm.h"
#include "wire_util.h"

namespace jt {
namespace {

using ::testing::HasSubstr;
using namespace wire;

using MessageFailureTest = JniTest;

constexpr const char* kMessageClass = "com/morvane/velmira/base/remote/FromServiceMsg";

// Sets a static String field of the class path's FromServiceMsg.
void SetStatic(JNIEnv* env, const char* name, const char* value) {
  jclass cls = env->FindClass(kMessageClass);
  ASSERT_NE(cls, nullptr);
  jfieldID field = env->GetStaticFieldID(cls, name, "Ljava/lang/String;");
  ASSERT_NE(field, nullptr);
  jstring s = env->NewStringUTF(value);
  env->SetStaticObjectField(cls, field, s);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(cls);
}

// Names the member of FromServiceMsg that throws; "" for none.
void ThrowIn(JNIEnv* env, const char* member) { SetStatic(env, "throwIn", member); }

// The calls the library made on messages since the last time, in order.
std::string TakeCalls(JNIEnv* env) {
  jclass cls = env->FindClass(kMessageClass);
  jfieldID field = env->GetStaticFieldID(cls, "calls", "Ljava/lang/String;");
  auto s = static_cast<jstring>(env->GetStaticObjectField(cls, field));
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(cls);
  SetStatic(env, "calls", "");
  return out;
}

Bytes Response(int seq, int32_t retCode) {
  return ResponsePacket(0, "10001", ResponseBody(seq, retCode, "svc.cmd", {1, 2, 3}));
}

std::string Delivered(int seq, int result, const std::string& fail, const std::string& buf) {
  return "response app=-1 seq=" + std::to_string(seq) + " uin=10001 cmd=svc.cmd result=" + std::to_string(result) +
         " fail=" + fail + " buf=" + buf + "\n";
}

TEST_F(MessageFailureTest, AThrowingHostClassIsPrintedAndClearedAndTheDeliveryGoesOn) {
  const std::string second = Delivered(2, 1000, "-", "010203");
  const struct {
    const char* member;
    int32_t retCode;  // of the first packet
    std::string events;
  } cases[] = {
      {"<init>", 0, second},                                               // the first packet dropped
      {"setBusinessFail", 6, Delivered(1, 1002, "-", "010203") + second},  // resultCode set before the call
      {"putSornBuffer", 0, Delivered(1, 1000, "-", "none") + second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    ThrowIn(env, c.member);  // the first message built throws, the second does not
    StderrCapture capture;
    host->receive(Concat({Response(1, c.retCode), Response(2, 0)}));
    const std::string printed = capture.finish() + TakeJvmOutput();
    EXPECT_EQ(host->events(), c.events);
    EXPECT_EQ(host->takeException(), "");
    EXPECT_THAT(printed, HasSubstr("Exception in thread"));
    EXPECT_THAT(printed, HasSubstr("java.lang.IllegalStateException: host class failed in " + std::string(c.member)));
  }
}

// A message is built in one order: the constructor, resultCode, then
// setBusinessFail when the code is not success, then putSornBuffer when there
// is a payload; a throwing member does not change what follows it.
TEST_F(MessageFailureTest, MessageIsBuiltInItsOrder) {
  const struct {
    const char* throwIn;
    Bytes packet;
    std::string calls;
  } cases[] = {
      {"", Response(1, 6), "<init> setBusinessFail(1002) resultCode=1002 putSornBuffer "},
      {"", Response(1, 0), "<init> putSornBuffer "},
      {"", ResponsePacket(0, "10001", ResponseBody(1, 13, "svc.cmd", {})),
       "<init> setBusinessFail(2003) resultCode=2003 "},
      {"setBusinessFail", Response(1, 6), "<init> setBusinessFail(1002) resultCode=1002 putSornBuffer "},
      {"<init>", Response(1, 6), "<init> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    TakeCalls(env);
    ThrowIn(env, c.throwIn);
    host->receive(c.packet);
    EXPECT_EQ(TakeCalls(env), c.calls);
    host->events();
    TakeJvmOutput();  // the printed exception of a throwing member
  }
}

}  // namespace
}  // namespace jt
