#pragma once

// The gateway's behaviour, without sockets: takes one complete request packet
// and says what to send back. Accounts (session key and tokens) are issued by
// login.auth and outlive the connection that logged in.
//
// Commands (compared lower-cased):
//   heartbeat.ping, heartbeat.alive  answered in clear (encryptType 0)
//   login.auth        answered under the fallback key; the payload issues the
//                     account's session key and tokens:
//                       LV(key, 16 bytes) LV(a2) LV(d2) LV(reqToken)
//   sim.burst         payload: count (4 bytes, big-endian, 1..10000; empty: 100).
//                     Answered with `count` packets in one write; packet i
//                     carries i as a 4-byte big-endian payload.
//   sim.oversize      payload: declared total (4 bytes, big-endian; empty:
//                     1048577). Answered with that total word and 64 filler
//                     bytes, never the rest of the packet.
//   sim.wrongkey      answered with encryptType 1 under a key that is not the
//                     account's, so the client cannot decrypt it.
//   sim.retcode       payload: result code (4 bytes, big-endian). Answered with
//                     that retCode and no payload.
//   sim.inspect       answered with what the gateway parsed from the request:
//                       LV("short" | "full") LV(imei) LV(ksid) LV(a2) LV(d2) LV(reqToken)
//                     ("short" when a2, imei and ksid are all empty).
//   anything else     the request payload echoed.
// Every answer but the heartbeats and login.auth is protected the way the
// request was: under the account key for encryptType 1, under the fallback key
// for 2. LV: a 4-byte big-endian length that counts itself, then the value.
//
// A scenario (scenario.h) answers the commands its rules match before any of
// these, built-in ones included.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "gateway_peer/peer.h"
#include "scenario.h"

namespace gatewaysim {

struct Account {
  gateway::Key key{};
  std::string a2, d2, reqToken;
};

// Packets a scenario answer sends on its own after the answer: `count` times
// the same packet (seq 0), `everyMs` apart, the first `everyMs` after the answer.
struct PushPlan {
  std::string command;
  std::string packet;
  int32_t count = 1;
  int32_t everyMs = 0;
};

struct Outcome {
  std::string reply;     // bytes to write, possibly several packets
  std::string error;     // non-empty: the request was bad; close the connection
  std::string summary;   // one line about the request, for the log (wire text escaped)
  std::string answer;    // what the reply says (retCode=N result=M), for the log
  std::string loggedIn;  // the uin login.auth issued a key to, if it did

  // The request as it came (wire text raw), for the JSON log.
  int32_t seq = 0;
  std::string command, uin;
  int encryptType = 0;
  bool shortHead = false;
  // What the answer carries and what the client makes of it; no result when
  // the client gets no packet it could deliver (no answer, a bad total).
  int32_t retCode = 0;
  std::optional<int32_t> result;

  // The scenario rule that answered ("rules[0].answers[1]") and its name, if
  // it has one; empty for the simulator's own answer.
  std::string rule, ruleName;
  int32_t delayMs = 0;  // jitter already applied
  Fault fault = Fault::kNone;
  int64_t afterBytes = 0;
  int32_t segmentBytes = 1;
  int32_t gapMs = 0;
  std::optional<PushPlan> push;
};

class Gateway {
 public:
  // `random` fills a buffer with random bytes (keys and tokens).
  using RandomSource = std::function<void(uint8_t* dst, std::size_t n)>;
  explicit Gateway(RandomSource random);

  // Answers one complete request packet: by the first rule of `scenario` that
  // fits it, else as the simulator's own commands do.
  Outcome handle(std::string_view packet, ScenarioState* scenario = nullptr);

  const std::map<std::string, Account>& accounts() const { return accounts_; }

 private:
  // How an answer is protected: its encryptType, the key (none: in clear or
  // the fallback key's), and whether the client can decrypt it.
  struct Protection {
    uint8_t encryptType = 0;
    std::optional<gateway::Key> key;
    bool decodable = true;
    std::string note;  // for the log, when the choice was not the one asked for
  };

  Outcome answer(const gateway::Request& q);
  Outcome scripted(const gateway::Request& q, const ScenarioState::Pick& pick);
  Protection protect(KeyChoice choice, const gateway::Request& q);
  std::string build(const gateway::Response& r, const Protection& p) const;
  const Account& login(const std::string& uin);

  RandomSource random_;
  std::mt19937 jitter_;
  std::map<std::string, Account> accounts_;
};

// Changes one byte of the first packet of `reply` so that the client cannot
// decode it: in an encrypted body a byte of the last block (the cipher's zero
// tail no longer checks), in a clear one the head length word. False when
// `reply` starts with no whole packet.
bool corruptFirstPacket(std::string& reply, const std::optional<gateway::Key>& key);

inline constexpr int32_t kMaxBurst = 10000;
inline constexpr int32_t kDefaultBurst = 100;
inline constexpr int32_t kDefaultOversize = 0x100001;

}  // namespace gatewaysim
