#pragma once

// Runs gateway_sim as a child process (sim_process.h) and talks to it the way
// the client does: requests built by the library's frame code, responses cut
// and parsed by the library's receive session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "receive/session.h"
#include "sim_process.h"

namespace simtest {

struct Delivered {
  bool parsed = false;
  std::string uin, cmd, payload;
  int32_t seq = 0, retCode = 0;
  uint8_t encryptType = 0;
};

// The client side of one connection. The key store and short-head list are
// the process-wide ones of the library; Client creates and removes them.
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Builds one request with the library's frame code.
  static std::string Encode(int seq, const std::string& cmd, const std::string& uin, const std::string& payload,
                            const std::string& imei = "866000000000001", const std::string& ksid = "");
  void send(const std::string& bytes);
  // Reads until `count` packets were delivered, invalid data was reported, the
  // gateway closed the connection or `seconds` passed (a bound for a gateway
  // that never answers, not a time the answer must meet).
  void receive(std::size_t count, int seconds = 5);
  // True when the gateway closes the connection within 5 s.
  bool closedByPeer();
  // Reads until the gateway ends the connection or `seconds` pass; how it ended.
  enum class End { kOpen, kFin, kReset };
  End receiveToEnd(int seconds = 60);

  std::vector<Delivered> delivered;
  std::vector<int32_t> invalid;
  std::string sent, received;  // the raw streams
  std::size_t reads = 0;       // recv calls that returned bytes
  End end = End::kOpen;        // how the gateway ended the connection, once it did

 private:
  int fd_ = -1;
  cw::receive::Session session_;
};

void SetAccount(const std::string& uin, const std::string& key, const std::string& a2, const std::string& d2,
                const std::string& reqToken);
void RemoveAccount(const std::string& uin);
void SetShortHead(const std::string& uin, bool on);

// The four LV fields of a login answer: key, a2, d2, reqToken.
std::optional<std::vector<std::string>> ParseLv(const std::string& payload);
// Sends a login for `uin` as request `seq`, waits for its answer and stores
// the session key and tokens it issues in the client's key store; the four
// fields, or nothing when no login answer of four fields came.
std::optional<std::vector<std::string>> LogIn(Client& c, const std::string& uin, int seq = 1, int seconds = 60);
std::string Be32(uint32_t v);
// An LV field: the length word (counting itself), then the value.
std::string Lv(const std::string& value);
std::string ToHex(const std::string& bytes);

}  // namespace simtest
