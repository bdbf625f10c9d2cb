#pragma once

// The lanes' rounds, written once with the compiler's vector types (GCC and
// Clang vector extensions): each lanes_*.cpp instantiates them for its own
// vector width, compiled for its instruction set. Always inlined into that
// file's kernel, so no copy built for one instruction set serves another.

#include <cstring>

#include "frame_layout.h"
#include "lanes.h"

namespace cw::crypt::lanes {

// V: a vector of 32-bit unsigned lanes, as wide as the kernel.
template <typename V>
[[gnu::always_inline]] inline void DecryptRounds(Block& b) {
  V y, z, k0, k1, k2, k3;
  std::memcpy(&y, b.y, sizeof y);
  std::memcpy(&z, b.z, sizeof z);
  std::memcpy(&k0, b.key[0], sizeof k0);
  std::memcpy(&k1, b.key[1], sizeof k1);
  std::memcpy(&k2, b.key[2], sizeof k2);
  std::memcpy(&k3, b.key[3], sizeof k3);
  uint32_t sum = detail::kDelta * static_cast<uint32_t>(detail::kCycles);
  for (std::size_t i = 0; i < detail::kCycles; ++i) {
    z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
    sum -= detail::kDelta;
  }
  std::memcpy(b.y, &y, sizeof y);
  std::memcpy(b.z, &z, sizeof z);
}

}  // namespace cw::crypt::lanes
