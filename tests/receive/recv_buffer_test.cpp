// The receive buffer's growth. Sizes near the top of size_t are checked on the arithmetic alone,
// so the same table holds on 32- and 64-bit machines without allocating.
#include "receive/recv_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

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

}  // namespace
