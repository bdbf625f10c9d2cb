// The library as an app has it, in a real JVM with checked JNI, against the
// simulator and a scenario over loopback: answers in turn reach onResponse
// with their result codes, a corrupted answer arrives as 1099, pushes arrive
// as messages of their own and an oversized total reaches onInvalidData.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "jvm.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

class GatewaySimJvm : public jt::JniTest {
 protected:
  void SetUp() override {
    jt::JniTest::SetUp();
    dir_ = simtest::TempPath("cw-sim-jvm");
    mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    unlink((dir_ + "/scenario.json").c_str());
    rmdir(dir_.c_str());
    jt::JniTest::TearDown();
  }

  std::string scenario(const std::string& json) {
    const std::string path = dir_ + "/scenario.json";
    EXPECT_TRUE(simtest::WriteFile(path, json));
    return path;
  }

  void connectTo(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }

  // Encodes a request through CodecWarpper.encodeRequest and writes it.
  void send(int seq, const char* cmd) {
    const std::optional<jt::Bytes> packet = host->encode(seq, "866000000000001", cmd, 1, 2, "10001", 0, nullptr);
    ASSERT_TRUE(packet.has_value());
    ASSERT_EQ(::send(fd_, packet->data(), packet->size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet->size()));
  }

  // Feeds what the connection brings to onReceData until the listener has
  // recorded `lines` more callbacks (or a minute passed: a bound for a slow
  // machine); those callbacks' lines.
  std::vector<std::string> await(std::size_t lines) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::vector<std::string> got;
    while (got.size() < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      host->receive(jt::Bytes(chunk, chunk + n));
      const std::string events = host->events();
      for (std::size_t at = 0; at < events.size();) {
        const std::size_t end = events.find('\n', at);
        got.push_back(events.substr(at, end - at));
        at = end == std::string::npos ? events.size() : end + 1;
      }
    }
    return got;
  }

 private:
  std::string dir_;
  int fd_ = -1;
};

TEST_F(GatewaySimJvm, AScenarioReachesTheAppsListener) {
  simtest::Sim sim({"--timeout", "0", "--scenario", scenario(R"({"rules": [
    {"command": "app.profile.get", "answers": [{"retCode": 6, "times": 2}, {"retCode": 0, "payloadHex": "c0ffee"}]},
    {"command": "app.bad", "answers": [{"payloadText": "x", "fault": "corrupt"}]},
    {"command": "app.subscribe", "answers": [
      {"push": {"command": "push.notice", "payloadText": "hi", "count": 2, "everyMs": 10}}]},
    {"command": "app.big", "answers": [{"fault": "oversize"}]}]})")});
  ASSERT_GT(sim.port(), 0) << sim.log();
  connectTo(sim.port());

  // Two failures, then the answer.
  for (int seq = 1; seq <= 3; ++seq) {
    SCOPED_TRACE(seq);
    send(seq, "app.profile.get");
    const std::vector<std::string> got = await(1);
    ASSERT_EQ(got.size(), 1u) << sim.log();
    const std::string expected = "seq=" + std::to_string(seq) + " uin=10001 cmd=app.profile.get result=" +
                                 (seq < 3 ? "1002 fail=1002 buf=none" : "1000 fail=- buf=c0ffee");
    EXPECT_EQ(got[0].rfind("response ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find(expected), std::string::npos) << got[0];
  }
  // A corrupted answer: delivered all the same, as 1099.
  send(4, "app.bad");
  std::vector<std::string> got = await(1);
  ASSERT_EQ(got.size(), 1u) << sim.log();
  EXPECT_NE(got[0].find("uin=10001 cmd="), std::string::npos) << got[0];
  EXPECT_NE(got[0].find(" result=1099 fail=1099"), std::string::npos) << got[0];
  // The answer, then two pushes, each a message of its own with seq 0.
  send(5, "app.subscribe");
  got = await(3);
  ASSERT_EQ(got.size(), 3u) << sim.log();
  EXPECT_NE(got[0].find("seq=5 uin=10001 cmd=app.subscribe result=1000"), std::string::npos) << got[0];
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_NE(got[i].find("seq=0 uin=10001 cmd=push.notice result=1000 fail=- buf=6869"), std::string::npos) << got[i];
  }
  // An oversized total: onInvalidData, no onResponse.
  send(6, "app.big");
  got = await(1);
  ASSERT_EQ(got.size(), 1u) << sim.log();
  EXPECT_EQ(got[0], "invalid 1048577");
  host->connClose();
}

}  // namespace
