// Load on the gateway simulator over loopback: answers per second and the
// median and 99th percentile answer latency with 1, 10, 100 and 1000
// connections at once, each with one request out at a time (an echo under the
// fallback key, built by the library's frame code). The load client is one
// Asio event loop on one thread; the simulator runs as its own process.
//
//   bench_sim [--sim PATH] [--other PATH] [--seconds S] [--levels 1,10,100,1000]
//
// --sim is the simulator measured (default: the one built with this program),
// --other a second gateway_sim binary measured the same way (an older build,
// for comparison). A connection that the simulator never answers within the
// run counts as unserved; the table says how many were served.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "auth/auth_data.h"
#include "sso/sso_data.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

struct Child {
  pid_t pid = -1;
  int port = 0;
};

// Starts `path` with `args`; its first line names the port.
Child start(const std::string& path, std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  const int rc = posix_spawn(&c.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    c.pid = -1;
    return c;
  }
  std::string line;
  char ch = 0;
  pollfd p{out[0], POLLIN, 0};
  while (line.size() < 200 && poll(&p, 1, 10000) > 0 && read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  const std::size_t colon = line.rfind(':');
  if (colon != std::string::npos) c.port = std::atoi(line.c_str() + colon + 1);
  return c;
}

void stop(Child& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  c.pid = -1;
}

// Whether the binary knows a flag (an older simulator lacks --max-clients).
bool knows(const std::string& path, const char* flag) {
  const std::string command = "'" + path + "' --help 2>/dev/null";
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return false;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  pclose(f);
  return text.find(flag) != std::string::npos;
}

std::string request() {
  CSSOData frame;
  std::string ksid;
  const std::string payload(64, 'p');
  frame.init(0, "10001", 1, 537, 0, "866000000000001", ksid, "bench.echo", payload.data(),
             static_cast<int>(payload.size()));
  std::string out;
  frame.serialize(out);
  return out;
}

struct Result {
  std::size_t served = 0;
  uint64_t answers = 0;
  double seconds = 0;
  std::vector<uint32_t> micros;
};

class Load {
 public:
  Load(asio::io_context& io, const std::string& packet) : io_(io), packet_(packet) {}

  // `n` connections, each asking again as soon as its answer is complete;
  // answers after `warm` are counted until `until`.
  Result run(int port, std::size_t n, Clock::time_point warm, Clock::time_point until) {
    warm_ = warm;
    until_ = until;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    for (std::size_t i = 0; i < n; ++i) {
      conns_.push_back(std::make_unique<Conn>(io_));
      Conn& c = *conns_.back();
      c.socket.async_connect(at, [this, &c](const asio::error_code& ec) {
        if (ec) return;
        c.socket.set_option(tcp::no_delay(true));
        ask(c);
        read(c);
      });
    }
    asio::steady_timer end(io_, until);
    end.async_wait([this](const asio::error_code&) {
      for (auto& c : conns_) {
        asio::error_code ignored;
        c->socket.close(ignored);
      }
    });
    io_.run();
    io_.restart();
    Result r;
    r.seconds = std::chrono::duration<double>(until - warm).count();
    for (const auto& c : conns_) r.served += c->answers > 0 ? 1u : 0u;
    r.answers = counted_;
    r.micros = std::move(micros_);
    return r;
  }

 private:
  struct Conn {
    explicit Conn(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, 4096> chunk{};
    std::size_t have = 0;
    Clock::time_point sent;
    uint64_t answers = 0;
  };

  void ask(Conn& c) {
    c.sent = Clock::now();
    asio::async_write(c.socket, asio::buffer(packet_), [](const asio::error_code&, std::size_t) {});
  }

  void read(Conn& c) {
    c.socket.async_read_some(asio::buffer(c.chunk.data() + c.have, c.chunk.size() - c.have),
                             [this, &c](const asio::error_code& ec, std::size_t n) {
                               if (ec) return;
                               c.have += n;
                               if (c.have >= 4) {
                                 const auto* b = reinterpret_cast<const unsigned char*>(c.chunk.data());
                                 const std::size_t total = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                                                           (std::size_t{b[2]} << 8) | b[3];
                                 if (c.have >= total) {
                                   const Clock::time_point now = Clock::now();
                                   ++c.answers;
                                   if (now >= warm_ && now < until_) {
                                     ++counted_;
                                     micros_.push_back(static_cast<uint32_t>(
                                         std::chrono::duration_cast<std::chrono::microseconds>(now - c.sent).count()));
                                   }
                                   std::memmove(c.chunk.data(), c.chunk.data() + total, c.have - total);
                                   c.have -= total;
                                   if (now < until_) ask(c);
                                 }
                               }
                               read(c);
                             });
  }

  asio::io_context& io_;
  const std::string& packet_;
  std::vector<std::unique_ptr<Conn>> conns_;
  Clock::time_point warm_, until_;
  uint64_t counted_ = 0;
  std::vector<uint32_t> micros_;
};

double percentile(std::vector<uint32_t>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sims = {CW_GATEWAY_SIM};
  double seconds = 3;
  std::vector<std::size_t> levels = {1, 10, 100, 1000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sim") {
      sims[0] = argv[i + 1];
    } else if (a == "--other") {
      sims.emplace_back(argv[i + 1]);
    } else if (a == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (a == "--levels") {
      levels.clear();
      for (const char* p = argv[i + 1]; *p != '\0';) {
        char* end = nullptr;
        levels.push_back(std::strtoul(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      std::fprintf(stderr, "usage: bench_sim [--sim PATH] [--other PATH] [--seconds S] [--levels 1,10,100,1000]\n");
      return 2;
    }
  }
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  signal(SIGPIPE, SIG_IGN);
  CreateAuthStore();
  const std::string packet = request();

  std::printf("| simulator | connections | served | answers/s | p50 ms | p99 ms |\n|---|---:|---:|---:|---:|---:|\n");
  for (std::size_t s = 0; s < sims.size(); ++s) {
    const bool maxClients = knows(sims[s], "--max-clients");
    for (const std::size_t n : levels) {
      std::vector<std::string> args = {"--timeout", "0", "--max-connections", "1000000", "--idle-timeout", "60"};
      if (maxClients) args.insert(args.end(), {"--max-clients", std::to_string(n + 16)});
      Child child = start(sims[s], args);
      if (child.port == 0) {
        std::fprintf(stderr, "bench_sim: %s did not start\n", sims[s].c_str());
        stop(child);
        return 1;
      }
      asio::io_context io(1);
      Load load(io, packet);
      const Clock::time_point t0 = Clock::now();
      const auto warm = t0 + std::chrono::milliseconds(500);
      Result res = load.run(child.port, n, warm,
                            warm + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
      stop(child);
      std::printf("| %s | %zu | %zu | %.0f | %.3f | %.3f |\n", s == 0 ? "this" : "other", n, res.served,
                  static_cast<double>(res.answers) / res.seconds, percentile(res.micros, 0.50),
                  percentile(res.micros, 0.99));
      std::fflush(stdout);
    }
  }
  DestroyAuthStore();
  return 0;
}
