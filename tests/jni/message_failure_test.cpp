// When the host's FromServiceMsg throws while the library builds a message:
// the exception is printed by the VM and cleared, and the delivery goes on.
// A throwing constructor drops that packet without a callback; a throwing
// setBusinessFail or putSornBuffer still delivers the message. The class path
// of this program puts a FromServiceMsg first whose members throw on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jvm.h"
#include "wire_util.h"

namespace jt {
namespace {

using ::testing::HasSubstr;
using namespace wire;

using MessageFailureTest = JniTest;

// Names the member of FromServiceMsg that throws; "" for none.
void ThrowIn(JNIEnv* env, const char* member) {
  jclass cls = env->FindClass("com/morvane/velmira/base/remote/FromServiceMsg");
  ASSERT_NE(cls, nullptr);
  jfieldID field = env->GetStaticFieldID(cls, "throwIn", "Ljava/lang/String;");
  ASSERT_NE(field, nullptr);
  jstring value = env->NewStringUTF(member);
  env->SetStaticObjectField(cls, field, value);
  env->DeleteLocalRef(value);
  env->DeleteLocalRef(cls);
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

}  // namespace
}  // namespace jt
