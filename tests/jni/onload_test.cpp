// The version probe and the load hooks against a VM double whose GetEnv grants
// a chosen set of versions.
#include "jni/onload.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>

#include "auth/auth_data.h"
#include "codec/codec_warpper.h"
#include "sso/sso_data.h"

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);
extern "C" void JNI_OnUnload(JavaVM* vm, void* reserved);

namespace {

struct FakeVm {
  JavaVM vm;
  JNIInvokeInterface_ functions{};
  std::set<jint> granted;
  int attachCalls = 0;
};

FakeVm* Self(JavaVM* vm) { return reinterpret_cast<FakeVm*>(vm); }

jint JNICALL FakeGetEnv(JavaVM* vm, void** env, jint version) {
  *env = nullptr;
  return Self(vm)->granted.count(version) != 0 ? JNI_OK : JNI_EVERSION;
}

jint JNICALL FakeAttach(JavaVM* vm, void** env, void*) {
  // No environment to hand out: the wrapper must not use one.
  ++Self(vm)->attachCalls;
  *env = nullptr;
  return JNI_ERR;
}

class FakeVmTest : public ::testing::Test {
 protected:
  FakeVm fake;
  void SetUp() override {
    fake.functions.GetEnv = &FakeGetEnv;
    fake.functions.AttachCurrentThread = &FakeAttach;
    fake.vm.functions = &fake.functions;
  }
  JavaVM* vm() { return &fake.vm; }
  void grant(std::initializer_list<jint> versions) { fake.granted = versions; }
};

TEST_F(FakeVmTest, ProbeReturnsTheHighestGrantedVersion) {
  struct Case {
    std::initializer_list<jint> granted;
    jint expected;
  };
  const Case cases[] = {
      {{JNI_VERSION_1_1, JNI_VERSION_1_2, JNI_VERSION_1_4, JNI_VERSION_1_6}, JNI_VERSION_1_6},
      {{JNI_VERSION_1_4}, JNI_VERSION_1_4},
      {{JNI_VERSION_1_2, JNI_VERSION_1_1}, JNI_VERSION_1_2},
      {{JNI_VERSION_1_1}, JNI_VERSION_1_1},
      {{JNI_VERSION_1_8}, JNI_ERR},  // only versions the library asks for count
      {{}, JNI_ERR},
  };
  for (const Case& c : cases) {
    grant(c.granted);
    EXPECT_EQ(public_OnLoad(vm()), c.expected);
  }
}

TEST_F(FakeVmTest, LoadCreatesTheWrapperWhateverTheProbeSays) {
  for (jint version : {JNI_VERSION_1_6, 0}) {
    if (version != 0) grant({version});
    else grant({});
    EXPECT_EQ(JNI_OnLoad(vm(), nullptr), version != 0 ? version : JNI_ERR);
    ASSERT_NE(gCodecWarpper, nullptr);
    EXPECT_EQ(gCodecWarpper->javaVM, vm());
    EXPECT_EQ(gCodecWarpper->getMaxPackageSize(), 0x100000);
    ASSERT_NE(gAuthData, nullptr);
    EXPECT_TRUE(gAuthData->empty());
    ASSERT_NE(g_SimpleUinArray, nullptr);

    // The destructor cannot get an environment here: it must skip the
    // reference deletion and still release the store and the list.
    InsertAuthData("1", new CAuthData());
    JNI_OnUnload(vm(), nullptr);
    EXPECT_EQ(gCodecWarpper, nullptr);
    EXPECT_EQ(gAuthData, nullptr);
    EXPECT_EQ(g_SimpleUinArray, nullptr);
    JNI_OnUnload(vm(), nullptr);
    EXPECT_EQ(gCodecWarpper, nullptr);
  }
  EXPECT_EQ(fake.attachCalls, 2);
}

}  // namespace
