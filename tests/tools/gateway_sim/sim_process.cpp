#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string TempPath(const char* stem) {
  static int counter = 0;
  return std::string("/tmp/") + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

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

bool Sim::waitForLog(const std::string& text, int seconds) const {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (log().find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace simtest
