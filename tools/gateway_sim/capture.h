#pragma once

// What --capture writes: every connection's two raw streams,
// DIR/c<N>-requests.bin and DIR/c<N>-responses.bin, and the session key of
// every login, DIR/keys.txt as UIN=HEX lines. All of them new files of mode
// 0600 (never over an existing file, never through a link), because the
// streams hold the issued tokens and keys.txt the keys.

#include <string>
#include <string_view>

#include "gateway_peer/peer.h"
#include "log.h"

namespace gatewaysim {

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  void reset(int fd = -1);

 private:
  int fd_;
};

// The two stream files of one connection; writes nothing when capture is off
// or the files could not be made.
class StreamCapture {
 public:
  StreamCapture() = default;
  StreamCapture(const Log* log, long id, Fd requests, Fd responses)
      : log_(log), id_(id), requests_(std::move(requests)), responses_(std::move(responses)) {}
  void request(std::string_view bytes) { put(requests_, bytes); }
  void response(std::string_view bytes) { put(responses_, bytes); }

 private:
  void put(Fd& fd, std::string_view bytes);
  const Log* log_ = nullptr;
  long id_ = 0;
  Fd requests_, responses_;
};

class Capture {
 public:
  explicit Capture(const Log& log) : log_(log) {}
  // Creates the directory (0700) when missing and the keys file in it.
  bool open(const std::string& dir);
  bool enabled() const { return !dir_.empty(); }
  // The stream files of connection `id`; a failure is logged and the
  // connection is served without capture.
  StreamCapture begin(long id);
  // One UIN=HEX line. A uin that the line format cannot carry is left out.
  void key(const std::string& uin, const gateway::Key& k);

 private:
  const Log& log_;
  std::string dir_;
  Fd keys_;
};

}  // namespace gatewaysim
