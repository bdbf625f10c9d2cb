// NEON lanes: arm64-v8a, and 32-bit ARM built with NEON for this file. Android's
// armeabi-v7a guarantees NEON; elsewhere on 32-bit ARM (CW_LANES_NEON_HWCAP)
// the kernel runs only where the kernel reports it.
#include "lanes.h"
#include "lanes_kernel.h"

#if defined(CW_LANES_NEON_HWCAP)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace cw::crypt::lanes {
namespace {

using V4 = uint32_t __attribute__((vector_size(16)));

void DecryptNeon(Block& b) { DecryptRounds<V4>(b); }

const Kernel kKernels[] = {{DecryptNeon, 4, "neon"}};

bool HasNeon() {
#if defined(CW_LANES_NEON_HWCAP)
  return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
  return true;
#endif
}

}  // namespace

KernelList Available() {
  static const bool neon = HasNeon();
  return {kKernels, neon ? 1u : 0u};
}

}  // namespace cw::crypt::lanes
