// gateway_sim: a small gateway for the codec's end-to-end tests and demo.
//
// Listens on one loopback TCP port, serves one connection at a time and speaks
// the gateway side of the SSO format (see gateway.h for the commands). The
// first line on standard output is "listening ADDRESS:PORT"; everything else it
// says goes to standard error. A connection that sends nothing, or takes none
// of an answer's bytes, for --idle-timeout seconds is closed, so that no client
// holds the next one off. It stops by itself after --timeout seconds (0:
// never) or --max-connections connections, whichever comes first, and on
// SIGINT or SIGTERM; each way it logs a summary and exits 0.
//
// With --capture DIR it writes what every connection carried, as raw streams
// DIR/c<N>-requests.bin and DIR/c<N>-responses.bin, and the session key of
// every login to DIR/keys.txt as UIN=HEX lines; all of them new files of mode
// 0600, because the streams hold the issued tokens too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "gateway.h"
#include "gateway_peer/peer.h"
#include "gateway_peer/tools_version.h"

namespace {

using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string bind = "127.0.0.1";
  long port = 0;
  long timeoutSec = 60;
  long idleSec = 10;
  long maxConnections = 16;
  long maxRequest = 64L * 1024;
  bool verbose = false;
  std::string captureDir;  // empty: no capture
};

constexpr const char* kUsage =
    "usage: gateway_sim [options]\n"
    "  --bind ADDRESS        numeric IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
    "  --port N              TCP port, 0 for any free one (default 0)\n"
    "  --timeout SECONDS     stop after this long, 0 to run until a signal (default 60)\n"
    "  --idle-timeout SECONDS  close a connection that sends nothing, or reads nothing of an\n"
    "                        answer, for this long (default 10)\n"
    "  --max-connections N   stop after serving this many connections (default 16)\n"
    "  --max-request BYTES   largest request packet accepted (default 65536)\n"
    "  --capture DIR         write each connection's streams and the issued keys to DIR\n"
    "  --verbose             log every request and what it was answered\n"
    "  --help, --version     this text, or the version\n";

constexpr const char* kHelp =
    "\n"
    "A loopback gateway for the codec's tests, its demo and manual work: it serves\n"
    "one connection at a time and answers SSO requests. The first line on standard\n"
    "output is \"listening ADDRESS:PORT\"; the log goes to standard error and never\n"
    "shows session keys or tokens. Connections are numbered c1, c2, ... as the demo\n"
    "and the capture files number them. A client that stays silent, or stops reading\n"
    "an answer, for --idle-timeout seconds is closed, so no client holds the gateway\n"
    "from the next one.\n"
    "\n"
    "Commands (compared lower-cased):\n"
    "  heartbeat.ping, heartbeat.alive  answered in clear (encryptType 0)\n"
    "  login.auth     under the fallback key; issues a session key and tokens:\n"
    "                 LV(key) LV(a2) LV(d2) LV(reqToken)\n"
    "  sim.burst      payload: count (4 bytes big-endian, 1..10000; empty: 100);\n"
    "                 that many packets in one write, packet i carrying i\n"
    "  sim.oversize   payload: a total (4 bytes; empty: 1048577); only that total\n"
    "                 word and 64 filler bytes\n"
    "  sim.wrongkey   encryptType 1 under a key that is not the account's\n"
    "  sim.retcode    payload: a code (4 bytes); answered with that retCode\n"
    "  sim.inspect    what the gateway parsed: LV(short|full) LV(imei) LV(ksid)\n"
    "                 LV(a2) LV(d2) LV(reqToken)\n"
    "  anything else  the request payload echoed\n"
    "Answers other than the heartbeats and login.auth are protected the way the\n"
    "request was (account key for encryptType 1, fallback key for 2).\n"
    "\n"
    "--capture DIR (created 0700 when missing) receives c<N>-requests.bin and\n"
    "c<N>-responses.bin for connection N and keys.txt with a UIN=HEX line per\n"
    "login, all new files of mode 0600; existing files are never overwritten.\n"
    "cw_dissect --key-file and the Wireshark dissector's key file read keys.txt.\n"
    "\n"
    "Exit status: 0 after a normal stop (time limit, connection limit, SIGINT or\n"
    "SIGTERM, each logged with a summary of how the connections ended); 1 when it\n"
    "cannot listen or cannot create the capture files; 2 for bad arguments.\n"
    "\n"
    "Examples:\n"
    "  gateway_sim --timeout 0 --port 43121 --verbose\n"
    "  gateway_sim --max-connections 1 --capture /tmp/cap\n";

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
      o.timeoutSec = parseNumber("--timeout", value(), 0, 86400);
    } else if (a == "--idle-timeout") {
      o.idleSec = parseNumber("--idle-timeout", value(), 1, 3600);
    } else if (a == "--max-connections") {
      o.maxConnections = parseNumber("--max-connections", value(), 1, 1000000);
    } else if (a == "--max-request") {
      o.maxRequest = parseNumber("--max-request", value(), 64, 16L << 20);
    } else if (a == "--capture") {
      o.captureDir = value();
      if (o.captureDir.empty()) usageError("--capture needs a directory");
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("gateway_sim %s\n", gateway::kToolsVersion);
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

// Milliseconds until `deadline`, at least 0 and at most a minute, for poll.
int msUntil(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  if (deadline - now > std::chrono::minutes(1)) return 60000;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return left <= 0 ? 1 : static_cast<int>(left);
}

// SIGINT and SIGTERM stay blocked except inside waitReady, so a signal can
// only arrive while the process waits: ppoll then returns EINTR and every loop
// sees gStopSignal before it waits again.
volatile std::sig_atomic_t gStopSignal = 0;
sigset_t gWaitMask;

void onStopSignal(int signo) { gStopSignal = signo; }

void setUpSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait must return
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, &gWaitMask);
  sigdelset(&gWaitMask, SIGINT);
  sigdelset(&gWaitMask, SIGTERM);
}

bool stopRequested() { return gStopSignal != 0; }

// poll that a stop signal interrupts: -1 with errno EINTR then.
int waitReady(pollfd& p, int ms) {
  const timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  return ::ppoll(&p, 1, &t, &gWaitMask);
}

// Writes whole buffers to a file descriptor.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A new file of mode 0600: never one that exists already, nor through a link.
int createSecretFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// What --capture writes: each connection's two streams and the issued keys.
class Capture {
 public:
  // Creates the directory (0700) when missing and the keys file in it.
  bool open(const std::string& dir) {
    dir_ = dir;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      logLine("cannot create the capture directory '%s': %s", dir.c_str(), std::strerror(errno));
      return false;
    }
    keys_.reset(createSecretFile(dir + "/keys.txt"));
    if (keys_.get() < 0) {
      logLine("cannot create '%s/keys.txt': %s%s", dir.c_str(), std::strerror(errno),
              errno == EEXIST ? " (capture into an empty directory)" : "");
      return false;
    }
    return writeAll(keys_.get(), "# session keys issued by gateway_sim: UIN=HEX\n");
  }
  bool enabled() const { return !dir_.empty(); }

  // Opens the stream files of connection `id`; a failure is logged and the
  // connection is served without capture.
  void begin(long id) {
    if (!enabled()) return;
    const std::string stem = dir_ + "/c" + std::to_string(id);
    requests_.reset(createSecretFile(stem + "-requests.bin"));
    responses_.reset(createSecretFile(stem + "-responses.bin"));
    if (requests_.get() < 0 || responses_.get() < 0) {
      logLine("c%ld: cannot create the capture files %s-*.bin: %s; not capturing it", id, stem.c_str(),
              std::strerror(errno));
      end();
    }
  }
  void end() {
    requests_.reset();
    responses_.reset();
  }
  void request(std::string_view bytes) { put(requests_, bytes); }
  void response(std::string_view bytes) { put(responses_, bytes); }

  // One UIN=HEX line. A uin that the line format cannot carry is left out.
  void key(const std::string& uin, const gateway::Key& k) {
    if (keys_.get() < 0) return;
    const bool plain = !uin.empty() && uin.find_first_of("=#\r\n\t \0"sv) == std::string::npos;
    if (!plain) {
      logLine("the key of a uin with '=', '#', spaces or line breaks is not written to keys.txt");
      return;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string line = uin + "=";
    for (const uint8_t b : k) {
      line += kDigits[b >> 4];
      line += kDigits[b & 0xF];
    }
    line += '\n';
    if (!writeAll(keys_.get(), line)) logLine("cannot write keys.txt: %s", std::strerror(errno));
  }

 private:
  void put(Fd& fd, std::string_view bytes) {
    if (fd.get() >= 0 && !writeAll(fd.get(), bytes)) {
      logLine("cannot write a capture file: %s; not capturing the rest", std::strerror(errno));
      fd.reset();
    }
  }

  std::string dir_;
  Fd keys_, requests_, responses_;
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
  const bool loopback = family == AF_INET
                            ? (ntohl(v4->sin_addr.s_addr) >> 24) == 127
                            : std::memcmp(&v6->sin6_addr, &in6addr_loopback, sizeof in6addr_loopback) == 0;
  if (!loopback) logLine("warning: listening on %s, which is not a loopback address", shown.c_str());
  return fd;
}

// How a write of an answer ended.
enum class Sent {
  kAll,
  kPeerGone,   // the client closed or reset the connection
  kStalled,    // no byte went out for the idle time: the client does not read
  kTimeLimit,  // the run's time is up
  kStopped,    // a stop signal arrived
};

// Writes everything, waiting at most the idle time for each bit of progress,
// so that a client that never reads cannot hold the gateway. `written` says how
// far it got.
Sent sendAll(int fd, std::string_view bytes, std::chrono::seconds idle, Clock::time_point runDeadline,
             std::size_t& written) {
  written = 0;
  Clock::time_point stallDeadline = Clock::now() + idle;
  while (written < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      stallDeadline = Clock::now() + idle;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stopRequested()) return Sent::kStopped;
      const Clock::time_point deadline = stallDeadline < runDeadline ? stallDeadline : runDeadline;
      const int ms = msUntil(deadline);
      if (ms == 0) return Clock::now() >= runDeadline ? Sent::kTimeLimit : Sent::kStalled;
      pollfd p{fd, POLLOUT, 0};
      if (waitReady(p, ms) < 0 && errno != EINTR) return Sent::kPeerGone;
      continue;
    }
    return Sent::kPeerGone;
  }
  return Sent::kAll;
}

// How connections ended, for the summary at the stop.
struct Tally {
  long closedByClient = 0;
  long idle = 0;
  long notReading = 0;
  long badInput = 0;
  long cutShort = 0;  // by the time limit or a stop signal
};

// Serves one connection until the client closes it, sends something bad, goes
// quiet or stops reading for too long, or the run's time is up; counts how it
// ended in `tally`.
void serve(int fd, long id, gatewaysim::Gateway& gw, const Options& o, Clock::time_point runDeadline, Capture& capture,
           Tally& tally) {
  std::string buffer;
  char chunk[16384];
  const auto cap = static_cast<std::size_t>(o.maxRequest);
  const std::chrono::seconds idle(o.idleSec);
  for (;;) {
    const Clock::time_point idleDeadline = Clock::now() + idle;
    const Clock::time_point deadline = idleDeadline < runDeadline ? idleDeadline : runDeadline;
    pollfd p{fd, POLLIN, 0};
    const int ready = stopRequested() ? -1 : waitReady(p, msUntil(deadline));
    if (stopRequested()) {
      logLine("c%ld: stopping on a signal, closing", id);
      ++tally.cutShort;
      return;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && Clock::now() < deadline) continue;  // a wait capped at a minute
    if (ready <= 0) {
      const bool timeUp = Clock::now() >= runDeadline;
      logLine("c%ld: %s, closing", id, timeUp ? "time limit reached" : "idle too long");
      ++(timeUp ? tally.cutShort : tally.idle);
      return;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) logLine("c%ld: recv: %s", id, std::strerror(errno));
      if (!buffer.empty()) {
        logLine("c%ld: error: connection closed inside a packet (%zu bytes)", id, buffer.size());
        ++tally.badInput;
      } else {
        ++tally.closedByClient;
      }
      logLine("c%ld: closed by the client", id);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    capture.request(std::string_view(chunk, static_cast<std::size_t>(n)));

    const gateway::Split split = gateway::splitPackets(std::string_view(buffer), static_cast<int32_t>(o.maxRequest));
    for (std::string_view packet : split.packets) {
      const gatewaysim::Outcome out = gw.handle(packet);
      if (!out.error.empty()) {
        logLine("c%ld: error: %s; closing", id, out.error.c_str());
        ++tally.badInput;
        return;
      }
      if (o.verbose) {
        logLine("c%ld: <- %s, -> %zu bytes %s", id, out.summary.c_str(), out.reply.size(), out.answer.c_str());
      }
      if (!out.loggedIn.empty()) capture.key(out.loggedIn, gw.accounts().at(out.loggedIn).key);
      std::size_t written = 0;
      const Sent sent = sendAll(fd, out.reply, idle, runDeadline, written);
      // The capture holds what went out, so that it matches what the client got.
      capture.response(std::string_view(out.reply).substr(0, written));
      switch (sent) {
        case Sent::kAll: continue;
        case Sent::kPeerGone:
          logLine("c%ld: the client went away during an answer (%zu of %zu bytes written); closing", id, written,
                  out.reply.size());
          ++tally.closedByClient;
          return;
        case Sent::kStalled:
          logLine("c%ld: the client read nothing for %ld s (%zu of %zu bytes of an answer written); closing", id,
                  o.idleSec, written, out.reply.size());
          ++tally.notReading;
          return;
        case Sent::kTimeLimit:
          logLine("c%ld: time limit reached during an answer, closing", id);
          ++tally.cutShort;
          return;
        case Sent::kStopped:
          logLine("c%ld: stopping on a signal, closing", id);
          ++tally.cutShort;
          return;
      }
    }
    if (split.stop == gateway::Split::Stop::kBadTotal) {
      logLine("c%ld: error: request declares a total of %d bytes (allowed: 4 to %ld); closing", id, split.total,
              o.maxRequest);
      ++tally.badInput;
      return;
    }
    buffer.erase(0, split.consumed);
    // What is left is the start of one packet no larger than the cap.
    if (buffer.size() > cap) {
      logLine("c%ld: error: %zu buffered bytes exceed the limit; closing", id, buffer.size());
      ++tally.badInput;
      return;
    }
  }
}

void randomBytes(uint8_t* dst, std::size_t n) {
  static std::random_device device;
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(device() & 0xFFu);
}

const char* signalName(int signo) { return signo == SIGINT ? "SIGINT" : "SIGTERM"; }

// The second line of every stop: how the connections ended.
void logSummary(long served, const Tally& t) {
  logLine(
      "summary: %ld connections: %ld closed by the client, %ld idle too long, %ld not reading, %ld bad input, %ld "
      "cut short by the stop",
      served, t.closedByClient, t.idle, t.notReading, t.badInput, t.cutShort);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  setUpSignals();
  Capture capture;
  if (!o.captureDir.empty() && !capture.open(o.captureDir)) return 1;
  std::string shown;
  Fd listener(openListener(o, shown));
  std::printf("listening %s\n", shown.c_str());
  std::fflush(stdout);

  const Clock::time_point runDeadline =
      o.timeoutSec == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(o.timeoutSec);
  gatewaysim::Gateway gw(randomBytes);
  long served = 0;
  Tally tally;
  while (served < o.maxConnections) {
    if (stopRequested()) {
      logLine("%s received after %ld connections; stopping", signalName(gStopSignal), served);
      logSummary(served, tally);
      return 0;
    }
    pollfd p{listener.get(), POLLIN, 0};
    const int ms = msUntil(runDeadline);
    if (ms == 0) {
      logLine("time limit of %ld s reached after %ld connections; stopping", o.timeoutSec, served);
      logSummary(served, tally);
      return 0;
    }
    const int ready = waitReady(p, ms);
    if (ready <= 0) continue;
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) logLine("accept: %s", std::strerror(errno));
      continue;
    }
    ++served;
    logLine("c%ld: accepted", served);
    capture.begin(served);
    serve(conn.get(), served, gw, o, runDeadline, capture, tally);
    capture.end();
  }
  logLine("served %ld connections; stopping", served);
  logSummary(served, tally);
  return 0;
}
