#include "sim_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "auth/auth_data.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

class Recorder final : public cw::receive::Sink {
 public:
  explicit Recorder(Client& c) : c_(c) {}
  bool deliver(const CSSOData& frame, bool parsed) override {
    Delivered d;
    d.parsed = parsed;
    d.uin = frame.ssoHead.uin;
    d.cmd = frame.reqHead.serviceCmd;
    d.payload = frame.payload;
    d.seq = frame.reqHead.seq;
    d.retCode = frame.reqHead.retCode;
    d.encryptType = frame.ssoHead.encryptType;
    c_.delivered.push_back(std::move(d));
    return true;
  }
  void invalid(int32_t total) override { c_.invalid.push_back(total); }

 private:
  Client& c_;
};
}  // namespace

Client::Client(int port) {
  CreateAuthStore();
  cw::simple_uin::Create();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("cannot connect to the simulator on port " + std::to_string(port));
  }
}

Client::~Client() {
  if (fd_ >= 0) close(fd_);
  cw::simple_uin::Destroy();
  DestroyAuthStore();
}

std::string Client::Encode(int seq, const std::string& cmd, const std::string& uin, const std::string& payload,
                           const std::string& imei, const std::string& ksid) {
  CSSOData frame;
  frame.init(0, uin.c_str(), seq, 537, 0, imei.c_str(), ksid, cmd.c_str(), payload.empty() ? nullptr : payload.data(),
             static_cast<int>(payload.size()));
  std::string out;
  if (!frame.serialize(out)) throw std::runtime_error("serialize failed");
  return out;
}

void Client::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the gateway closed: the test sees it on receive
    done += static_cast<std::size_t>(n);
  }
  sent += bytes;
}

void Client::receive(std::size_t count, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Recorder sink(*this);
  char chunk[4096];  // small reads: packets arrive split across chunks
  while (delivered.size() < count && invalid.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      end = n == 0 ? End::kFin : errno == ECONNRESET ? End::kReset : end;
      return;
    }
    ++reads;
    received.append(chunk, static_cast<std::size_t>(n));
    session_.receive(chunk, static_cast<std::size_t>(n), sink);
  }
}

bool Client::closedByPeer() {
  pollfd p{fd_, POLLIN, 0};
  char c;
  return poll(&p, 1, 5000) == 1 && recv(fd_, &c, 1, 0) == 0;
}

Client::End Client::receiveToEnd(int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Recorder sink(*this);
  char chunk[4096];
  while (end == End::kOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      end = n == 0 ? End::kFin : errno == ECONNRESET ? End::kReset : End::kOpen;
      if (n < 0 && end == End::kOpen) break;
      continue;
    }
    ++reads;
    received.append(chunk, static_cast<std::size_t>(n));
    // A stuck stream (invalid data) is not fed again: it would only say so again.
    if (invalid.empty()) session_.receive(chunk, static_cast<std::size_t>(n), sink);
  }
  return end;
}

void SetAccount(const std::string& uin, const std::string& key, const std::string& a2, const std::string& d2,
                const std::string& reqToken) {
  auto* record = new CAuthData();
  record->slot(kAuthKey) = key;
  record->slot(kAuthA2) = a2;
  record->slot(kAuthD2) = d2;
  record->slot(kAuthReqToken) = reqToken;
  InsertAuthData(uin, record);
}

void RemoveAccount(const std::string& uin) { RemoveAuthData(uin); }

void SetShortHead(const std::string& uin, bool on) {
  if (on) {
    cw::simple_uin::Add(uin);
  } else {
    cw::simple_uin::Clear();
  }
}

std::optional<std::vector<std::string>> LogIn(Client& c, const std::string& uin, int seq, int seconds) {
  const std::size_t before = c.delivered.size();
  c.send(Client::Encode(seq, "login.auth", uin, "secret"));
  c.receive(before + 1, seconds);
  if (c.delivered.size() != before + 1) return std::nullopt;
  auto issued = ParseLv(c.delivered.back().payload);
  if (!issued || issued->size() != 4) return std::nullopt;
  SetAccount(uin, (*issued)[0], (*issued)[1], (*issued)[2], (*issued)[3]);
  return issued;
}

std::optional<std::vector<std::string>> ParseLv(const std::string& payload) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    if (payload.size() - pos < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data() + pos);
    const uint32_t len = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    if (len < 4 || len - 4 > payload.size() - pos - 4) return std::nullopt;
    fields.push_back(payload.substr(pos + 4, len - 4));
    pos += len;
  }
  return fields;
}

std::string Be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFFu),
                     static_cast<char>((v >> 8) & 0xFFu), static_cast<char>(v & 0xFFu)};
  return std::string(b, 4);
}

std::string Lv(const std::string& value) { return Be32(static_cast<uint32_t>(value.size() + 4)) + value; }

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace simtest
