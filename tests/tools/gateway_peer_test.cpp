#include <gtest/gtest.h>

#include <map>
#include <string>

#include "auth/auth_data.h"
#include "gateway_peer/peer.h"
#include "gateway_peer/text.h"
#include "sso/sso_data.h"
#include "sso_test_util.h"

namespace {

using gateway::Key;
using gateway::ParseError;

Key KeyOf(char fill) {
  Key k{};
  k.fill(static_cast<uint8_t>(fill));
  return k;
}

std::string AsString(const Key& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

const std::string kEmptyLv("\0\0\0\4", 4);

// The client's key store and short-head list on one side, the gateway's key
// table on the other.
class PeerTest : public ssotest::StoreTest {
 protected:
  // Stores the account on the client and, for a full key, on the gateway.
  void AddAccount(const std::string& uin, const std::string& key, const std::string& d2 = "",
                  const std::string& a2 = "", const std::string& reqToken = "") {
    StoreTest::AddAccount(uin, key, d2, a2, reqToken);
    if (key.size() >= 16) {
      Key k{};
      std::copy_n(key.begin(), 16, k.begin());
      gatewayKeys_[uin] = k;
    }
  }

  gateway::KeyLookup Keys() const {
    return [this](const std::string& uin) -> std::optional<Key> {
      auto it = gatewayKeys_.find(uin);
      if (it == gatewayKeys_.end()) return std::nullopt;
      return it->second;
    };
  }

  struct Call {
    int callerFlag = 0;
    std::string uin = "10001";
    int seq = 1, appParam1 = -1, appParam2 = -1;
    std::string imei, ksid, cmd = "Msg.Send", payload;
  };

  static std::string Encode(const Call& c) {
    CSSOData frame;
    frame.init(c.callerFlag, c.uin.c_str(), c.seq, c.appParam1, c.appParam2, c.imei.c_str(), c.ksid, c.cmd.c_str(),
               c.payload.empty() ? nullptr : c.payload.data(), static_cast<int>(c.payload.size()));
    std::string out;
    EXPECT_TRUE(frame.serialize(out));
    return out;
  }

  std::map<std::string, Key> gatewayKeys_;
};

TEST_F(PeerTest, EveryRequestFieldArrivesAtTheGateway) {
  AddAccount("10001", AsString(KeyOf('K')) + "extra", "D2-token", "A2-token", "REQ-token");
  Call c;
  c.callerFlag = 0x85;
  c.seq = -7;
  c.appParam1 = 0x01020304;
  c.appParam2 = INT32_MIN;
  c.imei = "860000000000001";
  c.ksid = std::string("\0ks\xFF", 4);
  c.cmd = "Friend.List";
  c.payload = std::string("\0payload\0", 9);
  const std::string packet = Encode(c);

  ParseError err = ParseError::kTruncated;
  const auto q = gateway::parseRequest(packet, Keys(), &err);
  ASSERT_TRUE(q.has_value()) << gateway::toString(err);
  EXPECT_EQ(err, ParseError::kNone);
  EXPECT_EQ(static_cast<std::size_t>(q->total), packet.size());
  EXPECT_EQ(q->leadWord, 3);
  EXPECT_EQ(q->encryptType, 1);  // decrypted with the account key the gateway holds
  EXPECT_EQ(q->d2, "D2-token");
  EXPECT_EQ(q->callerFlag, 0x85);
  EXPECT_EQ(q->uin, "10001");
  EXPECT_EQ(q->seq, -7);
  EXPECT_EQ(q->appParam1, 0x01020304);
  EXPECT_EQ(q->appParam2, INT32_MIN);
  EXPECT_EQ(q->reserved, (std::array<uint8_t, 12>{}));
  EXPECT_EQ(q->a2, "A2-token");
  EXPECT_EQ(q->serviceCmd, "Friend.List");
  EXPECT_EQ(q->reqToken, "REQ-token");
  EXPECT_EQ(q->imei, c.imei);
  EXPECT_EQ(q->ksid, c.ksid);
  EXPECT_EQ(q->payload, c.payload);
  EXPECT_FALSE(q->shortFormShape);

  // Under any other key the same packet does not decrypt.
  const gateway::KeyLookup wrong = [](const std::string&) -> std::optional<Key> { return KeyOf('W'); };
  EXPECT_FALSE(gateway::parseRequest(packet, wrong, &err));
  EXPECT_EQ(err, ParseError::kDecryptFailed);
}

TEST_F(PeerTest, GatewaySeesTheKeyTheClientChose) {
  AddAccount("keyed", AsString(KeyOf('K')), "", "A2", "TOK");
  AddAccount("nokey", "");
  AddAccount("shortkey", std::string(15, 'S'));
  cw::simple_uin::Add("short");
  AddAccount("short", AsString(KeyOf('H')), "", "A2");
  struct Case {
    std::string uin, cmd, payload;
    uint8_t type;
    bool shortForm;
    std::string payloadSeen;
  } cases[] = {
      {"keyed", "Msg.Send", "p", 1, false, "p"},          {"keyed", "Login.Auth", "p", 2, false, "p"},
      {"keyed", "GRAYUINPRO.CHECK", "p", 2, false, "p"},  {"keyed", "Heartbeat.Alive", "p", 0, false, "p"},
      {"nokey", "Msg.Send", "p", 2, false, "p"},          {"shortkey", "Msg.Send", "p", 2, false, "p"},
      {"stranger", "Msg.Send", "", 2, false, kEmptyLv},   {"short", "Msg.Send", "p", 1, true, "p"},
      {"short", "heartbeat.ping", "", 0, true, kEmptyLv},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.uin + " " + k.cmd);
    Call c;
    c.uin = k.uin;
    c.cmd = k.cmd;
    c.payload = k.payload;
    c.imei = "IMEI";
    c.ksid = "KSID";
    ParseError err = ParseError::kNone;
    const auto q = gateway::parseRequest(Encode(c), Keys(), &err);
    ASSERT_TRUE(q.has_value()) << gateway::toString(err);
    EXPECT_EQ(q->encryptType, k.type);
    EXPECT_EQ(q->serviceCmd, k.cmd);
    EXPECT_EQ(q->payload, k.payloadSeen);
    EXPECT_EQ(q->shortFormShape, k.shortForm);
    EXPECT_EQ(q->imei, k.shortForm ? "" : "IMEI");
  }
}

TEST_F(PeerTest, ClientParsesWhatTheGatewayBuilds) {
  const Key account = KeyOf('K');
  AddAccount("10001", AsString(account));
  gateway::Response r;
  r.uin = "10001";
  r.seq = 99;
  r.retCode = 12;
  r.respText = "text";
  r.serviceCmd = "Msg.Send";
  r.reqToken = "tok";
  r.payload = std::string("\0\0\0\4tail", 8);
  for (int t : {0, 1, 2, 3}) {
    SCOPED_TRACE(t);
    const auto type = static_cast<uint8_t>(t);
    r.encryptType = type;
    const std::string packet = gateway::buildResponse(r, type == 1 ? account.data() : nullptr);

    CSSOData frame;
    ASSERT_TRUE(frame.deSerialize(packet.data(), static_cast<int>(packet.size())));
    EXPECT_EQ(frame.ssoHead.uin, "10001");
    EXPECT_EQ(frame.ssoHead.encryptType, type);
    EXPECT_EQ(frame.reqHead.seq, 99);
    EXPECT_EQ(frame.reqHead.retCode, 12);
    EXPECT_EQ(frame.reqHead.respText, "text");
    EXPECT_EQ(frame.reqHead.serviceCmd, "Msg.Send");
    EXPECT_EQ(frame.reqHead.reqToken, "tok");
    EXPECT_EQ(frame.reqHead.appParam1, -1);
    EXPECT_EQ(frame.payload, r.payload);

    // The gateway's own reader agrees.
    const auto back = gateway::parseResponse(packet, Keys());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->payload, r.payload);
    EXPECT_EQ(back->serviceCmd, r.serviceCmd);
    EXPECT_EQ(back->headLength, 24 + 4 + 8 + 3);
  }
}

TEST_F(PeerTest, ClientRejectsWhatItMustNotAccept) {
  AddAccount("10001", AsString(KeyOf('K')));
  gateway::Response r;
  r.uin = "10001";
  r.serviceCmd = "c";
  struct Case {
    const char* name;
    uint8_t type;
    std::string uin;
    std::optional<Key> key;  // none: fallback
    std::optional<int32_t> total, headLength;
    bool ok;
  } cases[] = {
      {"account type under the fallback key", 1, "10001", std::nullopt, {}, {}, false},
      {"fallback type under the account key", 2, "10001", KeyOf('K'), {}, {}, false},
      {"account type for an unknown uin", 1, "20002", KeyOf('K'), {}, {}, false},
      {"type 5", 5, "10001", KeyOf('K'), {}, {}, false},
      {"total one smaller", 0, "10001", {}, -1, {}, false},
      {"total one larger", 0, "10001", {}, +1, {}, true},
      {"head length 12 only bounds", 2, "10001", {}, {}, 12, true},
      {"head length beyond the body", 2, "10001", {}, {}, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway::Response v = r;
    v.encryptType = c.type;
    v.uin = c.uin;
    v.headLength = c.headLength;
    std::string packet = gateway::buildResponse(v, c.key ? c.key->data() : nullptr);
    if (c.total) {
      v.total = static_cast<int32_t>(packet.size()) + *c.total;
      packet = gateway::buildResponse(v, c.key ? c.key->data() : nullptr);
    }
    CSSOData frame;
    EXPECT_EQ(frame.deSerialize(packet.data(), static_cast<int>(packet.size())), c.ok);
  }
}

TEST_F(PeerTest, RequestParseErrors) {
  AddAccount("10001", AsString(KeyOf('K')));
  Call c;
  c.cmd = "heartbeat.ping";  // clear body, so the head can be edited in place
  const std::string good = Encode(c);
  // Offsets: total 0, lead word 4, type 8, d2 LV 9, flag 13, uin LV 14, body 23.
  auto edited = [&](std::size_t at, const std::string& bytes) {
    std::string p = good;
    p.replace(at, bytes.size(), bytes);
    return p;
  };
  // The first n bytes, with the total word saying n.
  auto cut = [&](std::size_t n) { return std::string{'\0', '\0', '\0', static_cast<char>(n)} + good.substr(4, n - 4); };
  struct Case {
    const char* name;
    std::string packet;
    ParseError err;
  } cases[] = {
      {"three bytes", good.substr(0, 3), ParseError::kTruncated},
      {"total too small", edited(3, std::string(1, static_cast<char>(good.size() - 1))), ParseError::kTotalMismatch},
      {"cut inside the uin", cut(20), ParseError::kTruncated},
      {"cut inside the request head", cut(40), ParseError::kTruncated},
      {"d2 length below 4", edited(9, std::string("\0\0\0\3", 4)), ParseError::kBadLength},
      {"type 3", edited(8, std::string(1, '\3')), ParseError::kUnknownEncryptType},
      {"type 1 for a clear body", edited(8, std::string(1, '\1')), ParseError::kDecryptFailed},
      {"head length off by one", edited(23 + 3, std::string(1, static_cast<char>(good[26] + 1))),
       ParseError::kHeadLengthMismatch},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ParseError err = ParseError::kNone;
    EXPECT_FALSE(gateway::parseRequest(k.packet, Keys(), &err).has_value());
    EXPECT_EQ(err, k.err) << gateway::toString(err);
  }

  Call stranger;
  stranger.uin = "20002";
  gateway::KeyLookup none;  // a gateway that knows no account keys
  AddAccount("20002", AsString(KeyOf('Q')));
  ParseError err = ParseError::kNone;
  EXPECT_FALSE(gateway::parseRequest(Encode(stranger), none, &err).has_value());
  EXPECT_EQ(err, ParseError::kNoAccountKey);
}

TEST(GatewaySplit, CutsAStreamByTotalWords) {
  const std::string a = std::string("\0\0\0\x06xy", 6);
  const std::string b = std::string("\0\0\0\x04", 4);
  const std::string c = std::string("\0\0\0\x05z", 5);

  const std::string joined = a + b + c;
  auto all = gateway::splitPackets(joined);
  EXPECT_EQ(all.stop, gateway::Split::Stop::kEnd);
  ASSERT_EQ(all.packets.size(), 3u);
  EXPECT_EQ(all.packets[0], a);
  EXPECT_EQ(all.packets[1], b);
  EXPECT_EQ(all.packets[2], c);
  EXPECT_EQ(all.consumed, 15u);

  struct Case {
    const char* name;
    std::string stream;
    gateway::Split::Stop stop;
    std::size_t packets, consumed;
    int32_t total;
  } cases[] = {
      {"empty", "", gateway::Split::Stop::kEnd, 0, 0, 0},
      {"partial length word", a + std::string("\0\0", 2), gateway::Split::Stop::kPartial, 1, 6, 0},
      {"partial packet", a + c.substr(0, 4), gateway::Split::Stop::kPartial, 1, 6, 5},
      {"total 3", a + std::string("\0\0\0\3abc", 7), gateway::Split::Stop::kBadTotal, 1, 6, 3},
      {"total 0", std::string("\0\0\0\0", 4) + a, gateway::Split::Stop::kBadTotal, 0, 0, 0},
      {"negative total", std::string("\xFF\xFF\xFF\xFF", 4), gateway::Split::Stop::kBadTotal, 0, 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto s = gateway::splitPackets(k.stream);
    EXPECT_EQ(s.stop, k.stop);
    EXPECT_EQ(s.packets.size(), k.packets);
    EXPECT_EQ(s.consumed, k.consumed);
    EXPECT_EQ(s.total, k.total);
  }

  const std::string two = a + c;
  const auto limited = gateway::splitPackets(two, 5);
  EXPECT_EQ(limited.stop, gateway::Split::Stop::kBadTotal);
  EXPECT_EQ(limited.total, 6);
}

TEST_F(PeerTest, SplitFeedsTheGatewayAClientStream) {
  AddAccount("10001", AsString(KeyOf('K')));
  Call one, two;
  one.seq = 1;
  two.seq = 2;
  two.cmd = "heartbeat.alive";
  const std::string stream = Encode(one) + Encode(two);
  const std::string cutShort = stream.substr(0, stream.size() - 1);
  const auto s = gateway::splitPackets(cutShort);
  ASSERT_EQ(s.packets.size(), 1u);
  EXPECT_EQ(s.stop, gateway::Split::Stop::kPartial);
  const auto q = gateway::parseRequest(s.packets[0], Keys());
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->seq, 1);
  const std::string remainder = stream.substr(s.consumed);
  const auto rest = gateway::splitPackets(remainder);
  ASSERT_EQ(rest.packets.size(), 1u);
  EXPECT_EQ(gateway::parseRequest(rest.packets[0], Keys())->seq, 2);
}

}  // namespace

// Wire text as every tool prints it: only bytes that could steer a terminal or
// split a line are escaped, and the escaping is unambiguous.
TEST(GatewayText, EscapesWhatCouldSteerATerminal) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"app.profile.get", "app.profile.get"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"\x1b[2J", "\\x1b[2J"},
      {"x\x7fy", "x\\x7fy"},
      {"a\\x0a", "a\\\\x0a"},
      {"nul\0end"s, "nul\\x00end"},
      {"\xe0\xa4\xb9 \xf0\x9f\x98\x80", "\xe0\xa4\xb9 \xf0\x9f\x98\x80"},  // ह and U+1F600 stay
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b"
       "31m"},                              // C1 CSI
      {"\xc2\xa0", "\xc2\xa0"},             // U+00A0 is not a control
      {"\xc0\x80", "\\xc0\\x80"},           // overlong NUL
      {"\xed\xa0\xbd", "\\xed\\xa0\\xbd"},  // a lone surrogate
      {"\xe0\xa4", "\\xe0\\xa4"},           // cut short
      {"\xff", "\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway::escapedText(c.in), c.out) << c.out;
}
