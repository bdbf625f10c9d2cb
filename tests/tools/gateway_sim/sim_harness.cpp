#include "sim_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "auth/auth_data.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

extern char** environ;

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

std::string TempPath(const char* stem) {
  static int counter = 0;
  return std::string("/tmp/") + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Starts the simulator with stdout on a pipe and stderr in a file.
pid_t Spawn(const std::vector<std::string>& args, int* stdoutFd, const std::string& errPath) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{CW_GATEWAY_SIM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, CW_GATEWAY_SIM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " CW_GATEWAY_SIM);
  }
  *stdoutFd = out[0];
  return pid;
}

std::optional<int> WaitFor(pid_t pid, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

Sim::Sim(const std::vector<std::string>& args) : logPath_(TempPath("cw-sim-log")) {
  int out = -1;
  pid_ = Spawn(args, &out, logPath_);
  // The first line names the port; give the process 10 s to say it.
  char c = 0;
  while (firstLine_.size() < 200) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0 || read(out, &c, 1) != 1 || c == '\n') break;
    firstLine_ += c;
  }
  close(out);
  const std::size_t colon = firstLine_.rfind(':');
  if (colon != std::string::npos) port_ = std::atoi(firstLine_.c_str() + colon + 1);
}

Sim::~Sim() {
  if (pid_ > 0 && !WaitFor(pid_, 0)) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  unlink(logPath_.c_str());
}

std::string Sim::log() const { return ReadFile(logPath_); }

void Sim::signal(int signo) const {
  if (pid_ > 0) kill(pid_, signo);
}

std::optional<int> Sim::wait(int seconds) {
  std::optional<int> status = WaitFor(pid_, seconds);
  if (!status) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return status;
}

int RunSim(const std::vector<std::string>& args, std::string* stderrText, std::string* stdoutText) {
  const std::string errPath = TempPath("cw-sim-err");
  int out = -1;
  const pid_t pid = Spawn(args, &out, errPath);
  // Reads standard output to its end (the process closes it by exiting); a
  // pipe that is not read could fill and stall a long --help.
  std::string printed;
  char buf[4096];
  for (;;) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<std::size_t>(n));
  }
  close(out);
  if (stdoutText != nullptr) *stdoutText = printed;
  std::optional<int> status = WaitFor(pid, 10);
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    status = -1;
  }
  if (stderrText != nullptr) *stderrText = ReadFile(errPath);
  unlink(errPath.c_str());
  return *status;
}

namespace {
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
    if (n <= 0) return;
    received.append(chunk, static_cast<std::size_t>(n));
    session_.receive(chunk, static_cast<std::size_t>(n), sink);
  }
}

bool Client::closedByPeer() {
  pollfd p{fd_, POLLIN, 0};
  char c;
  return poll(&p, 1, 5000) == 1 && recv(fd_, &c, 1, 0) == 0;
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

bool WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  const bool ok = fchmod(fd, 0600) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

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
