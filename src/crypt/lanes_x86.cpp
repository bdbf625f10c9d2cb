// x86-64: SSE2 lanes (always there), and AVX2 lanes (lanes_avx2.cpp) where
// the build has them (CW_LANES_AVX2: not in the size builds) and the
// processor and the operating system run them.
#include <cpuid.h>

#include <atomic>

#include "lanes.h"
#include "lanes_kernel.h"

namespace cw::crypt::lanes {
namespace {

using V4 = uint32_t __attribute__((vector_size(16)));

void DecryptSse2(Block& b) { DecryptRounds<V4>(b); }

}  // namespace

#if defined(CW_LANES_AVX2)
void DecryptAvx2(Block& b);  // lanes_avx2.cpp

namespace {

// AVX2 in the processor (CPUID leaf 7) and the ymm state saved by the
// operating system (OSXSAVE, XCR0 bits 1 and 2).
bool HasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 6u) != 6u) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}

// HasAvx2's answer: -1 until asked (CPUID is slow, so it is asked once).
std::atomic<int> g_avx2{-1};

bool Avx2() {
  int avx2 = g_avx2.load(std::memory_order_relaxed);
  if (avx2 < 0) {
    avx2 = HasAvx2() ? 1 : 0;
    g_avx2.store(avx2, std::memory_order_relaxed);
  }
  return avx2 != 0;
}

}  // namespace
#endif

std::size_t Available(Kernel* out) {
  std::size_t n = 0;
#if defined(CW_LANES_AVX2)
  if (Avx2()) out[n++] = {DecryptAvx2, 8, "avx2"};
#endif
  out[n++] = {DecryptSse2, 4, "sse2"};
  return n;
}

}  // namespace cw::crypt::lanes
