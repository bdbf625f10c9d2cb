// Scenario files and many connections at once, with the library's own frame
// code and receive session as the client. Every wait has a generous bound for
// slow machines; no assertion depends on how long anything took.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim_harness.h"

namespace {

using simtest::Be32;
using simtest::Client;
using simtest::Sim;

const char* const kUin = "10001";

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A scenario file in a folder of its own, removed with it.
class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string& json) : dir_(simtest::TempPath("cw-scenario")) {
    mkdir(dir_.c_str(), 0700);
    write(json);
  }
  ~ScenarioFile() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  ScenarioFile(const ScenarioFile&) = delete;
  ScenarioFile& operator=(const ScenarioFile&) = delete;

  void write(const std::string& json) { put("scenario.json", json); }
  void put(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    ASSERT_TRUE(simtest::WriteFile(path, bytes));
    files_.push_back(path);
  }
  std::string path() const { return dir_ + "/scenario.json"; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// The example in tools/gateway_sim/examples, walked as its README tells it.
TEST(GatewaySimScenario, TheExampleScenarioAnswersAsItsReadmeSays) {
  Sim sim({"--scenario", CW_SIM_EXAMPLES "/app-scenario.json", "--verbose"});
  ASSERT_GT(sim.port(), 0) << sim.log();
  Client c(sim.port());
  // The login: the simulator's own answer, a little late.
  ASSERT_TRUE(simtest::LogIn(c, kUin)) << sim.log();
  // The profile fails twice, then loads.
  for (int seq = 2; seq <= 4; ++seq) c.send(Client::Encode(seq, "app.profile.get", kUin, ""));
  c.receive(4, 60);
  ASSERT_EQ(c.delivered.size(), 4u) << sim.log();
  EXPECT_EQ(c.delivered[1].retCode, 6);
  EXPECT_EQ(c.delivered[2].retCode, 6);
  EXPECT_EQ(c.delivered[3].retCode, 0);
  EXPECT_EQ(c.delivered[3].payload, "{\"name\":\"Ada\"}");
  EXPECT_EQ(c.delivered[3].encryptType, 1);  // under the session key, as the request was
  // The subscription: its answer, then three pushes of their own (seq 0).
  c.send(Client::Encode(5, "app.subscribe", kUin, ""));
  c.receive(8, 60);
  ASSERT_EQ(c.delivered.size(), 8u) << sim.log();
  EXPECT_EQ(c.delivered[4].seq, 5);
  for (std::size_t i = 5; i < 8; ++i) {
    EXPECT_TRUE(c.delivered[i].parsed);
    EXPECT_EQ(c.delivered[i].seq, 0);
    EXPECT_EQ(c.delivered[i].cmd, "push.notice");
    EXPECT_EQ(c.delivered[i].payload, "hi");
  }
  // The upload: ten bytes of its answer, then a reset.
  const std::size_t before = c.received.size();
  c.send(Client::Encode(6, "app.upload.photo", kUin, "jpeg"));
  EXPECT_EQ(c.receiveToEnd(), Client::End::kReset);
  EXPECT_EQ(c.received.size() - before, 10u);
  EXPECT_TRUE(sim.waitForLog("c1: reset by rules[3].answers[0] after 10 of ")) << sim.log();
}

// Each field and each fault of the format, as a real client sees it.
TEST(GatewaySimScenario, EveryFieldAndFaultReachesTheClient) {
  ScenarioFile file(R"({"rules": [
    {"command": "t.retcode", "answers": [{"retCode": 9}]},
    {"command": "t.hex", "answers": [{"payloadHex": "C0ffee"}]},
    {"command": "t.text", "answers": [{"payloadText": "caf\u00e9"}]},
    {"command": "t.file", "answers": [{"payloadFile": "answer.bin"}]},
    {"command": "t.clear", "answers": [{"key": "clear"}]},
    {"command": "t.fallback", "answers": [{"key": "fallback"}]},
    {"command": "t.session", "answers": [{"key": "session"}]},
    {"command": "t.wrong", "answers": [{"key": "wrong"}]},
    {"command": "t.mine", "uin": "20002", "answers": [{"retCode": 12}]},
    {"commandPrefix": "t.any.", "answers": [{"retCode": 13}]},
    {"command": "t.late", "answers": [{"payloadText": "late", "delayMs": 300, "jitterMs": 100}]},
    {"command": "t.slice", "answers": [{"payloadText": "in pieces", "fault": "slice", "segmentBytes": 7, "gapMs": 20}]},
    {"command": "t.corrupt", "answers": [{"payloadText": "x", "fault": "corrupt"}]},
    {"command": "heartbeat.ping", "answers": [{"fault": "corrupt"}]},
    {"command": "t.push", "answers": [{"push": {"command": "t.pushed", "payloadHex": "01", "count": 2, "everyMs": 10, "key": "clear"}}]},
    {"command": "sim.retcode", "answers": [{"retCode": 2, "times": 2}, {"builtin": true}]},
    {"command": "t.drop", "answers": [{"fault": "drop"}]},
    {"command": "t.oversize", "answers": [{"fault": "oversize", "total": 2000000}]},
    {"command": "t.reset", "answers": [{"fault": "reset", "afterBytes": 10}]},
    {"command": "t.close", "answers": [{"fault": "close"}]},
    {"command": "t.halfclose", "answers": [{"payloadText": "cut", "fault": "close", "afterBytes": 20}]}
  ]})");
  file.put("answer.bin", std::string("\x00\x01\xff", 3));
  Sim sim({"--scenario", file.path(), "--verbose", "--max-connections", "100"});
  ASSERT_GT(sim.port(), 0) << sim.log();

  // Log in first, so that the session key exists.
  Client c(sim.port());
  ASSERT_TRUE(simtest::LogIn(c, kUin)) << sim.log();
  c.delivered.clear();

  struct Case {
    const char* cmd;
    const char* uin;
    bool parsed;
    int32_t retCode;
    std::string payload;
    int encryptType;
  };
  const std::vector<Case> cases = {
      {"t.retcode", kUin, true, 9, "", 1},         {"t.hex", kUin, true, 0, "\xc0\xff\xee", 1},
      {"t.text", kUin, true, 0, "caf\xc3\xa9", 1}, {"t.file", kUin, true, 0, std::string("\x00\x01\xff", 3), 1},
      {"t.clear", kUin, true, 0, "", 0},           {"t.fallback", kUin, true, 0, "", 2},
      {"t.session", kUin, true, 0, "", 1},         {"t.wrong", kUin, false, 0, "", 1},
      {"t.mine", kUin, true, 0, "echo", 1},  // another uin's rule: the request is echoed
      {"t.any.thing", kUin, true, 13, "", 1},      {"t.slice", kUin, true, 0, "in pieces", 1},
      {"t.corrupt", kUin, false, 0, "", 1},        {"heartbeat.ping", kUin, false, 0, "", 0},
      {"sim.retcode", kUin, true, 2, "", 1},       {"sim.retcode", kUin, true, 2, "", 1},
      {"sim.retcode", kUin, true, 5, "", 1},  // then the built-in answer: the code asked for
  };
  int seq = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cmd);
    const std::string payload = std::string(k.cmd) == "t.mine"        ? "echo"
                                : std::string(k.cmd) == "sim.retcode" ? Be32(5)
                                                                      : "";
    c.send(Client::Encode(++seq, k.cmd, k.uin, payload));
    c.receive(1, 60);
    ASSERT_EQ(c.delivered.size(), 1u) << sim.log();
    const simtest::Delivered& d = c.delivered[0];
    EXPECT_EQ(d.parsed, k.parsed);
    if (k.parsed) {
      EXPECT_EQ(d.seq, seq);
      EXPECT_EQ(d.retCode, k.retCode);
      EXPECT_EQ(d.payload, k.payload);
    }
    EXPECT_EQ(d.encryptType, k.encryptType);
    c.delivered.clear();
  }

  // The uin of a rule: that account's requests match it.
  simtest::RemoveAccount(kUin);
  c.send(Client::Encode(40, "t.mine", "20002", ""));
  c.receive(1, 60);
  ASSERT_EQ(c.delivered.size(), 1u);
  EXPECT_EQ(c.delivered[0].retCode, 12);
  EXPECT_EQ(c.delivered[0].encryptType, 2);  // as the request was: the fallback key
  c.delivered.clear();

  // A delayed answer lets a later one overtake it.
  c.send(Client::Encode(41, "t.late", kUin, "") + Client::Encode(42, "t.retcode", kUin, ""));
  c.receive(2, 60);
  ASSERT_EQ(c.delivered.size(), 2u);
  EXPECT_EQ(c.delivered[0].seq, 42);
  EXPECT_EQ(c.delivered[1].seq, 41);
  EXPECT_EQ(c.delivered[1].payload, "late");
  c.delivered.clear();

  // Pushes: their own packets, seq 0, under the key asked for.
  c.send(Client::Encode(43, "t.push", kUin, ""));
  c.receive(3, 60);
  ASSERT_EQ(c.delivered.size(), 3u);
  EXPECT_EQ(c.delivered[0].seq, 43);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(c.delivered[i].seq, 0);
    EXPECT_EQ(c.delivered[i].cmd, "t.pushed");
    EXPECT_EQ(c.delivered[i].encryptType, 0);
    EXPECT_EQ(c.delivered[i].payload, "\x01");
  }
  c.delivered.clear();

  // Drop: no answer, and the connection goes on.
  c.send(Client::Encode(44, "t.drop", kUin, "") + Client::Encode(45, "t.retcode", kUin, ""));
  c.receive(1, 60);
  ASSERT_EQ(c.delivered.size(), 1u);
  EXPECT_EQ(c.delivered[0].seq, 45);

  // Oversize: a total above the client's maximum.
  c.send(Client::Encode(46, "t.oversize", kUin, ""));
  c.receive(2, 60);
  ASSERT_EQ(c.invalid.size(), 1u);
  EXPECT_EQ(c.invalid[0], 2000000);

  // The faults that end a connection, each on its own.
  struct Ending {
    const char* cmd;
    Client::End end;
    std::size_t bytes;  // of the answer that came first
  };
  for (const Ending& e : {Ending{"t.reset", Client::End::kReset, 10}, Ending{"t.close", Client::End::kFin, 0},
                          Ending{"t.halfclose", Client::End::kFin, 20}}) {
    SCOPED_TRACE(e.cmd);
    Client one(sim.port());
    one.send(Client::Encode(50, e.cmd, kUin, ""));
    EXPECT_EQ(one.receiveToEnd(), e.end);
    EXPECT_EQ(one.received.size(), e.bytes);
    EXPECT_TRUE(one.delivered.empty());
  }
  const std::string log = sim.log();
  for (const char* line : {"by rules[11].answers[0], in pieces of 7 bytes 20 ms apart",
                           "cmd=t.late uin=10001 encryptType=2 head=full, -> 67 bytes retCode=0 result=1000 by "
                           "rules[10].answers[0], after ",
                           "reset by rules[18].answers[0] after 10 of",
                           "closed (FIN) by rules[19].answers[0] after 0 of", "-> push t.pushed, 2 of 2"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Answers in turn count the matches of every connection together.
TEST(GatewaySimScenario, AnswersInTurnAreCountedAcrossConnections) {
  ScenarioFile file(R"({"rules": [{"command": "t.turns", "answers": [{"retCode": 1, "times": 2}, {"retCode": 2}]}]})");
  Sim sim({"--scenario", file.path()});
  Client a(sim.port());
  Client b(sim.port());
  std::vector<int32_t> codes;
  for (Client* c : {&a, &b, &a, &b}) {
    c->send(Client::Encode(1, "t.turns", kUin, ""));
    c->receive(c->delivered.size() + 1, 60);
    ASSERT_FALSE(c->delivered.empty());
    codes.push_back(c->delivered.back().retCode);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 1, 2, 2}));
}

// SIGHUP reads the file again; a bad file is refused and the old one stays.
TEST(GatewaySimScenario, SighupReloadsTheFileAndKeepsTheOldOneWhenTheNewIsBad) {
  ScenarioFile file(R"({"rules": [{"command": "t.x", "answers": [{"retCode": 1}]}]})");
  Sim sim({"--scenario", file.path(), "--timeout", "0"});
  Client c(sim.port());
  auto ask = [&c] {
    c.send(Client::Encode(1, "t.x", kUin, ""));
    c.receive(c.delivered.size() + 1, 60);
    return c.delivered.empty() ? -1 : c.delivered.back().retCode;
  };
  EXPECT_EQ(ask(), 1);
  file.write(R"({"rules": [{"command": "t.x", "answers": [{"retCode": 2}]}]})");
  sim.signal(SIGHUP);
  ASSERT_TRUE(sim.waitForLog("reloaded, 1 rule;")) << sim.log();
  EXPECT_EQ(ask(), 2);
  file.write(R"({"rules": [{"command": "t.x", "answers": [{"retCode": "3"}]}]})");
  sim.signal(SIGHUP);
  ASSERT_TRUE(sim.waitForLog("scenario not reloaded, the one loaded before stays: ")) << sim.log();
  EXPECT_NE(sim.log().find("rules[0].answers[0].retCode: needs a whole number"), std::string::npos) << sim.log();
  EXPECT_EQ(ask(), 2);
}

// A file the format does not allow is refused before the port opens: exit 2,
// no "listening" line, and a message that says where.
TEST(GatewaySimScenario, BadFilesAreRefusedWithTheirPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"rules\": [\n  {\"command\": \"a\",, }]}", ":2:19: syntax error while parsing object key - unexpected ','"},
      {"", ":1:1: syntax error while parsing value - unexpected end of input"},
      {"{\"rules\": []} x", ":1:15: syntax error"},
      {"[]", ": the top level: needs an object"},
      {R"({"rulez": []})", ": the top level: unknown field 'rulez' (allowed: rules, comment)"},
      {R"({"rules": {}})", ": rules: needs a list of rules"},
      {R"({"rules": [{"answers": [{}]}]})", ": rules[0]: needs 'command' (the exact command) or 'commandPrefix'"},
      {R"({"rules": [{"command": "a", "commandPrefix": "b", "answers": [{}]}]})", ": rules[0]: has both"},
      {R"({"rules": [{"command": "a"}]})", ": rules[0]: needs 'answers'"},
      {R"({"rules": [{"command": "a", "answers": []}]})", ": rules[0].answers: needs a list of at least one"},
      {R"({"rules": [{"command": "a", "answers": [{}]}, {"command": "b", "answers": [{"delay": 3}]}]})",
       ": rules[1].answers[0]: unknown field 'delay'"},
      {R"({"rules": [{"command": "a", "answers": [{"retCode": 1.5}]}]})",
       ": rules[0].answers[0].retCode: needs a whole number from -2147483648 to 2147483647, got 1.5"},
      {R"({"rules": [{"command": "a", "answers": [{"times": 0}]}]})",
       ": rules[0].answers[0].times: needs a whole number from 1"},
      {R"({"rules": [{"command": "a", "answers": [{"payloadHex": "c0ffe"}]}]})",
       ": rules[0].answers[0].payloadHex: needs an even number"},
      {R"({"rules": [{"command": "a", "answers": [{"payloadHex": "zz"}]}]})",
       ": rules[0].answers[0].payloadHex: needs hex digits only"},
      {R"({"rules": [{"command": "a", "answers": [{"payloadFile": "missing.bin"}]}]})",
       ": rules[0].answers[0].payloadFile: cannot read '"},
      {R"({"rules": [{"command": "a", "answers": [{"payloadHex": "00", "payloadText": "x"}]}]})",
       ": rules[0].answers[0]: has both 'payloadHex' and 'payloadText'"},
      {R"({"rules": [{"command": "a", "answers": [{"key": "mine"}]}]})",
       ": rules[0].answers[0].key: needs \"session\""},
      {R"({"rules": [{"command": "a", "answers": [{"fault": "explode"}]}]})",
       ": rules[0].answers[0].fault: needs \"reset\""},
      {R"({"rules": [{"command": "a", "answers": [{"fault": "slice", "afterBytes": 3}]}]})",
       ": rules[0].answers[0].afterBytes: only goes with \"fault\": \"reset\" or \"close\""},
      {R"({"rules": [{"command": "a", "answers": [{"fault": "drop", "retCode": 3}]}]})",
       ": rules[0].answers[0].retCode: has no effect"},
      {R"({"rules": [{"command": "a", "answers": [{"jitterMs": 5}]}]})",
       ": rules[0].answers[0].jitterMs: is 5, above delayMs"},
      {R"({"rules": [{"command": "a", "answers": [{"push": {"count": 2}}]}]})",
       ": rules[0].answers[0].push: needs 'command'"},
      {R"({"rules": [{"command": "a", "answers": [{"fault": "reset", "push": {"command": "p"}}]}]})",
       ": rules[0].answers[0].push: never reaches the client"},
      {R"({"rules": [{"command": "a", "answers": [{"times": 1, "times": 2}]}]})",
       ": rules[0].answers[0]: field 'times' given twice"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    ScenarioFile file(json);
    std::string err, out;
    EXPECT_EQ(simtest::RunSim({"--scenario", file.path()}, &err, &out), 2);
    EXPECT_EQ(out, "") << "it listened";
    EXPECT_EQ(err.rfind("gateway_sim: " + file.path() + message, 0), 0u) << err;
  }
}

// Many clients at once, each served, while one trickles a request a byte at a
// time and one sends nothing; then the trickle is closed by the request
// deadline even though it never went quiet.
TEST(GatewaySimScenario, ManyClientsAreServedWhileATrickleAndASilentClientWait) {
  Sim sim({"--timeout", "0", "--idle-timeout", "3600", "--request-timeout", "2", "--max-connections", "1000"});
  Client silent(sim.port());
  Client trickle(sim.port());
  const std::string slow = Client::Encode(1, "heartbeat.ping", kUin, "");
  trickle.send(slow.substr(0, 1));
  constexpr std::size_t kClients = 100;
  std::vector<std::unique_ptr<Client>> many;
  for (std::size_t i = 0; i < kClients; ++i) many.push_back(std::make_unique<Client>(sim.port()));
  for (std::size_t i = 0; i < kClients; ++i) {
    many[i]->send(Client::Encode(static_cast<int>(i) + 1, "t.echo", kUin, std::to_string(i)));
  }
  std::size_t served = 0;
  for (std::size_t i = 0; i < kClients; ++i) {
    many[i]->receive(1, 120);
    if (many[i]->delivered.size() == 1 && many[i]->delivered[0].payload == std::to_string(i)) ++served;
  }
  EXPECT_EQ(served, kClients) << sim.log();
  // The trickle keeps sending, one byte at a time, yet its request has a deadline.
  for (std::size_t i = 1; i < slow.size() && trickle.end == Client::End::kOpen; ++i) {
    trickle.send(slow.substr(i, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (sim.log().find("c2: a request was not complete") != std::string::npos) break;
  }
  EXPECT_TRUE(sim.waitForLog("c2: a request was not complete 2 s after its first byte")) << sim.log();
  EXPECT_NE(trickle.receiveToEnd(), Client::End::kOpen);
  // The many leave; the silent one is still there.
  many.clear();
  for (int i = 0; i < 6000 && Count(sim.log(), "closed by the client") < kClients; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sim.log().find("c1: idle"), std::string::npos) << sim.log();
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(60), 0);
  EXPECT_NE(sim.log().find("summary: 102 connections: 100 closed by the client"), std::string::npos) << sim.log();
  EXPECT_NE(sim.log().find("1 cut short by the stop, 1 too slow with a request"), std::string::npos) << sim.log();
}

// One more than --max-clients is accepted, told nothing and closed; once one
// leaves, the next is served.
TEST(GatewaySimScenario, OneMoreThanMaxClientsIsClosedAtOnce) {
  Sim sim({"--max-clients", "2", "--timeout", "0"});
  auto served = [](Client& c) {
    c.send(Client::Encode(1, "heartbeat.ping", kUin, ""));
    c.receive(1, 60);
    return c.delivered.size() == 1;
  };
  auto first = std::make_unique<Client>(sim.port());
  Client second(sim.port());
  ASSERT_TRUE(served(*first));
  ASSERT_TRUE(served(second));
  {
    Client third(sim.port());
    EXPECT_EQ(third.receiveToEnd(), Client::End::kFin);
    EXPECT_TRUE(third.received.empty());
  }
  EXPECT_TRUE(sim.waitForLog("refused a connection from 127.0.0.1:")) << sim.log();
  EXPECT_NE(sim.log().find(": 2 clients connected already (--max-clients 2)"), std::string::npos) << sim.log();
  first.reset();
  ASSERT_TRUE(sim.waitForLog("c1: closed by the client")) << sim.log();
  Client fourth(sim.port());
  EXPECT_TRUE(served(fourth)) << sim.log();
  EXPECT_NE(sim.log().find("c3: accepted"), std::string::npos) << sim.log();
}

// A command or uin from the wire cannot forge a log line or steer a terminal,
// as text or as JSON lines.
TEST(GatewaySimScenario, WireTextInTheLogIsEscaped) {
  const std::string forged = "x\ngateway_sim: c1: closed by the client\x1b[2J\xff";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {"--verbose", "--max-connections", "1"};
    if (json) args.emplace_back("--log-json");
    Sim sim(args);
    {
      Client c(sim.port());
      c.send(Client::Encode(7, forged, "1\n2", ""));
      c.receive(1, 60);
      ASSERT_EQ(c.delivered.size(), 1u);
    }
    EXPECT_EQ(sim.wait(60), 0);
    const std::string log = sim.log();
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
    std::size_t lines = 0;
    for (char ch : log) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 5u) << log;  // accepted, the request, closed, the stop and the summary
    if (json) {
      EXPECT_NE(log.find(R"({"event":"request","connection":1,"seq":7,"command":"x\\x0agateway_sim: c1: closed by )"
                         R"(the client\\x1b[2J\\xff","uin":"1\\x0a2","encryptType":2,"head":"full","rule":null)"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find(R"({"event":"summary","connections":1,"closedByClient":1,)"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("cmd=x\\x0agateway_sim: c1: closed by the client\\x1b[2J\\xff uin=1\\x0a2 "),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("served 1 connection; stopping"), std::string::npos) << log;
    }
  }
}

}  // namespace
