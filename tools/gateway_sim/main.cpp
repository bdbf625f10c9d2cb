// gateway_sim: a gateway for the codec's end-to-end tests, its demo and an
// app's own development.
//
// Listens on one TCP port (loopback by default) and serves many connections at
// once on one Asio event loop (server.cpp), speaking the gateway side of the
// SSO format (gateway.h for the built-in commands). A scenario file
// (--scenario, scenario.h) scripts the answers to an app's own commands:
// results in turn, delays, pushes and the faults of a phone's network. The
// first line on standard output is "listening ADDRESS:PORT"; everything else it
// says goes to standard error, as text or (--log-json) JSON lines. Every
// connection has its own deadlines: one that sends nothing, or takes none of
// an answer's bytes, for --idle-timeout seconds is closed, and so is one whose
// request is not complete --request-timeout seconds after its first byte. It
// stops by itself after --timeout seconds (0: never) or --max-connections
// connections, whichever comes first, and on SIGINT or SIGTERM; each way it
// logs a summary and exits 0. SIGHUP reads the scenario file again.
//
// With --capture DIR it writes what every connection carried, as raw streams
// DIR/c<N>-requests.bin and DIR/c<N>-responses.bin, and the session key of
// every login to DIR/keys.txt as UIN=HEX lines; all of them new files of mode
// 0600, because the streams hold the issued tokens too.
#include <sys/resource.h>

#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "capture.h"
#include "gateway_peer/text.h"
#include "gateway_peer/tools_version.h"
#include "log.h"
#include "scenario.h"
#include "server.h"

namespace {

using gatewaysim::Options;

constexpr const char* kUsage =
    "usage: gateway_sim [options]\n"
    "  --bind ADDRESS        numeric IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
    "  --port N              TCP port, 0 for any free one (default 0)\n"
    "  --scenario FILE       answer the commands its rules match as it says (JSON; SIGHUP reads it again)\n"
    "  --timeout SECONDS     stop after this long, 0 to run until a signal (default 60)\n"
    "  --idle-timeout SECONDS  close a connection that sends nothing, or reads nothing of an\n"
    "                        answer, for this long (default 10)\n"
    "  --request-timeout SECONDS  close a connection whose request is not complete this long\n"
    "                        after its first byte (default 10)\n"
    "  --max-clients N       connections served at once; one more is closed at once (default 256)\n"
    "  --max-connections N   stop after serving this many connections (default 16)\n"
    "  --max-request BYTES   largest request packet accepted (default 65536)\n"
    "  --capture DIR         write each connection's streams and the issued keys to DIR\n"
    "  --verbose             log every request and what it was answered\n"
    "  --log-json            the log as JSON lines, every request included\n"
    "  --help, --version     this text, or the version\n";

constexpr const char* kHelp =
    "\n"
    "A gateway for the codec's tests, its demo and an app's own work: it serves\n"
    "many connections at once and answers SSO requests. The first line on standard\n"
    "output is \"listening ADDRESS:PORT\"; the log goes to standard error and never\n"
    "shows session keys or tokens, and shows commands and uins from the wire with\n"
    "control bytes and non-UTF-8 as \\xNN. Connections are numbered c1, c2, ... as the\n"
    "demo and the capture files number them. Each has its own deadlines: one that\n"
    "stays silent, or stops reading an answer, for --idle-timeout seconds is closed,\n"
    "and so is one whose request is still incomplete --request-timeout seconds after\n"
    "its first byte; none of them holds up another.\n"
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
    "--scenario FILE answers the commands its rules match before any of these:\n"
    "  {\"rules\": [{\"command\": \"app.profile.get\", \"answers\": [\n"
    "      {\"retCode\": 6, \"times\": 2}, {\"retCode\": 0, \"payloadText\": \"ok\"}]}]}\n"
    "The file is checked whole before the port opens; an error names the file and\n"
    "the line and column, or the rule and field, and exits 2. tools/gateway_sim/\n"
    "README.md has the whole format: results in turn, payloads, delays, keys,\n"
    "pushes and the faults reset, close, drop, slice, corrupt and oversize.\n"
    "\n"
    "--capture DIR (created 0700 when missing) receives c<N>-requests.bin and\n"
    "c<N>-responses.bin for connection N and keys.txt with a UIN=HEX line per\n"
    "login, all new files of mode 0600; existing files are never overwritten.\n"
    "cw_dissect --key-file and the Wireshark dissector's key file read keys.txt.\n"
    "\n"
    "Exit status: 0 after a normal stop (time limit, connection limit, SIGINT or\n"
    "SIGTERM, each logged with a summary of how the connections ended); 1 when it\n"
    "cannot listen or cannot create the capture files; 2 for bad arguments or a\n"
    "bad scenario file.\n"
    "\n"
    "Examples:\n"
    "  gateway_sim --timeout 0 --port 43121 --verbose\n"
    "  gateway_sim --timeout 0 --port 43121 --scenario app-scenario.json --verbose\n"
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
               ", got '" + gateway::escapedText(text) + "'");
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
    } else if (a == "--request-timeout") {
      o.requestSec = parseNumber("--request-timeout", value(), 1, 3600);
    } else if (a == "--max-clients") {
      o.maxClients = parseNumber("--max-clients", value(), 1, 100000);
    } else if (a == "--max-connections") {
      o.maxConnections = parseNumber("--max-connections", value(), 1, 1000000);
    } else if (a == "--max-request") {
      o.maxRequest = parseNumber("--max-request", value(), 64, 16L << 20);
    } else if (a == "--capture") {
      o.captureDir = value();
      if (o.captureDir.empty()) usageError("--capture needs a directory");
    } else if (a == "--scenario") {
      o.scenarioPath = value();
      if (o.scenarioPath.empty()) usageError("--scenario needs a file");
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--log-json") {
      o.logJson = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("gateway_sim %s\n", gateway::kToolsVersion);
      std::exit(0);
    } else {
      usageError("unknown option '" + gateway::escapedText(a) + "'");
    }
  }
  // Numeric addresses only, and no IPv6 scope: what inet_pton takes.
  asio::error_code ec;
  asio::ip::make_address(o.bind, ec);
  if (ec || o.bind.find('%') != std::string::npos) {
    usageError("--bind needs a numeric IPv4 or IPv6 address, got '" + gateway::escapedText(o.bind) + "'");
  }
  return o;
}

// As many descriptors as the system lets it have: every connection is one.
void raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Binds and listens; exits with a message on failure. `shown` is the address
// as the first line names it.
asio::ip::tcp::acceptor openListener(asio::io_context& io, const Options& o, const gatewaysim::Log& log,
                                     std::string& shown) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint at(asio::ip::make_address(o.bind, ec), static_cast<unsigned short>(o.port));
  asio::ip::tcp::acceptor acceptor(io);
  const auto failed = [&] {
    log.note("error", gatewaysim::format("cannot listen on %s port %ld: %s", gateway::escapedText(o.bind).c_str(),
                                         o.port, ec.message().c_str()));
    std::exit(1);
  };
  acceptor.open(at.protocol(), ec);
  if (ec) failed();
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(at, ec);
  if (ec) failed();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) failed();
  const asio::ip::tcp::endpoint bound = acceptor.local_endpoint(ec);
  const std::string text = bound.address().to_string();
  shown = (bound.address().is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(bound.port());
  if (!bound.address().is_loopback()) {
    log.note("warning", gatewaysim::format("warning: listening on %s, which is not a loopback address", shown.c_str()));
  }
  return acceptor;
}

int serve(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  const gatewaysim::Log log(o.logJson);
  // The scenario is read and checked whole before anything else happens.
  std::shared_ptr<gatewaysim::ScenarioState> scenario;
  if (!o.scenarioPath.empty()) {
    std::string error;
    std::optional<gatewaysim::Scenario> s = gatewaysim::loadScenario(o.scenarioPath, error);
    if (!s) {
      log.put(gatewaysim::Event{{"event", "scenario"}, {"ok", false}, {"error", error}}, error);
      return 2;
    }
    scenario = std::make_shared<gatewaysim::ScenarioState>(std::move(*s));
  }
  std::signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();
  gatewaysim::Capture capture(log);
  if (!o.captureDir.empty() && !capture.open(o.captureDir)) return 1;

  asio::io_context io(1);
  std::string shown;
  asio::ip::tcp::acceptor acceptor = openListener(io, o, log, shown);
  // The signals are caught from here on (the server's signal set), before the
  // first line says where to connect.
  gatewaysim::Server server(io, std::move(acceptor), o, log, capture, scenario);
  std::printf("listening %s\n", shown.c_str());
  std::fflush(stdout);
  if (scenario) {
    const long rules = static_cast<long>(scenario->scenario().rules.size());
    log.put(
        gatewaysim::Event{
            {"event", "scenario"}, {"ok", true}, {"file", gateway::escapedText(o.scenarioPath)}, {"rules", rules}},
        gatewaysim::format("scenario %s: %s", gateway::escapedText(o.scenarioPath).c_str(),
                           gatewaysim::counted(rules, "rule", "rules").c_str()));
  }
  server.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return serve(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gateway_sim: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "gateway_sim: an unexpected error\n");
  }
  return 1;
}
