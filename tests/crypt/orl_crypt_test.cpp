#include "crypt/orl_crypt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypt/random_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kSentinel = 0xA5;
constexpr int32_t kLenSentinel = 0x5A5A5A5A;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  if (hex == "-") return out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Tab-separated rows of a data file, comment lines skipped.
std::vector<std::vector<std::string>> ReadRows(const std::string& name) {
  std::ifstream file(std::string(CRYPT_TEST_DATA_DIR) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

Bytes Pattern(std::size_t n, unsigned seed = 1) {
  Bytes b;
  b.reserve(n);
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(i * 37 + seed * 11 + 3));
  return b;
}

const Bytes kKey = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kOtherKey = FromHex("8f04c8408aee7fd68ce7355b75472ffd");

OrlCrypt MakeCipher(const Bytes& key) {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(key.data(), 16);
  return c;
}

// The cipher's random bytes as lrand48 gives them, one draw a byte: the
// known-answer frames were made with this source under a given srand48 seed.
void Lrand48Bytes(unsigned char* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<unsigned char>(lrand48() % 65534);
}

// Installs Lrand48Bytes, seeded, as the cipher's source for its lifetime.
class Lrand48Source {
 public:
  explicit Lrand48Source(long seed) : previous_(cw::crypt::SetRandomBytesSource(Lrand48Bytes)) { srand48(seed); }
  ~Lrand48Source() { cw::crypt::SetRandomBytesSource(previous_); }
  Lrand48Source(const Lrand48Source&) = delete;
  Lrand48Source& operator=(const Lrand48Source&) = delete;

 private:
  cw::crypt::RandomBytesSource previous_;
};

Bytes EncryptAll(const OrlCrypt& c, const Bytes& payload) {
  const int32_t n = static_cast<int32_t>(payload.size());
  Bytes out(static_cast<std::size_t>(c.FindEncryptSize(n)));
  int32_t outLen = kLenSentinel;
  c.Encrypt(payload.data(), n, out.data(), outLen);
  EXPECT_EQ(outLen, static_cast<int32_t>(out.size()));
  return out;
}

struct DecryptResult {
  bool ok;
  int32_t outLen;
  Bytes out;  // whole output buffer, sentinel-filled before the call
};

// Decrypts len bytes of cipher (all of it by default) into a sentinel-filled
// output of the given capacity.
DecryptResult DecryptInto(const OrlCrypt& c, const Bytes& cipher, int32_t capacity,
                          std::optional<int32_t> len = std::nullopt) {
  DecryptResult r{false, capacity, Bytes(static_cast<std::size_t>(capacity > 0 ? capacity : 0), kSentinel)};
  r.ok = c.Decrypt(cipher.data(), len.value_or(static_cast<int32_t>(cipher.size())), r.out.data(), r.outLen);
  return r;
}

// ---- Byte order ----------------------------------------------------------

TEST(ByteOrder, LongAndShortAreBigEndianTwosComplement) {
  unsigned char b[4];
  int32_t v = 0;
  OrlCrypt::SetLong(b, 0x01020304);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  OrlCrypt::GetLong(v, b);
  EXPECT_EQ(v, 0x01020304);

  OrlCrypt::SetLong(b, -1);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  OrlCrypt::GetLong(v, b);
  EXPECT_EQ(v, -1);

  const unsigned char high[4] = {0x80, 0x00, 0x00, 0x01};
  OrlCrypt::GetLong(v, high);
  EXPECT_EQ(v, INT32_MIN + 1);

  unsigned char s[2];
  int16_t sv = 0;
  OrlCrypt::SetShort(s, -2);
  EXPECT_EQ(Bytes(s, s + 2), (Bytes{0xFF, 0xFE}));
  OrlCrypt::GetShort(sv, s);
  EXPECT_EQ(sv, -2);
  OrlCrypt::SetShort(s, 0x1234);
  EXPECT_EQ(Bytes(s, s + 2), (Bytes{0x12, 0x34}));
  OrlCrypt::GetShort(sv, s);
  EXPECT_EQ(sv, 0x1234);
}

// ---- Block transform -----------------------------------------------------

TEST(Block, KnownAnswersBothDirectionsAndInPlace) {
  const auto rows = ReadRows("tea16-blocks.tsv");
  ASSERT_GE(rows.size(), 40u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const Bytes key = FromHex(row[0]), plain = FromHex(row[1]), cipher = FromHex(row[2]);
    SCOPED_TRACE(row[0] + " " + row[1]);
    Bytes out(8);
    OrlCrypt::TeaEncryptECB(plain.data(), key.data(), out.data());
    EXPECT_EQ(out, cipher);
    OrlCrypt::TeaDecryptECB(cipher.data(), key.data(), out.data());
    EXPECT_EQ(out, plain);

    Bytes inPlace = plain;
    OrlCrypt::TeaEncryptECB(inPlace.data(), key.data(), inPlace.data());
    EXPECT_EQ(inPlace, cipher);
    OrlCrypt::TeaDecryptECB(inPlace.data(), key.data(), inPlace.data());
    EXPECT_EQ(inPlace, plain);
  }
}

TEST(Block, OneKeyBitChangesTheResult) {
  const Bytes plain = Pattern(8);
  Bytes cipher(8), back(8);
  OrlCrypt::TeaEncryptECB(plain.data(), kKey.data(), cipher.data());
  for (std::size_t bit = 0; bit < 128; ++bit) {
    Bytes key = kKey;
    key[bit / 8] = static_cast<unsigned char>(key[bit / 8] ^ (1u << (bit % 8)));
    OrlCrypt::TeaDecryptECB(cipher.data(), key.data(), back.data());
    EXPECT_NE(back, plain) << "key bit " << bit;
  }
}

// ---- Chained mode: sizes and methods --------------------------------------

TEST(Mode, EncryptSizeTable) {
  const OrlCrypt c = MakeCipher(kKey);
  const struct {
    int32_t n, size;
  } cases[] = {{0, 16},         {1, 16},        {6, 16},
               {7, 24},         {8, 24},        {14, 24},
               {15, 32},        {100, 112},     {2147483630, 2147483640},
               {2147483631, 0}, {INT32_MAX, 0}, {-1, 0},
               {INT32_MIN, 0}};
  for (const auto& tc : cases) EXPECT_EQ(c.FindEncryptSize(tc.n), tc.size) << "n=" << tc.n;
}

TEST(Mode, LengthWithoutCipherTextWritesNothingAndReportsEmpty) {
  const OrlCrypt c = MakeCipher(kKey);
  Bytes out(32, kSentinel);
  for (int32_t n : {-1, -16, INT32_MIN, INT32_MAX}) {
    int32_t outLen = kLenSentinel;
    c.Encrypt(nullptr, n, out.data(), outLen);
    EXPECT_EQ(outLen, 0) << "n=" << n;
  }
  EXPECT_EQ(out, Bytes(32, kSentinel));
}

TEST(Mode, MethodOtherThanZeroEncryptsNothing) {
  const Bytes payload = Pattern(20);
  auto expectNothingWritten = [&](const OrlCrypt& c, int method) {
    Bytes out(32, kSentinel);
    int32_t outLen = kLenSentinel;
    c.Encrypt(payload.data(), 20, out.data(), outLen);
    EXPECT_EQ(outLen, kLenSentinel) << "method " << method;
    EXPECT_EQ(out, Bytes(32, kSentinel)) << "method " << method;
  };

  OrlCrypt fresh;  // method 1 until SetArith: sized, but nothing behind it
  fresh.SetKey(kKey.data(), 16);
  EXPECT_EQ(fresh.FindEncryptSize(0), 16);
  EXPECT_EQ(fresh.FindEncryptSize(20), 32);
  expectNothingWritten(fresh, 1);

  for (int method = 2; method <= 255; ++method) {
    OrlCrypt c = MakeCipher(kKey);
    c.SetArith(static_cast<unsigned char>(method), 0);
    EXPECT_EQ(c.FindEncryptSize(20), 0) << "method " << method;
    expectNothingWritten(c, method);
  }
}

TEST(Mode, DecryptMethodOtherThanZeroFails) {
  const Bytes cipher = EncryptAll(MakeCipher(kKey), Pattern(20));
  for (int method = 1; method <= 255; ++method) {
    OrlCrypt c = MakeCipher(kKey);
    c.SetArith(0, static_cast<unsigned char>(method));
    const DecryptResult r = DecryptInto(c, cipher, 64);
    EXPECT_FALSE(r.ok) << method;
    EXPECT_EQ(r.outLen, 64) << method;
    EXPECT_EQ(r.out, Bytes(64, kSentinel)) << method;
  }
}

TEST(Mode, KeyOfWrongLengthKeepsPreviousKey) {
  const Bytes cipher = EncryptAll(MakeCipher(kKey), Pattern(30));
  OrlCrypt c = MakeCipher(kKey);
  c.SetKey(kOtherKey.data(), 15);
  c.SetKey(kOtherKey.data(), 17);
  c.SetKey(kOtherKey.data(), 0);
  c.SetKey(kOtherKey.data(), -16);
  EXPECT_TRUE(DecryptInto(c, cipher, 30).ok);
  c.SetKey(kOtherKey.data(), 16);
  EXPECT_FALSE(DecryptInto(c, cipher, 30).ok);
}

TEST(Mode, KeyedConstructorMatchesSetters) {
  const OrlCrypt keyed(kKey.data(), 0, 0);
  const Bytes payload = Pattern(13);
  const DecryptResult r = DecryptInto(MakeCipher(kKey), EncryptAll(keyed, payload), 13);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, payload);
}

// ---- Chained mode: known answers and round trips --------------------------

TEST(Mode, FrameKnownAnswers) {
  const auto rows = ReadRows("cipher-frames.tsv");
  ASSERT_GE(rows.size(), 25u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const Bytes key = FromHex(row[0]), payload = FromHex(row[2]), expected = FromHex(row[3]);
    SCOPED_TRACE("seed " + row[1]);
    const OrlCrypt c = MakeCipher(key);
    const Lrand48Source source(std::stol(row[1]));
    EXPECT_EQ(EncryptAll(c, payload), expected);
    const int32_t n = static_cast<int32_t>(payload.size());
    const DecryptResult r = DecryptInto(c, expected, n);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.outLen, n);
    EXPECT_EQ(r.out, payload);
  }
}

TEST(Mode, EachEncryptionTakesExactlyItsDraws) {
  const OrlCrypt c = MakeCipher(kKey);
  const Lrand48Source source(77);
  for (int32_t n = 0; n < 8; ++n) {                      // every pad length once
    const int32_t draws = c.FindEncryptSize(n) - n - 7;  // header, filler, salt
    srand48(77);
    for (int32_t i = 0; i < draws; ++i) lrand48();
    const long expected = lrand48();
    srand48(77);
    EncryptAll(c, Pattern(static_cast<std::size_t>(n)));
    EXPECT_EQ(lrand48(), expected) << "n=" << n;
  }
}

TEST(Mode, RoundTripEveryLengthUpTo100) {
  const OrlCrypt c = MakeCipher(kKey);
  constexpr std::size_t kGuard = 8;
  for (int32_t n = 0; n <= 100; ++n) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const Bytes payload = Pattern(static_cast<std::size_t>(n), static_cast<unsigned>(n));
    const int32_t size = c.FindEncryptSize(n);
    ASSERT_EQ(size % 8, 0);
    ASSERT_GE(size, n + 10);
    ASSERT_LT(size, n + 18);

    Bytes cipher(static_cast<std::size_t>(size) + kGuard, kSentinel);
    int32_t cipherLen = kLenSentinel;
    c.Encrypt(payload.data(), n, cipher.data(), cipherLen);
    ASSERT_EQ(cipherLen, size);
    EXPECT_EQ(Bytes(cipher.end() - kGuard, cipher.end()), Bytes(kGuard, kSentinel));

    // Capacity exactly the payload length, with guard bytes after it.
    Bytes out(static_cast<std::size_t>(n) + kGuard, kSentinel);
    int32_t outLen = n;
    ASSERT_TRUE(c.Decrypt(cipher.data(), size, out.data(), outLen));
    EXPECT_EQ(outLen, n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), payload);
    EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(kGuard, kSentinel));
  }
}

TEST(Mode, EncryptingTwiceDrawsFreshBytes) {
  const OrlCrypt c = MakeCipher(kKey);
  const Bytes payload = Pattern(24);
  for (const bool replayed : {true, false}) {  // the tests' source, then the library's default
    SCOPED_TRACE(replayed ? "lrand48" : "system");
    std::optional<Lrand48Source> source;
    if (replayed) source.emplace(5);
    const Bytes first = EncryptAll(c, payload);
    const Bytes second = EncryptAll(c, payload);
    EXPECT_NE(first, second);
    for (const Bytes& cipher : {first, second}) {
      const DecryptResult r = DecryptInto(c, cipher, 24);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.out, payload);
    }
  }
}

// Encrypts the same payload in a child process and returns its cipher text.
Bytes EncryptInChild(const OrlCrypt& c, const Bytes& payload) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const Bytes cipher = EncryptAll(c, payload);
    const ssize_t written = write(fds[1], cipher.data(), cipher.size());
    _exit(written == static_cast<ssize_t>(cipher.size()) ? 0 : 1);
  }
  close(fds[1]);
  Bytes got(static_cast<std::size_t>(c.FindEncryptSize(static_cast<int32_t>(payload.size()))));
  std::size_t at = 0;
  for (ssize_t n = 1; n > 0 && at < got.size(); at += static_cast<std::size_t>(n)) {
    n = read(fds[0], got.data() + at, got.size() - at);
    if (n <= 0) break;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(at, got.size());
  return got;
}

// The default source is the system's, seeded in every process: the same
// request gives other bytes in another process, even in two children forked
// from one parent whose thread already holds drawn bytes (a process-wide
// generator that nobody seeds gives both the same bytes).
TEST(Mode, DefaultSourceDiffersFromProcessToProcess) {
  const OrlCrypt c = MakeCipher(kKey);
  const Bytes payload = Pattern(24);
  EncryptAll(c, payload);  // the parent draws first
  const Bytes first = EncryptInChild(c, payload);
  const Bytes second = EncryptInChild(c, payload);
  ASSERT_EQ(first.size(), 40u);
  EXPECT_NE(first, second);
  EXPECT_NE(first, EncryptAll(c, payload));
  for (const Bytes& cipher : {first, second}) EXPECT_EQ(DecryptInto(c, cipher, 24).out, payload);
}

// The default source leaves the C library's lrand48 to the app: encrypting
// does not move its state.
TEST(Mode, DefaultSourceLeavesLrand48Alone) {
  const OrlCrypt c = MakeCipher(kKey);
  srand48(31);
  const long expected = lrand48();
  srand48(31);
  for (int i = 0; i < 40; ++i) EncryptAll(c, Pattern(static_cast<std::size_t>(i)));
  EXPECT_EQ(lrand48(), expected);
}

// The default source writes every byte it is asked for, also in draws larger
// than the buffer a thread keeps, and after small draws have used part of it.
// Each draw goes into zeros, as the memory past that buffer mostly is: a run
// of 64 equal bytes (chance about 2^-500 per draw of random bytes) or two
// draws agreeing at a quarter of their places (expected: one in 256) means
// bytes were not written or came from somewhere else.
TEST(RandomBytes, EveryDrawIsWrittenWholeWhateverItsSize) {
  auto longestRun = [](const Bytes& b) {
    std::size_t longest = 0;
    for (std::size_t i = 0, run = 0; i < b.size(); ++i) {
      run = i > 0 && b[i] == b[i - 1] ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    return longest;
  };
  for (const std::size_t first : {std::size_t{0}, std::size_t{10}, std::size_t{250}}) {
    for (const std::size_t size :
         {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{744}, std::size_t{4096}}) {
      SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(size));
      Bytes small(first + 1);
      cw::crypt::SystemRandomBytes(small.data(), first);
      Bytes a(size, 0), b(size, 0);
      cw::crypt::SystemRandomBytes(a.data(), size);
      cw::crypt::SystemRandomBytes(b.data(), size);
      EXPECT_LT(longestRun(a), 64u);
      EXPECT_LT(longestRun(b), 64u);
      std::size_t same = 0;
      for (std::size_t i = 0; i < size; ++i)
        if (a[i] == b[i]) ++same;
      EXPECT_LT(same, size / 4);
    }
  }
}

// ---- Chained mode: failures -----------------------------------------------

// A 16-byte cipher text whose first block decrypts to a header with pad length 7.
Bytes PadSevenCipher(const Bytes& key) {
  Bytes frame = {0xF7, 1, 2, 3, 4, 5, 6, 7};
  Bytes cipher(16, 0x33);
  OrlCrypt::TeaEncryptECB(frame.data(), key.data(), cipher.data());  // C(1) = E(X(1)) ^ 0
  return cipher;
}

TEST(Mode, RejectedBeforeWritingLeavesOutputAlone) {
  const OrlCrypt c = MakeCipher(kKey);
  const Bytes good = EncryptAll(c, Pattern(20));  // 32 bytes, payload 20
  const Bytes tiny(16, 0);                        // only 16 readable bytes
  const struct {
    const char* what;
    Bytes cipher;
    int32_t len;
    int32_t capacity;
  } cases[] = {
      {"empty", good, 0, 64},
      {"one block", good, 8, 64},
      {"not a multiple of 8", good, 17, 64},
      {"one byte short", good, 31, 64},
      {"negative length", good, -16, 64},
      {"most negative length", good, INT32_MIN, 64},
      {"pad length 7 in 16 bytes", PadSevenCipher(kKey), 16, 64},
      {"capacity one short", good, 32, 19},
      {"capacity zero", good, 32, 0},
      {"negative capacity", good, 32, -1},
      // Must fail on the first block alone: nothing past 16 bytes is readable.
      {"huge length, small capacity", tiny, INT32_MAX - 7, 64},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const DecryptResult r = DecryptInto(c, tc.cipher, tc.capacity, tc.len);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.outLen, tc.capacity);
    EXPECT_EQ(r.out, Bytes(r.out.size(), kSentinel));
  }
  // The pad-7 block really is the only fault: the same block with pad 6 decrypts.
  Bytes frame = {0xF6, 1, 2, 3, 4, 5, 6, 7};
  Bytes cipher(16);
  OrlCrypt::TeaEncryptECB(frame.data(), kKey.data(), cipher.data());
  EXPECT_EQ(DecryptInto(c, cipher, 64).outLen, 0);
}

TEST(Mode, BadTailFailsAfterWritingPayload) {
  const OrlCrypt c = MakeCipher(kKey);
  const Bytes payload = Pattern(31);  // pad 7: 48 bytes, the last block starts with a payload byte
  Bytes cipher = EncryptAll(c, payload);
  ASSERT_EQ(cipher.size(), 48u);
  cipher.back() = static_cast<unsigned char>(cipher.back() ^ 0x01);
  const DecryptResult r = DecryptInto(c, cipher, 48);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.outLen, 31);
  // Every payload byte before the damaged block is in place; nothing past the payload.
  EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 30), Bytes(payload.begin(), payload.begin() + 30));
  EXPECT_EQ(Bytes(r.out.begin() + 31, r.out.end()), Bytes(17, kSentinel));
}

TEST(Mode, AnyChangedByteOrWrongKeyFails) {
  const OrlCrypt c = MakeCipher(kKey);
  const Bytes payload = Pattern(40);
  const Bytes cipher = EncryptAll(c, payload);
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    for (unsigned flip : {0x01u, 0x80u}) {
      Bytes changed = cipher;
      changed[i] = static_cast<unsigned char>(changed[i] ^ flip);
      EXPECT_FALSE(DecryptInto(c, changed, 64).ok) << "byte " << i << " flip " << flip;
    }
  }
  // Truncated by whole blocks, from either end.
  EXPECT_FALSE(DecryptInto(c, Bytes(cipher.begin(), cipher.end() - 8), 64).ok);
  EXPECT_FALSE(DecryptInto(c, Bytes(cipher.begin() + 8, cipher.end()), 64).ok);

  EXPECT_FALSE(DecryptInto(MakeCipher(kOtherKey), cipher, 64).ok);
  Bytes nearKey = kKey;
  nearKey[15] = static_cast<unsigned char>(nearKey[15] ^ 0x01);
  EXPECT_FALSE(DecryptInto(MakeCipher(nearKey), cipher, 64).ok);
}

}  // namespace
