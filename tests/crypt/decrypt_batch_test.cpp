// The batch of decryptions against OrlCrypt::Decrypt, job by job: through
// DecryptBatch and through every lane kernel this build and processor have.

#include "crypt/decrypt_batch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypt/orl_crypt.h"
#include "lanes.h"

#if defined(__arm__) && !defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using cw::crypt::DecryptJob;

constexpr unsigned char kSentinel = 0xA5;
constexpr int32_t kLenSentinel = 0x5A5A5A5A;
constexpr std::size_t kGuard = 8;

struct Path {
  std::string name;
  std::function<void(DecryptJob*, std::size_t)> run;
};

// DecryptBatch as the library calls it, then each kernel on its own.
std::vector<Path> Paths() {
  std::vector<Path> paths = {{"DecryptBatch", cw::crypt::DecryptBatch}};
  cw::crypt::lanes::Kernel kernels[cw::crypt::lanes::kMaxKernels];
  const std::size_t count = cw::crypt::lanes::Available(kernels);
  for (std::size_t i = 0; i < count; ++i) {
    const cw::crypt::lanes::Kernel k = kernels[i];
    paths.push_back({k.name, [k](DecryptJob* jobs, std::size_t n) { cw::crypt::lanes::Run(jobs, n, k); }});
  }
  return paths;
}

// One job's bytes: its key, cipher text and the length and capacity it is given.
struct Case {
  Bytes key;
  Bytes cipher;
  int32_t len;
  int32_t capacity;
  bool nullIn = false;
  bool nullOut = false;
};

struct Outcome {
  bool ok;
  int32_t outLen;
  Bytes out;  // capacity plus guard bytes, sentinel-filled before the call
  bool operator==(const Outcome&) const = default;
};

Bytes OutputBuffer(const Case& c) {
  return Bytes(static_cast<std::size_t>(c.capacity > 0 ? c.capacity : 0) + kGuard, kSentinel);
}

Outcome Reference(const Case& c) {
  Outcome r{false, c.capacity, OutputBuffer(c)};
  const OrlCrypt cipher(c.key.data(), 0, 0);
  r.ok = cipher.Decrypt(c.nullIn ? nullptr : c.cipher.data(), c.len, c.nullOut ? nullptr : r.out.data(), r.outLen);
  return r;
}

std::vector<Outcome> RunBatch(const Path& path, const std::vector<Case>& cases) {
  std::vector<Outcome> got;
  got.reserve(cases.size());
  std::vector<DecryptJob> jobs;
  for (const Case& c : cases) {
    got.push_back({!c.nullIn, kLenSentinel, OutputBuffer(c)});  // ok starts as what a no-op would leave wrong
    DecryptJob job;
    job.key = c.key.data();
    job.in = c.nullIn ? nullptr : c.cipher.data();
    job.len = c.len;
    job.out = c.nullOut ? nullptr : got.back().out.data();
    job.outLen = c.capacity;
    job.ok = !got.back().ok;
    jobs.push_back(job);
  }
  path.run(jobs.data(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    got[i].ok = jobs[i].ok;
    got[i].outLen = jobs[i].outLen;
  }
  return got;
}

void ExpectLikeDecrypt(const Path& path, const std::vector<Case>& cases) {
  const std::vector<Outcome> got = RunBatch(path, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Outcome want = Reference(cases[i]);
    EXPECT_EQ(got[i].ok, want.ok) << path.name << " job " << i << " of " << cases.size();
    EXPECT_EQ(got[i].outLen, want.outLen) << path.name << " job " << i;
    EXPECT_EQ(got[i].out, want.out) << path.name << " job " << i;
  }
}

class Frames {
 public:
  explicit Frames(unsigned seed) : rng_(seed) {}

  Bytes RandomBytes(std::size_t n) {
    Bytes b(n);
    for (unsigned char& x : b) x = static_cast<unsigned char>(rng_());
    return b;
  }

  int32_t Length(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }

  // A frame of an n-byte payload under a random key, given exactly the room it needs.
  Case Frame(int32_t n) {
    Case c{RandomBytes(16), {}, 0, n};
    const OrlCrypt cipher(c.key.data(), 0, 0);
    const Bytes payload = RandomBytes(static_cast<std::size_t>(n));
    c.cipher.resize(static_cast<std::size_t>(cipher.FindEncryptSize(n)));
    cipher.Encrypt(payload.data(), n, c.cipher.data(), c.len);
    return c;
  }

 private:
  std::mt19937 rng_;
};

TEST(DecryptBatch, EveryPathMatchesDecryptOnRandomBatches) {
  Frames frames(23);
  for (const Path& path : Paths()) {
    for (const std::size_t count : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 17u, 40u}) {
      SCOPED_TRACE(path.name + ", " + std::to_string(count) + " jobs");
      std::vector<Case> mixed, equal, smallMixed;
      for (std::size_t i = 0; i < count; ++i) {
        mixed.push_back(frames.Frame(i % 7 == 3 ? 0 : frames.Length(0, 600)));
        equal.push_back(frames.Frame(100));
        smallMixed.push_back(frames.Frame(frames.Length(0, 30)));  // two to five blocks: lanes refill often
      }
      ExpectLikeDecrypt(path, mixed);
      ExpectLikeDecrypt(path, equal);
      ExpectLikeDecrypt(path, smallMixed);
    }
  }
}

TEST(DecryptBatch, AChangedByteFailsOnlyItsOwnJob) {
  Frames frames(5);
  std::vector<Case> base;
  for (int32_t n : {40, 0, 600, 7, 100, 31, 250, 1, 64, 500, 6, 333, 90, 15, 2, 77, 128})
    base.push_back(frames.Frame(n));
  for (const Path& path : Paths()) {
    for (std::size_t victim = 0; victim < base.size(); ++victim) {
      SCOPED_TRACE(path.name + ", job " + std::to_string(victim));
      std::vector<Case> cases = base;
      Bytes& cipher = cases[victim].cipher;
      const auto at = static_cast<std::size_t>(frames.Length(0, static_cast<int32_t>(cipher.size()) - 1));
      cipher[at] = static_cast<unsigned char>(cipher[at] ^ 0x10);
      const std::vector<Outcome> got = RunBatch(path, cases);
      for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].ok, i != victim) << "job " << i;
        EXPECT_EQ(got[i], Reference(cases[i])) << "job " << i;
      }
    }
  }
}

TEST(DecryptBatch, EachJobFailsOnItsOwnFaultsAsDecryptDoes) {
  Frames frames(9);
  const Case good = frames.Frame(20);  // 32 bytes, payload 20
  // A 16-byte cipher text whose first block decrypts to a header with pad length 7.
  Case padSeven{frames.RandomBytes(16), Bytes(16, 0x33), 16, 64};
  const unsigned char frame[8] = {0xF7, 1, 2, 3, 4, 5, 6, 7};
  OrlCrypt::TeaEncryptECB(frame, padSeven.key.data(), padSeven.cipher.data());
  Case badTail = frames.Frame(31);
  badTail.cipher.back() = static_cast<unsigned char>(badTail.cipher.back() ^ 0x01);
  const Case empty = frames.Frame(0);
  const auto with = [](Case c, int32_t len, int32_t capacity) {
    c.len = len;
    c.capacity = capacity;
    return c;
  };
  Case nullIn = good;
  nullIn.nullIn = true;
  Case emptyNullOut = empty;
  emptyNullOut.nullOut = true;
  Case payloadNullOut = good;
  payloadNullOut.nullOut = true;
  enum Expect { kUntouched, kSucceeds, kTailFails };
  const struct {
    const char* what;
    Case c;
    Expect expect;
  } faults[] = {
      {"empty", with(good, 0, 64), kUntouched},
      {"one block", with(good, 8, 64), kUntouched},
      {"not a multiple of 8", with(good, 17, 64), kUntouched},
      {"one byte short", with(good, 31, 64), kUntouched},
      {"negative length", with(good, -16, 64), kUntouched},
      {"most negative length", with(good, INT32_MIN, 64), kUntouched},
      {"pad length 7 in 16 bytes", padSeven, kUntouched},
      {"capacity one short", with(good, 32, 19), kUntouched},
      {"capacity zero", with(good, 32, 0), kUntouched},
      {"negative capacity", with(good, 32, -1), kUntouched},
      // Fails on block 0: nothing past the 16 bytes there are is read.
      {"huge length, small capacity", with(frames.Frame(1), INT32_MAX - 7, 64), kUntouched},
      {"null input", nullIn, kUntouched},
      {"payload, null output", payloadNullOut, kUntouched},
      {"bad tail", badTail, kTailFails},
      {"empty payload, null output", emptyNullOut, kSucceeds},
      {"empty payload, no room", with(empty, 16, 0), kSucceeds},
  };
  std::vector<Case> cases;
  for (const auto& f : faults) {
    cases.push_back(f.c);
    cases.push_back(frames.Frame(frames.Length(0, 200)));  // a good job beside every fault
  }
  for (const Path& path : Paths()) {
    SCOPED_TRACE(path.name);
    ExpectLikeDecrypt(path, cases);
    const std::vector<Outcome> got = RunBatch(path, cases);
    for (std::size_t i = 0; i < cases.size(); i += 2) {
      const auto& f = faults[i / 2];
      SCOPED_TRACE(f.what);
      EXPECT_EQ(got[i].ok, f.expect == kSucceeds);
      EXPECT_TRUE(got[i + 1].ok) << "the job after it";
      if (f.expect == kUntouched) {
        EXPECT_EQ(got[i].outLen, f.c.capacity);
        EXPECT_EQ(got[i].out, OutputBuffer(f.c));
      } else if (f.expect == kTailFails) {
        EXPECT_EQ(got[i].outLen, 31);
      }
    }
  }
}

// The kernels a build must offer on the processor it runs on, the one
// DecryptBatch takes first: AVX2 on x86-64 where the processor and the
// operating system run it and the build has those lanes (every build but the
// size builds, CW_TEST_AVX2_LANES from tests/crypt/CMakeLists.txt), then SSE2,
// which every x86-64 processor has; NEON on 64-bit ARM; NEON on 32-bit ARM
// where the kernel reports it (a processor without it, such as qemu's
// cortex-r5f, gets no lanes); none elsewhere. Whether the processor has AVX2 is
// asked of the compiler's own runtime check, not of the library's.
TEST(DecryptBatch, TheBuildHasTheLanesOfItsTarget) {
  std::vector<std::string> expected;
#if defined(__x86_64__)
#if defined(CW_TEST_AVX2_LANES)
  if (__builtin_cpu_supports("avx2")) expected.push_back("avx2");
#endif
  expected.push_back("sse2");
#elif defined(__aarch64__)
  expected.push_back("neon");
#elif defined(__arm__)
  if ((getauxval(AT_HWCAP) & HWCAP_NEON) != 0) expected.push_back("neon");
#endif
  cw::crypt::lanes::Kernel kernels[cw::crypt::lanes::kMaxKernels];
  const std::size_t count = cw::crypt::lanes::Available(kernels);
  ASSERT_LE(count, cw::crypt::lanes::kMaxKernels);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.emplace_back(kernels[i].name);
  EXPECT_EQ(names, expected);
}

}  // namespace
