// How encodeRequest reads its Java arguments, and the storage the codec keeps
// from call to call and from packet to packet (the request frame and argument
// buffers, the receive frame, the cache of Java strings for delivered texts):
// nothing one call or packet leaves there may show in the next.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "crypt/orl_crypt.h"
#include "fallback_key.h"
#include "jvm.h"
#include "wire_util.h"

namespace jt {
namespace {

using wire::Get32;
using wire::ResponseBody;
using wire::ResponsePacket;
using wire::TakeLv;

// The texts of a request packet; a body that is not clear is decrypted with the
// fallback key (the tests' accounts have no key of their own).
struct Request {
  std::string d2, uin, a2, cmd, token, imei, ksid, payload;
};
Request Parse(const Bytes& packet) {
  Request r;
  EXPECT_EQ(Get32(packet, 0), packet.size());
  size_t at = 8;
  const uint8_t type = packet.at(at++);
  r.d2 = TakeLv(packet, at);
  ++at;  // callerFlag
  r.uin = TakeLv(packet, at);
  Bytes body(packet.begin() + static_cast<std::ptrdiff_t>(at), packet.end());
  if (type != 0) {
    const auto plain = wire::Decrypt(body.data(), body.size(), codecwrapper_config::kFallbackKey);
    EXPECT_TRUE(plain) << "body does not decrypt";
    body = plain.value_or(Bytes{});
  }
  if (body.empty()) return r;
  size_t p = 28;  // length, seq, two caller values, twelve reserved bytes
  r.a2 = TakeLv(body, p);
  r.cmd = TakeLv(body, p);
  r.token = TakeLv(body, p);
  r.imei = TakeLv(body, p);
  r.ksid = TakeLv(body, p);
  r.payload.assign(body.begin() + static_cast<std::ptrdiff_t>(p), body.end());
  return r;
}

std::string UtfChars(JNIEnv* env, jstring s) {
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

class ReuseTest : public JniTest {
 protected:
  // encodeRequest with Java strings made by the caller.
  std::optional<Bytes> Encode(jstring imei, jstring cmd, jstring uin, const Bytes* payload) {
    jclass cls = env->GetObjectClass(host->codec());
    jmethodID encode =
        env->GetMethodID(cls, "encodeRequest", "(ILjava/lang/String;Ljava/lang/String;IILjava/lang/String;B[B)[B");
    jbyteArray jpayload = payload == nullptr ? nullptr : ToJava(env, *payload);
    auto result =
        static_cast<jbyteArray>(env->CallObjectMethod(host->codec(), encode, 1, imei, cmd, 1, 2, uin, 0, jpayload));
    EXPECT_FALSE(env->ExceptionCheck());
    std::optional<Bytes> out;
    if (result != nullptr) out = FromJava(env, result);
    for (jobject r : {static_cast<jobject>(jpayload), static_cast<jobject>(result), static_cast<jobject>(cls)}) {
      if (r != nullptr) env->DeleteLocalRef(r);
    }
    return out;
  }
};

// Each text reaches the packet exactly as GetStringUTFChars gives it (modified
// UTF-8: U+0000 as C0 80, each surrogate on its own), whatever came before it.
TEST_F(ReuseTest, ArgumentTextsArriveAsModifiedUtf8) {
  const std::u16string kTexts[] = {
      std::u16string(1000, u'z'),  // longer than every text after it
      std::u16string(300, u'\u00e9'),
      u"866819027236658",
      u"caf\u00e9",
      u"\u4e2d\u6587",
      std::u16string(u"a\0b", 3),
      u"\U0001F600",                        // a surrogate pair
      std::u16string(1, u'\xD800') + u"x",  // a lone surrogate
      u"\u0001\u007f\u0080\u07ff\u0800\uffff",
      u"",
      // Plain runs of eight and more, broken at every kind of unit.
      u"abcdefghij\u00e9klmnopq",
      std::u16string(u"abcdefghi\0jklmnopqrs", 20),
      u"abcdefghijklmno\u0080",
      u"abcdefgh\u007f\u0100ijklmnop\U0001F600qrstuvwxyz",
  };
  jstring ascii = env->NewStringUTF("10001");
  jstring ping = env->NewStringUTF("heartbeat.ping");
  for (const std::u16string& text : kTexts) {
    jstring s = env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
    const std::string expected = UtfChars(env, s);
    SCOPED_TRACE(expected.substr(0, 40));

    const auto clear = Encode(s, ping, s, nullptr);  // as imei and uin of a heartbeat
    ASSERT_TRUE(clear);
    const Request a = Parse(*clear);
    EXPECT_EQ(a.imei, expected);
    EXPECT_EQ(a.uin, expected);

    const auto encrypted = Encode(ascii, s, ascii, nullptr);  // as a command, under the fallback key
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(Parse(*encrypted).cmd, expected);
    env->DeleteLocalRef(s);
  }
  env->DeleteLocalRef(ascii);
  env->DeleteLocalRef(ping);
}

// The storage each argument is read into grows with the text's widest form,
// whatever the text before it left: on a fresh wrapper a short plain text,
// then longer ones of 3-byte units (Devanagari; the widest form a unit has),
// of 2-byte units, and plain again, in every argument at once.
TEST_F(ReuseTest, ArgumentStorageGrowsToEachTextsWidestForm) {
  FreshWrapper();
  const std::u16string kTexts[] = {
      u"abc", u"\u0939\u093f\u0928\u094d\u0926\u0940", std::u16string(100, u'\u0939'),
      u"xy",  std::u16string(150, u'\u00e9'),          std::u16string(400, u'\u0939'),
      u"z",
  };
  for (const std::u16string& text : kTexts) {
    jstring s = env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
    const std::string expected = UtfChars(env, s);
    SCOPED_TRACE(std::to_string(text.size()) + " units, " + std::to_string(expected.size()) + " bytes");
    const auto packet = Encode(s, s, s, nullptr);  // under the fallback key
    ASSERT_TRUE(packet);
    const Request r = Parse(*packet);
    EXPECT_EQ(r.cmd, expected);
    EXPECT_EQ(r.uin, expected);
    EXPECT_EQ(r.imei, expected);
    env->DeleteLocalRef(s);
  }
}

// A sequence of requests on one wrapper gives the packets each request gives
// on a fresh wrapper: no token, payload or head form is carried over.
TEST_F(ReuseTest, ReusedRequestFrameCarriesNothingOver) {
  struct Call {
    const char* uin;
    const char* cmd;
    std::optional<Bytes> payload;
    bool shortHead;
    int seq = 1;
    const char* imei = "866819027236658";
  };
  const std::vector<Call> calls = {
      {"20002", "heartbeat.ping", Bytes(3000, 0x5A), false},
      {"10001", "Heartbeat.Alive", Bytes{}, false},  // no record, empty payload
      {"20002", "heartbeat.alive", Bytes{1, 2, 3, 4, 5}, false},
      {"20002", "heartbeat.alive", Bytes{}, false},      // the same heartbeat without its payload
      {"10001", "heartbeat.ping", std::nullopt, false},  // null payload
      {"20002", "heartbeat.ping", Bytes{9}, true},
      {"20002", "heartbeat.ping", Bytes{8, 7}, false},
      {"20002", "svc.under.fallback", Bytes(40, 0x11), false},
      {"10001", "heartbeat.ping", Bytes{}, false},
      // Heartbeats one after another, the kept packet in play: a new seq, then
      // one input changed at a time.
      {"10001", "heartbeat.ping", Bytes{}, false, 2},
      {"10001", "heartbeat.ping", std::nullopt, false, -3},
      {"10001", "heartbeat.ping", Bytes{}, false, 4, "866819027236659"},
      {"10002", "heartbeat.ping", Bytes{}, false, 5, "866819027236659"},
      {"20002", "heartbeat.ping", Bytes{}, false, 6},
      {"20002", "heartbeat.ping", Bytes{}, false, 7},
      {"20002", "heartbeat.ping", Bytes{}, true, 8},
      {"20002", "heartbeat.Ping", Bytes{}, true, 9},
      {"20002", "heartbeat.ping", Bytes{}, false, 10},
      // Texts whose units run on alike across the boundary between two of
      // them, and units that differ only above their low byte.
      {"10001", "heartbeat.ping", Bytes{}, false, 11},
      {"1000", "heartbeat.ping", Bytes{}, false, 12, "1866819027236658"},
      {"10001", "heartbeat.ping", Bytes{}, false, 13, "86681902723665\xc3\xa9"},
      {"10001", "heartbeat.ping", Bytes{}, false, 14, "86681902723665\xc7\xa9"},
      {"10001", "heartbeat.ping", Bytes{}, false, 15, "86681902723665\xc0\x80"},
  };
  auto setUp = [&] {
    host->setAccountKey("20002",
                        {std::nullopt, Bytes(40, 0xA2), std::nullopt, std::nullopt, Bytes(30, 0xD2), std::nullopt,
                         std::nullopt, Bytes(20, 0x70)},
                        nullptr);
    const Bytes ksid(16, 0x4B);
    Host::setKsid(&ksid);
  };
  auto call = [&](const Call& c) {
    if (c.shortHead) host->simpleHead(c.uin, true);
    auto packet = host->encode(c.seq, c.imei, c.cmd, 1, 2, c.uin, 0, c.payload ? &*c.payload : nullptr);
    if (c.shortHead) host->simpleHead(c.uin, false);
    return packet;
  };

  std::vector<std::optional<Bytes>> expected;
  for (const Call& c : calls) {
    FreshWrapper();
    setUp();
    expected.push_back(call(c));
  }
  FreshWrapper();
  setUp();
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const auto packet = call(calls[i]);
    ASSERT_TRUE(packet && expected[i]);
    if (std::string(calls[i].cmd).rfind("svc.", 0) == 0) {
      // Under the fallback key the random bytes differ: compare the plain texts.
      const Request a = Parse(*packet), b = Parse(*expected[i]);
      EXPECT_EQ(std::tie(a.d2, a.uin, a.a2, a.cmd, a.token, a.imei, a.ksid, a.payload),
                std::tie(b.d2, b.uin, b.a2, b.cmd, b.token, b.imei, b.ksid, b.payload));
    } else {
      EXPECT_EQ(*packet, *expected[i]);
    }
  }
}

// A response packet: encryptType, uin, then the plain body (head and payload),
// encrypted under `key` unless it is null.
Bytes Response(uint8_t type, const std::string& uin, int32_t seq, int32_t retCode, const std::string& cmd,
               const Bytes& payload, const uint8_t* key = nullptr, const std::string& text = "",
               const std::string& token = "") {
  return ResponsePacket(type, uin, ResponseBody(seq, retCode, cmd, payload, text, token), key);
}

// Packets delivered one after another in one chunk give what each gives alone
// on a fresh wrapper; in particular a packet that does not decode arrives with
// the defaults, not with what the packet before it left.
TEST_F(ReuseTest, ReusedReceiveFrameCarriesNothingOver) {
  const uint8_t wrongKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<Bytes> packets = {
      Response(0, "20002", 5, 6, "MessageSvc.PushGroupMsg.Long", Bytes(2000, 0x33), nullptr, "some text", "tok"),
      Response(2, "3", 9, 0, "cmd.never.seen", Bytes(10, 1), wrongKey),  // does not decrypt
      Response(0, "1", 7, 0, "a", Bytes{}),
      Response(2, "44", 8, 13, "fallback.cmd", Bytes{7, 7}, codecwrapper_config::kFallbackKey),
      Response(0, "", 0, 0, "", Bytes{0}),
  };
  std::string expected;
  Bytes chunk;
  for (const Bytes& p : packets) {
    FreshWrapper();
    host->receive(p);
    expected += host->events();
    chunk.insert(chunk.end(), p.begin(), p.end());
  }
  ASSERT_NE(expected.find("result=1099"), std::string::npos);
  FreshWrapper();
  host->receive(chunk);
  EXPECT_EQ(host->events(), expected);
}

std::string Line(int seq, const std::string& uin, const std::string& cmd) {
  return "response app=-1 seq=" + std::to_string(seq) + " uin=" + uin + " cmd=" + cmd +
         " result=1000 fail=- buf=none\n";
}

// Many more distinct texts than the cache holds, in changing orders, each
// delivered as its own characters.
TEST_F(ReuseTest, CachedStringsFollowEveryText) {
  std::vector<std::pair<std::string, std::string>> texts;  // wire bytes, as Java sees them
  for (int i = 0; i < 40; ++i) texts.emplace_back("cmd.number." + std::to_string(i), "cmd.number." + std::to_string(i));
  texts.emplace_back("a.long.common.prefix.A", "a.long.common.prefix.A");
  texts.emplace_back("a.long.common.prefix.B", "a.long.common.prefix.B");
  texts.emplace_back(
      "\xFF"
      "bad",
      "\xEF\xBF\xBD"
      "bad");
  texts.emplace_back("", "");
  const std::string uins[] = {"10001", "20002", "3"};

  Bytes chunk;
  std::string expected;
  int seq = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < texts.size(); ++k) {
      // Forward, backward, then the first few over and over.
      const size_t i = round == 0 ? k : round == 1 ? texts.size() - 1 - k : k % 5;
      const std::string& uin = uins[(k + static_cast<size_t>(round)) % 3];
      const Bytes p = Response(0, uin, seq, 0, texts[i].first, Bytes{});
      chunk.insert(chunk.end(), p.begin(), p.end());
      expected += Line(seq, uin, texts[i].second);
      ++seq;
    }
  }
  host->receive(chunk);
  EXPECT_EQ(host->events(), expected);
}

// The strings kept for delivered texts are let go with the wrapper.
TEST_F(ReuseTest, CachedStringsAreReleasedWithTheWrapper) {
  host->receive(Response(0, "777001", 1, 0, "kept.text.command", Bytes{}));
  ASSERT_EQ(host->events(), Line(1, "777001", "kept.text.command"));

  jclass listenerClass = env->GetObjectClass(host->listener());
  jfieldID messagesField = env->GetFieldID(listenerClass, "messages", "Ljava/util/List;");
  jobject messages = env->GetObjectField(host->listener(), messagesField);
  jclass listClass = env->FindClass("java/util/List");
  jobject msg = env->CallObjectMethod(messages, env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;"), 0);
  ASSERT_FALSE(env->ExceptionCheck());
  jclass msgClass = env->GetObjectClass(msg);
  jobject uin = env->CallObjectMethod(msg, env->GetMethodID(msgClass, "getUin", "()Ljava/lang/String;"));
  ASSERT_FALSE(env->ExceptionCheck());
  jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
  jobject weak = env->NewObject(weakClass, env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V"), uin);
  ASSERT_FALSE(env->ExceptionCheck());
  env->CallVoidMethod(messages, env->GetMethodID(listClass, "clear", "()V"));
  ASSERT_FALSE(env->ExceptionCheck());
  for (jobject r : {uin, msg, messages}) env->DeleteLocalRef(r);

  jmethodID collected = env->GetStaticMethodID(listenerClass, "collected", "(Ljava/lang/ref/WeakReference;)Z");
  host.reset();
  UnloadWrapper();
  const jboolean gone = env->CallStaticBooleanMethod(listenerClass, collected, weak);
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(gone == JNI_TRUE) << "the wrapper still holds a delivered string";
  ReloadWrapper();
  host.emplace();
  host->init();
  for (jobject r : {weak, static_cast<jobject>(weakClass), static_cast<jobject>(msgClass),
                    static_cast<jobject>(listClass), static_cast<jobject>(listenerClass)}) {
    env->DeleteLocalRef(r);
  }
}

}  // namespace
}  // namespace jt
