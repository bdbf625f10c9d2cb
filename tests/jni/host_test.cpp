// The wrapper's settings, the short-head list, the key store and the load hooks,
// driven through the Java class in a real JVM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "auth/auth_data.h"
#include "codec/codec_warpper.h"
#include "jvm.h"
#include "sso/sso_data.h"
#include "wrapper_access.h"

namespace jt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

CCodecWarpper* Wrapper() { return *Sym<CCodecWarpper*>("gCodecWarpper"); }
AuthDataMap* Store() { return *Sym<AuthDataMap*>("gAuthData"); }
SimpleUinList* SimpleList() { return *Sym<SimpleUinList*>("g_SimpleUinArray"); }

const CAuthData* Record(const std::string& uin) {
  AuthDataMap* store = Store();
  auto it = store->find(uin);
  return it == store->end() ? nullptr : it->second;
}

using HostTest = JniTest;

TEST_F(HostTest, HarnessCatchesJniWarnings) {
  // A JNI call right after a call into Java, without an exception check: the
  // checked JNI must complain, and the harness must see it.
  jclass cls = env->GetObjectClass(host->codec());
  jmethodID getMax = env->GetMethodID(cls, "getMaxPackageSize", "()I");
  env->CallIntMethod(host->codec(), getMax);
  jclass again = env->GetObjectClass(host->codec());
  env->ExceptionCheck();
  env->DeleteLocalRef(again);
  env->DeleteLocalRef(cls);
  EXPECT_THAT(TakeJvmOutput(), HasSubstr("WARNING"));
}

TEST_F(HostTest, DefaultsAndMaxPackageSize) {
  EXPECT_EQ(host->getMax(), 1048576);
  host->setMax(-1);
  EXPECT_EQ(host->getMax(), -1);
  host->setMax(77);
  EXPECT_EQ(host->getMax(), 77);
  EXPECT_TRUE(CCodecWarpperTestAccess::Ksid(*Wrapper()).empty());
  EXPECT_TRUE(Store()->empty());
  EXPECT_TRUE(SimpleList()->empty());
}

TEST_F(HostTest, ShortHeadListKeepsDuplicatesAndRemovesOneAtATime) {
  host->simpleHead("10001", true);
  host->simpleHead("10002", true);
  host->simpleHead("10001", true);
  EXPECT_THAT(*SimpleList(), ElementsAre("10001", "10002", "10001"));
  host->simpleHead("10001", false);
  EXPECT_THAT(*SimpleList(), ElementsAre("10002", "10001"));
  host->simpleHead("99999", false);   // not there: nothing changes
  host->simpleHead("010002", false);  // compared whole, byte for byte
  EXPECT_THAT(*SimpleList(), ElementsAre("10002", "10001"));
  host->connClose();
  EXPECT_TRUE(SimpleList()->empty());
}

TEST_F(HostTest, ShortHeadWithNullUinLogsAndChangesNothing) {
  *Sym<uint8_t>("gIsDebug") = 1;
  StderrCapture capture;
  host->simpleHead(nullptr, true);
  host->simpleHead("42", true);
  const std::string log = capture.finish();
  EXPECT_THAT(log, HasSubstr("E libboot: uin is NULL\n"));
  EXPECT_THAT(log, HasSubstr("I libboot: set Simple Uin = 42, Simple 1\n"));
  EXPECT_THAT(*SimpleList(), ElementsAre("42"));
}

TEST_F(HostTest, KsidKeepsZeroBytesAndNullEmptiesIt) {
  const Bytes ksid = {0x00, 0x11, 0x00, 0x22};
  Host::setKsid(&ksid);
  EXPECT_EQ(CCodecWarpperTestAccess::Ksid(*Wrapper()), std::string("\0\x11\0\x22", 4));
  Host::setKsid(nullptr);
  EXPECT_TRUE(CCodecWarpperTestAccess::Ksid(*Wrapper()).empty());
}

TEST_F(HostTest, AccountRecordIsReplacedWholeAndKeepsZeroBytes) {
  const Bytes a2 = {0xA2, 0x00, 0x02};
  const Bytes d2 = {0xD2};
  const Bytes key(16, 0x4B);
  host->setAccountKey("10001", {Bytes{1}, a2, Bytes{3}, Bytes{4}, d2, Bytes{6}, key, Bytes{8}}, "nine");
  const CAuthData* first = Record("10001");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->slot(kAuthExtra0), "\x01");
  EXPECT_EQ(first->slot(kAuthA2), std::string("\xA2\0\x02", 3));
  EXPECT_EQ(first->slot(kAuthD2), "\xD2");
  EXPECT_EQ(first->slot(kAuthKey), std::string(16, 'K'));
  EXPECT_EQ(first->slot(kAuthReqToken), "\x08");
  EXPECT_EQ(first->slot(kAuthExtra8), "nine");

  // The second record replaces the first: slots passed as null, or as empty
  // arrays, are empty now.
  host->setAccountKey("10001", {std::nullopt, Bytes{}, std::nullopt, std::nullopt, d2}, nullptr);
  ASSERT_EQ(Store()->size(), 1u);
  const CAuthData* second = Record("10001");
  ASSERT_NE(second, nullptr);
  for (size_t i = 0; i < kAuthSlotCount; ++i) {
    if (i == kAuthD2) continue;
    EXPECT_TRUE(second->slot(static_cast<AuthSlot>(i)).empty()) << "slot " << i;
  }
  EXPECT_EQ(second->slot(kAuthD2), "\xD2");
}

TEST_F(HostTest, UinsAreComparedByteForByte) {
  host->setAccountKey("100", {Bytes{1}}, nullptr);
  host->setAccountKey("0100", {Bytes{2}}, nullptr);
  host->setAccountKey("100 ", {Bytes{3}}, nullptr);
  ASSERT_EQ(Store()->size(), 3u);
  host->removeAccountKey("100");
  EXPECT_EQ(Record("100"), nullptr);
  ASSERT_NE(Record("0100"), nullptr);
  EXPECT_EQ(Record("0100")->slot(kAuthExtra0), "\x02");
  EXPECT_NE(Record("100 "), nullptr);
  host->removeAccountKey("100");  // twice, and never set: no effect
  host->removeAccountKey("5");
  host->removeAccountKey(nullptr);
  host->setAccountKey(nullptr, {Bytes{1}}, nullptr);
  EXPECT_EQ(Store()->size(), 2u);
}

TEST_F(HostTest, AccountKeyLogLines) {
  *Sym<uint8_t>("gIsDebug") = 1;
  StderrCapture capture;
  host->setAccountKey(
      "10001", {Bytes{1}, Bytes(3, 0), std::nullopt, std::nullopt, Bytes(5, 0), std::nullopt, Bytes(16, 0)}, nullptr);
  host->removeAccountKey("10001");
  EXPECT_EQ(capture.finish(),
            "I libboot: #####setAccountKey begin#####\n"
            "I libboot: Uin = 10001\n"
            "I libboot: A2 size = 3\n"
            "I libboot: D2 size = 5\n"
            "I libboot: key size = 16\n"
            "I libboot: #####setAccountKey end  #####\n"
            "I libboot: remove Uin 10001\n");
}

// A null argument a method cannot do without raises nothing in Java (the
// harness fails a call that leaves an exception) and changes nothing; the
// methods differ only in the lines they log for it.
TEST_F(HostTest, NullArgumentsChangeNothingAndLogTheirOwnLines) {
  host->setAccountKey("10001", {Bytes{1}}, nullptr);
  const Bytes payload = {1};
  const std::string encodeBegin = "I libboot: #####encodeRequest begin#####\n";
  const struct {
    const char* name;
    std::function<void()> call;
    std::string log;
  } cases[] = {
      {"setAccountKey", [&] { host->setAccountKey(nullptr, {Bytes{2}}, "nine"); },
       "I libboot: #####setAccountKey begin#####\n"},
      {"removeAccountKey", [&] { host->removeAccountKey(nullptr); }, ""},
      {"setUseSimpleHead", [&] { host->simpleHead(nullptr, true); }, "E libboot: uin is NULL\n"},
      {"encodeRequest uin", [&] { EXPECT_FALSE(host->encode(1, "imei", "svc", 1, 2, nullptr, 0, &payload)); },
       encodeBegin},
      {"encodeRequest command", [&] { EXPECT_FALSE(host->encode(1, "imei", nullptr, 1, 2, "10001", 0, &payload)); },
       encodeBegin},
      {"encodeRequest imei", [&] { EXPECT_FALSE(host->encode(1, nullptr, "svc", 1, 2, "10001", 0, &payload)); },
       encodeBegin},
  };
  *Sym<uint8_t>("gIsDebug") = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrCapture capture;
    c.call();
    EXPECT_EQ(capture.finish(), c.log);
    ASSERT_EQ(Store()->size(), 1u);
    EXPECT_EQ(Record("10001")->slot(kAuthExtra0), "\x01");
    EXPECT_TRUE(SimpleList()->empty());
  }
}

TEST_F(HostTest, NothingIsLoggedWhileDebugIsOff) {
  StderrCapture capture;
  host->setAccountKey("10001", {Bytes{1}}, nullptr);
  host->simpleHead(nullptr, true);
  EXPECT_EQ(capture.finish(), "");
}

TEST_F(HostTest, UnloadReleasesEverythingAndTwiceIsHarmless) {
  host->setAccountKey("10001", {Bytes{1}}, nullptr);
  host->simpleHead("10001", true);
  UnloadWrapper();
  EXPECT_EQ(Wrapper(), nullptr);
  EXPECT_EQ(Store(), nullptr);
  EXPECT_EQ(SimpleList(), nullptr);
  UnloadWrapper();
  EXPECT_EQ(Wrapper(), nullptr);
  // Native methods without a wrapper do nothing.
  EXPECT_EQ(host->getMax(), 0);
  EXPECT_FALSE(host->encode(1, "", "heartbeat.alive", 1, 2, "10001", 0, nullptr).has_value());
  host->init();
  host->setAccountKey("10001", {Bytes{1}}, "s9");
  host->removeAccountKey("10001");
  const Bytes ksid = {1};
  Host::setKsid(&ksid);
  host->simpleHead("10001", false);
  host->setMax(10);
  host->receive({0, 0, 0, 61});
  host->connClose();
  EXPECT_EQ(host->takeException(), "");
  EXPECT_EQ(Wrapper(), nullptr);
  EXPECT_EQ(Store(), nullptr);
  ReloadWrapper();
}

// The global reference taken by init must go away with the wrapper, and a
// second init must drop the first object's reference.
TEST_F(HostTest, GlobalReferencesAreDeleted) {
  jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
  jmethodID weakCtor = env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V");
  jclass listenerClass = env->GetObjectClass(host->listener());
  jmethodID collected = env->GetStaticMethodID(listenerClass, "collected", "(Ljava/lang/ref/WeakReference;)Z");

  auto isCollected = [&](jobject weak) {
    const jboolean r = env->CallStaticBooleanMethod(listenerClass, collected, weak);
    EXPECT_FALSE(env->ExceptionCheck());
    return r == JNI_TRUE;
  };

  std::optional<Host> first;
  first.emplace();
  first->init();
  jobject weakFirst = env->NewObject(weakClass, weakCtor, first->codec());
  first.reset();
  EXPECT_FALSE(isCollected(weakFirst)) << "the wrapper must hold the object init was called on";

  std::optional<Host> second;
  second.emplace();
  second->init();
  EXPECT_TRUE(isCollected(weakFirst)) << "a second init must delete the first reference";

  jobject weakSecond = env->NewObject(weakClass, weakCtor, second->codec());
  second.reset();
  host.reset();
  EXPECT_FALSE(isCollected(weakSecond));
  UnloadWrapper();
  EXPECT_TRUE(isCollected(weakSecond)) << "unload must delete the callback reference";
  ReloadWrapper();
  host.emplace();
  host->init();

  env->DeleteLocalRef(weakFirst);
  env->DeleteLocalRef(weakSecond);
  env->DeleteLocalRef(listenerClass);
  env->DeleteLocalRef(weakClass);
}

}  // namespace
}  // namespace jt
