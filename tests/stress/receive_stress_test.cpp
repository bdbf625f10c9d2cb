// Receive calls on several threads at once into one session, as onReceData
// may be called: a call that finds a pass running only appends, and the
// running pass delivers its bytes. Once every call of a round has returned,
// every packet of the round must have been delivered exactly once and
// nothing may be left buffered, however the passes' ends and the appends
// interleaved. Under the tsan preset this is also the race check of the
// pass's state: the sink's counters are plain integers, which is safe only
// because passes never overlap.

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "gateway_peer/peer.h"
#include "receive/session.h"
#include "sso/sso_data.h"

namespace {

class CountingSink final : public cw::receive::Sink {
 public:
  bool deliver(const CSSOData& frame, bool parsed) override {
    ++delivered;
    if (!parsed || frame.payload != "p") ++wrong;
    return true;
  }
  void invalid(int32_t /*total*/) override { ++invalidTotals; }

  int delivered = 0;
  int wrong = 0;
  int invalidTotals = 0;
};

TEST(ReceiveStress, CallsOnSeveralThreadsLeaveNothingBehind) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  gateway::Response r;
  r.uin = "10001";
  r.serviceCmd = "resp.cmd";
  r.payload = "p";
  const std::string packet = gateway::buildResponse(r, nullptr);  // in clear
  // One packet per call mostly, so that most passes end on an empty buffer
  // while other calls append; now and then two.
  const std::string two = packet + packet;
  auto chunkOf = [&](int round, int thread) -> const std::string& { return (round + thread) % 7 == 0 ? two : packet; };

  cw::receive::Session session;
  CountingSink sink;  // shared: whichever call runs the pass delivers
  int sent = 0;
  int round = 0;
  int lateRounds = 0;
  // Runs once all threads finished their call of the round.
  auto roundDone = [&]() noexcept {
    for (int t = 0; t < kThreads; ++t) sent += chunkOf(round, t) == two ? 2 : 1;
    if (session.buffered() != 0 || sink.delivered != sent) ++lateRounds;
    sink.delivered = sent;  // a miss is counted once
    ++round;
  };
  std::barrier rounds(kThreads, roundDone);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string& chunk = chunkOf(i, t);
        session.receive(chunk.data(), chunk.size(), sink);
        rounds.arrive_and_wait();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(round, kRounds);
  EXPECT_EQ(lateRounds, 0);
  EXPECT_EQ(sink.wrong, 0);
  EXPECT_EQ(sink.invalidTotals, 0);
}

}  // namespace
