// Both roads through the JVM: encodeRequest's packets and what onReceData
// delivers to Java, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "codec/codec_warpper.h"
#include "fallback_key.h"
#include "gateway_peer/peer.h"
#include "jvm.h"
#include "wire_util.h"
#include "wrapper_access.h"

namespace jt {
namespace {

using ::testing::HasSubstr;

constexpr int kUndecodable = 1099;  // the library's code for a packet it could not read

CCodecWarpper* Wrapper() { return *Sym<CCodecWarpper*>("gCodecWarpper"); }
// The bytes received and not yet delivered.
std::size_t RecvBufferSize() { return CCodecWarpperTestAccess::RecvBufferSize(*Wrapper()); }

using namespace wire;

const uint8_t* FallbackKey() { return codecwrapper_config::kFallbackKey; }
const Bytes kAccountKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// A 61-byte heartbeat response in clear: seq 7, heartbeat.alive, payload 01 02 03.
Bytes Heartbeat61(int32_t retCode = 0) {
  return ResponsePacket(0, "10001", ResponseBody(7, retCode, "heartbeat.alive", {1, 2, 3}));
}

std::string Delivered(int seq, const std::string& uin, const std::string& cmd, int result, const std::string& fail,
                      const std::string& buf) {
  return "response app=-1 seq=" + std::to_string(seq) + " uin=" + uin + " cmd=" + cmd +
         " result=" + std::to_string(result) + " fail=" + fail + " buf=" + buf + "\n";
}

using WireTest = JniTest;

// ---- request road ----

TEST_F(WireTest, HeartbeatRequestIsThe90BytePacket) {
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x5A,                                               // total
      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,           // word, clear, empty d2, callerFlag
      0x00, 0x00, 0x00, 0x09, '1',  '0',  '0',  '0',  '1',                  // uin
      0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x01,                       // head length, seq
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,                       // appParam1, appParam2
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,  // reserved
      0x00, 0x00, 0x00, 0x04,                                               // a2
      0x00, 0x00, 0x00, 0x13, 'h',  'e',  'a',  'r',  't',  'b',  'e',  'a',
      't',  '.',  'a',  'l',  'i',  'v',  'e',                                 // command
      0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04,  // reqToken, imei, ksid
      0x00, 0x00, 0x00, 0x04,                                                  // empty payload
  };
  ASSERT_EQ(expected.size(), 90u);
  const Bytes empty;
  EXPECT_EQ(host->encode(1, "", "heartbeat.alive", 1, 2, "10001", 0, nullptr), expected);
  EXPECT_EQ(host->encode(1, "", "heartbeat.alive", 1, 2, "10001", 0, &empty), expected);
}

TEST_F(WireTest, NullStringsGiveNoPacket) {
  const Bytes payload = {1, 2};
  EXPECT_FALSE(host->encode(1, "imei", nullptr, 1, 2, "10001", 0, &payload));
  EXPECT_FALSE(host->encode(1, "imei", "svc.cmd", 1, 2, nullptr, 0, &payload));
  EXPECT_FALSE(host->encode(1, nullptr, "svc.cmd", 1, 2, "10001", 0, &payload));
}

// Empty texts and zero numbers are a request like any other: on a fresh
// wrapper, whose frame has kept no packet yet, the call returns a whole one
// (under the fallback key: an empty command is not a heartbeat), and again.
TEST_F(WireTest, EmptyStringsGiveAWholePacket) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto packet = host->encode(0, "", "", 0, 0, "", 0, nullptr);
    ASSERT_TRUE(packet);
    ASSERT_GE(packet->size(), 4u + 18u + 16u);
    EXPECT_EQ(Get32(*packet, 0), packet->size());
    EXPECT_EQ((*packet)[8], 2);
    const auto plain = Decrypt(packet->data() + 18, packet->size() - 18, FallbackKey());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 48u + 4u);  // the head with five empty texts, the empty payload
  }
}

TEST_F(WireTest, CallerFlagAndLengthWord) {
  const auto packet = host->encode(9, "866", "svc.cmd", 1, 2, "10001", -1, nullptr);
  ASSERT_TRUE(packet);
  EXPECT_EQ(Get32(*packet, 0), packet->size());
  EXPECT_EQ((*packet)[4 + 4 + 1 + 4], 0xFF);  // after the word, the type and an empty d2
}

TEST_F(WireTest, ProtectionFollowsCommandAndKey) {
  const Bytes shortKey(8, 0x55);
  host->setAccountKey(
      "1", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kAccountKey}, nullptr);
  host->setAccountKey("2", {Bytes{1}}, nullptr);  // a record without a key
  host->setAccountKey(
      "3", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, shortKey}, nullptr);
  struct Case {
    const char* uin;
    const char* cmd;
    uint8_t type;
  };
  const Case cases[] = {
      {"1", "svc.cmd", 1},         {"1", "LOGIN.AUTH", 2}, {"1", "GrayUinPro.Check", 2}, {"1", "HeartBeat.Ping", 0},
      {"1", "heartbeat.alive", 0}, {"2", "svc.cmd", 2},    {"3", "svc.cmd", 2},          {"4", "svc.cmd", 2},
  };
  const Bytes payload = {9, 8, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uin) + " " + c.cmd);
    const auto packet = host->encode(5, "imei", c.cmd, 1, 2, c.uin, 0, &payload);
    ASSERT_TRUE(packet);
    EXPECT_EQ(Get32(*packet, 0), packet->size());
    EXPECT_EQ((*packet)[8], c.type);
    const size_t headEnd = 4 + 14 + std::strlen(c.uin);  // no record carries d2 here
    const uint8_t* key = c.type == 1 ? kAccountKey.data() : FallbackKey();
    if (c.type == 0) {
      // In clear, and the head keeps the command as the caller wrote it.
      const std::string body(packet->begin() + static_cast<long>(headEnd), packet->end());
      EXPECT_THAT(body, HasSubstr(c.cmd));
    } else {
      EXPECT_EQ((packet->size() - headEnd) % 8, 0u);
      const auto plain = Decrypt(packet->data() + headEnd, packet->size() - headEnd, key);
      ASSERT_TRUE(plain);
      EXPECT_EQ(Bytes(plain->end() - 3, plain->end()), payload);
    }
  }
}

TEST_F(WireTest, TwoEncryptionsDifferAndBothDecrypt) {
  host->setAccountKey(
      "1", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kAccountKey}, nullptr);
  const Bytes payload(100, 0x42);
  const auto a = host->encode(5, "imei", "svc.cmd", 1, 2, "1", 0, &payload);
  const auto b = host->encode(5, "imei", "svc.cmd", 1, 2, "1", 0, &payload);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  EXPECT_NE(*a, *b);
  const size_t headEnd = 4 + 15;
  EXPECT_EQ(Decrypt(a->data() + headEnd, a->size() - headEnd, kAccountKey.data()),
            Decrypt(b->data() + headEnd, b->size() - headEnd, kAccountKey.data()));
}

TEST_F(WireTest, KsidTravelsInTheFullHeadOnly) {
  const Bytes ksid = {0xCA, 0xFE, 0x00};
  Host::setKsid(&ksid);
  const auto full = host->encode(1, "", "heartbeat.ping", 1, 2, "10001", 0, nullptr);
  ASSERT_TRUE(full);
  const size_t head = 4 + 19;
  EXPECT_EQ(Get32(*full, head), 48u + 14u + 3u);
  const Bytes tail(full->end() - 11, full->end());
  EXPECT_EQ(tail, Bytes({0x00, 0x00, 0x00, 0x07, 0xCA, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x04}));

  host->simpleHead("10001", true);
  const auto simple = host->encode(1, "", "heartbeat.ping", 1, 2, "10001", 0, nullptr);
  ASSERT_TRUE(simple);
  EXPECT_EQ(Get32(*simple, head), 62u);
  EXPECT_EQ(*Sym<uint8_t>("gUinSimple"), 1);
  const auto other = host->encode(1, "", "heartbeat.ping", 1, 2, "010001", 0, nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(Get32(*other, head + 1), 48u + 14u + 3u);
  EXPECT_EQ(*Sym<uint8_t>("gUinSimple"), 0);
}

TEST_F(WireTest, TokensFromTheStoreGoIntoTheirFields) {
  host->setAccountKey("7",
                      {std::nullopt, Bytes{0xA2, 0xA2}, std::nullopt, std::nullopt, Bytes{0xD2}, std::nullopt,
                       kAccountKey, Bytes{0x70, 0x7E}},
                      nullptr);
  const auto packet = host->encode(3, "im", "svc", 1, 2, "7", 0, nullptr);
  ASSERT_TRUE(packet);
  // Outer head: word, type 1, d2 LV, flag, uin LV.
  EXPECT_EQ(Bytes(packet->begin() + 4, packet->begin() + 20),
            Bytes({0, 0, 0, 3, 1, 0, 0, 0, 5, 0xD2, 0, 0, 0, 0, 5, '7'}));
  const auto plain = Decrypt(packet->data() + 20, packet->size() - 20, kAccountKey.data());
  ASSERT_TRUE(plain);
  const Bytes expectedHead = Concat({
      {0, 0, 0, 48 + 2 + 3 + 2 + 2},
      {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2},
      Bytes(12, 0),
      {0, 0, 0, 6, 0xA2, 0xA2},
      {0, 0, 0, 7, 's', 'v', 'c'},
      {0, 0, 0, 6, 0x70, 0x7E},
      {0, 0, 0, 6, 'i', 'm'},
      {0, 0, 0, 4},
      {0, 0, 0, 4},  // the empty payload
  });
  EXPECT_EQ(*plain, expectedHead);
}

// ---- response road ----

TEST_F(WireTest, SixtyOneByteResponseIsDelivered) {
  const Bytes packet = Heartbeat61();
  ASSERT_EQ(packet.size(), 61u);
  host->receive(packet);
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
  EXPECT_EQ(RecvBufferSize(), 0u);
}

TEST_F(WireTest, ResultCodeMapping) {
  const struct {
    int32_t retCode;
    int result;
    const char* fail;
  } cases[] = {
      {0, 1000, "-"}, {6, 1002, "1002"}, {9, 2001, "2001"}, {12, 2002, "2002"}, {13, 2003, "2003"},
      {1, 1, "1"},    {7, 7, "7"},       {14, 14, "14"},    {-3, -3, "-3"},     {1000, 1000, "-"},
  };
  for (const auto& c : cases) {
    host->receive(Heartbeat61(c.retCode));
    EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", c.result, c.fail, "010203"))
        << "retCode " << c.retCode;
  }
}

TEST_F(WireTest, StreamIsReassembledAcrossChunks) {
  const Bytes packet = Heartbeat61();
  const std::string one = Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203");
  for (size_t i = 0; i + 1 < packet.size(); ++i) host->receive({packet[i]});
  EXPECT_EQ(host->events(), "");
  host->receive({packet.back()});
  EXPECT_EQ(host->events(), one);

  host->receive(Concat({packet, packet}));
  EXPECT_EQ(host->events(), one + one);

  host->receive(Concat({packet, Bytes(packet.begin(), packet.begin() + 30)}));
  EXPECT_EQ(host->events(), one);
  EXPECT_EQ(RecvBufferSize(), 30u);
  host->receive(Bytes(packet.begin() + 30, packet.end()));
  EXPECT_EQ(host->events(), one);

  host->receive({0, 0, 0});
  EXPECT_EQ(host->events(), "");
  EXPECT_EQ(RecvBufferSize(), 3u);
}

TEST_F(WireTest, EmptyPayloadGetsNoBuffer) {
  host->receive(ResponsePacket(0, "10001", ResponseBody(8, 0, "svc", {})));
  EXPECT_EQ(host->events(), Delivered(8, "10001", "svc", 1000, "-", "none"));
}

// A packet of exactly `total` bytes in clear, padded with payload.
Bytes PacketOfSize(int32_t total) {
  const Bytes small = ResponsePacket(0, "1", ResponseBody(1, 0, "big", {}));
  return ResponsePacket(0, "1", ResponseBody(1, 0, "big", Bytes(static_cast<size_t>(total) - small.size(), 0x5A)));
}

TEST_F(WireTest, OversizedTotalIsReportedUntilTheConnectionCloses) {
  host->receive(PacketOfSize(1048576));
  const std::string events = host->events();
  EXPECT_THAT(events, HasSubstr("response app=-1 seq=1 uin=1 cmd=big result=1000"));

  Bytes header;
  Put32(header, 1048577);
  host->receive(header);
  EXPECT_EQ(host->events(), "invalid 1048577\n");
  host->receive(Heartbeat61());
  EXPECT_EQ(host->events(), "invalid 1048577\n");
  host->connClose();
  host->receive(Heartbeat61());
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
}

TEST_F(WireTest, RaisingTheMaximumReleasesAStuckPacket) {
  host->setMax(40);
  host->receive(Heartbeat61());
  EXPECT_EQ(host->events(), "invalid 61\n");
  host->setMax(61);
  host->receiveNull();
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
}

TEST_F(WireTest, ZeroTotalIsReportedInsteadOfLoopingForEver) {
  host->receive({0, 0, 0, 0, 1, 2});
  EXPECT_EQ(host->events(), "invalid 0\n");
  host->receiveNull();
  EXPECT_EQ(host->events(), "invalid 0\n");
  host->connClose();
  EXPECT_EQ(RecvBufferSize(), 0u);
}

TEST_F(WireTest, TinyAndNegativeTotalsAreDeliveredAsUndecodable) {
  const std::string failed = Delivered(0, "", "", kUndecodable, std::to_string(kUndecodable), "none");
  host->receive(Concat({{0, 0, 0, 4}, Heartbeat61()}));  // 4 bytes removed, then the next packet
  EXPECT_EQ(host->events(), failed + Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
  host->receive(Concat({{0xFF, 0xFF, 0xFF, 0xF0}, Heartbeat61()}));  // negative: everything goes
  EXPECT_EQ(host->events(), failed);
  EXPECT_EQ(RecvBufferSize(), 0u);
}

// No maximum of 0 or below lets a packet through: every total is reported,
// 0 as well, and the stream sticks.
TEST_F(WireTest, MaximumOfZeroOrBelowReportsEveryTotal) {
  for (const int max : {0, -1}) {
    SCOPED_TRACE(max);
    host->setMax(max);
    host->receive(Heartbeat61());
    EXPECT_EQ(host->events(), "invalid 61\n");
    host->receiveNull();
    EXPECT_EQ(host->events(), "invalid 61\n");
    host->connClose();
    host->receive({0, 0, 0, 0});
    EXPECT_EQ(host->events(), "invalid 0\n");
    host->connClose();
  }
}

// Under a maximum of 0 or below, a negative total is still compared with the
// maximum first: above it, it is reported and sticks; otherwise it is
// delivered as undecodable and the buffer is dropped, as under any maximum.
TEST_F(WireTest, NegativeTotalsUnderAMaximumOfZeroOrBelow) {
  const std::string failed = Delivered(0, "", "", kUndecodable, std::to_string(kUndecodable), "none");
  const struct {
    int max;
    int32_t total;
    std::string expected;
    size_t buffered;  // after the total and a heartbeat behind it
  } cases[] = {
      {0, -1, failed, 0},
      {-5, -10, failed, 0},
      {-5, -5, failed, 0},
      {-5, -1, "invalid -1\n", 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.max) + " " + std::to_string(c.total));
    host->setMax(c.max);
    Bytes chunk;
    Put32(chunk, static_cast<uint32_t>(c.total));
    host->receive(Concat({chunk, Heartbeat61()}));
    EXPECT_EQ(host->events(), c.expected);
    EXPECT_EQ(RecvBufferSize(), c.buffered);
    host->connClose();
  }
}

// Before init there is no receiver: requests are still built, complete
// packets are cut off the stream and dropped, and a total above the maximum
// sticks unreported until init.
TEST_F(WireTest, BeforeInitPacketsAreDroppedAndRequestsStillEncode) {
  ReloadWrapper();
  host.emplace();
  EXPECT_TRUE(host->encode(1, "866", "heartbeat.ping", 1, 2, "10001", 0, nullptr));
  host->receive(Heartbeat61());
  EXPECT_EQ(host->events(), "");
  EXPECT_EQ(RecvBufferSize(), 0u);
  host->receive({0x00, 0x10, 0x00, 0x01});
  EXPECT_EQ(host->events(), "");
  EXPECT_EQ(RecvBufferSize(), 4u);
  host->init();
  host->receiveNull();
  EXPECT_EQ(host->events(), "invalid 1048577\n");
}

TEST_F(WireTest, BodyProtectionOnReceive) {
  host->setAccountKey(
      "1", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kAccountKey}, nullptr);
  host->setAccountKey(
      "3", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Bytes(8, 1)}, nullptr);
  const Bytes body = ResponseBody(11, 0, "svc.cmd", {0xAB});
  const std::string ok = Delivered(11, "1", "svc.cmd", 1000, "-", "ab");
  auto undecodable = [](const std::string& uin) {
    return Delivered(0, uin, "", kUndecodable, std::to_string(kUndecodable), "none");
  };
  const Bytes otherKey(16, 0x77);
  const struct {
    const char* name;
    Bytes packet;
    std::string expected;
  } cases[] = {
      {"clear", ResponsePacket(0, "1", body), ok},
      {"clear, type 3", ResponsePacket(3, "1", body), ok},
      {"account key", ResponsePacket(1, "1", body, kAccountKey.data()), ok},
      {"fallback key", ResponsePacket(2, "1", body, FallbackKey()), ok},
      {"account without record", ResponsePacket(1, "2", body, kAccountKey.data()), undecodable("2")},
      {"account with a short key", ResponsePacket(1, "3", body, Bytes(16, 1).data()), undecodable("3")},
      {"wrong key", ResponsePacket(1, "1", body, otherKey.data()), undecodable("1")},
      {"unknown type", ResponsePacket(5, "1", body), undecodable("1")},
  };
  Bytes chunk;
  std::string all;
  for (const auto& c : cases) {
    host->receive(c.packet);
    EXPECT_EQ(host->events(), c.expected) << c.name;
    chunk.insert(chunk.end(), c.packet.begin(), c.packet.end());
    all += c.expected;
  }
  // All in one chunk, the bodies decrypted side by side: each in its place,
  // the undecodable ones too.
  host->receive(Concat({chunk, chunk}));
  EXPECT_EQ(host->events(), all + all);
  EXPECT_EQ(RecvBufferSize(), 0u);
}

// What Java's own UTF-8 decoder makes of `bytes`, as modified UTF-8.
std::string JavaDecoded(JNIEnv* env, const std::string& bytes) {
  jclass stringClass = env->FindClass("java/lang/String");
  jmethodID ctor = env->GetMethodID(stringClass, "<init>", "([BLjava/lang/String;)V");
  jbyteArray array = ToJava(env, Bytes(bytes.begin(), bytes.end()));
  jstring charset = env->NewStringUTF("UTF-8");
  auto s = static_cast<jstring>(env->NewObject(stringClass, ctor, array, charset));
  EXPECT_FALSE(env->ExceptionCheck());
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  for (jobject r : {static_cast<jobject>(s), static_cast<jobject>(charset), static_cast<jobject>(array),
                    static_cast<jobject>(stringClass)}) {
    env->DeleteLocalRef(r);
  }
  return out;
}

TEST_F(WireTest, WireTextIsMadeValidForJava) {
  // The uin and the command of a response, as the Java strings show them
  // (their modified UTF-8, which writes U+0000 as C0 80 and every surrogate
  // as a 3-byte sequence of its own).
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string wire;
    std::string java;
    bool asJavaDecodes;  // Java's UTF-8 decoder reads `wire` the same way
  } cases[] = {
      {"ASCII", "svc.cmd", "svc.cmd", true},
      {"2- and 3-byte forms", "\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD", true},
      {"3-byte form with an E0 lead (U+0800 to U+0FFF)", "\xE0\xA4\xB9", "\xE0\xA4\xB9", true},
      {"overlong 3-byte form", "\xE0\x9F\xBF", fffd + fffd + fffd, true},
      {"U+1F600 as a surrogate pair", "a\xF0\x9F\x98\x80z", "a\xED\xA0\xBD\xED\xB8\x80z", true},
      {"U+10000", "\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF", true},
      {"surrogates written as modified UTF-8", "\xED\xA0\xBD\xED\xB8\x80", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"C0 80 is U+0000 inside the text", std::string("a\xC0\x80") + "b", std::string("a\xC0\x80") + "b", false},
      {"a zero byte ends the text", std::string("a\0b", 3), "a", false},
      {"a stray byte",
       "1\xFF"
       "2",
       "1" + fffd + "2", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true},
      {"overlong 4-byte form", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd, true},
      {"4-byte sequence cut short",
       "\xF0\x9F\x98"
       "a",
       fffd + fffd + fffd + "a", false},
      {"5-byte form", "\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd, true},
      {"3-byte sequence cut short", "\xE2\x82", fffd + fffd, false},
      // Each test of a lead byte's sequence failing on its own: cut short, a
      // plain byte where a continuation belongs, a second byte out of range.
      {"2-byte sequence cut short", "a\xC3", "a" + fffd, false},
      {"2-byte lead before a plain byte",
       "\xC3"
       "A",
       fffd + "A", true},
      {"C0 at the end", "a\xC0", "a" + fffd, false},
      {"C0 before anything but 80", "\xC0\x81", fffd + fffd, true},
      {"E0 sequence cut short", "\xE0\xA4", fffd + fffd, false},
      {"E0 before a second byte past BF", "\xE0\xC1\x80", fffd + fffd + fffd, true},
      {"E0 sequence with a plain third byte",
       "\xE0\xA4"
       "A",
       fffd + fffd + "A", false},
      {"3-byte lead before a plain byte",
       "\xE4"
       "A\x80",
       fffd + "A" + fffd, true},
      {"3-byte sequence with a plain third byte",
       "\xE4\xB8"
       "A",
       fffd + fffd + "A", false},
      {"4-byte lead before a 2-byte sequence", "\xF0\xD0\x80\x80", fffd + "\xD0\x80" + fffd, true},
      {"overlong 2-byte form", "\xC1\xBF", fffd + fffd, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->receive(ResponsePacket(0, c.wire, ResponseBody(1, 0, c.wire, {})));
    EXPECT_EQ(host->events(), Delivered(1, c.java, c.java, 1000, "-", "none"));
    if (c.asJavaDecodes) {
      EXPECT_EQ(JavaDecoded(env, c.wire), c.java);
    }
  }
}

// Encrypted responses of one uin, seq 1, 2, ...: account key, fallback key in turn.
Bytes Encrypted(int count, int firstSeq = 1) {
  Bytes chunk;
  for (int i = 0; i < count; ++i) {
    const int seq = firstSeq + i;
    const Bytes p = ResponsePacket(seq % 2 == 1 ? 1 : 2, "1", ResponseBody(seq, 0, "svc.cmd", {0xAB}),
                                   seq % 2 == 1 ? kAccountKey.data() : FallbackKey());
    chunk.insert(chunk.end(), p.begin(), p.end());
  }
  return chunk;
}

std::string EncryptedEvents(int count, int firstSeq = 1) {
  std::string out;
  for (int seq = firstSeq; seq < firstSeq + count; ++seq) out += Delivered(seq, "1", "svc.cmd", 1000, "-", "ab");
  return out;
}

void SetKeyOfOne(std::optional<Host>& host) {
  host->setAccountKey(
      "1", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kAccountKey}, nullptr);
}

TEST_F(WireTest, CallbackMayCloseTheConnection) {
  host->setResponseAction("close");
  host->receive(Concat({Heartbeat61(), Heartbeat61()}));
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
  EXPECT_EQ(RecvBufferSize(), 0u);
  // Nothing decrypted ahead of the close is delivered.
  SetKeyOfOne(host);
  host->receive(Encrypted(6));
  EXPECT_EQ(host->events(), EncryptedEvents(1));
  EXPECT_EQ(RecvBufferSize(), 0u);
}

TEST_F(WireTest, CallbackMayEncodeARequest) {
  host->setResponseAction("encode");
  host->receive(Heartbeat61());
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
  const auto packet = host->encodedInCallback();
  ASSERT_TRUE(packet);
  EXPECT_EQ(Get32(*packet, 0), packet->size());
  EXPECT_EQ((*packet)[8], 0);  // heartbeat in clear
}

TEST_F(WireTest, ThrowingOnResponseStopsTheLoopWithTheExceptionPending) {
  host->setResponseAction("throw");
  host->receive(Concat({Heartbeat61(), Heartbeat61(1)}));
  EXPECT_EQ(host->takeException(), "listener failed on seq 7");
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1000, "-", "010203"));
  // The delivered packet is gone; the next one waits for the next call.
  EXPECT_EQ(RecvBufferSize(), 61u);
  host->setResponseAction("");
  host->receiveNull();
  EXPECT_EQ(host->events(), Delivered(7, "10001", "heartbeat.alive", 1, "1", "010203"));

  // Of packets decrypted side by side, what was not delivered stays buffered.
  SetKeyOfOne(host);
  const Bytes chunk = Encrypted(5);
  host->setResponseAction("throw");
  host->receive(chunk);
  EXPECT_EQ(host->takeException(), "listener failed on seq 1");
  EXPECT_EQ(host->events(), EncryptedEvents(1));
  const Bytes first = Encrypted(1);
  EXPECT_EQ(RecvBufferSize(), chunk.size() - first.size());
  host->receiveNull();
  EXPECT_EQ(host->takeException(), "listener failed on seq 2");
  EXPECT_EQ(host->events(), EncryptedEvents(1, 2));
  host->setResponseAction("");
  host->receiveNull();
  EXPECT_EQ(host->events(), EncryptedEvents(3, 3));
  EXPECT_EQ(RecvBufferSize(), 0u);
}

// What onResponse changes applies from the next packet of the same chunk on,
// though the chunk's bodies were decrypted ahead.
TEST_F(WireTest, ChangesInsideOnResponseApplyToTheNextPacket) {
  const Bytes otherKey(16, 0x77);
  const Bytes ofTwo = ResponsePacket(1, "2", ResponseBody(2, 0, "svc.cmd", {0xAB}), otherKey.data());
  const std::string undecodable = Delivered(0, "1", "", kUndecodable, std::to_string(kUndecodable), "none");
  const struct {
    const char* name;
    std::string action;
    Bytes chunk;
    std::string expected;
    size_t left;
  } cases[] = {
      {"key set", "setKey 2 " + std::string(32, '7'), Concat({Encrypted(1), ofTwo, ofTwo}),
       EncryptedEvents(1) + Delivered(2, "2", "svc.cmd", 1000, "-", "ab") +
           Delivered(2, "2", "svc.cmd", 1000, "-", "ab"),
       0},
      {"key removed", "removeKey 1", Encrypted(4),
       // Seq 2 and 4 are under the fallback key, which no account change touches.
       EncryptedEvents(1) + EncryptedEvents(1, 2) + undecodable + EncryptedEvents(1, 4), 0},
      {"maximum lowered", "max 40", Encrypted(3),
       EncryptedEvents(1) + "invalid " + std::to_string(Encrypted(1, 2).size()) + "\n", Encrypted(2, 2).size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetKeyOfOne(host);
    host->removeAccountKey("2");
    host->setMax(0x100000);
    host->setResponseAction(c.action.c_str());
    host->receive(c.chunk);
    EXPECT_EQ(host->events(), c.expected);
    EXPECT_EQ(RecvBufferSize(), c.left);
    host->setResponseAction("");
    host->connClose();
  }
}

TEST_F(WireTest, ThrowingOnInvalidDataLeavesTheExceptionPending) {
  host->setInvalidAction("throw");
  host->setMax(10);
  host->receive(Heartbeat61());
  EXPECT_EQ(host->takeException(), "invalid data 61");
  EXPECT_EQ(host->events(), "invalid 61\n");
  EXPECT_EQ(RecvBufferSize(), 61u);
}

TEST_F(WireTest, ManyPacketsInOneChunkAreAllDelivered) {
  Bytes chunk;
  const Bytes packet = Heartbeat61();
  for (int i = 0; i < 5000; ++i) chunk.insert(chunk.end(), packet.begin(), packet.end());
  host->receive(chunk);
  const std::string events = host->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 5000);
  EXPECT_EQ(RecvBufferSize(), 0u);
  // refs_test.cpp counts the local references such a call holds.
}

TEST_F(WireTest, ReceiveLogLines) {
  *Sym<uint8_t>("gIsDebug") = 1;
  StderrCapture capture;
  host->receive(Concat({Heartbeat61(), {0, 0}}));
  EXPECT_EQ(capture.finish(),
            "I libboot: ParseRecvData begin\n"
            "I libboot: totalsize = 61\n"
            "I libboot: ssoData deserialize done\n"
            "I libboot: uin = 10001, cmd = heartbeat.alive\n"
            "I libboot: Parse Other Resp\n"
            "I libboot: onResponse done\n"
            "E libboot: buffer size < 4\n"
            "I libboot: ParseRecvData end\n");

  // Packets decrypted side by side: each one's lines when it is delivered.
  host->connClose();
  SetKeyOfOne(host);
  const Bytes chunk = Encrypted(2);
  StderrCapture two;
  host->receive(chunk);
  const std::string first = std::to_string(Encrypted(1).size());
  const std::string second = std::to_string(Encrypted(1, 2).size());
  EXPECT_EQ(two.finish(),
            "I libboot: ParseRecvData begin\n"
            "I libboot: totalsize = " +
                first +
                "\n"
                "I libboot: ssoData deserialize done\n"
                "I libboot: uin = 1, cmd = svc.cmd\n"
                "I libboot: Parse Other Resp\n"
                "I libboot: onResponse done\n"
                "I libboot: totalsize = " +
                second +
                "\n"
                "I libboot: ssoData deserialize done\n"
                "I libboot: uin = 1, cmd = svc.cmd\n"
                "I libboot: Parse Other Resp\n"
                "I libboot: onResponse done\n"
                "I libboot: buffer size is 0, end!\n"
                "I libboot: ParseRecvData end\n");
}

// Encode in the JVM, parse at the gateway peer, answer, and feed the answer back.
TEST_F(WireTest, RoundTripThroughTheGatewayPeer) {
  const Bytes ksid = {0x4B, 0x53};
  Host::setKsid(&ksid);
  host->setAccountKey("20002",
                      {std::nullopt, Bytes{0xA2}, std::nullopt, std::nullopt, Bytes{0xD2, 0xD2}, std::nullopt,
                       kAccountKey, Bytes{0x7E}},
                      nullptr);
  gateway::Key key{};
  std::copy(kAccountKey.begin(), kAccountKey.end(), key.begin());
  const gateway::KeyLookup keys = [&](const std::string& uin) -> std::optional<gateway::Key> {
    if (uin == "20002") return key;
    return std::nullopt;
  };

  const struct {
    const char* cmd;
    bool simple;
    uint8_t type;
  } cases[] = {{"friendlist.get", false, 1}, {"login.auth", false, 2}, {"friendlist.get", true, 1}};
  int seq = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    if (c.simple) host->simpleHead("20002", true);
    const Bytes payload = {0x0A, 0x00, 0x0B};
    const auto packet = host->encode(++seq, "866000000000001", c.cmd, 3, 4, "20002", 5, &payload);
    ASSERT_TRUE(packet);
    gateway::ParseError err = gateway::ParseError::kNone;
    const auto request = gateway::parseRequest(packet->data(), packet->size(), keys, &err);
    ASSERT_TRUE(request) << gateway::toString(err);
    EXPECT_EQ(request->encryptType, c.type);
    EXPECT_EQ(request->d2, "\xD2\xD2");
    EXPECT_EQ(request->callerFlag, 5);
    EXPECT_EQ(request->seq, seq);
    EXPECT_EQ(request->appParam1, 3);
    EXPECT_EQ(request->appParam2, 4);
    EXPECT_EQ(request->serviceCmd, c.cmd);
    EXPECT_EQ(request->reqToken, "\x7E");
    EXPECT_EQ(request->a2, c.simple ? "" : "\xA2");
    EXPECT_EQ(request->imei, c.simple ? "" : "866000000000001");
    EXPECT_EQ(request->ksid, c.simple ? "" : "KS");
    EXPECT_EQ(request->payload, std::string("\x0A\0\x0B", 3));

    gateway::Response response;
    response.encryptType = c.type;
    response.uin = request->uin;
    response.seq = request->seq;
    response.retCode = 0;
    response.serviceCmd = request->serviceCmd;
    response.payload = request->payload;
    const std::string answer = gateway::buildResponse(response, c.type == 1 ? key.data() : nullptr);
    host->receive(Bytes(answer.begin(), answer.end()));
    EXPECT_EQ(host->events(), Delivered(seq, "20002", c.cmd, 1000, "-", "0a000b"));
  }
}

}  // namespace
}  // namespace jt
