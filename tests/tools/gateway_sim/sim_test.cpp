// The simulator over real loopback sockets, with the library's own frame code
// on the client side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_harness.h"

namespace {

using simtest::Be32;
using simtest::Client;
using simtest::Sim;

const char* const kUin = "10001";

// Logs in and stores the issued key; returns the four issued fields.
std::vector<std::string> LogIn(Client& c, int seq = 1) {
  c.send(Client::Encode(seq, "login.auth", kUin, "secret"));
  c.receive(c.delivered.size() + 1);
  EXPECT_FALSE(c.delivered.empty());
  if (c.delivered.empty()) return {};
  const simtest::Delivered& d = c.delivered.back();
  EXPECT_TRUE(d.parsed);
  EXPECT_EQ(d.encryptType, 2);  // under the fallback key
  EXPECT_EQ(d.seq, seq);
  const auto fields = simtest::ParseLv(d.payload);
  EXPECT_TRUE(fields && fields->size() == 4 && (*fields)[0].size() == 16) << simtest::ToHex(d.payload);
  if (!fields || fields->size() != 4) return {};
  simtest::SetAccount(kUin, (*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]);
  return *fields;
}

TEST(GatewaySim, ListensOnLoopbackByDefaultAndSaysWhereFirst) {
  Sim sim;
  EXPECT_EQ(sim.firstLine().rfind("listening 127.0.0.1:", 0), 0u) << sim.firstLine();
  EXPECT_GT(sim.port(), 0);
}

TEST(GatewaySim, LoginIssuesAKeyThatProtectsTheServiceRequests) {
  Sim sim;
  Client c(sim.port());
  LogIn(c);
  const std::string payload("\x01\x00\x02hello", 8);
  const std::string request = Client::Encode(2, "Friend.List", kUin, payload);
  ASSERT_EQ(request[8], 1);  // the client now uses the account key
  c.send(request);
  c.receive(2);
  ASSERT_EQ(c.delivered.size(), 2u);
  const simtest::Delivered& echo = c.delivered[1];
  EXPECT_TRUE(echo.parsed);
  EXPECT_EQ(echo.encryptType, 1);
  EXPECT_EQ(echo.seq, 2);
  EXPECT_EQ(echo.cmd, "Friend.List");
  EXPECT_EQ(echo.payload, payload);
}

TEST(GatewaySim, HeartbeatsAreAnsweredInClearWhateverTheirCase) {
  Sim sim;
  Client c(sim.port());
  const std::vector<std::string> cmds = {"heartbeat.ping", "Heartbeat.Alive", "HEARTBEAT.PING"};
  for (std::size_t i = 0; i < cmds.size(); ++i) c.send(Client::Encode(static_cast<int>(i + 1), cmds[i], kUin, ""));
  c.receive(cmds.size());
  ASSERT_EQ(c.delivered.size(), cmds.size());
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    EXPECT_TRUE(c.delivered[i].parsed);
    EXPECT_EQ(c.delivered[i].encryptType, 0) << cmds[i];
    EXPECT_EQ(c.delivered[i].cmd, cmds[i]);
    EXPECT_EQ(c.delivered[i].seq, static_cast<int32_t>(i + 1));
  }
}

TEST(GatewaySim, BurstArrivesAsManyPacketsInOrder) {
  Sim sim;
  Client c(sim.port());
  LogIn(c);
  c.send(Client::Encode(2, "sim.burst", kUin, Be32(700)));
  c.receive(701);
  ASSERT_EQ(c.delivered.size(), 701u);
  for (uint32_t i = 0; i < 700; ++i) {
    const simtest::Delivered& d = c.delivered[i + 1];
    ASSERT_TRUE(d.parsed) << i;
    ASSERT_EQ(d.payload, Be32(i));
    ASSERT_EQ(d.encryptType, 1);
  }
}

TEST(GatewaySim, OversizedTotalIsReportedAsInvalidData) {
  const std::vector<std::pair<std::string, int32_t>> cases = {{"", 0x100001}, {Be32(5000000), 5000000}};
  for (const auto& [arg, total] : cases) {
    Sim sim;
    Client c(sim.port());
    LogIn(c);
    c.send(Client::Encode(2, "sim.oversize", kUin, arg));
    c.receive(2);
    EXPECT_EQ(c.delivered.size(), 1u);
    ASSERT_EQ(c.invalid.size(), 1u);
    EXPECT_EQ(c.invalid[0], total);
  }
}

TEST(GatewaySim, WrongKeyAnswerIsDeliveredUndecodable) {
  Sim sim;
  Client c(sim.port());
  LogIn(c);
  c.send(Client::Encode(2, "sim.wrongkey", kUin, "x"));
  c.receive(2);
  ASSERT_EQ(c.delivered.size(), 2u);
  EXPECT_FALSE(c.delivered[1].parsed);
  EXPECT_EQ(c.delivered[1].uin, kUin);
}

TEST(GatewaySim, RetCodeAndInspectShowWhatTheGatewaySaw) {
  Sim sim;
  Client c(sim.port());
  const std::vector<std::string> issued = LogIn(c);
  ASSERT_EQ(issued.size(), 4u);
  c.send(Client::Encode(2, "sim.retcode", kUin, Be32(6)));
  c.send(Client::Encode(3, "sim.inspect", kUin, "", "imei-1", "ks"));
  simtest::SetShortHead(kUin, true);
  c.send(Client::Encode(4, "sim.inspect", kUin, "", "imei-1", "ks"));
  c.receive(4);
  ASSERT_EQ(c.delivered.size(), 4u);
  EXPECT_EQ(c.delivered[1].retCode, 6);
  const auto full = simtest::ParseLv(c.delivered[2].payload);
  const auto brief = simtest::ParseLv(c.delivered[3].payload);
  ASSERT_TRUE(full && brief && full->size() == 6 && brief->size() == 6);
  EXPECT_EQ(*full, (std::vector<std::string>{"full", "imei-1", "ks", issued[1], issued[2], issued[3]}));
  EXPECT_EQ(*brief, (std::vector<std::string>{"short", "", "", "", issued[2], issued[3]}));
}

// Each bad input closes its connection with a logged error; the next
// connection is served as usual.
TEST(GatewaySim, BadInputClosesTheConnectionAndTheGatewayGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
    bool clientCloses;  // a truncated packet: the client hangs up mid-packet
    const char* logged;
  };
  const std::string heartbeat = Client::Encode(1, "heartbeat.ping", kUin, "");
  std::string undecodable = Client::Encode(1, "Friend.List", "20002", "");  // fallback key...
  undecodable[8] = 1;  // ...but labelled with an account key nobody issued
  std::string badHead = heartbeat;
  badHead[14] = '\x7f';  // the uin length word runs far past the packet
  const std::vector<Case> cases = {
      {"garbage", "this is not a packet at all", false, "request declares a total of"},
      {"huge total", Be32(0x7fffffff) + "xxxx", false, "request declares a total of 2147483647"},
      {"total below 4", Be32(2) + "xx", false, "request declares a total of 2"},
      {"negative total", Be32(0xfffffff0u), false, "request declares a total of -16"},
      {"unknown account key", undecodable, false, "no account key"},
      {"bad head", badHead, false, "truncated"},
      {"truncated", heartbeat.substr(0, 20), true, "connection closed inside a packet (20 bytes)"},
  };
  Sim sim({"--max-connections", "20"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      Client bad(sim.port());
      bad.send(k.bytes);
      if (!k.clientCloses) {
        EXPECT_TRUE(bad.closedByPeer());
      }
    }
    Client good(sim.port());
    good.send(heartbeat);
    good.receive(1);
    ASSERT_EQ(good.delivered.size(), 1u);
    EXPECT_NE(sim.log().find(k.logged), std::string::npos) << sim.log();
  }
}

TEST(GatewaySim, StopsByItselfAfterItsConnectionsOrItsTime) {
  {
    Sim sim({"--max-connections", "2"});
    { Client c(sim.port()); }
    { Client c(sim.port()); }
    EXPECT_EQ(sim.wait(10), 0);
    EXPECT_NE(sim.log().find("served 2 connections"), std::string::npos) << sim.log();
  }
  {
    Sim sim({"--timeout", "1"});
    EXPECT_EQ(sim.wait(10), 0);
    EXPECT_NE(sim.log().find("time limit of 1 s reached"), std::string::npos) << sim.log();
  }
  {
    // A client that stays silent is dropped after the idle time.
    Sim sim({"--idle-timeout", "1", "--max-connections", "1"});
    Client c(sim.port());
    EXPECT_TRUE(c.closedByPeer());
    EXPECT_EQ(sim.wait(10), 0);
  }
}

// No client holds the next one off, even without a time limit: the next is
// served while one that sends nothing, or one that asks for far more than the
// socket buffers hold and never reads it, is still connected, and both are
// closed after the idle time.
TEST(GatewaySim, AClientThatStallsIsClosedAndTheNextIsServed) {
  std::string hugeAsk;  // 30 bursts of 10000 packets: megabytes of answers
  for (int i = 1; i <= 30; ++i) hugeAsk += Client::Encode(i, "sim.burst", kUin, Be32(10000));
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
    const char* counted;
  };
  const std::vector<Case> cases = {
      {"never reads", hugeAsk, "c1: the client read nothing for 1 s (", "1 not reading"},
      {"sends nothing", "", "c1: idle too long, closing", "1 idle too long"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sim sim({"--timeout", "0", "--idle-timeout", "1"});
    Client held(sim.port());
    held.send(k.bytes);
    {
      Client next(sim.port());
      next.send(Client::Encode(1, "heartbeat.ping", kUin, ""));
      next.receive(1, 300);  // a bound for a slow machine, not a time it must meet
      ASSERT_EQ(next.delivered.size(), 1u) << sim.log();
      EXPECT_TRUE(next.delivered[0].parsed);
    }
    EXPECT_TRUE(sim.waitForLog(k.logged)) << sim.log();
    EXPECT_TRUE(sim.waitForLog("c2: closed by the client")) << sim.log();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(30), 0);
    const std::string log = sim.log();
    EXPECT_NE(log.find(k.logged), std::string::npos) << log;
    EXPECT_NE(log.find("summary: 2 connections: "), std::string::npos) << log;
    EXPECT_NE(log.find(k.counted), std::string::npos) << log;
  }
}

TEST(GatewaySim, BadArgumentsExitWithStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--port", "70000"}, "--port needs a whole number from 0 to 65535, got '70000'"},
      {{"--port"}, "--port needs a value"},
      {{"--timeout", "-1"}, "--timeout needs a whole number from 0 to 86400"},
      {{"--capture", ""}, "--capture needs a directory"},
      {{"--max-connections", "2x"}, "got '2x'"},
      {{"--bind", "localhost"}, "--bind needs a numeric IPv4 or IPv6 address"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
  };
  for (const auto& [args, message] : cases) {
    std::string err;
    EXPECT_EQ(simtest::RunSim(args, &err), 2) << args[0];
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
}

TEST(GatewaySim, TimeoutZeroRunsUntilASignalThenStopsWithItsSummary) {
  for (const int signo : {SIGTERM, SIGINT}) {
    Sim sim({"--timeout", "0"});
    {
      Client c(sim.port());
      LogIn(c);
    }
    sim.signal(signo);
    EXPECT_EQ(sim.wait(10), 0);
    const std::string name = signo == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_NE(sim.log().find(name + " received after 1 connection; stopping"), std::string::npos) << sim.log();
  }
}

TEST(GatewaySim, HelpListsTheCommandsAndTheExitStatusesAndVersionTheProjects) {
  std::string out, err;
  EXPECT_EQ(simtest::RunSim({"--help"}, &err, &out), 0);
  for (const char* text : {"--timeout SECONDS", "0 to run until a signal", "--capture DIR", "sim.burst", "sim.oversize",
                           "sim.wrongkey", "sim.retcode", "sim.inspect", "Exit status: 0", "2 for bad arguments"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(simtest::RunSim({"--version"}, &err, &out), 0);
  EXPECT_EQ(out, "gateway_sim " CW_PROJECT_VERSION "\n");
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

TEST(GatewaySim, CaptureWritesEveryConnectionBothWaysAndTheIssuedKeys) {
  char tmpl[] = "/tmp/cw-sim-capture-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/new";  // created by the simulator
  std::string sent1, received1, sent2, received2, key;
  {
    Sim sim({"--capture", dir, "--max-connections", "2"});
    {
      Client c(sim.port());
      key = LogIn(c).at(0);
      c.send(Client::Encode(2, "Friend.List", kUin, "abc"));
      c.receive(2);
      c.send(Client::Encode(3, "sim.burst", kUin, Be32(3)));
      c.receive(5);
      sent1 = c.sent;
      received1 = c.received;
    }
    {
      Client c(sim.port());
      c.send(Client::Encode(4, "heartbeat.ping", kUin, ""));
      c.receive(1);
      sent2 = c.sent;
      received2 = c.received;
    }
    EXPECT_EQ(sim.wait(10), 0);
    EXPECT_EQ(sim.log().find(simtest::ToHex(key)), std::string::npos) << "the log shows the session key";
  }
  EXPECT_EQ(Mode(dir), 0700u);
  const std::vector<std::pair<std::string, std::string>> files = {{"c1-requests.bin", sent1},
                                                                  {"c1-responses.bin", received1},
                                                                  {"c2-requests.bin", sent2},
                                                                  {"c2-responses.bin", received2}};
  for (const auto& [name, bytes] : files) {
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(simtest::ReadFile(dir + "/" + name) == bytes) << name << " differs from what went over the connection";
    EXPECT_EQ(Mode(dir + "/" + name), 0600u) << name;
  }
  const std::string keys = simtest::ReadFile(dir + "/keys.txt");
  EXPECT_NE(keys.find("\n" + std::string(kUin) + "=" + simtest::ToHex(key) + "\n"), std::string::npos)
      << "keys.txt has no line for the issued key";
  EXPECT_EQ(Mode(dir + "/keys.txt"), 0600u);

  // Nothing is ever overwritten: a second run into the same directory stops.
  std::string err;
  EXPECT_EQ(simtest::RunSim({"--capture", dir}, &err), 1);
  EXPECT_NE(err.find("keys.txt': File exists"), std::string::npos) << err;
  EXPECT_TRUE(simtest::ReadFile(dir + "/keys.txt") == keys) << "keys.txt changed";

  for (const auto& [name, bytes] : files) unlink((dir + "/" + name).c_str());
  unlink((dir + "/keys.txt").c_str());
  rmdir(dir.c_str());
  rmdir(tmpl);
}

}  // namespace
