// NEON lanes: arm64-v8a, and 32-bit ARM built with NEON for this file. Android's
// armeabi-v7a guarantees NEON; elsewhere on 32-bit ARM (CW_LANES_NEON_HWCAP)
// the lanes run only where the operating system reports NEON (AT_HWCAP).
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

}  // namespace

std::size_t Available(Kernel* out) {
#if defined(CW_LANES_NEON_HWCAP)
  // Read from the auxiliary vector the loader keeps: no system call.
  if ((getauxval(AT_HWCAP) & HWCAP_NEON) == 0) return 0;
#endif
  out[0] = {DecryptNeon, 4, "neon"};
  return 1;
}

}  // namespace cw::crypt::lanes
