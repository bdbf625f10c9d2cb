#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brel/kvi_stream.h"
#include "test_util.h"

namespace {

using namespace serial_test;
using brel::HeadRecord;

// Fields at tags 1, 3 and 4.
struct Sparse : brel::KviStructBase {
  std::int32_t one = 0;
  std::int32_t three = 0;
  std::int32_t four = 0;
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(one, 1);
    os.write(three, 3);
    os.write(four, 4);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(one, 1, true);
    is.read(three, 3, true);
    is.read(four, 4, true);
  }
};

struct Empty : brel::KviStructBase {
  template <class W>
  void writeTo(brel::KviOutputStream<W>&) const {}
  template <class R>
  void readFrom(brel::KviInputStream<R>&) {}
};

struct Inner : brel::KviStructBase {
  std::int32_t a = 0;
  std::string s;
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(a, 0);
    os.write(s, 1);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(a, 0, true);
    is.read(s, 1, true);
  }
  bool operator==(const Inner& o) const { return a == o.a && s == o.s; }
};

// One field of every kind the streams write.
struct Rich : brel::KviStructBase {
  char c = 0;
  std::int16_t h = 0;
  std::int32_t i = 0;
  std::string shortStr;
  std::string longStr;
  std::vector<char> blob;
  std::vector<std::int32_t> ints;
  std::map<std::string, std::string> m;
  Inner inner;
  std::vector<Inner> inners;
  std::map<std::string, std::map<std::string, std::vector<char>>> nested;
  std::int32_t last = 0;

  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(c, 0);
    os.write(h, 1);
    os.write(i, 2);
    os.write(shortStr, 3);
    os.write(longStr, 4);
    os.write(blob, 5);
    os.write(ints, 6);
    os.write(m, 7);
    os.write(inner, 8);
    os.write(inners, 9);
    os.write(nested, 10);
    os.write(last, 200);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(c, 0, true);
    is.read(h, 1, true);
    is.read(i, 2, true);
    is.read(shortStr, 3, true);
    is.read(longStr, 4, true);
    is.read(blob, 5, true);
    is.read(ints, 6, true);
    is.read(m, 7, true);
    is.read(inner, 8, true);
    is.read(inners, 9, true);
    is.read(nested, 10, true);
    is.read(last, 200, true);
  }
};

Rich sampleRich() {
  Rich r;
  r.c = 'q';
  r.h = -300;
  r.i = 123456789;
  r.shortStr = "hello";
  r.longStr = std::string(300, 'L');
  r.blob = chars({1, 2, 3, 0, 0xFF});
  r.ints = {0, -1, 70000, 5};
  r.m = {{"k1", "v1"}, {"k2", "v2"}, {"k3", ""}};
  r.inner = {};
  r.inner.a = 99;
  r.inner.s = "in";
  Inner x;
  x.a = 1;
  x.s = "x";
  Inner y;
  y.a = -40000;
  y.s = "yy";
  r.inners = {x, y};
  r.nested = {{"n", {{"c1", chars({9})}, {"c2", {}}}}};
  r.last = -7;
  return r;
}

// Values no encoding of sampleRich() contains, to tell "left alone" from "filled".
Rich sentinelRich() {
  Rich r;
  r.c = 's';
  r.h = 1111;
  r.i = 2222;
  r.shortStr = "sentinel";
  r.longStr = "sentinel";
  r.blob = chars({0x5E});
  r.ints = {4242};
  r.m = {{"sentinel", "sentinel"}};
  r.inner.a = 3333;
  r.inner.s = "sentinel";
  r.inners = {Inner{}};
  r.nested = {{"sentinel", {}}};
  r.last = 4444;
  return r;
}

template <class T>
T decodeField(const Bytes& data, std::uint8_t tag, T initial) {
  In is;
  is.setBuffer(data.data(), static_cast<std::uint32_t>(data.size()));
  is.read(initial, tag, true);
  return initial;
}

// ---------------------------------------------------------------------------

TEST(KviHead, OneAndTwoByteForms) {
  struct Case {
    std::uint8_t type;
    std::uint8_t tag;
    Bytes bytes;
  };
  const Case cases[] = {
      {6, 1, {0x16}},          {2, 14, {0xE2}}, {2, 15, {0xF2, 0x0F}},
      {12, 200, {0xFC, 0xC8}}, {11, 0, {0x0B}}, {13, 255, {0xFD, 0xFF}},
  };
  for (const auto& c : cases) {
    Out os;
    os.writeHead(c.type, c.tag);
    EXPECT_EQ(bytesOf(os), c.bytes) << int{c.tag};
    In is;
    is.setBuffer(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    HeadRecord h;
    EXPECT_EQ(is.peekHead(h), c.bytes.size());
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.tag, c.tag);
    EXPECT_EQ(is.getPosition(), 0u);
  }
  const HeadRecord fresh;
  EXPECT_EQ(fresh.type, 0);
  EXPECT_EQ(fresh.tag, 0);
}

TEST(KviInteger, WidthFollowsTheValue) {
  struct Case {
    std::int32_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x0C}},
      {127, {0x00, 0x7F}},
      {128, {0x01, 0x00, 0x80}},
      {-128, {0x00, 0x80}},
      {-129, {0x01, 0xFF, 0x7F}},
      {32767, {0x01, 0x7F, 0xFF}},
      {32768, {0x02, 0x00, 0x00, 0x80, 0x00}},
      {-32769, {0x02, 0xFF, 0xFF, 0x7F, 0xFF}},
      {100, {0x00, 0x64}},
      {200, {0x01, 0x00, 0xC8}},
      {40000, {0x02, 0x00, 0x00, 0x9C, 0x40}},
      {INT32_MIN, {0x02, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const Bytes got = encodeField(c.value, 0);
    EXPECT_EQ(got, c.bytes) << c.value;
    EXPECT_EQ(decodeField<std::int32_t>(got, 0, 12345), c.value) << c.value;
  }
}

TEST(KviInteger, NarrowTypesWidenWithSignOnRead) {
  const std::int16_t minus1 = -1;
  const Bytes b = encodeField(minus1, 3);
  EXPECT_EQ(b, (Bytes{0x30, 0xFF}));
  EXPECT_EQ(decodeField<std::int32_t>(b, 3, 0), -1);
  EXPECT_EQ(decodeField<std::int16_t>(b, 3, 0), -1);
  EXPECT_EQ(decodeField<char>(b, 3, 0), static_cast<char>(0xFF));

  const std::int16_t big = -20000;
  EXPECT_EQ(decodeField<std::int32_t>(encodeField(big, 1), 1, 0), -20000);
  EXPECT_EQ(decodeField<std::int16_t>(encodeField(big, 1), 1, 0), -20000);
  EXPECT_EQ(encodeField('\0', 2), (Bytes{0x2C}));
  EXPECT_EQ(encodeField('A', 2), (Bytes{0x20, 0x41}));
  EXPECT_EQ(decodeField<char>(encodeField('A', 2), 2, 0), 'A');
  EXPECT_EQ(decodeField<char>(Bytes{0x2C}, 2, 'x'), '\0');
}

TEST(KviString, ShortAndLongForms) {
  EXPECT_EQ(encodeField(std::string(), 5), (Bytes{0x56, 0x00}));
  for (const std::size_t len : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{70000}}) {
    std::string s(len, 'a');
    s.front() = 'F';
    s.back() = 'B';
    const Bytes b = encodeField(s, 1);
    if (len <= 255) {
      ASSERT_EQ(b.size(), 2 + len);
      EXPECT_EQ(b[0], 0x16);
      EXPECT_EQ(b[1], len);
    } else {
      ASSERT_EQ(b.size(), 5 + len);
      EXPECT_EQ(b[0], 0x17);
      EXPECT_EQ(brel::detail::loadBE32(reinterpret_cast<const char*>(&b[1])), len);
    }
    EXPECT_EQ(decodeField<std::string>(b, 1, "x"), s);
  }
}

TEST(KviString, OverLongStringsAreLeftOutAndRefused) {
  const std::string huge(brel::kMaxStringLength + 1, 'h');
  Out os;
  os.write(huge, 1);
  EXPECT_EQ(os.getLength(), 0u);
  os.write(std::int32_t{5}, 2);
  EXPECT_EQ(bytesOf(os), (Bytes{0x20, 0x05}));

  // A long-form length above the limit leaves the target unchanged, and the
  // field is skipped whole so that the next one is still found.
  Bytes data = {0x17};
  const std::uint32_t len = brel::kMaxStringLength + 1;
  for (const unsigned shift : {24u, 16u, 8u, 0u}) data.push_back(static_cast<unsigned char>(len >> shift));
  data.insert(data.end(), huge.begin(), huge.end());
  data.push_back(0x20);
  data.push_back(0x05);
  In is;
  is.setBuffer(data.data(), static_cast<std::uint32_t>(data.size()));
  std::string s = "keep";
  std::int32_t next = 0;
  is.read(s, 1, true);
  is.read(next, 2, true);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(next, 5);
}

TEST(KviContainers, EncodingOfEachContainerKind) {
  EXPECT_EQ(encodeField(chars({0xAA, 0xBB}), 7), (Bytes{0x7D, 0x00, 0x00, 0x02, 0xAA, 0xBB}));
  EXPECT_EQ(encodeField(std::vector<char>{}, 7), (Bytes{0x7D, 0x00, 0x0C}));
  const std::map<std::string, std::string> one = {{"a", "b"}};
  EXPECT_EQ(encodeField(one, 9), (Bytes{0x98, 0x00, 0x01, 0x06, 0x01, 0x61, 0x16, 0x01, 0x62}));
  EXPECT_EQ(encodeField(std::map<std::string, std::string>{}, 9), (Bytes{0x98, 0x0C}));
  EXPECT_EQ(encodeField(Empty{}, 0), (Bytes{0x0A, 0x0B}));
  const std::vector<std::int32_t> list = {1, 300};
  EXPECT_EQ(encodeField(list, 2), (Bytes{0x29, 0x00, 0x02, 0x00, 0x01, 0x01, 0x01, 0x2C}));

  // String keys order byte by byte as unsigned values, a prefix first.
  const std::map<std::string, std::int32_t> keys = {{"\xC3", 1}, {"ab", 2}, {"a", 3}};
  const Bytes b = encodeField(keys, 0);
  EXPECT_EQ(b, (Bytes{0x08, 0x00, 0x03, 0x06, 0x01, 'a', 0x10, 0x03, 0x06, 0x02, 'a', 'b', 0x10, 0x02, 0x06, 0x01, 0xC3,
                      0x10, 0x01}));
}

TEST(KviContainers, RoundTripEveryKind) {
  const Rich r = sampleRich();
  Out os;
  os.write(r, 0);
  const Bytes b = bytesOf(os);
  Rich back = sentinelRich();
  In is;
  is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
  is.read(back, 0, true);
  EXPECT_TRUE(is.hasEnd());
  EXPECT_EQ(back.c, r.c);
  EXPECT_EQ(back.h, r.h);
  EXPECT_EQ(back.i, r.i);
  EXPECT_EQ(back.shortStr, r.shortStr);
  EXPECT_EQ(back.longStr, r.longStr);
  EXPECT_EQ(back.blob, r.blob);
  EXPECT_EQ(back.ints, r.ints);
  EXPECT_EQ(back.m, r.m);
  EXPECT_EQ(back.inner, r.inner);
  EXPECT_EQ(back.inners, r.inners);
  EXPECT_EQ(back.nested, r.nested);
  EXPECT_EQ(back.last, r.last);
}

TEST(KviContainers, ByteVectorFromAListOfBytes) {
  // Code 9 with three 8-bit elements (one of them the zero head).
  const Bytes b = {0x19, 0x00, 0x03, 0x00, 0x41, 0x0C, 0x00, 0x7F};
  EXPECT_EQ(decodeField<std::vector<char>>(b, 1, chars({1})), chars({0x41, 0x00, 0x7F}));
  // An element of another type stays zero and the rest are still read.
  const Bytes mixed = {0x19, 0x00, 0x03, 0x00, 0x41, 0x06, 0x01, 'z', 0x00, 0x7F};
  EXPECT_EQ(decodeField<std::vector<char>>(mixed, 1, {}), chars({0x41, 0x00, 0x7F}));
  // The raw form needs its inner head to be type 0.
  EXPECT_EQ(decodeField<std::vector<char>>(Bytes{0x1D, 0x01, 0x00, 0x01, 0x55}, 1, chars({7})), chars({7}));
}

TEST(KviContainers, DuplicateMapKeysKeepTheFirst) {
  const Bytes b = {0x08, 0x00, 0x03,                   //
                   0x06, 0x01, 'k',  0x16, 0x01, '1',  //
                   0x06, 0x01, 'k',  0x16, 0x01, '2',  //
                   0x06, 0x01, 'j',  0x16, 0x01, '3'};
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(decodeField<M>(b, 0, {{"old", "x"}}), (M{{"k", "1"}, {"j", "3"}}));
  // Reused entries behave the same.
  EXPECT_EQ(decodeField<M>(b, 0, {{"a", "x"}, {"b", "y"}, {"k", "z"}, {"q", "w"}}), (M{{"k", "1"}, {"j", "3"}}));
}

TEST(KviContainers, MapReadDoesNotDependOnWhatTheMapHeld) {
  // Old entries are reused in place while the keys match; whatever the map
  // held before, the result must be what a read into an empty map gives,
  // for whole and for cut-off data.
  using M = std::map<std::string, std::string>;
  auto entries = [](std::initializer_list<std::pair<const char*, const char*>> kv) {
    Out os;
    os.writeHead(brel::kMap, 0);
    os.write(static_cast<std::int32_t>(kv.size()), 0);
    for (const auto& [k, v] : kv) {
      os.write(std::string(k), 0);
      os.write(std::string(v), 1);
    }
    return bytesOf(os);
  };
  const Bytes inputs[] = {
      entries({{"a", "1"}, {"b", "2"}, {"c", "3"}}),
      entries({{"a", "1"}, {"a", "dup"}, {"c", "3"}}),  // duplicate while matching
      entries({{"b", "2"}, {"a", "1"}}),                // out of order
      entries({{"a", "1"}}),                            // fewer keys than before
      entries({{"", ""}, {"a", "x"}}),
      entries({}),
      Bytes{0x08, 0x00, 0x02, 0x0B},  // entries that are missing
  };
  const M priors[] = {
      {}, {{"a", "old"}}, {{"a", "o"}, {"b", "o"}, {"c", "o"}, {"d", "o"}}, {{"", "o"}, {"a", "o"}}, {{"b", "o"}}};
  for (const Bytes& whole : inputs) {
    for (std::size_t len = 1; len <= whole.size(); ++len) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      const M want = decodeField<M>(cut, 0, {});
      // Whether the count could be read: only then is the map replaced.
      const M marker = {{"\x01marker", ""}};
      const bool replaced = decodeField<M>(cut, 0, marker) != marker;
      for (const M& prior : priors) {
        EXPECT_EQ(decodeField<M>(cut, 0, prior), replaced ? want : prior) << len;
      }
    }
  }
}

TEST(KviContainers, NegativeOrMissingCountsChangeNothing) {
  using M = std::map<std::string, std::string>;
  const M before = {{"a", "b"}};
  const Bytes negMap = {0x08, 0x00, 0xFF};
  const Bytes noCount = {0x08, 0x16, 0x01, 'x'};
  EXPECT_EQ(decodeField<M>(negMap, 0, before), before);
  EXPECT_EQ(decodeField<M>(noCount, 0, before), before);
  EXPECT_EQ(decodeField<std::vector<char>>(Bytes{0x0D, 0x00, 0x00, 0xFE, 0x41}, 0, chars({5})), chars({5}));
  EXPECT_EQ(decodeField<std::vector<char>>(Bytes{0x09, 0x00, 0xFE, 0x41}, 0, chars({5})), chars({5}));
  EXPECT_EQ(decodeField<std::vector<std::int32_t>>(Bytes{0x09, 0x00, 0xFF}, 0, {3}), std::vector<std::int32_t>{3});
}

TEST(KviContainers, HugeCountsStopWithoutHugeAllocations) {
  // Counts of 2^31 - 1 over a few bytes: each read must end at once, leave the
  // target alone, and not reserve room for the count (ASan would report an
  // allocation of that size, and the test would take far too long).
  const Bytes bigCount = {0x02, 0x7F, 0xFF, 0xFF, 0xFF};
  auto withHead = [&](unsigned char head, Bytes tail = {}) {
    Bytes b = {head};
    if (head == 0x0D) b.push_back(0x00);
    b.insert(b.end(), bigCount.begin(), bigCount.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  EXPECT_EQ(decodeField<std::vector<char>>(withHead(0x0D, {1, 2}), 0, chars({5})), chars({5}));
  EXPECT_EQ(decodeField<std::vector<char>>(withHead(0x09, {0x00, 1}), 0, chars({5})), chars({5}));
  EXPECT_EQ(decodeField<std::vector<std::string>>(withHead(0x09, {0x06, 0x00}), 0, {"s"}),
            std::vector<std::string>{"s"});
  // A map whose entries run out: the entries read stay, nothing else is made up.
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(decodeField<M>(withHead(0x08, {0x06, 0x01, 'a', 0x16, 0x01, 'b'}), 0, {}), (M{{"a", "b"}}));
  // Entries that consume nothing (the structure end follows) do not loop.
  EXPECT_EQ(decodeField<M>(withHead(0x08, {0x0B}), 0, {}), (M{{"", ""}}));
  // Skipping such fields also ends at the data's end.
  for (const int head : {0x08, 0x09, 0x0D, 0x07}) {
    Bytes b = withHead(static_cast<unsigned char>(head));
    if (head == 0x07) b = {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    In is;
    is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
    std::int32_t later = 9;
    is.read(later, 1, true);
    EXPECT_EQ(later, 9);
    EXPECT_TRUE(is.hasEnd());
  }
}

// Records the largest single allocation made through it.
template <class T>
struct RecordingAllocator {
  using value_type = T;
  static inline std::size_t largest = 0;
  RecordingAllocator() = default;
  template <class U>
  RecordingAllocator(const RecordingAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    largest = std::max(largest, n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const RecordingAllocator<U>&) const {
    return true;
  }
};

struct Big : brel::KviStructBase {
  char payload[4096] = {};
  std::int32_t v = 0;
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(v, 0);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(v, 0, true);
  }
};

TEST(KviContainers, ListReservationIsBoundedByTheInputNotTheCount) {
  // A count of 10,000 large elements over 10,005 bytes of input: reserving
  // for the count would take 40 MB; at most the input's size may be reserved
  // up front, and the list then holds only what the data really carries.
  Bytes b = {0x09, 0x01, 0x27, 0x10, 0x0A, 0x00, 0x05, 0x0B};  // count 10000, one element {v = 5}
  b.resize(b.size() + 10000, 0x0B);
  using L = std::vector<Big, RecordingAllocator<Big>>;
  RecordingAllocator<Big>::largest = 0;
  const L got = decodeField<L>(b, 0, {});
  EXPECT_LE(RecordingAllocator<Big>::largest, b.size() + 2 * sizeof(Big));
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].v, 5);
  EXPECT_LE(got.size(), 2u);
}

TEST(KviRead, ByTagWithGapsAndOutOfOrder) {
  Sparse s;
  s.one = 11;
  s.three = 33;
  s.four = 44;
  Out os;
  s.writeTo(os);
  const Bytes b = bytesOf(os);

  In is;
  is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
  std::int32_t t1 = 0;
  std::int32_t t2 = -5;
  std::int32_t t4 = 0;
  is.read(t1, 1, true);
  is.read(t2, 2, true);
  is.read(t4, 4, false);
  EXPECT_EQ(t1, 11);
  EXPECT_EQ(t2, -5);
  EXPECT_EQ(t4, 44);

  is.reset();
  std::int32_t t3 = -5;
  t4 = 0;
  is.read(t4, 4, true);
  is.read(t3, 3, true);
  EXPECT_EQ(t4, 44);
  EXPECT_EQ(t3, -5);

  // skipToTag stops in front of the head and reports a lower tag missing.
  is.reset();
  EXPECT_TRUE(is.skipToTag(3));
  const std::uint32_t at = is.getPosition();
  EXPECT_FALSE(is.skipToTag(2));
  EXPECT_EQ(is.getPosition(), at);
  EXPECT_FALSE(is.skipToTag(9));
  EXPECT_TRUE(is.hasEnd());
}

TEST(KviRead, TypeMismatchLeavesTheTargetAndLaterFieldsAreFound) {
  // Each case writes one field at tag 1 and reads it into a target that does
  // not take its type; the int at tag 2 behind it must still be found.
  struct Case {
    const char* name;
    std::function<void(Out&)> writeField;
    std::function<bool(In&)> readMismatch;  // true when the target is untouched
  };
  const std::map<std::string, std::string> aMap = {{"k", "v"}, {"k2", "v2"}};
  const std::vector<std::int32_t> aList = {1, 2, 70000};
  const Case cases[] = {
      {"int32 into int16", [](Out& o) { o.write(std::int32_t{40000}, 1); },
       [](In& i) {
         std::int16_t v = 7;
         i.read(v, 1, true);
         return v == 7;
       }},
      {"int16 into char", [](Out& o) { o.write(std::int16_t{300}, 1); },
       [](In& i) {
         char v = 'x';
         i.read(v, 1, true);
         return v == 'x';
       }},
      {"string into int", [](Out& o) { o.write(std::string("abc"), 1); },
       [](In& i) {
         std::int32_t v = 7;
         i.read(v, 1, true);
         return v == 7;
       }},
      {"long string into int", [](Out& o) { o.write(std::string(400, 'z'), 1); },
       [](In& i) {
         std::int32_t v = 7;
         i.read(v, 1, true);
         return v == 7;
       }},
      {"int into string", [](Out& o) { o.write(std::int32_t{99}, 1); },
       [](In& i) {
         std::string v = "k";
         i.read(v, 1, true);
         return v == "k";
       }},
      // A payload whose first byte reads as a later field's head (0x30: tag 3)
      // and one of text: left unskipped, the int at tag 2 would not be found.
      {"int into byte vector", [](Out& o) { o.write(std::int32_t{0x30303030}, 1); },
       [](In& i) {
         auto v = chars({1});
         i.read(v, 1, true);
         return v == chars({1});
       }},
      {"string into byte vector", [](Out& o) { o.write(std::string("abc"), 1); },
       [](In& i) {
         auto v = chars({1});
         i.read(v, 1, true);
         return v == chars({1});
       }},
      {"map into byte vector", [&](Out& o) { o.write(aMap, 1); },
       [](In& i) {
         auto v = chars({1});
         i.read(v, 1, true);
         return v == chars({1});
       }},
      {"list into map", [&](Out& o) { o.write(aList, 1); },
       [](In& i) {
         std::map<std::string, std::string> v = {{"a", "b"}};
         i.read(v, 1, true);
         return v.size() == 1;
       }},
      {"struct into int",
       [](Out& o) {
         Sparse s;
         s.one = 1;
         s.three = 300;
         o.write(s, 1);
       },
       [](In& i) {
         std::int32_t v = 7;
         i.read(v, 1, true);
         return v == 7;
       }},
      {"int into struct", [](Out& o) { o.write(std::int32_t{1234567}, 1); },
       [](In& i) {
         Sparse s;
         s.one = 7;
         i.read(s, 1, true);
         return s.one == 7;
       }},
      {"bytes into list",
       [](Out& o) {
         o.write(chars({1, 2, 3}), 1);
       },
       [](In& i) {
         std::vector<std::int32_t> v = {4};
         i.read(v, 1, true);
         return v == std::vector<std::int32_t>{4};
       }},
      {"zero into string", [](Out& o) { o.write(std::int32_t{0}, 1); },
       [](In& i) {
         std::string v = "k";
         i.read(v, 1, true);
         return v == "k";
       }},
  };
  for (const auto& c : cases) {
    Out os;
    c.writeField(os);
    os.write(std::int32_t{77}, 2);
    const Bytes b = bytesOf(os);
    In is;
    is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
    EXPECT_TRUE(c.readMismatch(is)) << c.name;
    std::int32_t next = 0;
    is.read(next, 2, true);
    EXPECT_EQ(next, 77) << c.name;
    EXPECT_TRUE(is.hasEnd()) << c.name;
  }
}

TEST(KviSkip, EveryTypeCodeIsSkipped) {
  // One field of each type code at tags 1..14 (3, 4, 5 and the unused 14, 15
  // built by hand), nested containers among them, then the wanted field.
  Out os;
  os.write('x', 1);
  os.write(std::int16_t{1000}, 2);
  os.write(std::int32_t{100000}, 3);
  os.writeHead(3, 4);
  os.writeBuf("12345678", 8);
  os.writeHead(4, 5);
  os.writeBuf("1234", 4);
  os.writeHead(5, 6);
  os.writeBuf("12345678", 8);
  os.write(std::string("short"), 7);
  os.write(std::string(300, 'l'), 8);
  os.write(sampleRich().nested, 9);   // map of maps of byte vectors
  os.write(sampleRich().inners, 10);  // list of structures
  os.write(sampleRich(), 11);         // structure with every kind nested inside
  os.write(std::int32_t{0}, 12);
  os.write(chars({1, 2, 3}), 13);
  os.writeHead(14, 14);
  os.writeHead(15, 15);
  os.write(std::int32_t{-424242}, 16);
  const Bytes b = bytesOf(os);

  EXPECT_EQ(decodeField<std::int32_t>(b, 16, 0), -424242);

  // skipField walks the same data one whole field at a time.
  In is;
  is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
  for (int n = 0; n < 15; ++n) is.skipField();
  HeadRecord h;
  ASSERT_EQ(is.peekHead(h), 2u);
  EXPECT_EQ(h.tag, 16);

  // A structure read skips the fields it does not know up to its end marker.
  Out wrapped;
  wrapped.writeHead(brel::kStructBegin, 0);
  wrapped.writeBuf(reinterpret_cast<const char*>(b.data()), b.size());
  wrapped.writeBuf("\x0B", 1);
  wrapped.write(std::int32_t{5}, 1);
  const Bytes wb = bytesOf(wrapped);
  In ws;
  ws.setBuffer(wb.data(), static_cast<std::uint32_t>(wb.size()));
  Sparse s;
  ws.read(s, 0, true);
  EXPECT_EQ(s.one, 'x');
  EXPECT_EQ(s.three, 100000);
  std::int32_t after = 0;
  ws.read(after, 1, true);
  EXPECT_EQ(after, 5);
}

TEST(KviTruncation, EveryPrefixEndsTheReadWithoutWrongValues) {
  const Rich want = sampleRich();
  const Rich sentinel = sentinelRich();
  Out os;
  os.write(want, 0);
  const Bytes full = bytesOf(os);
  {
    Rich whole = sentinel;
    In is;
    is.setBuffer(full.data(), static_cast<std::uint32_t>(full.size()));
    is.read(whole, 0, true);
    EXPECT_TRUE(is.ok());
    EXPECT_FALSE(is.overran());
  }
  auto isPrefix = [](const auto& part, const auto& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
  };
  auto isSubset = [](const auto& part, const auto& whole) {
    for (const auto& [k, v] : part) {
      const auto it = whole.find(k);
      if (it == whole.end() || !(it->second == v)) return false;
    }
    return true;
  };
  for (std::size_t len = 0; len < full.size(); ++len) {
    // A copy of exactly len bytes, so ASan sees any read past it.
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
    Rich got = sentinel;
    In is;
    is.setBuffer(cut.data(), static_cast<std::uint32_t>(cut.size()));
    is.read(got, 0, true);
    SCOPED_TRACE(len);
    EXPECT_TRUE(is.hasEnd());
    // Every cut lies inside the structure, so the read must say it ran short.
    EXPECT_TRUE(is.overran());
    EXPECT_FALSE(is.ok());
    EXPECT_TRUE(got.c == sentinel.c || got.c == want.c);
    EXPECT_TRUE(got.h == sentinel.h || got.h == want.h);
    EXPECT_TRUE(got.i == sentinel.i || got.i == want.i);
    EXPECT_TRUE(got.shortStr == sentinel.shortStr || got.shortStr == want.shortStr);
    EXPECT_TRUE(got.longStr == sentinel.longStr || got.longStr == want.longStr);
    EXPECT_TRUE(got.blob == sentinel.blob || got.blob == want.blob);
    EXPECT_TRUE(got.ints == sentinel.ints || isPrefix(got.ints, want.ints));
    EXPECT_TRUE(got.m == sentinel.m || isSubset(got.m, want.m));
    EXPECT_TRUE(got.inner.a == sentinel.inner.a || got.inner.a == want.inner.a);
    EXPECT_TRUE(got.inner.s == sentinel.inner.s || got.inner.s == want.inner.s);
    EXPECT_TRUE(got.inners == sentinel.inners || isPrefix(got.inners, want.inners));
    EXPECT_TRUE(got.nested == sentinel.nested || isSubset(got.nested, want.nested));
    EXPECT_TRUE(got.last == sentinel.last || got.last == want.last);
  }
}

TEST(KviTruncation, IncompleteHeadsCountAsMissing) {
  // A two-byte head cut after its first byte, alone and behind a field.
  for (const Bytes& b : {Bytes{0xF2}, Bytes{0x10, 0x05, 0xF2}}) {
    In is;
    is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
    std::int32_t v = 3;
    is.read(v, 200, true);
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(is.hasEnd());
    EXPECT_TRUE(is.overran());
    is.reset();
    EXPECT_TRUE(is.ok());
    is.skipToStructEnd();
    EXPECT_TRUE(is.hasEnd());
  }
  // Integer payloads cut short keep the target.
  for (const Bytes& b : {Bytes{0x00}, Bytes{0x01, 0x12}, Bytes{0x02, 0x12, 0x34, 0x56}}) {
    EXPECT_EQ(decodeField<std::int32_t>(b, 0, 3), 3);
    EXPECT_EQ(decodeField<std::int16_t>(b, 0, 3), 3);
  }
  EXPECT_EQ(decodeField<std::string>(Bytes{0x06}, 0, "k"), "k");
  EXPECT_EQ(decodeField<std::string>(Bytes{0x06, 0x02, 'a'}, 0, "k"), "k");
  EXPECT_EQ(decodeField<std::string>(Bytes{0x07, 0x00, 0x00, 0x01}, 0, "k"), "k");
  EXPECT_EQ(decodeField<std::vector<char>>(Bytes{0x0D, 0x00, 0x00, 0x03, 1, 2}, 0, chars({5})), chars({5}));
  // Heads and lengths cut short in a field that is skipped on the way to a
  // later tag: a short string without its length byte, a long one with half
  // its length word, a list of bytes without its element head or its count.
  for (const Bytes& b : {Bytes{0x16}, Bytes{0x17, 0x00, 0x00}, Bytes{0x1D}, Bytes{0x1D, 0x00}}) {
    SCOPED_TRACE(b.size());
    In is;
    is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
    std::int32_t v = 3;
    is.read(v, 5, true);
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(is.hasEnd());
  }
}

// A structure that holds a structure of its own kind at tag 0 (a chain), and
// one that holds a list of its own kind: their reads go as deep as the data.
struct Chain : brel::KviStructBase {
  std::unique_ptr<Chain> next;
  std::int32_t value = 0;
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    if (next) os.write(*next, 0);
    os.write(value, 1);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    if (is.skipToTag(0)) {
      next = std::make_unique<Chain>();
      is.read(*next, 0, true);
    }
    is.read(value, 1, true);
  }
  std::size_t length() const { return next ? 1 + next->length() : 1; }
};

struct Tree : brel::KviStructBase {
  std::vector<Tree> kids;
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(kids, 0);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(kids, 0, true);
  }
};

// Types that nest themselves read deep input only as far as the nesting
// limit, whichever read of theirs recurses; within it they read whole.
TEST(KviNesting, SelfNestingTypesStopAtTheLimit) {
  const std::size_t levels = 200000;
  {
    const Bytes structs(levels, 0x0A);  // struct begin at tag 0, again and again
    In is;
    is.setBuffer(structs.data(), static_cast<std::uint32_t>(structs.size()));
    Chain c;
    is.read(c, 0, true);
    // The limit's levels, and the link made before its read was refused.
    EXPECT_LE(c.length(), std::size_t{brel::kMaxNestingDepth} + 1);
    EXPECT_TRUE(is.hasEnd());
  }
  {
    Bytes lists;  // a list of one structure holding a list of one structure ...
    for (std::size_t i = 0; i < levels; ++i) lists.insert(lists.end(), {0x09, 0x00, 0x01, 0x0A});
    In is;
    is.setBuffer(lists.data(), static_cast<std::uint32_t>(lists.size()));
    Tree t;
    is.read(t.kids, 0, true);
    EXPECT_TRUE(is.hasEnd());
  }
  Chain deep;
  Chain* at = &deep;
  for (int i = 0; i < 90; ++i) {
    at->value = i;
    at->next = std::make_unique<Chain>();
    at = at->next.get();
  }
  at->value = -1;
  Out os;
  os.write(deep, 0);
  os.write(std::int32_t{7}, 1);
  const Bytes b = bytesOf(os);
  In is;
  is.setBuffer(b.data(), static_cast<std::uint32_t>(b.size()));
  Chain back;
  is.read(back, 0, true);
  EXPECT_EQ(back.length(), 91u);
  std::int32_t after = 0;
  is.read(after, 1, true);
  EXPECT_EQ(after, 7);
}

TEST(KviNesting, DeepInputIsBoundedAndShallowInputReads) {
  // Structures, lists and maps nested far beyond the limit: reading and
  // skipping must return without exhausting the stack.
  const std::size_t levels = 200000;
  const Bytes structs(levels, 0x0A);
  Bytes lists;
  for (std::size_t i = 0; i < levels; ++i) lists.insert(lists.end(), {0x09, 0x00, 0x01});
  Bytes maps = {0x08};  // each value is a map again
  for (std::size_t i = 0; i < levels; ++i) maps.insert(maps.end(), {0x00, 0x01, 0x0C, 0x18});
  for (const Bytes* b : std::vector<const Bytes*>{&structs, &lists, &maps}) {
    In is;
    is.setBuffer(b->data(), static_cast<std::uint32_t>(b->size()));
    std::int32_t v = 1;
    is.read(v, 5, true);  // skips through the nesting
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(is.hasEnd());
    is.reset();
    is.skipField();
    EXPECT_TRUE(is.hasEnd());
    is.reset();
    Sparse s;
    is.read(s, 0, true);
    is.reset();
    std::vector<std::vector<std::int32_t>> nestedList;
    is.read(nestedList, 0, true);
    is.reset();
    std::map<char, std::map<char, char>> nestedMap;
    is.read(nestedMap, 0, true);
  }

  // Within the limit nesting reads back whole.
  Bytes ok;
  const int depth = 90;
  for (int i = 0; i < depth; ++i) ok.push_back(0x0A);
  ok.insert(ok.end(), {0x10, 0x2A});
  for (int i = 0; i < depth; ++i) ok.push_back(0x0B);
  ok.insert(ok.end(), {0x10, 0x07});
  In is;
  is.setBuffer(ok.data(), static_cast<std::uint32_t>(ok.size()));
  std::int32_t after = 0;
  is.read(after, 1, true);
  EXPECT_EQ(after, 7);
}

TEST(KviRead, ReadByTypeTakesRawHostOrderBytes) {
  const Bytes b = {0x01, 0x02, 0x03};
  In is;
  is.setBuffer(b.data(), 3);
  std::uint16_t expect = 0;
  std::memcpy(&expect, b.data(), 2);
  EXPECT_EQ(is.readByType<std::uint16_t>(), expect);
  EXPECT_EQ(is.readByType<std::uint8_t>(), 0x03);
  EXPECT_EQ(is.readByType<std::uint32_t>(), 0u);  // nothing left
  EXPECT_TRUE(is.hasEnd());
}

}  // namespace
