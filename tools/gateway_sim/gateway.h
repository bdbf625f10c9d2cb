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

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "gateway_peer/peer.h"

namespace gatewaysim {

struct Account {
  gateway::Key key{};
  std::string a2, d2, reqToken;
};

struct Outcome {
  std::string reply;     // bytes to write, possibly several packets
  std::string error;     // non-empty: the request was bad; close the connection
  std::string summary;   // one line about the request, for the log
  std::string answer;    // what the reply says (retCode=N result=M), for the log
  std::string loggedIn;  // the uin login.auth issued a key to, if it did
};

class Gateway {
 public:
  // `random` fills a buffer with random bytes (keys and tokens).
  using RandomSource = std::function<void(uint8_t* dst, std::size_t n)>;
  explicit Gateway(RandomSource random);

  Outcome handle(std::string_view packet);

  const std::map<std::string, Account>& accounts() const { return accounts_; }

 private:
  Outcome answer(const gateway::Request& q);
  const Account& login(const std::string& uin);

  RandomSource random_;
  std::map<std::string, Account> accounts_;
};

inline constexpr int32_t kMaxBurst = 10000;
inline constexpr int32_t kDefaultBurst = 100;
inline constexpr int32_t kDefaultOversize = 0x100001;

}  // namespace gatewaysim
