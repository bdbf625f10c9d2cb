// gateway_sim: a small gateway for the codec's end-to-end tests and demo.
//
// Listens on one loopback TCP port, serves one connection at a time and speaks
// the gateway side of the SSO format (see gateway.h for the commands). The
// first line on standard output is "listening ADDRESS:PORT"; everything else it
// says goes to standard error. It stops by itself after --timeout seconds or
// --max-connections connections, whichever comes first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "gateway.h"
#include "gateway_peer/peer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string bind = "127.0.0.1";
  long port = 0;
  long timeoutSec = 60;
  long idleSec = 10;
  long maxConnections = 16;
  long maxRequest = 64 * 1024;
  bool verbose = false;
};

constexpr const char* kUsage =
    "usage: gateway_sim [options]\n"
    "  --bind ADDRESS        numeric IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
    "  --port N              TCP port, 0 for any free one (default 0)\n"
    "  --timeout SECONDS     stop after this long (default 60)\n"
    "  --idle-timeout SECONDS  close a connection silent for this long (default 10)\n"
    "  --max-connections N   stop after serving this many connections (default 16)\n"
    "  --max-request BYTES   largest request packet accepted (default 65536)\n"
    "  --verbose             log every request\n";

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "gateway_sim: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

long parseNumber(const char* flag, const char* text, long lo, long hi) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
    usageError(std::string(flag) + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
               ", got '" + text + "'");
  }
  return v;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usageError(std::string(a) + " needs a value");
      return argv[++i];
    };
    if (a == "--bind") {
      o.bind = value();
    } else if (a == "--port") {
      o.port = parseNumber("--port", value(), 0, 65535);
    } else if (a == "--timeout") {
      o.timeoutSec = parseNumber("--timeout", value(), 1, 86400);
    } else if (a == "--idle-timeout") {
      o.idleSec = parseNumber("--idle-timeout", value(), 1, 3600);
    } else if (a == "--max-connections") {
      o.maxConnections = parseNumber("--max-connections", value(), 1, 1000000);
    } else if (a == "--max-request") {
      o.maxRequest = parseNumber("--max-request", value(), 64, 16L << 20);
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      usageError("unknown argument '" + std::string(a) + "'");
    }
  }
  return o;
}

void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  std::fprintf(stderr, "gateway_sim: %s\n", line);
}

// Milliseconds until `deadline`, at least 0, for poll.
int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60000 ? 60000 : static_cast<int>(left);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Binds and listens; exits with a message on failure.
int openListener(const Options& o, std::string& shown) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, o.bind.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(o.port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, o.bind.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(o.port));
    len = sizeof *v6;
  } else {
    usageError("--bind needs a numeric IPv4 or IPv6 address, got '" + o.bind + "'");
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    logLine("socket: %s", std::strerror(errno));
    std::exit(1);
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
    logLine("cannot listen on %s port %ld: %s", o.bind.c_str(), o.port, std::strerror(errno));
    std::exit(1);
  }
  len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    shown = std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  } else {
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    shown = "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const bool loopback = family == AF_INET ? (ntohl(v4->sin_addr.s_addr) >> 24) == 127
                                          : std::memcmp(&v6->sin6_addr, &in6addr_loopback, sizeof in6addr_loopback) == 0;
  if (!loopback) logLine("warning: listening on %s, which is not a loopback address", shown.c_str());
  return fd;
}

// Writes everything before the deadline; false when the peer went away.
bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int ms = msUntil(deadline);
      if (ms == 0 || ::poll(&p, 1, ms) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Serves one connection until the client closes it, sends something bad, goes
// quiet for too long or the run's time is up.
void serve(int fd, int id, gatewaysim::Gateway& gw, const Options& o, Clock::time_point runDeadline) {
  std::string buffer;
  char chunk[16384];
  const auto cap = static_cast<std::size_t>(o.maxRequest);
  for (;;) {
    const Clock::time_point idleDeadline = Clock::now() + std::chrono::seconds(o.idleSec);
    const Clock::time_point deadline = idleDeadline < runDeadline ? idleDeadline : runDeadline;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      logLine("conn %d: %s, closing", id, Clock::now() >= runDeadline ? "time limit reached" : "idle too long");
      return;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) logLine("conn %d: recv: %s", id, std::strerror(errno));
      if (!buffer.empty()) logLine("conn %d: error: connection closed inside a packet (%zu bytes)", id, buffer.size());
      logLine("conn %d: closed by the client", id);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));

    const gateway::Split split = gateway::splitPackets(std::string_view(buffer), static_cast<int32_t>(o.maxRequest));
    for (std::string_view packet : split.packets) {
      const gatewaysim::Outcome out = gw.handle(packet);
      if (!out.error.empty()) {
        logLine("conn %d: error: %s; closing", id, out.error.c_str());
        return;
      }
      if (o.verbose) logLine("conn %d: <- %s, -> %zu bytes", id, out.summary.c_str(), out.reply.size());
      if (!sendAll(fd, out.reply, runDeadline)) {
        logLine("conn %d: the client stopped reading; closing", id);
        return;
      }
    }
    if (split.stop == gateway::Split::Stop::kBadTotal) {
      logLine("conn %d: error: request declares a total of %d bytes (allowed: 4 to %ld); closing", id, split.total,
              o.maxRequest);
      return;
    }
    buffer.erase(0, split.consumed);
    // What is left is the start of one packet no larger than the cap.
    if (buffer.size() > cap) {
      logLine("conn %d: error: %zu buffered bytes exceed the limit; closing", id, buffer.size());
      return;
    }
  }
}

void randomBytes(uint8_t* dst, std::size_t n) {
  static std::random_device device;
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(device() & 0xFFu);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  std::string shown;
  Fd listener(openListener(o, shown));
  std::printf("listening %s\n", shown.c_str());
  std::fflush(stdout);

  const Clock::time_point runDeadline = Clock::now() + std::chrono::seconds(o.timeoutSec);
  gatewaysim::Gateway gw(randomBytes);
  long served = 0;
  while (served < o.maxConnections) {
    pollfd p{listener.get(), POLLIN, 0};
    const int ms = msUntil(runDeadline);
    if (ms == 0) {
      logLine("time limit of %ld s reached after %ld connections; stopping", o.timeoutSec, served);
      return 0;
    }
    const int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) logLine("accept: %s", std::strerror(errno));
      continue;
    }
    ++served;
    logLine("conn %ld: accepted", served);
    serve(conn.get(), static_cast<int>(served), gw, o, runDeadline);
  }
  logLine("served %ld connections; stopping", served);
  return 0;
}
