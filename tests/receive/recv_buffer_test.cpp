// The receive buffer's growth and what a pass reads off the front of the
// stream. Sizes near the top of size_t are checked on the arithmetic alone,
// so the same table holds on 32- and 64-bit machines without allocating.
#include "codec/recv_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "codec/receive_loop.h"

namespace {

using cw::RecvBuffer;

constexpr std::size_t kMax = RecvBuffer::kMaxCapacity;
constexpr std::size_t kTop = SIZE_MAX;

TEST(RecvBufferGrowth, NeverWrapsAndHoldsWhatIsNeeded) {
  struct Case {
    std::size_t capacity, live, n, expected;  // expected 0: cannot be held
  };
  const Case cases[] = {
      {0, 0, 1, 4096},     // the smallest array
      {0, 0, 2048, 4096},  // exactly twice what is needed
      {0, 0, 2049, 8192},
      {4096, 3000, 2000, 16384},          // doubling the current capacity
      {kMax / 2, 0, kMax / 2 + 1, kMax},  // doubling would pass the limit: saturates
      {1u << 30, (1u << 30) - 8192, 8192, kMax < (std::size_t{1} << 31) ? kMax : std::size_t{1} << 31},
      {4096, kMax - 10, 10, kMax},  // exactly the limit
      {4096, kMax - 10, 11, 0},     // one byte more
      {4096, kMax, 1, 0},
      {4096, 1, kTop, 0},  // live + n wraps
      {4096, kTop, kTop, 0},
      {kTop, 0, 1, kTop},  // a capacity already above: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " live " << c.live << " n " << c.n);
    const std::size_t grown = RecvBuffer::GrownCapacity(c.capacity, c.live, c.n);
    EXPECT_EQ(grown, c.expected);
    if (grown != 0) {
      EXPECT_GE(grown, c.live + c.n);
      EXPECT_GE(grown, c.capacity);
    }
  }
}

TEST(RecvBufferGrowth, ImpossibleRoomThrowsAndKeepsTheBytes) {
  RecvBuffer buffer;
  buffer.append("abc", 3);
  EXPECT_THROW(buffer.appendSpace(kTop), std::bad_alloc);
  EXPECT_THROW(buffer.appendSpace(kMax), std::bad_alloc);
  ASSERT_EQ(buffer.size(), 3u);
  EXPECT_EQ(std::string(buffer.data(), 3), "abc");
  // And the buffer goes on working.
  buffer.append("de", 2);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abcde");
}

TEST(RecvBufferGrowth, LiveBytesSurviveMovesAndGrowth) {
  RecvBuffer buffer;
  std::string model;
  for (int i = 0; i < 2000; ++i) {
    const std::string chunk(static_cast<std::size_t>(i % 97 + 1), static_cast<char>('a' + i % 26));
    buffer.append(chunk.data(), chunk.size());
    model += chunk;
    const std::size_t cut = static_cast<std::size_t>(i % 5) * 13;
    buffer.consume(cut);
    model.erase(0, cut);
    ASSERT_EQ(std::string(buffer.data(), buffer.size()), model) << "after chunk " << i;
  }
}

// Big-endian total, then filler: enough for the front to be judged.
std::string Front(uint32_t total, std::size_t bytes) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(total >> shift));
  s.resize(bytes, '\0');
  return s;
}

TEST(ExamineFront, WhatThePassSeesAndRemovesNothing) {
  using K = cw::PacketFront;
  struct Case {
    std::string bytes;
    int32_t max;
    K::Kind kind;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 100, K::kNothing, 0},
      {std::string(3, '\0'), 100, K::kNothing, 0},
      {Front(101, 200), 100, K::kInvalid, 0},       // above the maximum
      {Front(0, 8), 100, K::kInvalid, 0},           // a total of 0 would never move
      {Front(20, 19), 100, K::kNothing, 0},         // not complete yet
      {Front(20, 30), 100, K::kPacket, 20},         // complete: takes its total
      {Front(2, 4), 100, K::kPacket, 2},            // tiny totals are packets too
      {Front(0xFFFFFFF0u, 9), 100, K::kPacket, 9},  // negative: takes everything
      {Front(100, 100), -1, K::kInvalid, 0},        // a negative maximum refuses all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, max " << c.max);
    RecvBuffer buffer;
    buffer.append(c.bytes.data(), c.bytes.size());
    CSSOData frame;
    const cw::PacketFront front = cw::ExamineFront(buffer, c.max, frame);
    EXPECT_EQ(front.kind, c.kind);
    EXPECT_EQ(front.length, c.length);
    EXPECT_FALSE(front.parsed);  // filler never parses
    EXPECT_EQ(buffer.size(), c.bytes.size());
  }
}

}  // namespace
