// The key store changing on several threads while one thread encodes requests
// (one at a time, as the host rules demand) and another receives responses
// through the receive session. Every request must parse back on the gateway's
// side with consistent fields, every response must arrive, and only encoding
// may draw random bytes.
//
// Run under the tsan preset this is the race check of the store's lock; in the
// default suite it checks the same outcomes without the instrumentation.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_data.h"
#include "crypt/random_bytes.h"
#include "gateway_peer/peer.h"
#include "receive/session.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace {

// Random bytes the cipher drew on this thread: the test installs CountingSource
// as the cipher's source, in front of the library's default one.
thread_local uint64_t tDraws = 0;

void CountingSource(unsigned char* dst, std::size_t count) {
  tDraws += count;
  cw::crypt::SystemRandomBytes(dst, count);
}

// Accounts shared by every thread. 10001 to 10003 have keys; 10004's record
// has none (its bodies go under the fallback key); 10002 uses the short head.
const std::vector<std::string> kUins = {"10001", "10002", "10003", "10004"};
const std::string kShortHeadUin = "10002";

bool HasKey(const std::string& uin) { return uin != "10004"; }

gateway::Key KeyOf(const std::string& uin) {
  gateway::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) {
    k[i] = static_cast<uint8_t>(static_cast<unsigned char>(uin[i % uin.size()]) * (i + 1));
  }
  return k;
}

// Every record of an account holds the same tokens, so whatever record a
// lookup finds (or none), a packet can only carry these or nothing.
CAuthData* RecordOf(const std::string& uin) {
  auto* r = new CAuthData();
  if (HasKey(uin)) {
    const gateway::Key k = KeyOf(uin);
    r->slot(kAuthKey).assign(reinterpret_cast<const char*>(k.data()), k.size());
  }
  r->slot(kAuthD2) = "d2-" + uin;
  r->slot(kAuthA2) = "a2-" + uin;
  r->slot(kAuthReqToken) = "tok-" + uin;
  return r;
}

std::optional<gateway::Key> GatewayKeys(const std::string& uin) {
  if (HasKey(uin)) return KeyOf(uin);
  return std::nullopt;
}

// Plain body length n -> random bytes of one encryption: header, pad, two salt bytes.
uint64_t DrawsFor(std::size_t n) { return 3 + ((6u - static_cast<unsigned>(n)) & 7u); }

struct Outcome {
  std::vector<std::string> failures;  // gathered on the thread, reported by the main one
  uint64_t draws = 0;
  uint64_t expectedDraws = 0;
  int count = 0;
  void fail(std::string what) {
    if (failures.size() < 20) failures.push_back(std::move(what));
  }
};

void Mutate(std::latch& start, int thread, int rounds, Outcome& out) {
  start.arrive_and_wait();
  for (int i = 0; i < rounds; ++i) {
    const std::string& uin = kUins[static_cast<std::size_t>(i * 7 + thread) % kUins.size()];
    if ((i + thread) % 3 == 0) {
      RemoveAuthData(uin);
    } else {
      InsertAuthData(uin, RecordOf(uin));
    }
  }
  out.draws = tDraws;
}

void CheckToken(Outcome& out, const char* what, const std::string& got, const std::string& expected) {
  if (!got.empty() && got != expected)
    out.fail(std::string(what) + " is '" + got + "', not '" + expected + "' or empty");
}

void Encode(std::latch& start, int rounds, Outcome& out) {
  start.arrive_and_wait();
  static const char* const kCmds[] = {"friendlist.getList", "Heartbeat.Ping", "login.auth", "msg.send"};
  std::string packet;
  for (int i = 0; i < rounds; ++i) {
    const std::string& uin = kUins[static_cast<std::size_t>(i) % kUins.size()];
    const std::string cmd = kCmds[static_cast<std::size_t>(i / 4) % 4];
    const std::string payload(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    CSSOData frame;
    frame.init(i & 0x7f, uin.c_str(), i, i * 3, -i, "imei-1", "ksid", cmd.c_str(), payload.data(),
               static_cast<int>(payload.size()));
    if (!frame.serialize(packet)) {
      out.fail("serialize failed for seq " + std::to_string(i));
      continue;
    }
    gateway::ParseError err = gateway::ParseError::kNone;
    const auto req = gateway::parseRequest(packet, GatewayKeys, &err);
    if (!req) {
      out.fail("request " + std::to_string(i) + " does not parse: " + gateway::toString(err));
      continue;
    }
    ++out.count;
    const std::string where = " (seq " + std::to_string(i) + ")";
    if (req->seq != i || req->appParam1 != i * 3 || req->appParam2 != -i || req->uin != uin || req->serviceCmd != cmd ||
        req->callerFlag != (i & 0x7f)) {
      out.fail("fields differ" + where);
    }
    const std::string expectedPayload = payload.empty() ? std::string("\0\0\0\4", 4) : payload;
    if (req->payload != expectedPayload) out.fail("payload differs" + where);
    CheckToken(out, "d2", req->d2, "d2-" + uin);
    CheckToken(out, "a2", req->a2, "a2-" + uin);
    CheckToken(out, "reqToken", req->reqToken, "tok-" + uin);
    const bool shortHead = uin == kShortHeadUin;
    if (shortHead && (!req->a2.empty() || !req->imei.empty() || !req->ksid.empty())) out.fail("short head" + where);
    if (!shortHead && (req->imei != "imei-1" || req->ksid != "ksid")) out.fail("full head" + where);
    if (cmd == "Heartbeat.Ping") {
      if (req->encryptType != 0) out.fail("heartbeat not in clear" + where);
    } else {
      const bool fallbackOnly = cmd == "login.auth" || !HasKey(uin);
      if (req->encryptType != 2 && (fallbackOnly || req->encryptType != 1)) out.fail("protection" + where);
      out.expectedDraws += DrawsFor(static_cast<std::size_t>(req->headLength) + req->payload.size());
    }
  }
  out.draws = tDraws;
}

// Counts what the receive session hands over and checks it against the packet
// that was sent in that place of the stream.
class CheckingSink final : public cw::receive::Sink {
 public:
  CheckingSink(const std::vector<gateway::Response>& sent, Outcome& out) : sent_(sent), out_(out) {}
  bool deliver(const CSSOData& frame, bool parsed) override {
    const std::size_t i = static_cast<std::size_t>(out_.count++);
    if (i >= sent_.size()) {
      out_.fail("more packets than were sent");
      return true;
    }
    const gateway::Response& r = sent_[i];
    // Account-key bodies fail to decrypt while the account is removed; every
    // other body always parses.
    if (!parsed) {
      if (r.encryptType != 1) out_.fail("packet " + std::to_string(i) + " did not parse");
      return true;
    }
    if (frame.ssoHead.uin != r.uin || frame.reqHead.seq != r.seq || frame.reqHead.serviceCmd != r.serviceCmd ||
        frame.payload != r.payload || frame.reqHead.retCode != r.retCode) {
      out_.fail("packet " + std::to_string(i) + " differs");
    }
    return true;
  }
  void invalid(int32_t total) override { out_.fail("reported invalid total " + std::to_string(total)); }

 private:
  const std::vector<gateway::Response>& sent_;
  Outcome& out_;
};

void Receive(std::latch& start, const std::string& stream, const std::vector<gateway::Response>& sent, Outcome& out) {
  start.arrive_and_wait();
  cw::receive::Session session;
  CheckingSink sink(sent, out);
  std::size_t at = 0;
  for (std::size_t chunk = 1; at < stream.size(); chunk = chunk * 3 % 509 + 1) {
    const std::size_t n = std::min(chunk, stream.size() - at);
    session.receive(stream.data() + at, n, sink);
    at += n;
  }
  if (session.buffered() != 0) out.fail("bytes left in the receive buffer");
  out.draws = tDraws;
}

class KeyStoreStress : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateAuthStore();
    cw::simple_uin::Create();
    cw::simple_uin::Add(kShortHeadUin);
    previousSource_ = cw::crypt::SetRandomBytesSource(CountingSource);
  }
  void TearDown() override {
    cw::crypt::SetRandomBytesSource(previousSource_);
    cw::simple_uin::Destroy();
    DestroyAuthStore();
  }

 private:
  cw::crypt::RandomBytesSource previousSource_ = nullptr;
};

TEST_F(KeyStoreStress, EncodeAndReceiveWhileAccountsChange) {
  constexpr int kMutators = 3;
  constexpr int kMutations = 20000;
  constexpr int kRequests = 5000;
  constexpr int kResponses = 5000;

  // Responses are built before the threads start, so their draws are this thread's.
  std::vector<gateway::Response> sent;
  std::string stream;
  for (int i = 0; i < kResponses; ++i) {
    gateway::Response r;
    r.uin = kUins[static_cast<std::size_t>(i) % kUins.size()];
    r.encryptType = static_cast<uint8_t>(i % 3);  // clear, account key, fallback key
    if (r.encryptType == 1 && !HasKey(r.uin)) r.encryptType = 2;
    r.seq = i;
    r.retCode = i % 14;
    r.serviceCmd = "resp.cmd";
    r.payload = std::string(static_cast<std::size_t>(i % 50), 'p');
    const gateway::Key k = KeyOf(r.uin);
    stream += gateway::buildResponse(r, r.encryptType == 1 ? k.data() : nullptr);
    sent.push_back(r);
  }

  std::vector<Outcome> mutators(kMutators);
  Outcome encoder;
  Outcome receiver;
  {
    // All threads start together, so that their work overlaps.
    std::latch start(kMutators + 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kMutators; ++t) {
      threads.emplace_back(Mutate, std::ref(start), t, kMutations, std::ref(mutators[static_cast<std::size_t>(t)]));
    }
    threads.emplace_back(Encode, std::ref(start), kRequests, std::ref(encoder));
    threads.emplace_back(Receive, std::ref(start), std::cref(stream), std::cref(sent), std::ref(receiver));
    for (auto& th : threads) th.join();
  }

  for (const Outcome* o : {&encoder, &receiver}) {
    for (const std::string& f : o->failures) ADD_FAILURE() << f;
  }
  EXPECT_EQ(encoder.count, kRequests);
  EXPECT_EQ(receiver.count, kResponses);
  // Only encryption draws: the encoder exactly 3 + pad per encrypted body,
  // the receive and key store threads never.
  EXPECT_EQ(encoder.draws, encoder.expectedDraws);
  EXPECT_GT(encoder.draws, 0u);
  EXPECT_EQ(receiver.draws, 0u);
  for (const Outcome& m : mutators) EXPECT_EQ(m.draws, 0u);
}

}  // namespace
