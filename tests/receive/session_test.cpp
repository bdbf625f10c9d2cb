// The receive session without a JVM: what a pass hands out of a stream, and
// the delivery rules when a chunk holds several packets, whose bodies are
// decrypted side by side ahead of delivery. Packets are built by the gateway
// peer, written apart from the library. Runs on the cross presets too.
#include "receive/session.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth_data.h"
#include "gateway_peer/peer.h"
#include "platform/log.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace {

using cw::receive::Session;

const gateway::Key kKeyA = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                            0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const gateway::Key kKeyB = {0x5A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

void SetKey(const std::string& uin, const gateway::Key& key) {
  auto record = std::make_unique<CAuthData>();
  record->slot(kAuthKey).assign(reinterpret_cast<const char*>(key.data()), key.size());
  InsertAuthData(uin, std::move(record));
}

// One response: type 0 and 3 in clear, 2 under the fallback key, 1 under `key`.
std::string Packet(uint8_t type, const std::string& uin, int32_t seq, const std::string& payload = "p",
                   const gateway::Key& key = kKeyA) {
  gateway::Response r;
  r.encryptType = type;
  r.uin = uin;
  r.seq = seq;
  r.serviceCmd = "svc." + std::to_string(seq);
  r.payload = payload;
  return gateway::buildResponse(r, type == 1 ? key.data() : nullptr);
}

std::string Be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFFu),
                     static_cast<char>((v >> 8) & 0xFFu), static_cast<char>(v & 0xFFu)};
  return std::string(b, 4);
}

// What a delivery shows: seq, uin, command, payload, parsed or not.
std::string Shown(int32_t seq, const std::string& uin, bool parsed, const std::string& payload = "p") {
  if (!parsed) return "0 " + uin + " - - undecodable";
  return std::to_string(seq) + " " + uin + " svc." + std::to_string(seq) + " " + payload + " ok";
}

// Records every delivery; `act` runs inside the n-th delivery (from 0), as a
// callback would, and its result says whether the pass goes on.
class Recorder final : public cw::receive::Sink {
 public:
  bool deliver(const CSSOData& frame, bool parsed) override {
    if (parsed) {
      events.push_back(std::to_string(frame.reqHead.seq) + " " + frame.ssoHead.uin + " " + frame.reqHead.serviceCmd +
                       " " + frame.payload + " ok");
    } else {
      events.push_back(std::to_string(frame.reqHead.seq) + " " + frame.ssoHead.uin + " " +
                       (frame.reqHead.serviceCmd.empty() ? "-" : frame.reqHead.serviceCmd) + " " +
                       (frame.payload.empty() ? "-" : frame.payload) + " undecodable");
    }
    return act ? act(deliveries++) : true;
  }
  void invalid(int32_t total) override { events.push_back("invalid " + std::to_string(total)); }

  std::function<bool(int)> act;
  int deliveries = 0;
  std::vector<std::string> events;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateAuthStore();
    cw::simple_uin::Create();
    SetKey("10001", kKeyA);
  }
  void TearDown() override {
    gIsDebug = 0;
    cw::log::SetSink(nullptr);
    cw::simple_uin::Destroy();
    DestroyAuthStore();
  }

  // The events of `stream` fed in one call, and fed one packet per call.
  static std::vector<std::string> InOneCall(const std::string& stream) {
    Session session;
    Recorder sink;
    session.receive(stream.data(), stream.size(), sink);
    EXPECT_EQ(session.buffered(), 0u);
    return sink.events;
  }
  static std::vector<std::string> OnePerCall(const std::vector<std::string>& packets) {
    Session session;
    Recorder sink;
    for (const std::string& p : packets) session.receive(p.data(), p.size(), sink);
    return sink.events;
  }
};

// Big-endian total, then filler that never parses.
std::string Front(uint32_t total, std::size_t bytes) {
  std::string s = Be32(total);
  s.resize(bytes, '\0');
  return s;
}

TEST_F(SessionTest, WhatAPassCutsOffTheFront) {
  struct Case {
    std::string bytes;
    int32_t max;
    int delivered;
    std::string invalid;  // the invalid event, or empty
    std::size_t left;
  };
  const Case cases[] = {
      {"", 100, 0, "", 0},
      {std::string(3, '\0'), 100, 0, "", 3},
      {Front(101, 200), 100, 0, "invalid 101", 200},  // above the maximum: stuck
      {Front(0, 8), 100, 0, "invalid 0", 8},          // a total of 0 would never move
      {Front(20, 19), 100, 0, "", 19},                // not complete yet
      {Front(20, 20), 100, 1, "", 0},                 // complete: takes its total
      {Front(20, 22), 100, 1, "", 2},                 // and the rest waits
      {Front(2, 4), 100, 1, "", 2},                   // tiny totals are packets too
      {Front(0xFFFFFFF0u, 9), 100, 1, "", 0},         // negative: takes everything
      {Front(100, 100), -1, 0, "invalid 100", 100},   // a negative maximum refuses all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, max " << c.max);
    Session session;
    session.setMaxPackageSize(c.max);
    Recorder sink;
    session.receive(c.bytes.data(), c.bytes.size(), sink);
    std::vector<std::string> expected(static_cast<std::size_t>(c.delivered), "0  - - undecodable");
    if (!c.invalid.empty()) expected.push_back(c.invalid);
    EXPECT_EQ(sink.events, expected);
    EXPECT_EQ(session.buffered(), c.left);
  }
}

TEST_F(SessionTest, ManyPacketsInACallDeliverAsOnePerCall) {
  // Account key, fallback key, clear (both types), an account without a
  // record, a wrong key, an unknown type, an empty and a long payload.
  const std::vector<std::string> mix = {
      Packet(1, "10001", 1),
      Packet(2, "10002", 2),
      Packet(0, "10003", 3),
      Packet(3, "10004", 4),
      Packet(1, "999", 5),
      Packet(1, "10001", 6, "p", kKeyB),
      Packet(5, "10001", 7),
      Packet(1, "10001", 8, ""),
      Packet(1, "10001", 9, std::string(1024, 'q')),
      Packet(2, "10002", 10, std::string(40, 'r')),
  };
  const std::vector<std::string> expected = {
      Shown(1, "10001", true),
      Shown(2, "10002", true),
      Shown(3, "10003", true),
      Shown(4, "10004", true),
      Shown(5, "999", false),
      Shown(6, "10001", false),
      Shown(7, "10001", false),
      "8 10001 svc.8  ok",
      Shown(9, "10001", true, std::string(1024, 'q')),
      Shown(10, "10002", true, std::string(40, 'r')),
  };
  ASSERT_EQ(OnePerCall(mix), expected);

  std::string stream;
  for (const std::string& p : mix) stream += p;
  EXPECT_EQ(InOneCall(stream), expected);

  // More packets than lanes, of every kind in turn.
  std::vector<std::string> many;
  std::string manyStream;
  for (int i = 0; i < 5; ++i) {
    for (const std::string& p : mix) {
      many.push_back(p);
      manyStream += p;
    }
  }
  EXPECT_EQ(InOneCall(manyStream), OnePerCall(many));

  // Packets larger than what is decrypted ahead at once, between small ones.
  const std::vector<std::string> large = {
      Packet(1, "10001", 1, std::string(70000, 'a')),
      Packet(2, "10002", 2),
      Packet(1, "10001", 3, std::string(40000, 'b')),
      Packet(1, "10001", 4, std::string(30000, 'c')),
      Packet(2, "10002", 5),
  };
  std::string largeStream;
  for (const std::string& p : large) largeStream += p;
  EXPECT_EQ(InOneCall(largeStream), OnePerCall(large));

  // Chunks that end inside a packet.
  Session session;
  Recorder sink;
  const std::size_t cut = mix[0].size() + mix[1].size() + mix[2].size() / 2;
  session.receive(stream.data(), cut, sink);
  EXPECT_EQ(sink.events, std::vector<std::string>(expected.begin(), expected.begin() + 2));
  session.receive(stream.data() + cut, stream.size() - cut, sink);
  EXPECT_EQ(sink.events, expected);
  EXPECT_EQ(session.buffered(), 0u);
}

// What a callback does applies from the next packet on, whatever was
// decrypted ahead of it.
TEST_F(SessionTest, ACallbackAppliesToTheNextPacket) {
  const std::string a1 = Packet(1, "10001", 1);
  const std::string a2 = Packet(1, "10001", 2);
  const std::string a3 = Packet(1, "10001", 3);
  const std::string b2 = Packet(1, "20002", 2, "p", kKeyB);
  const std::string b3 = Packet(1, "20002", 3, "p", kKeyB);
  const std::string f4 = Packet(2, "10002", 4);
  struct Case {
    const char* name;
    std::string stream;
    std::function<bool(Session&, int)> act;
    std::vector<std::string> events;
    std::size_t left;
    // Then: one more call with `more`, after `before` ran.
    std::function<void(Session&)> before;
    std::string more;
    std::vector<std::string> moreEvents;
  };
  const Case cases[] = {
      {"key set",
       a1 + b2 + b3,
       [](Session&, int i) {
         if (i == 0) SetKey("20002", kKeyB);
         return true;
       },
       {Shown(1, "10001", true), Shown(2, "20002", true), Shown(3, "20002", true)},
       0,
       nullptr,
       "",
       {}},
      {"key removed",
       a1 + a2 + f4 + a3,
       [](Session&, int i) {
         if (i == 0) RemoveAuthData("10001");
         return true;
       },
       {Shown(1, "10001", true), Shown(2, "10001", false), Shown(4, "10002", true), Shown(3, "10001", false)},
       0,
       nullptr,
       "",
       {}},
      {"key replaced",
       a1 + a2 + Packet(1, "10001", 3, "p", kKeyB),
       [](Session&, int i) {
         if (i == 0) SetKey("10001", kKeyB);
         return true;
       },
       {Shown(1, "10001", true), Shown(2, "10001", false), Shown(3, "10001", true)},
       0,
       nullptr,
       "",
       {}},
      {"connection closed",
       a1 + a2 + a3,
       [](Session& s, int i) {
         if (i == 0) s.clear();
         return true;
       },
       {Shown(1, "10001", true)},
       0,
       nullptr,
       f4,
       {Shown(4, "10002", true)}},
      {"callback threw",
       a1 + a2 + f4 + a3,
       [](Session&, int i) { return i != 1; },
       {Shown(1, "10001", true), Shown(2, "10001", true)},
       f4.size() + a3.size(),
       nullptr,
       "",
       {Shown(4, "10002", true), Shown(3, "10001", true)}},
      {"threw, then a key removed before the next call",
       a1 + a2 + a3,
       [](Session&, int i) { return i != 0; },
       {Shown(1, "10001", true)},
       a2.size() + a3.size(),
       [](Session&) { RemoveAuthData("10001"); },
       "",
       {Shown(2, "10001", false), Shown(3, "10001", false)}},
      {"maximum lowered",
       a1 + a2 + a3,
       [&](Session& s, int i) {
         if (i == 0) s.setMaxPackageSize(static_cast<int32_t>(a2.size()) - 1);
         return true;
       },
       {Shown(1, "10001", true), "invalid " + std::to_string(a2.size())},
       a2.size() + a3.size(),
       [](Session& s) { s.setMaxPackageSize(0x100000); },
       "",
       {Shown(2, "10001", true), Shown(3, "10001", true)}},
      // The last packet buffered ends the pass without a second look, unless
      // a call changed the buffer or the maximum while it was delivered.
      {"chunk received in the last packet's callback",
       a1,
       [&](Session& s, int i) {
         Recorder inner;
         if (i == 0) s.receive(f4.data(), f4.size(), inner);
         EXPECT_TRUE(inner.events.empty());
         return true;
       },
       {Shown(1, "10001", true), Shown(4, "10002", true)},
       0,
       nullptr,
       "",
       {}},
      {"closed in the last packet's callback, then a chunk received",
       a1 + a2.substr(0, 10),
       [&](Session& s, int i) {
         Recorder inner;
         if (i == 0) {
           s.clear();
           s.receive(f4.data(), f4.size(), inner);
         }
         return true;
       },
       {Shown(1, "10001", true), Shown(4, "10002", true)},
       0,
       nullptr,
       "",
       {}},
      {"maximum lowered in the last packet's callback",
       a1 + a2.substr(0, 10),
       [&](Session& s, int i) {
         if (i == 0) s.setMaxPackageSize(static_cast<int32_t>(a2.size()) - 1);
         return true;
       },
       {Shown(1, "10001", true), "invalid " + std::to_string(a2.size())},
       10,
       [](Session& s) { s.setMaxPackageSize(0x100000); },
       a2.substr(10),
       {Shown(2, "10001", true)}},
      {"chunk received in the callback",
       a1 + a2,
       [&](Session& s, int i) {
         // Enough to move the buffer: what was decrypted ahead must not point into it.
         Recorder inner;
         const std::string more = f4 + Packet(0, "10003", 5, std::string(20000, 'x'));
         if (i == 0) s.receive(more.data(), more.size(), inner);
         EXPECT_TRUE(inner.events.empty());
         return true;
       },
       {Shown(1, "10001", true), Shown(2, "10001", true), Shown(4, "10002", true),
        Shown(5, "10003", true, std::string(20000, 'x'))},
       0,
       nullptr,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetKey("10001", kKeyA);
    RemoveAuthData("20002");
    Session session;
    Recorder sink;
    sink.act = [&](int i) { return c.act(session, i); };
    session.receive(c.stream.data(), c.stream.size(), sink);
    EXPECT_EQ(sink.events, c.events);
    EXPECT_EQ(session.buffered(), c.left);

    if (c.before) c.before(session);
    Recorder next;
    session.receive(c.more.data(), c.more.size(), next);
    EXPECT_EQ(next.events, c.moreEvents);
    EXPECT_EQ(session.buffered(), 0u);
  }
}

// What one decode takes from the front: the judged packet and the complete
// ones behind it, up to 16 packets and 64 KiB in all (the first always).
TEST(BatchRule, WhatIsDecodedAtOnce) {
  using cw::receive::Batch;
  auto packets = [](std::initializer_list<uint32_t> totals) {
    std::string s;
    for (uint32_t t : totals) s += Front(t, t);
    return s;
  };
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += Front(8, 8);
  struct Case {
    const char* name;
    std::string front;
    int32_t first;
    int32_t max;
    std::size_t count;
  };
  const Case cases[] = {
      {"one packet", packets({20}), 20, 100, 1},
      {"and a second", packets({20, 30}), 20, 100, 2},
      {"more than the lanes", twenty, 8, 100, 16},
      {"the next one incomplete", packets({20, 30}).substr(0, 45), 20, 100, 1},
      {"fewer than 4 bytes behind", packets({20}) + "abc", 20, 100, 1},
      {"the next one above the maximum", packets({20, 101}), 20, 100, 1},
      {"the next total 0", packets({20}) + Be32(0) + "xxxx", 20, 100, 1},
      {"the next total negative", packets({20}) + Be32(0xFFFFFFF0u) + "xxxx", 20, 100, 1},
      {"a negative first total", Front(0xFFFFFFF0u, 40) + packets({20}), -16, 100, 1},
      {"64 KiB in all", packets({30000, 35536, 8}), 30000, 0x100000, 2},
      {"one byte more", packets({30000, 35537}), 30000, 0x100000, 1},
      {"a large first packet alone", packets({70000, 20}), 70000, 0x100000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Batch::Count(c.front.data(), c.front.size(), c.first, c.max), c.count);
  }
}

// A pass ends only when no call changed the buffer since it last looked.
TEST(PassState, EndsOnlyWhenUntouched) {
  cw::receive::Pass pass;
  EXPECT_FALSE(pass.touch());  // none runs
  ASSERT_TRUE(pass.start());
  EXPECT_FALSE(pass.start());  // a second call only appends: touched
  EXPECT_FALSE(pass.end());    // so the pass looks again
  pass.look();
  EXPECT_TRUE(pass.touch());  // a clear
  EXPECT_FALSE(pass.end());
  pass.look();
  EXPECT_TRUE(pass.end());
  EXPECT_FALSE(pass.end());  // ended: nothing runs
  ASSERT_TRUE(pass.start());
  EXPECT_FALSE(pass.start());
  pass.stop();  // whatever came in waits for the next call
  EXPECT_TRUE(pass.start());
}

std::vector<std::string>* gLines = nullptr;
// Android's priorities as the log layer hands them on: 4 (ANDROID_LOG_INFO)
// and 6 (ANDROID_LOG_ERROR), under the tag "libboot".
void KeepLine(int priority, const char* tag, const char* text) {
  const std::string level = priority == 6 ? "E " : priority == 4 ? "I " : "priority " + std::to_string(priority) + " ";
  const std::string from = std::string(tag) == "libboot" ? "" : "(tag " + std::string(tag) + ") ";
  gLines->push_back(level + from + text);
}

// Every packet's lines come when it is handed out, in the order of a pass
// that cuts one packet at a time.
TEST_F(SessionTest, LogLinesInDeliveryOrder) {
  std::vector<std::string> lines;
  gLines = &lines;
  cw::log::SetSink(&KeepLine);
  gIsDebug = 1;
  const std::string a1 = Packet(1, "10001", 1);
  const std::string f2 = Packet(2, "10002", 2);
  const std::string c3 = Packet(0, "10003", 3);
  Session session;
  session.setMaxPackageSize(1000);
  Recorder sink;
  sink.act = [&](int i) {
    lines.push_back("delivered " + std::to_string(i));
    if (i == 0) session.receive(c3.data(), c3.size(), sink);
    return true;
  };
  const std::string stream = a1 + f2 + Be32(1001) + "xy";
  session.receive(stream.data(), stream.size(), sink);
  auto total = [](const std::string& p) { return "I totalsize = " + std::to_string(p.size()); };
  const std::vector<std::string> expected = {
      "I ParseRecvData begin",
      total(a1),
      "I ssoData deserialize done",
      "I uin = 10001, cmd = svc.1",
      "delivered 0",
      "I ParseRecvData already running, data queued",
      total(f2),
      "I ssoData deserialize done",
      "I uin = 10002, cmd = svc.2",
      "delivered 1",
      "I totalsize = 1001",
      "E totalsize 1001 > MaxPackagSize 1000",
      "I call OnInvalidData",
      "I ParseRecvData end",
  };
  EXPECT_EQ(lines, expected);
  gLines = nullptr;
}

// A call of one packet ends on the look it took behind the packet, whose
// lines come after the delivery, as a second pass over the front logs them.
TEST_F(SessionTest, LogLinesOfACallOfOnePacket) {
  std::vector<std::string> lines;
  gLines = &lines;
  cw::log::SetSink(&KeepLine);
  gIsDebug = 1;
  const std::string a1 = Packet(1, "10001", 1);
  const std::string a2 = Packet(1, "10001", 2);
  struct Case {
    std::string tail;
    std::vector<std::string> end;
  };
  const Case cases[] = {
      {"", {"I buffer size is 0, end!"}},
      {"ab", {"E buffer size < 4"}},
      {a2.substr(0, 9),
       {"I totalsize = " + std::to_string(a2.size()), "E totalsize " + std::to_string(a2.size()) + " > buffer size 9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail.size());
    lines.clear();
    Session session;
    Recorder sink;
    sink.act = [&](int) {
      lines.push_back("delivered");
      return true;
    };
    const std::string chunk = a1 + c.tail;
    session.receive(chunk.data(), chunk.size(), sink);
    std::vector<std::string> expected = {
        "I ParseRecvData begin",
        "I totalsize = " + std::to_string(a1.size()),
        "I ssoData deserialize done",
        "I uin = 10001, cmd = svc.1",
        "delivered",
    };
    expected.insert(expected.end(), c.end.begin(), c.end.end());
    expected.push_back("I ParseRecvData end");
    EXPECT_EQ(lines, expected);
  }
  gLines = nullptr;
}

}  // namespace
