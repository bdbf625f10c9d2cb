// Runs one scripted session against the simulator and writes what went each
// way: DIR/requests.bin, DIR/responses.bin and DIR/keys.txt (UIN=HEX of the
// session key the gateway issued, for the dissector).
//
//   sim_capture DIR              starts its own simulator
//   sim_capture --port N DIR     talks to a simulator already listening on N
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim_harness.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "sim_capture: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc == 4 && std::string(argv[1]) == "--port") {
    port = std::atoi(argv[2]);
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: sim_capture [--port N] DIR\n");
    return 2;
  }
  const std::string dir = argv[argc - 1];
  mkdir(dir.c_str(), 0700);
  using simtest::Be32;
  using simtest::Client;
  using simtest::WriteFile;
  const std::string uin = "10001";

  std::optional<simtest::Sim> sim;
  if (port == 0) {
    sim.emplace(std::vector<std::string>{"--max-connections", "1"});
    port = sim->port();
    if (port == 0) return Fail("the simulator did not start");
  }
  Client c(port);
  c.send(Client::Encode(1, "login.auth", uin, "secret"));
  c.receive(1);
  if (c.delivered.size() != 1) return Fail("no login answer");
  const auto issued = simtest::ParseLv(c.delivered[0].payload);
  if (!issued || issued->size() != 4 || (*issued)[0].size() != 16) return Fail("bad login answer");
  simtest::SetAccount(uin, (*issued)[0], (*issued)[1], (*issued)[2], (*issued)[3]);

  c.send(Client::Encode(2, "heartbeat.alive", uin, ""));
  c.send(Client::Encode(3, "Friend.List", uin, std::string("\x00\x01\x02\x03", 4), "866000000000001", "ksid"));
  simtest::SetShortHead(uin, true);
  c.send(Client::Encode(4, "sim.inspect", uin, "", "866000000000001", "ksid"));
  c.send(Client::Encode(5, "sim.burst", uin, Be32(5)));
  c.send(Client::Encode(6, "sim.retcode", uin, Be32(6)));
  c.send(Client::Encode(7, "sim.wrongkey", uin, "x"));
  c.receive(11);
  if (c.delivered.size() != 11) return Fail("missing answers");
  c.send(Client::Encode(8, "sim.oversize", uin, ""));
  c.receive(12);
  if (c.invalid.size() != 1) return Fail("no invalid data for sim.oversize");

  if (!WriteFile(dir + "/requests.bin", c.sent) || !WriteFile(dir + "/responses.bin", c.received) ||
      !WriteFile(dir + "/keys.txt",
                 "# session keys issued in this capture\n" + uin + "=" + simtest::ToHex((*issued)[0]) + "\n")) {
    return Fail("cannot write the capture files");
  }
  std::printf("sim_capture: %zu request bytes, %zu response bytes in %s\n", c.sent.size(), c.received.size(),
              dir.c_str());
  return 0;
}
