// AVX2 lanes: built with -mavx2 (this file only) and called only after
// lanes_x86.cpp has found AVX2 at run time.
#include "lanes.h"
#include "lanes_kernel.h"

namespace cw::crypt::lanes {

using V8 = uint32_t __attribute__((vector_size(32)));

void DecryptAvx2(Block& b) { DecryptRounds<V8>(b); }

}  // namespace cw::crypt::lanes
