#pragma once

// The simulator's serving: one Asio event loop on one thread for the listening
// socket, every connection, every deadline and the signals. Nothing in it
// blocks: a connection that is slow, silent or closing holds no other up.

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "capture.h"
#include "gateway.h"
#include "log.h"
#include "scenario.h"

namespace gatewaysim {

struct Options {
  std::string bind = "127.0.0.1";
  long port = 0;
  long timeoutSec = 60;
  long idleSec = 10;
  long requestSec = 10;
  long maxConnections = 16;
  long maxClients = 256;
  long maxRequest = 64L * 1024;
  bool verbose = false;
  bool logJson = false;
  std::string captureDir;    // empty: no capture
  std::string scenarioPath;  // empty: the built-in answers only
};

// How a connection ended, for the summary.
enum class End {
  kClient,       // the client closed it or went away
  kIdle,         // nothing came for --idle-timeout
  kNotReading,   // no byte of an answer was taken for --idle-timeout
  kBadInput,     // something that is not a request
  kStopped,      // the time limit or a stop signal
  kSlowRequest,  // a request not complete --request-timeout after its first byte
  kFault,        // a scenario's reset or close
};

class Connection;

class Server {
 public:
  Server(asio::io_context& io, asio::ip::tcp::acceptor acceptor, const Options& o, const Log& log, Capture& capture,
         std::shared_ptr<ScenarioState> scenario);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves until a stop; returns when the loop has nothing left.
  void run();

  // For the connections.
  asio::io_context& io() { return io_; }
  const Options& options() const { return o_; }
  const Log& log() const { return log_; }
  Capture& capture() { return capture_; }
  Gateway& gateway() { return gateway_; }
  ScenarioState* scenario() { return scenario_.get(); }
  // A connection ended this way (counted once, when it ends).
  void count(End how);
  // A connection is closed and gone; after the last one of --max-connections
  // the run ends.
  void gone(const std::shared_ptr<Connection>& c);

 private:
  void accept();
  void waitForSignal();
  void reload();
  // Closes every connection at once and ends the run with `stopLine`.
  void stopAll(const std::string& stopLine, const char* reason, const char* closing);
  // The stop line, the summary of how the connections ended, and the loop stops.
  void finishRun(const std::string& stopLine, const char* reason);

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer runTimer_;
  asio::steady_timer retryTimer_;
  const Options& o_;
  const Log& log_;
  Capture& capture_;
  std::shared_ptr<ScenarioState> scenario_;
  Gateway gateway_;
  std::set<std::shared_ptr<Connection>> open_;
  long served_ = 0;
  long refused_ = 0;
  long tally_[7] = {};
  bool stopping_ = false;
};

}  // namespace gatewaysim
