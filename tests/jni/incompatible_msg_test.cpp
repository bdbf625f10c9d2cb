// A host FromServiceMsg that lacks a member the library builds messages
// through (CW_MISSING_MEMBER: the field resultCode or the method
// setBusinessFail) is refused by init: the VM's NoSuchFieldError or
// NoSuchMethodError reaches init's caller, no message is ever built from the
// class, and no JNI call follows the failed lookup. The class path of this
// program puts such a class first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jvm.h"
#include "wire_util.h"

namespace jt {
namespace {

using ::testing::HasSubstr;
using namespace wire;

TEST(IncompatibleMessageClass, InitRefusesItAndNoMessageIsBuilt) {
  JNIEnv* env = Env();
  ReloadWrapper();
  *Sym<uint8_t>("gIsDebug") = 0;
  TakeJvmOutput();
  {
    Host host;
    jclass cls = env->GetObjectClass(host.codec());
    jmethodID init = env->GetMethodID(cls, "init", "(Ljava/lang/Object;)V");
    ASSERT_NE(init, nullptr);
    env->CallVoidMethod(host.codec(), init, nullptr);
    jthrowable thrown = env->ExceptionOccurred();
    ASSERT_NE(thrown, nullptr) << "init kept a FromServiceMsg without " CW_MISSING_MEMBER;
    env->ExceptionClear();
    jclass linkage = env->FindClass("java/lang/IncompatibleClassChangeError");
    EXPECT_TRUE(env->IsInstanceOf(thrown, linkage));
    env->Throw(thrown);
    EXPECT_THAT(host.takeException(), HasSubstr(CW_MISSING_MEMBER));

    // Results other than success go through setBusinessFail; none may be
    // built, whatever the result. The packets are cut off and dropped.
    host.receive(Concat({ResponsePacket(0, "10001", ResponseBody(1, 6, "svc.cmd", {1})),
                         ResponsePacket(0, "10001", ResponseBody(2, 0, "svc.cmd", {}))}));
    EXPECT_EQ(host.takeException(), "");
    EXPECT_EQ(host.events(), "");
    EXPECT_EQ(host.encode(3, "imei", "heartbeat.ping", 1, 2, "10001", 0, nullptr).has_value(), true);
    for (jobject r : {static_cast<jobject>(linkage), static_cast<jobject>(thrown), static_cast<jobject>(cls)}) {
      env->DeleteLocalRef(r);
    }
  }
  const std::string out = TakeJvmOutput();
  EXPECT_THAT(out, ::testing::Not(HasSubstr("WARNING"))) << out;
  EXPECT_THAT(out, ::testing::Not(HasSubstr("FATAL"))) << out;
}

}  // namespace
}  // namespace jt
