// Throughput of the chained cipher in both directions, in TSC cycles per
// payload byte, against the latency bound of the dependent block chain and
// (when built with Crypto++) against the same mode over Crypto++'s TEA.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypt/decrypt_batch.h"
#include "crypt/orl_crypt.h"
#include "crypt/random_bytes.h"
#include "lanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define CW_BENCH_HAVE_TSC 1
#endif

#if defined(CW_BENCH_PEER)
#include "peer_mode.h"
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// 32 dependent word updates per 8-byte block, each 5 dependent operations deep.
constexpr double kBoundCyclesPerByte = 32.0 * 5.0 / 8.0;

const unsigned char kKey[16] = {0x8f, 0x04, 0xc8, 0x40, 0x8a, 0xee, 0x7f, 0xd6,
                                0x8c, 0xe7, 0x35, 0x5b, 0x75, 0x47, 0x2f, 0xfd};

Bytes Payload(int64_t n) {
  Bytes b(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
  return b;
}

OrlCrypt Ours() {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(kKey, 16);
  return c;
}

uint64_t Ticks() {
#if defined(CW_BENCH_HAVE_TSC)
  return __rdtsc();
#else
  return 0;
#endif
}

// Best figures per payload byte seen for each benchmark over all its runs
// (repetitions included), for the summary printed after the run.
struct Best {
  double ns = std::numeric_limits<double>::infinity();
  double ticks = std::numeric_limits<double>::infinity();
};

std::map<std::string, Best>& BestPerByte() {
  static std::map<std::string, Best> table;
  return table;
}

// Lowest TSC ticks per core cycle seen (see BM_TscTicksPerCoreCycle).
double g_ticksPerCycle = std::numeric_limits<double>::infinity();

// Runs body once per iteration and reports cycles per payload byte.
template <typename Body>
void Measure(benchmark::State& state, const char* name, int64_t bytes, Body&& body) {
  const uint64_t t0 = Ticks();
  const auto c0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const auto c1 = std::chrono::steady_clock::now();
  const uint64_t t1 = Ticks();

  const double perByte = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  const double ns = std::chrono::duration<double, std::nano>(c1 - c0).count();
  const double cpb = static_cast<double>(t1 - t0) / perByte;
  Best& best = BestPerByte()[std::string(name) + "/" + std::to_string(bytes)];
  best.ns = std::min(best.ns, ns / perByte);
  best.ticks = std::min(best.ticks, cpb);
  state.SetBytesProcessed(state.iterations() * bytes);
#if defined(CW_BENCH_HAVE_TSC)
  state.counters["cyc/B"] = cpb;
  state.counters["x_bound"] = cpb / kBoundCyclesPerByte;
#endif
}

void BM_OursEncrypt(benchmark::State& state) {
  const OrlCrypt c = Ours();
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Bytes in = Payload(n);
  Bytes out(static_cast<std::size_t>(c.FindEncryptSize(n)));
  int32_t outLen = 0;
  Measure(state, "ours_encrypt", n, [&] {
    c.Encrypt(in.data(), n, out.data(), outLen);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}

void BM_OursDecrypt(benchmark::State& state) {
  const OrlCrypt c = Ours();
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Bytes in = Payload(n);
  Bytes cipher(static_cast<std::size_t>(c.FindEncryptSize(n)));
  int32_t cipherLen = 0;
  c.Encrypt(in.data(), n, cipher.data(), cipherLen);
  Bytes out(cipher.size());
  Measure(state, "ours_decrypt", n, [&] {
    int32_t outLen = cipherLen;
    const bool ok = c.Decrypt(cipher.data(), cipherLen, out.data(), outLen);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  });
}

#if defined(CW_BENCH_HAVE_TSC)
// TSC ticks per core cycle: a chain of dependent adds takes one core cycle
// each. Near 1 means the cyc/B figures are core cycles; below 1 means the core
// runs faster than the TSC and the true cycle counts are higher.
void BM_TscTicksPerCoreCycle(benchmark::State& state) {
  constexpr int kAdds = 1000;
  uint64_t x = 1;
  const uint64_t t0 = Ticks();
  for (auto _ : state) {
    for (int i = 0; i < kAdds / 4; ++i) {
      __asm__ volatile("add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0" : "+r"(x));
    }
  }
  const uint64_t t1 = Ticks();
  benchmark::DoNotOptimize(x);
  const double ratio = static_cast<double>(t1 - t0) / (static_cast<double>(state.iterations()) * kAdds);
  g_ticksPerCycle = std::min(g_ticksPerCycle, ratio);
  state.counters["tsc/cycle"] = ratio;
}
BENCHMARK(BM_TscTicksPerCoreCycle);
#endif

BENCHMARK(BM_OursEncrypt)->Arg(16)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_OursDecrypt)->Arg(16)->Arg(1024)->Arg(64 * 1024);

#if defined(CW_BENCH_PEER)
void BM_PeerEncrypt(benchmark::State& state) {
  const PeerMode peer(kKey);
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Bytes in = Payload(n);
  Bytes out(static_cast<std::size_t>(Ours().FindEncryptSize(n)));
  int32_t outLen = 0;
  Measure(state, "peer_encrypt", n, [&] {
    peer.Encrypt(in.data(), n, out.data(), outLen);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}

void BM_PeerDecrypt(benchmark::State& state) {
  const PeerMode peer(kKey);
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Bytes in = Payload(n);
  Bytes cipher(static_cast<std::size_t>(Ours().FindEncryptSize(n)));
  int32_t cipherLen = 0;
  Ours().Encrypt(in.data(), n, cipher.data(), cipherLen);
  Bytes out(cipher.size());
  Measure(state, "peer_decrypt", n, [&] {
    int32_t outLen = cipherLen;
    const bool ok = peer.Decrypt(cipher.data(), cipherLen, out.data(), outLen);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  });
}

BENCHMARK(BM_PeerEncrypt)->Arg(16)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_PeerDecrypt)->Arg(16)->Arg(1024)->Arg(64 * 1024);

// Both sides must produce the same bytes, or the comparison means nothing.
void Lrand48Bytes(unsigned char* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = static_cast<unsigned char>(lrand48() % 65534);
}

bool PeerAgrees() {
  const OrlCrypt ours = Ours();
  const PeerMode peer(kKey);
  // Both draw their random bytes from lrand48 here, so that equal seeds give equal frames.
  const cw::crypt::RandomBytesSource previous = cw::crypt::SetRandomBytesSource(Lrand48Bytes);
  struct Restore {
    cw::crypt::RandomBytesSource source;
    ~Restore() { cw::crypt::SetRandomBytesSource(source); }
  } restore{previous};
  for (int32_t n : {0, 1, 6, 7, 16, 1000}) {
    const Bytes in = Payload(n);
    Bytes a(static_cast<std::size_t>(ours.FindEncryptSize(n))), b(a.size()), back(a.size());
    int32_t la = 0, lb = 0, lback = static_cast<int32_t>(back.size());
    srand48(n + 1);
    ours.Encrypt(in.data(), n, a.data(), la);
    srand48(n + 1);
    peer.Encrypt(in.data(), n, b.data(), lb);
    if (a != b || la != lb) return false;
    if (!peer.Decrypt(a.data(), la, back.data(), lback) || lback != n) return false;
    if (!std::equal(in.begin(), in.end(), back.begin())) return false;
  }
  return true;
}
#endif

// ---- batches of decryptions ----
//
// `jobs` frames of one shape decrypted per iteration: one at a time with
// Decrypt, through DecryptBatch, and on each lane kernel this processor runs
// (DecryptBatch takes the first). Ticks per payload
// byte; the summary gives each over one-at-a-time of the same run.

// Payload lengths of a batch: all of one size, or mixed (size 0: 40 to 600 bytes).
std::vector<int32_t> BatchLengths(int64_t jobs, int64_t size) {
  std::mt19937 rng(static_cast<unsigned>(jobs * 7 + 1));
  std::uniform_int_distribution<int32_t> mixed(40, 600);
  std::vector<int32_t> lengths;
  for (int64_t i = 0; i < jobs; ++i) lengths.push_back(size == 0 ? mixed(rng) : static_cast<int32_t>(size));
  return lengths;
}

struct Batch {
  std::vector<Bytes> keys, ciphers, outs;
  std::vector<OrlCrypt> decrypters;
  std::vector<cw::crypt::DecryptJob> jobs;
  int64_t payloadBytes = 0;

  Batch(int64_t count, int64_t size) {
    std::mt19937 rng(static_cast<unsigned>(count + size));
    for (const int32_t n : BatchLengths(count, size)) {
      Bytes key(16);
      for (unsigned char& b : key) b = static_cast<unsigned char>(rng());
      OrlCrypt c(key.data(), 0, 0);
      Bytes cipher(static_cast<std::size_t>(c.FindEncryptSize(n)));
      int32_t len = 0;
      c.Encrypt(Payload(n).data(), n, cipher.data(), len);
      keys.push_back(std::move(key));
      ciphers.push_back(std::move(cipher));
      outs.emplace_back(static_cast<std::size_t>(n));
      decrypters.push_back(c);
      payloadBytes += n;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      cw::crypt::DecryptJob job;
      job.key = keys[i].data();
      job.in = ciphers[i].data();
      job.len = static_cast<int32_t>(ciphers[i].size());
      job.out = outs[i].data();
      jobs.push_back(job);
    }
  }

  void Reset() {
    for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i].outLen = static_cast<int32_t>(outs[i].size());
  }
};

std::string SizeLabel(int64_t size) { return size == 0 ? "mixed" : std::to_string(size); }

void RegisterBatches() {
  cw::crypt::lanes::Kernel kernels[cw::crypt::lanes::kMaxKernels];
  const std::size_t kernelCount = cw::crypt::lanes::Available(kernels);
  for (const int64_t size : {100, 1024, 0}) {
    for (const int64_t count : {1, 4, 8, 16}) {
      const std::string shape = SizeLabel(size) + "/jobs:" + std::to_string(count);
      const auto add = [&](const std::string& how, std::function<void(Batch&)> run) {
        const std::string name = "batch_" + how + "/" + shape;
        benchmark::RegisterBenchmark(name.c_str(), [name, size, count, run](benchmark::State& state) {
          Batch b(count, size);
          Measure(state, name.c_str(), b.payloadBytes, [&] {
            b.Reset();
            run(b);
            benchmark::ClobberMemory();
          });
        });
      };
      add("one_at_a_time", [](Batch& b) {
        for (std::size_t i = 0; i < b.jobs.size(); ++i) {
          auto& j = b.jobs[i];
          j.ok = b.decrypters[i].Decrypt(j.in, j.len, j.out, j.outLen);
        }
      });
      add("DecryptBatch", [](Batch& b) { cw::crypt::DecryptBatch(b.jobs.data(), b.jobs.size()); });
      for (std::size_t k = 0; k < kernelCount; ++k) {
        const cw::crypt::lanes::Kernel kernel = kernels[k];
        add(std::string("lanes_") + kernel.name,
            [kernel](Batch& b) { cw::crypt::lanes::Run(b.jobs.data(), b.jobs.size(), kernel); });
      }
    }
  }
}

void PrintBatchSummary() {
  const auto& t = BestPerByte();
  std::printf("\nBatches of decryptions, ticks per payload byte (and over one at a time):\n");
  for (const auto& [name, best] : t) {
    if (name.rfind("batch_", 0) != 0) continue;
    const std::size_t slash = name.find('/');
    const std::size_t last = name.rfind('/');
    const std::string shape = name.substr(slash + 1, last - slash - 1);
    const auto base = t.find("batch_one_at_a_time/" + shape + name.substr(last));
    if (base == t.end()) continue;
    std::printf("  %-44s %7.2f TSC/B  %5.2fx\n", name.substr(0, last).c_str(), best.ticks, best.ns / base->second.ns);
  }
}

void PrintSummary() {
  const auto& t = BestPerByte();
  std::printf("\nSummary, best of this run's repetitions (bound: %.0f cycles/B):\n", kBoundCyclesPerByte);
#if defined(CW_BENCH_HAVE_TSC)
  const bool haveCal = std::isfinite(g_ticksPerCycle);
  if (haveCal) std::printf("  TSC ticks per core cycle: %.3f\n", g_ticksPerCycle);
#endif
  for (const char* dir : {"encrypt", "decrypt"}) {
    for (int bytes : {16, 1024, 64 * 1024}) {
      const std::string suffix = std::string(dir) + "/" + std::to_string(bytes);
      const auto ours = t.find("ours_" + suffix);
      if (ours == t.end()) continue;
      std::printf("  %-14s", suffix.c_str());
#if defined(CW_BENCH_HAVE_TSC)
      std::printf("  ours %6.2f TSC/B, ours/bound %.2f", ours->second.ticks, ours->second.ticks / kBoundCyclesPerByte);
      if (haveCal) {
        std::printf(" (core cycles: %.2f)", ours->second.ticks / g_ticksPerCycle / kBoundCyclesPerByte);
      }
#endif
      const auto peer = t.find("peer_" + suffix);
      if (peer != t.end()) std::printf("  peer/ours %.2fx", peer->second.ns / ours->second.ns);
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(CW_BENCH_PEER)
  if (!PeerAgrees()) {
    std::fprintf(stderr, "peer cipher text differs from ours; not benchmarking\n");
    return 1;
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterBatches();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  PrintBatchSummary();
  return 0;
}
