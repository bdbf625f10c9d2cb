#include "sso/sso_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypt/orl_crypt.h"
#include "fallback_key.h"
#include "sso_test_util.h"

// Lowers the largest packet a frame builds, to reach the refusal without a
// packet of 2 GiB; 0 restores the default. Returns the limit it replaces.
struct CSSODataTestAccess {
  static std::size_t setPacketLimit(std::size_t bytes) {
    const std::size_t previous = CSSOData::packetLimit_;
    CSSOData::packetLimit_ = bytes == 0 ? static_cast<std::size_t>(INT32_MAX) : bytes;
    return previous;
  }
};

namespace {

using ssotest::Be32;
using ssotest::Hex;
using ssotest::Key16;
using ssotest::LogCapture;
using ssotest::Lv;
using ssotest::ReadBe32;

const std::string kFallback(reinterpret_cast<const char*>(codecwrapper_config::kFallbackKey), 16);
const std::string kEmptyLv = Hex("00 00 00 04");

std::string Encrypt(const std::string& key, const std::string& plain) {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(reinterpret_cast<const unsigned char*>(key.data()), 16);
  std::string out(static_cast<std::size_t>(c.FindEncryptSize(static_cast<int32_t>(plain.size()))), '\0');
  int32_t n = 0;
  c.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size()),
            reinterpret_cast<unsigned char*>(out.data()), n);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Decrypt(const std::string& key, const std::string& body) {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(reinterpret_cast<const unsigned char*>(key.data()), 16);
  std::string out(body.size(), '\0');
  auto n = static_cast<int32_t>(out.size());
  if (!c.Decrypt(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int32_t>(body.size()),
                 reinterpret_cast<unsigned char*>(out.data()), n)) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The parts of a request packet, cut by the outer head's lengths.
struct Sent {
  uint32_t total = 0;
  uint8_t type = 0xEE;
  std::string d2;
  char flag = 0;
  std::string uin;
  std::string body;
};

Sent Cut(const std::string& packet) {
  Sent s;
  s.total = ReadBe32(packet, 0);
  EXPECT_EQ(ReadBe32(packet, 4), 3u);
  s.type = static_cast<uint8_t>(packet.at(8));
  const std::size_t d2Len = ReadBe32(packet, 9) - 4;
  s.d2 = packet.substr(13, d2Len);
  s.flag = packet.at(13 + d2Len);
  const std::size_t uinLen = ReadBe32(packet, 14 + d2Len) - 4;
  s.uin = packet.substr(18 + d2Len, uinLen);
  s.body = packet.substr(18 + d2Len + uinLen);
  return s;
}

// A response packet: outer head (lead word 3, caller flag 0) and a body that is
// in clear when `key` is null.
std::string Response(uint8_t type, const std::string& uin, const std::string& plainBody,
                     const std::string* key = nullptr) {
  const std::string body = key != nullptr ? Encrypt(*key, plainBody) : plainBody;
  const std::string head = Be32(3) + std::string(1, static_cast<char>(type)) + std::string(1, '\0') + Lv(uin);
  return Be32(static_cast<uint32_t>(4 + head.size() + body.size())) + head + body;
}

std::string RespBody(int32_t seq, int32_t retCode, const std::string& cmd, const std::string& payload) {
  const std::string texts = Lv("") + Lv(cmd) + Lv("");
  return Be32(static_cast<uint32_t>(12 + texts.size())) + Be32(static_cast<uint32_t>(seq)) +
         Be32(static_cast<uint32_t>(retCode)) + texts + payload;
}

// Parses from a heap buffer of exactly `len` bytes, so any read past it trips ASan.
bool ParseExact(CSSOData& frame, const std::string& bytes, std::size_t len) {
  auto buf = std::make_unique<char[]>(std::max<std::size_t>(len, 1));
  std::copy_n(bytes.begin(), std::min(len, bytes.size()), buf.get());
  return frame.deSerialize(buf.get(), static_cast<int>(len));
}

class SsoData : public ssotest::StoreTest {
 protected:
  static std::string Request(const std::string& uin, const std::string& cmd, const std::string& payload = "",
                             int callerFlag = 0) {
    CSSOData frame;
    frame.init(callerFlag, uin.c_str(), 1, 1, 2, "", "", cmd.c_str(), payload.empty() ? nullptr : payload.data(),
               static_cast<int>(payload.size()));
    std::string out;
    EXPECT_TRUE(frame.serialize(out));
    return out;
  }
};

TEST_F(SsoData, HeartbeatFrameIsExact) {
  const std::string expected = Hex("00 00 00 5A") + Hex("00 00 00 03 00 00 00 00 04 00 00 00 00 09 31 30 30 30 31") +
                               Hex("00 00 00 3F 00 00 00 01 00 00 00 01 00 00 00 02") + std::string(12, '\0') +
                               kEmptyLv + Hex("00 00 00 13") + "heartbeat.alive" + kEmptyLv + kEmptyLv + kEmptyLv +
                               kEmptyLv;
  ASSERT_EQ(expected.size(), 90u);
  EXPECT_EQ(Request("10001", "heartbeat.alive"), expected);
}

TEST_F(SsoData, ProtectionFollowsLowerCasedCommandAndKey) {
  const std::string key = Key16('K');
  const std::string longKey = Key16('L') + "tail";  // only the first 16 bytes count
  AddAccount("keyed", key);
  AddAccount("longkey", longKey);
  AddAccount("nokey", "");
  AddAccount("shortkey", std::string(15, 'S'));
  struct Case {
    std::string uin, cmd;
    uint8_t type;
    const std::string* key;  // null: body in clear
  } cases[] = {
      {"keyed", "HeartBeat.PING", 0, nullptr},
      {"keyed", "heartbeat.alive", 0, nullptr},
      {"keyed", "LOGIN.AUTH", 2, &kFallback},
      {"keyed", "GrayUinPro.Check", 2, &kFallback},
      {"keyed", "login.auth.extra", 1, &key},  // exact comparisons only
      {"keyed", "Msg.Send", 1, &key},
      {"longkey", "Msg.Send", 1, &longKey},
      {"nokey", "Msg.Send", 2, &kFallback},
      {"shortkey", "Msg.Send", 2, &kFallback},
      {"unknown", "Msg.Send", 2, &kFallback},
      {"unknown", "heartbeat.ping", 0, nullptr},
      // Only A to Z lower: the bytes next to them, a byte with the high bit
      // over a capital, and a change in the last byte all leave a plain command.
      {"keyed", "heartbeat@ping", 1, &key},
      {"keyed", "heartbeat[ping", 1, &key},
      {"keyed",
       "\xC8"
       "eartbeat.ping",
       1, &key},
      {"keyed", "heartbeat.alivE", 0, nullptr},
      {"keyed", "heartbeat.alivf", 1, &key},
      {"keyed", "grayuinpro.checK", 2, &kFallback},
      {"keyed", "Grayuinpro.chec\xCB", 1, &key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uin + " " + c.cmd);
    const std::string packet = Request(c.uin, c.cmd, "payload");
    const Sent s = Cut(packet);
    EXPECT_EQ(s.total, packet.size());
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.uin, c.uin);
    std::string plain = s.body;
    if (c.key != nullptr) {
      EXPECT_EQ(s.body.size() % 8, 0u);
      EXPECT_GE(s.body.size(), 16u);
      const auto decrypted = Decrypt(c.key->substr(0, 16), s.body);
      ASSERT_TRUE(decrypted.has_value());
      plain = *decrypted;
    }
    // The request head keeps the command as the caller wrote it.
    EXPECT_EQ(plain.substr(32, 4 + c.cmd.size()), Lv(c.cmd));
    EXPECT_EQ(plain.substr(plain.size() - 7), "payload");
    EXPECT_EQ(ReadBe32(plain, 0), plain.size() - 7);
  }
}

TEST_F(SsoData, EmptyPayloadIsSentAsEmptyLv) {
  const std::string none = Request("10001", "heartbeat.ping");
  EXPECT_EQ(Request("10001", "heartbeat.ping", kEmptyLv), none);
  EXPECT_EQ(none.substr(none.size() - 4), kEmptyLv);

  // Encrypted too: the plain bodies match.
  AddAccount("10001", Key16('K'));
  const auto a = Decrypt(Key16('K'), Cut(Request("10001", "Msg.Send")).body);
  const auto b = Decrypt(Key16('K'), Cut(Request("10001", "Msg.Send", kEmptyLv)).body);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST_F(SsoData, RecordTokensGoIntoHeads) {
  AddAccount("10001", Key16('K'), "D2", "A2A2", "TOKEN");
  CSSOData frame;
  const std::string payload("\0\1\2", 3);
  frame.init(0x1FF, "10001", 5, 6, 7, "IMEI", "KS", "heartbeat.ping", payload.data(), 3);
  EXPECT_EQ(frame.ssoHead.encryptType, 1);  // provisional until serialize
  std::string out;
  ASSERT_TRUE(frame.serialize(out));
  const Sent s = Cut(out);
  EXPECT_EQ(s.d2, "D2");
  EXPECT_EQ(s.flag, '\xFF');  // the low 8 bits of the caller's value
  EXPECT_EQ(s.type, 0);
  const std::string expectedBody = Be32(48 + 4 + 14 + 5 + 4 + 2) + Be32(5) + Be32(6) + Be32(7) + std::string(12, '\0') +
                                   Lv("A2A2") + Lv("heartbeat.ping") + Lv("TOKEN") + Lv("IMEI") + Lv("KS") + payload;
  EXPECT_EQ(s.body, expectedBody);
}

TEST_F(SsoData, UnfilledOrNullFilledFramesStillMakeWellFormedPackets) {
  CSSOData unfilled;
  CSSOData nulls;
  nulls.init(0, nullptr, 3, 4, 5, nullptr, "", nullptr, "ignored", -5);
  for (CSSOData* frame : {&unfilled, &nulls}) {
    std::string out;
    ASSERT_TRUE(frame->serialize(out));
    const Sent s = Cut(out);
    EXPECT_EQ(s.total, out.size());
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.uin, "");
    const auto plain = Decrypt(kFallback, s.body);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), 48u + 4u);  // empty head, then the empty payload LV
    EXPECT_EQ(plain->substr(48), kEmptyLv);
  }
}

// A packet that would not fit its total length word is refused whole: false,
// `out` empty (never the part written before the refusal nor what it held),
// under every protection, and the frame builds the next request as before.
// The limit is lowered so that no test needs a packet of 2 GiB.
TEST_F(SsoData, PacketPastTheLimitLeavesOutEmpty) {
  AddAccount("keyed", Key16('K'));
  const std::string payload(200, 'p');
  struct Case {
    const char* uin;
    const char* cmd;
  } cases[] = {{"keyed", "heartbeat.ping"}, {"keyed", "Msg.Send"}, {"other", "Msg.Send"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + std::string(" ") + c.uin);
    CSSOData frame;
    frame.init(0, c.uin, 1, 1, 2, "imei", "", c.cmd, payload.data(), static_cast<int>(payload.size()));
    std::string whole;
    ASSERT_TRUE(frame.serialize(whole));
    const bool clear = std::string(c.cmd) == "heartbeat.ping";
    // Exactly the packet's size passes; one byte less fails. An encrypted
    // body is refused already while its plain text is written.
    const std::size_t fits = clear ? whole.size() : 100;
    const std::size_t previous = CSSODataTestAccess::setPacketLimit(fits);
    std::string out;
    if (clear) {
      EXPECT_TRUE(frame.serialize(out));
      EXPECT_EQ(out.size(), whole.size());
    }
    CSSODataTestAccess::setPacketLimit(clear ? fits - 1 : fits);
    out.assign(1000, '#');
    {
      LogCapture log;
      gIsDebug = 1;
      EXPECT_FALSE(frame.serialize(out));
      gIsDebug = 0;
      EXPECT_EQ(LogCapture::Lines().back(), "sso packet too large");
    }
    EXPECT_EQ(out, "");
    CSSODataTestAccess::setPacketLimit(previous);
    ASSERT_TRUE(frame.serialize(out));
    EXPECT_EQ(out.size(), whole.size());
    EXPECT_EQ(Cut(out).type, Cut(whole).type);
  }
}

TEST_F(SsoData, ShortHeadListMatchesWholeUinExactly) {
  cw::simple_uin::Add("20002");
  cw::simple_uin::Add("10001");
  AddAccount("10001", "", "", "A2A2");
  AddAccount("010001", "", "", "A2A2");

  CSSOData listed;
  listed.init(0, "10001", 1, 1, 2, "IMEI", "KS", "heartbeat.ping", nullptr, 0);
  EXPECT_EQ(gUinSimple, 1);
  EXPECT_TRUE(listed.reqHead.simple);

  // A second frame's init in between does not change the first frame's form.
  CSSOData leadingZero;
  leadingZero.init(0, "010001", 1, 1, 2, "IMEI", "KS", "heartbeat.ping", nullptr, 0);
  EXPECT_EQ(gUinSimple, 0);
  EXPECT_FALSE(leadingZero.reqHead.simple);

  std::string shortPacket, fullPacket;
  ASSERT_TRUE(listed.serialize(shortPacket));
  ASSERT_TRUE(leadingZero.serialize(fullPacket));
  EXPECT_EQ(ReadBe32(Cut(shortPacket).body, 0), 48u + 14u);
  EXPECT_EQ(ReadBe32(Cut(fullPacket).body, 0), 48u + 14u + 4u + 4u + 2u);

  // Without a list every account uses the full form.
  cw::simple_uin::Destroy();
  CSSOData noList;
  noList.init(0, "10001", 1, 1, 2, "", "", "x", nullptr, 0);
  EXPECT_EQ(gUinSimple, 0);
  EXPECT_FALSE(noList.reqHead.simple);
}

TEST_F(SsoData, LogsTheSendPathOnlyWhileDebugIsOn) {
  AddAccount("10001", Key16('K'));
  AddAccount("20002", "");
  LogCapture log;
  Request("10001", "Msg.Send");
  EXPECT_TRUE(LogCapture::Lines().empty());

  gIsDebug = 1;
  Request("10001", "Msg.Send");
  const std::vector<std::string> expected = {
      "ssodata init 10001 ", "ssodata set Simple false", "A2 Simple false",
      "IMEI Simple false",   "Ksid Simple false",        "uin = 10001, servicecmd = Msg.Send lower = msg.send",
      "Account size = 2",    "Account uin: 10001",       "Account uin: 20002",
      "encyped by key",
  };
  EXPECT_EQ(LogCapture::Lines(), expected);

  LogCapture::Lines().clear();
  Request("20002", "heartbeat.ping");
  EXPECT_EQ(LogCapture::Lines().back(), "not encypted");
  LogCapture::Lines().clear();
  Request("20002", "Msg.Send");
  EXPECT_EQ(LogCapture::Lines().back(), "encyped by Zero");

  // The receive path logs nothing.
  LogCapture::Lines().clear();
  const std::string response = Response(0, "1", RespBody(1, 0, "c", ""));
  CSSOData frame;
  EXPECT_TRUE(frame.deSerialize(response.data(), static_cast<int>(response.size())));
  EXPECT_TRUE(LogCapture::Lines().empty());
}

// A reused frame keeps its copy of the account only while the store stays as
// it was: a key set, replaced or released between two packets applies to the
// very next one.
TEST_F(SsoData, ReusedFrameFollowsEveryStoreChange) {
  const std::string first = Key16('1');
  const std::string second = Key16('2');
  const std::string plain = RespBody(9, 0, "Push", "P");
  CSSOData receive;
  CSSOData send;
  auto sentType = [&send] {
    send.reset();
    send.init(0, "10001", 1, 1, 2, "", "", "Msg.Send", nullptr, 0);
    std::string out;
    EXPECT_TRUE(send.serialize(out));
    return Cut(out).type;
  };
  auto parses = [&receive, &plain](const std::string& key) {
    const std::string packet = Response(1, "10001", plain, &key);
    receive.reset();
    return receive.deSerialize(packet.data(), static_cast<int>(packet.size()));
  };

  EXPECT_EQ(sentType(), 2);
  EXPECT_FALSE(parses(first));
  AddAccount("10001", first);
  EXPECT_EQ(sentType(), 1);
  EXPECT_TRUE(parses(first));
  AddAccount("10001", second);  // replaced
  EXPECT_FALSE(parses(first));
  EXPECT_TRUE(parses(second));
  AddAccount("20002", first);  // another account: the copy is still right
  EXPECT_TRUE(parses(second));
  ReleaseAuthData();  // every account logged out
  EXPECT_FALSE(parses(second));
  EXPECT_EQ(sentType(), 2);
  AddAccount("10001", first);
  RemoveAuthData("10001");
  EXPECT_EQ(sentType(), 2);
}

// A frame keeps its last clear packet, and the request encoder's way through
// it (keptClear first) sends a heartbeat like the last one by patching seq
// into that packet: every packet, that way and the plain reset, init and
// serialize of a reused frame, must still be byte for byte what a new frame
// builds, whatever changed in between.
TEST_F(SsoData, ReusedFrameHeartbeatsEqualFreshOnes) {
  struct Step {
    const char* name;
    int callerFlag = 0;
    std::string uin = "10001";
    int seq = 1;
    int app1 = 1;
    int app2 = 2;
    std::string imei = "866819027236658";
    std::string ksid = "KSID";
    std::string cmd = "Heartbeat.Alive";
    std::string payload;
    std::function<void()> before;
  };
  std::vector<Step> steps(23);
  steps[0].name = "first";
  steps[1].name = "seq only";
  steps[1].seq = 2;
  steps[2].name = "negative seq";
  steps[2].seq = -7;
  steps[3].name = "other uin";
  steps[3].uin = "20002";
  steps[4].name = "other command";
  steps[4].cmd = "heartbeat.ping";
  steps[5].name = "other imei";
  steps[5].imei = "1";
  steps[6].name = "other ksid";
  steps[6].ksid = "";
  steps[7].name = "caller flag";
  steps[7].callerFlag = 0x7F;
  steps[8].name = "app params";
  steps[8].app1 = 9;
  steps[8].app2 = -1;
  steps[9].name = "account stored";
  steps[9].before = [] { AddAccount("10001", Key16('K'), "D2D2", "A2A2A2", "TOK"); };
  steps[10].name = "account replaced";
  steps[10].before = [] { AddAccount("10001", Key16('K'), "d2", "a2", "tok"); };
  steps[11].name = "short head";
  steps[11].before = [] { cw::simple_uin::Add("10001"); };
  steps[12].name = "full head again";
  steps[12].before = [] { cw::simple_uin::Clear(); };
  steps[13].name = "encrypted in between";
  steps[13].cmd = "Msg.Send";
  steps[14].name = "payload";
  steps[14].payload = "\x01";
  steps[15].name = "account removed";
  steps[15].before = [] { RemoveAuthData("10001"); };
  // Texts of the same length that differ in one byte.
  steps[16].name = "uin of the same length";
  steps[16].uin = "10002";
  steps[17].name = "command of the same length";
  steps[17].cmd = "Heartbeat.AlivE";
  steps[18].name = "imei of the same length";
  steps[18].imei = "866819027236659";
  steps[19].name = "ksid of the same length";
  steps[19].ksid = "KSIE";
  steps[20].name = "appParam2 only";
  steps[20].app2 = 3;
  steps[21].name = "another account stored";
  steps[21].before = [] { AddAccount("30003", Key16('3')); };
  steps[22].name = "texts with zero bytes";
  steps[22].ksid = std::string("K\0\0D", 4);

  // As the request encoder drives a frame: the payload put in place, the
  // kept packet asked for, and only without one the frame filled and built.
  int keptReused = 0;
  auto viaKept = [&keptReused](CSSOData& frame, const Step& st, std::string& out) {
    char* at = frame.payloadSpace(st.payload.size());
    std::copy(st.payload.begin(), st.payload.end(), at);
    const RequestArgs args{st.callerFlag, st.uin, st.seq, st.app1, st.app2, st.imei, st.ksid, st.cmd};
    if (const std::string* kept = frame.keptClear(args)) {
      ++keptReused;
      out = *kept;
      return true;
    }
    frame.initRequest(args);
    return frame.serialize(out);
  };

  CSSOData reused;
  CSSOData encoder;
  for (int round = 0; round < 2; ++round) {
    for (Step& st : steps) {
      SCOPED_TRACE(std::string(st.name) + (round == 0 ? "" : " again"));
      if (st.before) st.before();
      const char* payload = st.payload.empty() ? nullptr : st.payload.data();
      const int payloadLen = static_cast<int>(st.payload.size());
      CSSOData fresh;
      fresh.init(st.callerFlag, st.uin.c_str(), st.seq, st.app1, st.app2, st.imei.c_str(), st.ksid, st.cmd.c_str(),
                 payload, payloadLen);
      std::string want;
      ASSERT_TRUE(fresh.serialize(want));
      for (int again = 0; again < 2; ++again) {
        reused.reset();
        reused.init(st.callerFlag, st.uin.c_str(), st.seq, st.app1, st.app2, st.imei.c_str(), st.ksid, st.cmd.c_str(),
                    payload, payloadLen);
        std::string got = "stale";
        ASSERT_TRUE(reused.serialize(got));
        std::string viaEncoder = "stale";
        const int before = keptReused;
        ASSERT_TRUE(viaKept(encoder, st, viaEncoder));
        if (Cut(want).type == 0) {
          EXPECT_EQ(got, want);
          EXPECT_EQ(viaEncoder, want);
          // The same heartbeat twice in a row: the second is the kept one.
          if (again == 1 && st.payload.empty()) {
            EXPECT_EQ(keptReused, before + 1);
          }
        } else {
          EXPECT_EQ(got.size(), want.size());  // random bytes in the cipher text
          EXPECT_EQ(viaEncoder.size(), want.size());
          EXPECT_EQ(keptReused, before);
        }
        EXPECT_EQ(reused.ssoHead.encryptType, fresh.ssoHead.encryptType);
      }
    }
  }

  // With debug logging on a reused frame logs as a new frame does.
  gIsDebug = 1;
  LogCapture log;
  std::string first;
  reused.reset();
  reused.init(0, "10001", 5, 1, 2, "", "", "heartbeat.alive", nullptr, 0);
  ASSERT_TRUE(reused.serialize(first));
  const std::vector<std::string> reusedLines = LogCapture::Lines();
  LogCapture::Lines().clear();
  CSSOData fresh;
  fresh.init(0, "10001", 5, 1, 2, "", "", "heartbeat.alive", nullptr, 0);
  std::string want;
  ASSERT_TRUE(fresh.serialize(want));
  EXPECT_EQ(first, want);
  EXPECT_EQ(reusedLines, LogCapture::Lines());
  // And no kept packet is handed out: every packet is built, and logged.
  EXPECT_EQ(encoder.keptClear({0, "10001", 6, 1, 2, "", "", "heartbeat.alive"}), nullptr);
}

TEST_F(SsoData, ResponseProtectionCases) {
  const std::string key = Key16('K');
  const std::string other = Key16('O');
  AddAccount("keyed", key);
  AddAccount("nokey", "");
  AddAccount("shortkey", std::string(15, 'K'));
  const std::string plain = RespBody(42, 6, "Msg.Send", "PAYLOAD");
  struct Case {
    const char* name;
    uint8_t type;
    std::string uin;
    const std::string* key;
    bool ok;
  } cases[] = {
      {"type 0 in clear", 0, "nobody", nullptr, true},
      {"type 3 in clear", 3, "nobody", nullptr, true},
      {"type 1 account key", 1, "keyed", &key, true},
      {"type 2 fallback key", 2, "nobody", &kFallback, true},
      {"type 2 ignores the account key", 2, "keyed", &kFallback, true},
      {"type 1 without a record", 1, "nobody", &key, false},
      {"type 1 with an empty key", 1, "nokey", &key, false},
      {"type 1 with a short key", 1, "shortkey", &key, false},
      {"type 1 under another key", 1, "keyed", &other, false},
      {"type 2 under the account key", 2, "keyed", &key, false},
      {"type 5", 5, "nobody", nullptr, false},
      {"type 255", 255, "keyed", &key, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packet = Response(c.type, c.uin, plain, c.key);
    CSSOData frame;
    EXPECT_EQ(ParseExact(frame, packet, packet.size()), c.ok);
    EXPECT_EQ(frame.ssoHead.uin, c.uin);  // read before any failure
    EXPECT_EQ(frame.ssoHead.encryptType, c.type);
    if (c.ok) {
      EXPECT_EQ(frame.reqHead.seq, 42);
      EXPECT_EQ(frame.reqHead.retCode, 6);
      EXPECT_EQ(frame.reqHead.serviceCmd, "Msg.Send");
      EXPECT_EQ(frame.reqHead.appParam1, -1);
      EXPECT_EQ(frame.payload, "PAYLOAD");
    }
  }
}

TEST_F(SsoData, ResponsePayloadIsEverythingAfterTheHead) {
  // The payload is raw bytes: LV-looking data, zero bytes, no length word of its own.
  const std::string payload = Lv("inner") + std::string("\0\0\x01", 3) + Be32(0xFFFFFFFFu);
  for (const std::string* key : {static_cast<const std::string*>(nullptr), &kFallback}) {
    const std::string packet = Response(key != nullptr ? 2 : 0, "1", RespBody(1, 0, "c", payload), key);
    CSSOData frame;
    ASSERT_TRUE(ParseExact(frame, packet, packet.size()));
    EXPECT_EQ(frame.payload, payload);
  }
  const std::string empty = Response(2, "1", RespBody(1, 0, "c", ""), &kFallback);
  CSSOData frame;
  ASSERT_TRUE(ParseExact(frame, empty, empty.size()));
  EXPECT_EQ(frame.payload, "");
}

TEST_F(SsoData, ResponseFramingCases) {
  const std::string good = Response(0, "10001", RespBody(1, 0, "c", "P"));
  std::string smallerTotal = good;
  smallerTotal[3] = static_cast<char>(smallerTotal[3] - 1);
  std::string largerTotal = good;
  largerTotal[3] = static_cast<char>(largerTotal[3] + 1);
  std::string negativeTotal = good;
  negativeTotal[0] = '\x80';
  std::string oddBody = Response(2, "1", RespBody(1, 0, "c", ""), &kFallback);
  oddBody.pop_back();
  oddBody[3] = static_cast<char>(oddBody[3] - 1);
  std::string headCut = good.substr(0, 30);
  headCut.replace(0, 4, Be32(30));
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"three bytes", Hex("00 00 00"), false},
      {"only the total word", Be32(4), false},
      {"total smaller than the bytes", smallerTotal, false},
      {"total larger than the bytes", largerTotal, true},
      {"negative total", negativeTotal, false},
      {"outer head cut", Be32(9) + Hex("00 00 00 03 00"), false},
      {"clear request head cut", headCut, false},
      {"cipher text not a multiple of 8", oddBody, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSSOData frame;
    EXPECT_EQ(ParseExact(frame, c.bytes, c.bytes.size()), c.ok);
  }
  CSSOData frame;
  EXPECT_FALSE(frame.deSerialize(nullptr, 40));
  EXPECT_FALSE(frame.deSerialize(good.data(), -1));
}

TEST_F(SsoData, NoPrefixOrSingleByteChangeReadsOutOfBounds) {
  const std::string key = Key16('K');
  AddAccount("10001", key);
  const std::string packets[] = {
      Response(0, "10001", RespBody(3, 0, "Svc", "payload bytes")),
      Response(1, "10001", RespBody(3, 0, "Svc", "payload bytes"), &key),
      Response(2, "10001", RespBody(3, 0, "Svc", "payload bytes"), &kFallback),
  };
  for (const std::string& packet : packets) {
    for (std::size_t len = 0; len <= packet.size(); ++len) {
      std::string prefix = packet.substr(0, len);
      if (len >= 4) prefix.replace(0, 4, Be32(static_cast<uint32_t>(len)));
      CSSOData frame;
      ParseExact(frame, prefix, len);
    }
    for (std::size_t at = 4; at < packet.size(); ++at) {
      for (int v : {0x00, 0x04, 0x7F, 0x80, 0xFF}) {
        std::string changed = packet;
        changed[at] = static_cast<char>(static_cast<unsigned char>(v));
        CSSOData frame;
        ParseExact(frame, changed, changed.size());
      }
    }
  }
}

}  // namespace
