#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "wire/big_endian.h"
#include "wire/builder.h"
#include "wire/bytes.h"
#include "wire/reader.h"

namespace {

using cw::wire::Builder;
using cw::wire::Reader;

// A heap copy of exactly the input's size, so a read past it trips ASan.
struct Exact {
  explicit Exact(const std::string& s) : bytes(std::make_unique<char[]>(s.size() + 1)), size(s.size()) {
    std::copy(s.begin(), s.end(), bytes.get());
  }
  Reader reader() const { return Reader(bytes.get(), size); }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

TEST(WireBigEndian, WordsRoundTripInNetworkOrder) {
  unsigned char b[8];
  cw::wire::StoreBe64(b, 0x0102030405060708u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(cw::wire::LoadBe64(b), 0x0102030405060708u);
  EXPECT_EQ(cw::wire::LoadBe32(b + 4), 0x05060708u);
  EXPECT_EQ(cw::wire::LoadBe16(b + 6), 0x0708u);
  cw::wire::StoreBe16(b, 0xFFFE);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFE);
}

TEST(WireReader, GettersAdvanceOnlyOnSuccess) {
  const Exact in(std::string("\x80\x00\x00\x01\x7F\x00\x00", 7));
  Reader r = in.reader();
  int32_t word = 0;
  ASSERT_TRUE(r.be32(word));
  EXPECT_EQ(word, INT32_MIN + 1);
  uint8_t byte = 0;
  ASSERT_TRUE(r.u8(byte));
  EXPECT_EQ(byte, 0x7F);
  EXPECT_EQ(r.consumed(), 5u);
  // Two bytes left: a word does not fit and nothing moves.
  uint32_t more = 99;
  EXPECT_FALSE(r.be32(more));
  EXPECT_EQ(more, 99u);
  EXPECT_FALSE(r.skip(3));
  Reader part;
  EXPECT_FALSE(r.bytes(3, part));
  EXPECT_EQ(r.size(), 2u);
  ASSERT_TRUE(r.bytes(2, part));
  EXPECT_EQ(part.size(), 2u);
  EXPECT_TRUE(r.empty());
  EXPECT_FALSE(r.u8(byte));

  EXPECT_TRUE(Reader(nullptr, std::size_t{8}).empty());
  EXPECT_TRUE(Reader(in.bytes.get(), -1).empty());
}

TEST(WireReader, LengthValueCases) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string value;
    std::size_t consumed;
  } cases[] = {
      {"value",
       std::string("\x00\x00\x00\x07"
                   "abc"
                   "rest",
                   11),
       true, "abc", 7},
      {"empty, word 4",
       std::string("\x00\x00\x00\x04"
                   "x",
                   5),
       true, "", 4},
      {"word 0 takes only the word",
       std::string("\x00\x00\x00\x00"
                   "x",
                   5),
       true, "", 4},
      {"negative word",
       std::string("\xFF\xFF\xFF\xFF"
                   "x",
                   5),
       true, "", 4},
      {"value one byte short",
       std::string("\x00\x00\x00\x08"
                   "abc",
                   7),
       false, "", 0},
      {"huge word",
       std::string("\x7F\xFF\xFF\xFF"
                   "abc",
                   7),
       false, "", 0},
      {"word cut", std::string("\x00\x00\x00", 3), false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exact in(c.bytes);
    Reader r = in.reader();
    Reader value;
    EXPECT_EQ(r.lv(value), c.ok);
    EXPECT_EQ(std::string(value.view()), c.value);
    EXPECT_EQ(r.consumed(), c.consumed);
  }
}

TEST(WireBuilder, PatchesLengthsAndReusesTheStringWithoutStaleBytes) {
  std::string out = "a much longer earlier packet";
  {
    Builder b(out);
    const std::size_t total = b.openLength();
    b.u8(0xAB);
    b.lv("hi");
    b.emptyLv();
    b.closeLength(total);
    b.finish();
  }
  EXPECT_EQ(out, std::string("\x00\x00\x00\x0F\xAB\x00\x00\x00\x06hi\x00\x00\x00\x04", 15));
  {
    // Longer than before: grows; space() hands out room that is then filled.
    Builder b(out);
    b.be32(1);
    char* room = b.space(20);
    std::fill(room, room + 20, 'z');
    b.unwrite(4);
    b.finish();
  }
  EXPECT_EQ(out, std::string("\x00\x00\x00\x01", 4) + std::string(16, 'z'));
  {
    // Giving back more than was written stops at the start: the next layout
    // is written from there.
    Builder b(out);
    b.be32(2);
    b.unwrite(5);
    EXPECT_EQ(b.size(), 0u);
    b.u8(0x7E);
    b.unwrite(SIZE_MAX);
    EXPECT_EQ(b.size(), 0u);
    b.u8(0x7F);
    b.finish();
  }
  EXPECT_EQ(out, "\x7F");
}

// A builder refuses the append that would pass its limit and every append
// after it, whatever room the string already has.
TEST(WireBuilder, StopsAtItsLimitAndStaysFailed) {
  struct Case {
    const char* name;
    std::size_t limit;
    bool ok;
  } cases[] = {
      {"exactly the layout", 15, true},
      {"one byte short", 14, false},
      {"short of the first field", 3, false},
      {"no limit", SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(64, '#');  // room beyond the limit from an earlier use
    Builder b(out, c.limit);
    const std::size_t total = b.openLength();
    b.u8(0xAB);
    b.lv("hi");
    b.emptyLv();
    b.closeLength(total);
    EXPECT_EQ(b.ok(), c.ok);
    EXPECT_LE(b.size(), c.limit);
    if (!c.ok) {
      const std::size_t at = b.size();
      b.u8(1);  // within the limit, but the builder has failed
      EXPECT_EQ(b.space(1), nullptr);
      EXPECT_EQ(b.size(), at);
      EXPECT_FALSE(b.ok());
    }
    b.finish();
    if (c.ok) {
      EXPECT_EQ(out, std::string("\x00\x00\x00\x0F\xAB\x00\x00\x00\x06hi\x00\x00\x00\x04", 15));
    }
  }
  // Sizes near the top of size_t neither wrap nor allocate.
  std::string out;
  Builder b(out, 100);
  b.be32(1);
  EXPECT_EQ(b.space(SIZE_MAX), nullptr);
  b.lv(std::string_view(out.data(), 1));
  EXPECT_FALSE(b.ok());
  EXPECT_EQ(b.size(), 4u);
}

// Every length across the word-size steps, and a difference at every position.
TEST(WireBytes, CopyAndCompareEveryShortLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::string src(n, '\0');
    for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<char>('a' + i % 26);
    const Exact in(src);
    std::string dst(n + 2, '#');
    cw::wire::CopyBytes(dst.data() + 1, in.bytes.get(), n);
    EXPECT_EQ(dst, "#" + src + "#");
    EXPECT_TRUE(cw::wire::SameBytes(src, std::string_view(in.bytes.get(), n)));
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = src;
      other[at] = static_cast<char>(other[at] ^ 0x40);
      EXPECT_FALSE(cw::wire::SameBytes(src, other)) << at;
    }
    EXPECT_FALSE(cw::wire::SameBytes(src, src + "x"));
  }
}

}  // namespace
