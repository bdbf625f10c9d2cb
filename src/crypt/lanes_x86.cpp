// x86-64: SSE2 lanes (always there), and AVX2 lanes (lanes_avx2.cpp) where
// the processor and the operating system have them.
#include <cpuid.h>

#include "lanes.h"
#include "lanes_kernel.h"

namespace cw::crypt::lanes {

void DecryptAvx2(Block& b);  // lanes_avx2.cpp

namespace {

using V4 = uint32_t __attribute__((vector_size(16)));

void DecryptSse2(Block& b) { DecryptRounds<V4>(b); }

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

const Kernel kKernels[] = {
    {DecryptAvx2, 8, "avx2"},
    {DecryptSse2, 4, "sse2"},
};

}  // namespace

KernelList Available() {
  static const bool avx2 = HasAvx2();
  return avx2 ? KernelList{kKernels, 2} : KernelList{kKernels + 1, 1};
}

}  // namespace cw::crypt::lanes
