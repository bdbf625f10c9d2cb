#pragma once

// Runs gateway_sim as a child process and talks to it the way the client
// does: requests built by the library's frame code, responses cut and parsed
// by the library's receive session.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "receive/session.h"

namespace simtest {

// One gateway_sim process. Its standard error goes to a file that `log()` reads.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& args = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  const std::string& firstLine() const { return firstLine_; }
  int port() const { return port_; }
  std::string log() const;
  // Waits up to `seconds` for the process to exit; its exit status, or nothing
  // when it is still running (it is then killed).
  std::optional<int> wait(int seconds);
  // Sends `signo` to the process.
  void signal(int signo) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string firstLine_;
  std::string logPath_;
};

// Runs gateway_sim with `args` to completion; its exit status, standard error
// and, when asked, standard output.
int RunSim(const std::vector<std::string>& args, std::string* stderrText, std::string* stdoutText = nullptr);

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

  std::vector<Delivered> delivered;
  std::vector<int32_t> invalid;
  std::string sent, received;  // the raw streams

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
std::string Be32(uint32_t v);
// An LV field: the length word (counting itself), then the value.
std::string Lv(const std::string& value);
// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `bytes` to a file only its owner may read (mode 0600, also when it
// existed): captures hold the issued tokens and key files the key.
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ToHex(const std::string& bytes);

}  // namespace simtest
