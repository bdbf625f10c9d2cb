#include "server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <deque>
#include <list>
#include <random>
#include <utility>

#include "gateway_peer/text.h"

namespace gatewaysim {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// Answer bytes queued on one connection before it reads no further requests
// until they are out (a client that asks and never reads holds no more).
constexpr std::size_t kMaxQueued = std::size_t{8} << 20;

void randomBytes(uint8_t* dst, std::size_t n) {
  static std::random_device device;
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(device() & 0xFFu);
}

const char* endName(End how) {
  switch (how) {
    case End::kClient: return "client";
    case End::kIdle: return "idle";
    case End::kNotReading: return "not reading";
    case End::kBadInput: return "bad input";
    case End::kStopped: return "stop";
    case End::kSlowRequest: return "request timeout";
    case End::kFault: return "fault";
  }
  return "?";
}

std::string endpointText(const tcp::endpoint& e) {
  const std::string address = e.address().to_string();
  return (e.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(e.port());
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket, long id)
      : server_(server), socket_(std::move(socket)), id_(id), timer_(server.io()), gapTimer_(server.io()) {}

  void start() {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    capture_ = server_.capture().begin(id_);
    idleAt_ = Clock::now() + idle();
    read();
    rearm();
  }

  // A stop signal or the time limit: closes now.
  void stop(const char* closing) {
    if (closed_) return;
    if (!finSent_) {
      server_.log().put(Event{{"event", "closed"}, {"connection", id_}, {"reason", endName(End::kStopped)}},
                        format("c%ld: %s, closing", id_, closing));
      server_.count(End::kStopped);
    }
    closeSocket(false);
  }

 private:
  // One piece of output: an answer, a push, a bad total.
  struct Job {
    std::string bytes;
    std::size_t done = 0;
    std::size_t answerSize = 0;  // before a reset or close cut it
    Fault after = Fault::kNone;  // kReset, kClose: the connection ends once `bytes` are out
    std::size_t segment = 0;     // 0: as fast as the client takes it; else pieces of this size
    int32_t gapMs = 0;
    std::string rule;
    std::shared_ptr<const PushPlan> push;  // what follows once the answer is out
  };

  std::chrono::seconds idle() const { return std::chrono::seconds(server_.options().idleSec); }

  bool owes() const { return !queue_.empty() || writing_ || !later_.empty(); }

  // ---- reading -------------------------------------------------------------

  void read() {
    if (closed_ || reading_ || readPaused_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const asio::error_code& ec,
                                                                              std::size_t n) { self->onRead(ec, n); });
  }

  void onRead(const asio::error_code& ec, std::size_t n) {
    reading_ = false;
    if (closed_) return;
    if (ec) {
      if (finSent_ || draining_) return closeSocket(false);  // counted already
      const Log& log = server_.log();
      if (ec != asio::error::eof) {
        log.put(Event{{"event", "error"}, {"connection", id_}, {"error", ec.message()}},
                format("c%ld: recv: %s", id_, ec.message().c_str()));
      }
      End how = End::kClient;
      if (!in_.empty()) {
        log.put(Event{{"event", "error"}, {"connection", id_}, {"buffered", in_.size()}},
                format("c%ld: error: connection closed inside a packet (%zu bytes)", id_, in_.size()));
        how = End::kBadInput;
      }
      return finish(how, format("c%ld: closed by the client", id_));
    }
    const Clock::time_point now = Clock::now();
    idleAt_ = now + idle();
    if (finSent_ || draining_) {  // after a FIN or bad input: what comes is not read as requests
      read();
      return rearm();
    }
    capture_.request(std::string_view(chunk_.data(), n));
    if (in_.empty()) requestAt_ = now + std::chrono::seconds(server_.options().requestSec);
    in_.append(chunk_.data(), n);
    take(now);
    if (closed_) return;
    read();
    rearm();
  }

  // Answers every complete request in the buffer.
  void take(Clock::time_point now) {
    const Options& o = server_.options();
    const gateway::Split split = gateway::splitPackets(std::string_view(in_), static_cast<int32_t>(o.maxRequest));
    for (const std::string_view packet : split.packets) {
      if (!handle(packet) || closed_) return;
    }
    if (split.stop == gateway::Split::Stop::kBadTotal) {
      return badInput(format("c%ld: error: request declares a total of %d bytes (allowed: 4 to %ld); closing", id_,
                             split.total, o.maxRequest));
    }
    in_.erase(0, split.consumed);
    // What is left is the start of one packet no larger than the cap, which
    // came in this read.
    if (split.consumed > 0 && !in_.empty()) requestAt_ = now + std::chrono::seconds(o.requestSec);
    if (in_.size() > static_cast<std::size_t>(o.maxRequest)) {
      return badInput(format("c%ld: error: %zu buffered bytes exceed the limit; closing", id_, in_.size()));
    }
  }

  bool handle(std::string_view packet) {
    Outcome out = server_.gateway().handle(packet, server_.scenario());
    if (!out.error.empty()) {
      badInput(format("c%ld: error: %s; closing", id_, out.error.c_str()));
      return false;
    }
    logRequest(out);
    if (!out.loggedIn.empty()) {
      server_.capture().key(out.loggedIn, server_.gateway().accounts().at(out.loggedIn).key);
    }
    deliver(std::move(out));
    return true;
  }

  // Something that is not a request: the answers already queued still go out,
  // then the connection closes.
  void badInput(const std::string& line) {
    server_.log().put(Event{{"event", "error"}, {"connection", id_}, {"reason", endName(End::kBadInput)}}, line);
    server_.count(End::kBadInput);
    draining_ = true;
    in_.clear();
    for (const auto& t : later_) t->cancel();
    later_.clear();
    if (!writing_ && queue_.empty()) closeSocket(false);
  }

  void logRequest(const Outcome& out) {
    const Log& log = server_.log();
    if (!server_.options().verbose && !log.json()) return;
    std::string text =
        format("c%ld: <- %s, -> %zu bytes %s", id_, out.summary.c_str(), out.reply.size(), out.answer.c_str());
    Event ev{{"event", "request"},
             {"connection", id_},
             {"seq", out.seq},
             {"command", gateway::escapedText(out.command)},
             {"uin", gateway::escapedText(out.uin)},
             {"encryptType", out.encryptType},
             {"head", out.shortHead ? "short" : "full"},
             {"rule", out.rule.empty() ? Event() : Event(out.rule)},
             {"bytes", out.reply.size()},
             {"retCode", out.retCode},
             {"result", out.result ? Event(*out.result) : Event()},
             {"answer", out.answer}};
    if (!out.rule.empty()) {
      text += " by " + out.rule;
      if (!out.ruleName.empty()) {
        text += " ('" + gateway::escapedText(out.ruleName) + "')";
        ev["ruleName"] = gateway::escapedText(out.ruleName);
      }
      if (out.delayMs > 0) text += format(", after %d ms", out.delayMs);
      ev["delayMs"] = out.delayMs;
      if (out.fault != Fault::kNone) ev["fault"] = toString(out.fault);
      switch (out.fault) {
        case Fault::kReset:
          text += format(", then a reset after %lld bytes", static_cast<long long>(out.afterBytes));
          ev["afterBytes"] = out.afterBytes;
          break;
        case Fault::kClose:
          text += format(", then closed (FIN) after %lld bytes", static_cast<long long>(out.afterBytes));
          ev["afterBytes"] = out.afterBytes;
          break;
        case Fault::kSlice:
          text += format(", in pieces of %d bytes %d ms apart", out.segmentBytes, out.gapMs);
          ev["segmentBytes"] = out.segmentBytes;
          ev["gapMs"] = out.gapMs;
          break;
        default: break;
      }
      if (out.push) {
        text += format(", then %s %s every %d ms", counted(out.push->count, "push of", "pushes of").c_str(),
                       gateway::escapedText(out.push->command).c_str(), out.push->everyMs);
        ev["push"] = Event{{"command", gateway::escapedText(out.push->command)},
                           {"count", out.push->count},
                           {"everyMs", out.push->everyMs}};
      }
    }
    log.put(std::move(ev), text);
  }

  // ---- answering -----------------------------------------------------------

  void deliver(Outcome&& out) {
    Job job;
    job.answerSize = out.reply.size();
    job.bytes = std::move(out.reply);
    job.rule = out.rule;
    if (out.push) job.push = std::make_shared<const PushPlan>(std::move(*out.push));
    switch (out.fault) {
      case Fault::kReset:
      case Fault::kClose:
        job.after = out.fault;
        if (static_cast<uint64_t>(out.afterBytes) < job.bytes.size()) {
          job.bytes.resize(static_cast<std::size_t>(out.afterBytes));
        }
        break;
      case Fault::kSlice:
        job.segment = static_cast<std::size_t>(out.segmentBytes);
        job.gapMs = out.gapMs;
        break;
      default: break;
    }
    if (out.delayMs <= 0) return queue(std::move(job));
    later(std::chrono::milliseconds(out.delayMs), [this, job = std::move(job)]() mutable { queue(std::move(job)); });
  }

  // Runs `then` after `wait`, unless the connection closes first.
  template <typename Then>
  void later(std::chrono::milliseconds wait, Then then) {
    auto timer = std::make_shared<asio::steady_timer>(server_.io(), wait);
    later_.push_front(timer);
    timer->async_wait(
        [self = shared_from_this(), it = later_.begin(), then = std::move(then)](const asio::error_code& ec) mutable {
          if (self->closed_ || self->draining_ || self->finSent_ || ec) return;
          self->later_.erase(it);
          then();
          self->rearm();
        });
  }

  void queue(Job job) {
    if (job.bytes.empty() && job.after == Fault::kNone) {  // a dropped answer
      if (job.push) pushes(job.push, 0);
      return;
    }
    queued_ += job.bytes.size();
    if (queued_ > kMaxQueued) readPaused_ = true;
    queue_.push_back(std::move(job));
    write();
  }

  void pushes(const std::shared_ptr<const PushPlan>& plan, int32_t sent) {
    if (sent >= plan->count) return;
    later(std::chrono::milliseconds(plan->everyMs), [this, plan, sent] {
      const Log& log = server_.log();
      if (server_.options().verbose || log.json()) {
        log.put(Event{{"event", "push"},
                      {"connection", id_},
                      {"command", gateway::escapedText(plan->command)},
                      {"n", sent + 1},
                      {"count", plan->count},
                      {"bytes", plan->packet.size()}},
                format("c%ld: -> push %s, %d of %d, %zu bytes", id_, gateway::escapedText(plan->command).c_str(),
                       sent + 1, plan->count, plan->packet.size()));
      }
      Job job;
      job.bytes = plan->packet;
      job.answerSize = job.bytes.size();
      queue(std::move(job));
      pushes(plan, sent + 1);
    });
  }

  void write() {
    if (writing_ || closed_ || queue_.empty()) return;
    Job& job = queue_.front();
    if (job.done == job.bytes.size()) return jobDone();
    std::size_t len = job.bytes.size() - job.done;
    if (job.segment > 0) len = std::min(len, job.segment - job.done % job.segment);
    writing_ = true;
    inFlight_ = true;
    stallAt_ = Clock::now() + idle();
    rearm();
    socket_.async_write_some(
        asio::buffer(job.bytes.data() + job.done, len),
        [self = shared_from_this()](const asio::error_code& ec, std::size_t n) { self->onWritten(ec, n); });
  }

  void onWritten(const asio::error_code& ec, std::size_t n) {
    inFlight_ = false;
    if (closed_) return;
    Job& job = queue_.front();
    if (ec) {
      return finish(End::kClient,
                    format("c%ld: the client went away during an answer (%zu of %zu bytes written); closing", id_,
                           job.done, job.answerSize));
    }
    capture_.response(std::string_view(job.bytes.data() + job.done, n));
    job.done += n;
    queued_ -= n;
    if (job.done < job.bytes.size()) {
      if (job.segment > 0 && job.done % job.segment == 0 && job.gapMs > 0) {
        // A gap between two pieces: no stall clock, the gateway is the slow one.
        gapTimer_.expires_after(std::chrono::milliseconds(job.gapMs));
        gapTimer_.async_wait([self = shared_from_this()](const asio::error_code& e) {
          if (e || self->closed_) return;
          self->writing_ = false;
          self->write();
        });
        return rearm();
      }
      writing_ = false;
      return write();
    }
    writing_ = false;
    jobDone();
  }

  void jobDone() {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    const Log& log = server_.log();
    if (job.after == Fault::kReset) {
      log.put(Event{{"event", "closed"},
                    {"connection", id_},
                    {"reason", endName(End::kFault)},
                    {"fault", "reset"},
                    {"rule", job.rule},
                    {"written", job.done},
                    {"answerBytes", job.answerSize}},
              format("c%ld: reset by %s after %zu of %zu bytes of the answer", id_, job.rule.c_str(), job.done,
                     job.answerSize));
      server_.count(End::kFault);
      return closeSocket(true);
    }
    if (job.after == Fault::kClose) {
      log.put(Event{{"event", "closed"},
                    {"connection", id_},
                    {"reason", endName(End::kFault)},
                    {"fault", "close"},
                    {"rule", job.rule},
                    {"written", job.done},
                    {"answerBytes", job.answerSize}},
              format("c%ld: closed (FIN) by %s after %zu of %zu bytes of the answer", id_, job.rule.c_str(), job.done,
                     job.answerSize));
      server_.count(End::kFault);
      // The FIN goes now; what the client still sends is read and dropped
      // until it closes too, so that the close stays a FIN and not a reset.
      asio::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      finSent_ = true;
      queue_.clear();
      for (const auto& t : later_) t->cancel();
      later_.clear();
      idleAt_ = Clock::now() + idle();
      return rearm();
    }
    if (draining_) {
      if (queue_.empty()) closeSocket(false);
      return write();
    }
    if (job.push) pushes(job.push, 0);
    if (readPaused_ && queued_ < kMaxQueued / 2) {
      readPaused_ = false;
      if (!in_.empty()) requestAt_ = Clock::now() + std::chrono::seconds(server_.options().requestSec);
      read();
    }
    if (!owes()) idleAt_ = Clock::now() + idle();
    write();
    rearm();
  }

  // ---- deadlines -----------------------------------------------------------

  // One timer per connection, set to the earliest deadline that applies: the
  // stall clock while a write waits, the request clock while a request is
  // incomplete, the idle clock while the gateway owes the client nothing.
  void rearm() {
    if (closed_) return;
    Clock::time_point next = Clock::time_point::max();
    if (inFlight_) next = std::min(next, stallAt_);
    if (!in_.empty() && !readPaused_ && !finSent_ && !draining_) next = std::min(next, requestAt_);
    if (!owes() || finSent_) next = std::min(next, idleAt_);
    if (next == Clock::time_point::max()) return;
    if (timerArmed_ && timerAt_ <= next) return;  // it fires first, then looks again
    timerArmed_ = true;
    timerAt_ = next;
    timer_.expires_at(next);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      self->timerArmed_ = false;
      self->onTimer();
    });
  }

  void onTimer() {
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    const Options& o = server_.options();
    if (inFlight_ && now >= stallAt_) {
      const Job& job = queue_.front();
      return finish(End::kNotReading,
                    format("c%ld: the client read nothing for %ld s (%zu of %zu bytes of an answer written); closing",
                           id_, o.idleSec, job.done, job.answerSize));
    }
    if (!in_.empty() && !readPaused_ && !finSent_ && !draining_ && now >= requestAt_) {
      return finish(End::kSlowRequest,
                    format("c%ld: a request was not complete %ld s after its first byte (%zu bytes came); closing", id_,
                           o.requestSec, in_.size()));
    }
    if ((!owes() || finSent_) && now >= idleAt_) {
      if (finSent_) return closeSocket(false);
      return finish(End::kIdle, format("c%ld: idle too long, closing", id_));
    }
    rearm();
  }

  // ---- closing -------------------------------------------------------------

  void finish(End how, const std::string& line) {
    server_.log().put(Event{{"event", "closed"}, {"connection", id_}, {"reason", endName(how)}}, line);
    server_.count(how);
    closeSocket(false);
  }

  // Closes at once; `reset` sends a RST instead of a FIN.
  void closeSocket(bool reset) {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
    timer_.cancel();
    gapTimer_.cancel();
    for (const auto& t : later_) t->cancel();
    later_.clear();
    queue_.clear();
    server_.gone(shared_from_this());
  }

  Server& server_;
  tcp::socket socket_;
  const long id_;
  StreamCapture capture_;
  std::array<char, 16384> chunk_{};
  std::string in_;  // the start of the requests not yet answered
  std::deque<Job> queue_;
  std::size_t queued_ = 0;
  bool reading_ = false;
  bool readPaused_ = false;
  bool writing_ = false;   // a write or the gap between two pieces
  bool inFlight_ = false;  // a write waits for the client: the stall clock runs
  bool draining_ = false;  // bad input: the queued answers go out, then it closes
  bool finSent_ = false;   // the close fault sent its FIN
  bool closed_ = false;
  Clock::time_point idleAt_, stallAt_, requestAt_;
  asio::steady_timer timer_;
  bool timerArmed_ = false;
  Clock::time_point timerAt_;
  asio::steady_timer gapTimer_;
  std::list<std::shared_ptr<asio::steady_timer>> later_;  // delayed answers and pushes
};

Server::Server(asio::io_context& io, tcp::acceptor acceptor, const Options& o, const Log& log, Capture& capture,
               std::shared_ptr<ScenarioState> scenario)
    : io_(io),
      acceptor_(std::move(acceptor)),
      signals_(io, SIGINT, SIGTERM, SIGHUP),
      runTimer_(io),
      retryTimer_(io),
      o_(o),
      log_(log),
      capture_(capture),
      scenario_(std::move(scenario)),
      gateway_(randomBytes) {}

Server::~Server() = default;

void Server::run() {
  if (o_.timeoutSec > 0) {
    runTimer_.expires_after(std::chrono::seconds(o_.timeoutSec));
    runTimer_.async_wait([this](const asio::error_code& ec) {
      if (ec) return;
      stopAll(format("time limit of %ld s reached after %s; stopping", o_.timeoutSec,
                     counted(served_, "connection", "connections").c_str()),
              "time limit", "time limit reached");
    });
  }
  waitForSignal();
  accept();
  io_.run();
}

void Server::waitForSignal() {
  signals_.async_wait([this](const asio::error_code& ec, int signo) {
    if (ec) return;
    if (signo == SIGHUP) {
      reload();
      return waitForSignal();
    }
    const char* name = signo == SIGINT ? "SIGINT" : "SIGTERM";
    stopAll(format("%s received after %s; stopping", name, counted(served_, "connection", "connections").c_str()), name,
            "stopping on a signal");
  });
}

void Server::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (stopping_ || ec == asio::error::operation_aborted) return;
    if (ec) {
      const int e = ec.value();
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors: try again shortly rather than spin.
        log_.put(Event{{"event", "error"}, {"error", ec.message()}},
                 format("accept: %s; trying again in 100 ms", ec.message().c_str()));
        retryTimer_.expires_after(std::chrono::milliseconds(100));
        retryTimer_.async_wait([this](const asio::error_code& e2) {
          if (!e2) accept();
        });
        return;
      }
      if (e != ECONNABORTED && e != EINTR && e != EAGAIN) {
        log_.put(Event{{"event", "error"}, {"error", ec.message()}}, format("accept: %s", ec.message().c_str()));
      }
      return accept();
    }
    if (static_cast<long>(open_.size()) >= o_.maxClients) {
      // One more than --max-clients: told nothing, closed.
      ++refused_;
      asio::error_code ignored;
      const std::string peer = endpointText(socket.remote_endpoint(ignored));
      log_.put(Event{{"event", "refused"}, {"peer", peer}, {"clients", open_.size()}, {"maxClients", o_.maxClients}},
               format("refused a connection from %s: %s connected already (--max-clients %ld)", peer.c_str(),
                      counted(static_cast<long>(open_.size()), "client", "clients").c_str(), o_.maxClients));
      socket.close(ignored);
      return accept();
    }
    ++served_;
    log_.put(Event{{"event", "accepted"}, {"connection", served_}}, format("c%ld: accepted", served_));
    auto c = std::make_shared<Connection>(*this, std::move(socket), served_);
    open_.insert(c);
    c->start();
    if (served_ >= o_.maxConnections) {
      // The last one it serves: no more are taken.
      asio::error_code ignored;
      acceptor_.close(ignored);
      return;
    }
    accept();
  });
}

void Server::count(End how) { ++tally_[static_cast<int>(how)]; }

void Server::gone(const std::shared_ptr<Connection>& c) {
  open_.erase(c);
  if (stopping_ || !open_.empty() || served_ < o_.maxConnections) return;
  finishRun(format("served %s; stopping", counted(served_, "connection", "connections").c_str()), "connections");
}

void Server::reload() {
  if (o_.scenarioPath.empty()) {
    log_.put(Event{{"event", "reload"}, {"ok", false}}, "SIGHUP received: no --scenario to reload; going on");
    return;
  }
  std::string error;
  std::optional<Scenario> s = loadScenario(o_.scenarioPath, error);
  if (!s) {
    log_.put(Event{{"event", "reload"}, {"ok", false}, {"error", error}},
             "SIGHUP received: scenario not reloaded, the one loaded before stays: " + error);
    return;
  }
  const long rules = static_cast<long>(s->rules.size());
  scenario_ = std::make_shared<ScenarioState>(std::move(*s));
  log_.put(Event{{"event", "reload"}, {"ok", true}, {"file", gateway::escapedText(o_.scenarioPath)}, {"rules", rules}},
           format("SIGHUP received: scenario %s reloaded, %s; every rule counts its matches from 0 again",
                  gateway::escapedText(o_.scenarioPath).c_str(), counted(rules, "rule", "rules").c_str()));
}

void Server::stopAll(const std::string& stopLine, const char* reason, const char* closing) {
  if (stopping_) return;
  stopping_ = true;
  // Every connection closes at once; none waits for another.
  const std::set<std::shared_ptr<Connection>> open = open_;
  for (const auto& c : open) c->stop(closing);
  finishRun(stopLine, reason);
}

void Server::finishRun(const std::string& stopLine, const char* reason) {
  stopping_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  signals_.cancel(ignored);
  runTimer_.cancel();
  retryTimer_.cancel();
  log_.put(Event{{"event", "stop"}, {"reason", reason}, {"connections", served_}}, stopLine);
  const long* t = tally_;
  auto n = [t](End how) { return t[static_cast<int>(how)]; };
  log_.put(Event{{"event", "summary"},
                 {"connections", served_},
                 {"closedByClient", n(End::kClient)},
                 {"idle", n(End::kIdle)},
                 {"notReading", n(End::kNotReading)},
                 {"badInput", n(End::kBadInput)},
                 {"cutShort", n(End::kStopped)},
                 {"requestTimeout", n(End::kSlowRequest)},
                 {"fault", n(End::kFault)},
                 {"refused", refused_}},
           format("summary: %s: %ld closed by the client, %ld idle too long, %ld not reading, %ld bad input, %ld cut "
                  "short by the stop, %ld too slow with a request, %ld ended by a scenario fault; %ld refused over "
                  "--max-clients",
                  counted(served_, "connection", "connections").c_str(), n(End::kClient), n(End::kIdle),
                  n(End::kNotReading), n(End::kBadInput), n(End::kStopped), n(End::kSlowRequest), n(End::kFault),
                  refused_));
  io_.stop();
}

}  // namespace gatewaysim
