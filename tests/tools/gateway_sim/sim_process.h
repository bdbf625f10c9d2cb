#pragma once

// Runs gateway_sim as a child process: its first line, its port, its log. No
// part of the library is linked here, so a test that reaches the library
// through a JVM can start the simulator too.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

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
  // Waits until the log holds `text`, at most `seconds` (a bound for a
  // simulator that never says it, not a time it must meet); whether it does.
  bool waitForLog(const std::string& text, int seconds = 120) const;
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

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `bytes` to a file only its owner may read (mode 0600, also when it
// existed): captures hold the issued tokens and key files the key.
bool WriteFile(const std::string& path, const std::string& bytes);
// A new path under /tmp for this process: /tmp/STEM-PID-N.
std::string TempPath(const char* stem);

}  // namespace simtest
