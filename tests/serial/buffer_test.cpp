/*
 * Pins down the contract of a growing byte writer and a bounded reader by checking lengths,
 * capacities, array pointers and copied bytes. The writer tests follow one array through growth,
 * reuse after reset and handover by move, and two death tests cover the size limit. The reader
 * tests set a range and then move a position through it. They show that a copy is all or nothing,
 * while the position advances even when nothing was copied.
 */
#include "brel/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using brel::BufferReader;
using brel::BufferWriter;

TEST(BufferWriter, NewWriterIsEmptyAndZeroWritesAllocateNothing) {
  BufferWriter w;
  EXPECT_EQ(w.getBuffer(), nullptr);
  EXPECT_EQ(w.getLength(), 0u);
  const char b = 'x';
  w.writeBuf(&b, 0);
  w.writeBuf(nullptr, 0);
  EXPECT_EQ(w.getBuffer(), nullptr);
  EXPECT_EQ(w.getCapacity(), 0u);
}

TEST(BufferWriter, GrowsToTwiceTheRequestedSize) {
  BufferWriter w;
  w.writeBuf("a", 1);
  EXPECT_EQ(w.getCapacity(), 2u);
  w.writeBuf("bcdef", 5);  // asks for 6
  // The new capacity is twice the needed length, not twice the old capacity: 1 byte held plus 5
  // new gives 6, doubled to 12.
  EXPECT_EQ(w.getCapacity(), 12u);
  ASSERT_EQ(w.getLength(), 6u);
  EXPECT_EQ(std::memcmp(w.getBuffer(), "abcdef", 6), 0);

  // One byte at a time: 2, 6, 14, 30.
  BufferWriter single;
  std::vector<std::uint32_t> caps;
  for (int i = 0; i < 30; ++i) {
    const std::uint32_t before = single.getCapacity();
    single.writeBuf("z", 1);
    if (single.getCapacity() != before) caps.push_back(single.getCapacity());
  }
  EXPECT_EQ(caps, (std::vector<std::uint32_t>{2, 6, 14, 30}));

  // reserve below the capacity changes nothing; above it uses the same rule.
  const char* p = single.getBuffer();
  single.reserve(30);
  EXPECT_EQ(single.getBuffer(), p);
  single.reserve(31);
  // The needed size 31 doubles to 62. The length stays 30, and the last byte must survive the move
  // to the larger array.
  EXPECT_EQ(single.getCapacity(), 62u);
  EXPECT_EQ(single.getLength(), 30u);
  EXPECT_EQ(single.getBuffer()[29], 'z');
}

TEST(BufferWriter, ResetKeepsTheArrayForReuse) {
  BufferWriter w;
  w.writeBuf("0123456789", 10);
  const char* p = w.getBuffer();
  const std::uint32_t cap = w.getCapacity();
  w.reset();
  EXPECT_EQ(w.getLength(), 0u);
  w.writeBuf("abc", 3);
  // The same pointer and capacity show that the second write went into the old array from its
  // start.
  EXPECT_EQ(w.getBuffer(), p);
  EXPECT_EQ(w.getCapacity(), cap);
  EXPECT_EQ(std::memcmp(w.getBuffer(), "abc", 3), 0);
}

TEST(BufferWriter, MoveHandsTheArrayOver) {
  BufferWriter a;
  a.writeBuf("xy", 2);
  BufferWriter b(std::move(a));
  EXPECT_EQ(a.getBuffer(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.getLength(), 2u);
  // A moved-from writer must still accept an assignment, so the array goes back to where it began.
  a = std::move(b);
  EXPECT_EQ(a.getLength(), 2u);
  EXPECT_EQ(std::memcmp(a.getBuffer(), "xy", 2), 0);
}

TEST(BufferWriterDeathTest, StopsBeforePassingTheSizeLimit) {
  EXPECT_DEATH(
      {
        BufferWriter w;
        w.reserve(std::size_t{BufferWriter::kMaxLength} + 1);
      },
      "exceed 2147483647 bytes");
  // An append whose size would pass the limit stops before touching memory.
  EXPECT_DEATH(
      {
        BufferWriter w;
        w.writeBuf("ab", 2);
        // Kept opaque to the optimiser, which would otherwise warn about the
        // copy that the limit check prevents.
        volatile std::size_t huge = BufferWriter::kMaxLength;
        w.writeBuf("c", huge);
      },
      "exceed 2147483647 bytes");
}

TEST(BufferReader, ReadsPastTheEndCopyNothing) {
  const char data[3] = {1, 2, 3};
  BufferReader r;
  r.setBuffer(data, 3);
  r.skip(2);
  char dst[2] = {'u', 'u'};
  // One byte is left and two are asked for. Not even the available byte is copied, so dst keeps
  // both markers.
  r.peekBuf(dst, 2, 0);
  EXPECT_EQ(dst[0], 'u');
  EXPECT_EQ(dst[1], 'u');
  EXPECT_EQ(r.getPosition(), 2u);
  EXPECT_FALSE(r.hasEnd());
  r.readBuf(dst, 2);
  EXPECT_EQ(dst[0], 'u');
  // Unlike the peek, the failed read still advances, from 2 to 4, which is beyond the 3-byte
  // range.
  EXPECT_EQ(r.getPosition(), 4u);
  EXPECT_TRUE(r.hasEnd());
}

TEST(BufferReader, PeekAtAnOffsetLeavesThePosition) {
  const char data[2] = {10, 20};
  BufferReader r;
  r.setBuffer(data, 2);
  char c = 0;
  // The last argument is an offset from the current position, here 0 + 1, so data[1] is copied.
  r.peekBuf(&c, 1, 1);
  EXPECT_EQ(c, 20);
  EXPECT_EQ(r.getPosition(), 0u);
  r.readBuf(&c, 1);
  EXPECT_EQ(c, 10);
  EXPECT_EQ(r.getPosition(), 1u);
}

TEST(BufferReader, EmptyRangesEndAtOnce) {
  BufferReader r;
  EXPECT_TRUE(r.hasEnd());
  const std::vector<char> empty;
  r.setBuffer(empty);
  EXPECT_TRUE(r.hasEnd());
  const char one = 1;
  r.setBuffer(&one, 0);
  EXPECT_TRUE(r.hasEnd());
  char dst = 'u';
  r.readBuf(&dst, 1);
  EXPECT_EQ(dst, 'u');
}

TEST(BufferReader, ResetAfterSkippingPastTheEnd) {
  const std::vector<char> data = {7, 8, 9};
  BufferReader r;
  r.setBuffer(data);
  r.skip(100);
  EXPECT_TRUE(r.hasEnd());
  char dst = 0;
  r.peekBuf(&dst, 1, 0);
  EXPECT_EQ(dst, 0);
  r.reset();
  EXPECT_FALSE(r.hasEnd());
  char all[3] = {};
  r.readBuf(all, 3);
  EXPECT_EQ(all[2], 9);
  EXPECT_TRUE(r.hasEnd());
}

TEST(BufferReader, HugeLengthsOffsetsAndSkipsNeverWrapIntoTheRange) {
  const char data[4] = {1, 2, 3, 4};
  BufferReader r;
  r.setBuffer(data, 4);
  r.skip(1);
  char dst[4] = {'u', 'u', 'u', 'u'};
  // From position 1, adding UINT32_MAX in 32 bits gives 0, which would look like a valid end or
  // offset. The untouched dst shows that such sums are not taken at face value.
  r.peekBuf(dst, UINT32_MAX, 0);
  r.peekBuf(dst, 1, UINT32_MAX);
  r.peekBuf(dst, UINT32_MAX, UINT32_MAX);
  EXPECT_EQ(dst[0], 'u');
  // A skip that would wrap the 32-bit position saturates: the reader stays at
  // its end instead of coming back to the bytes already read.
  r.skip(UINT32_MAX);
  EXPECT_TRUE(r.hasEnd());
  r.skip(UINT32_MAX);
  EXPECT_TRUE(r.hasEnd());
  r.peekBuf(dst, 1, 0);
  EXPECT_EQ(dst[0], 'u');
}

}  // namespace
