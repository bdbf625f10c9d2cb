#pragma once

// Decryption lanes: several independent frames, one block of each per step,
// their transforms run side by side in the vector registers of the target's
// instruction set. Private to src/crypt; the kernels live in one source file
// per instruction set (lanes_*.cpp), which CMake picks for the target.

#include <cstddef>
#include <cstdint>

#include "crypt/decrypt_batch.h"

namespace cw::crypt::lanes {

constexpr std::size_t kMaxWidth = 8;

// One step's blocks: lane l holds the words y[l], z[l] of its block and the
// four words key[0..3][l] of its frame's key.
struct Block {
  alignas(32) uint32_t y[kMaxWidth];
  alignas(32) uint32_t z[kMaxWidth];
  alignas(32) uint32_t key[4][kMaxWidth];
};

struct Kernel {
  // Runs the block transform's decryption on lanes 0 .. width - 1 of b, in place.
  void (*decrypt)(Block& b);
  std::size_t width;
  const char* name;
};

constexpr std::size_t kMaxKernels = 2;

// Writes the kernels of this build that this processor runs to `out` (room
// for kMaxKernels), the one DecryptBatch uses first, and returns how many:
// none on a target without lanes. (Filled in rather than kept in a table: a
// table of function pointers would cost the shared library relocations.)
std::size_t Available(Kernel* out);

// Runs every job on the lanes of k, each with exactly OrlCrypt::Decrypt's
// result. DecryptBatch calls it with the first available kernel; the tests
// call it with each.
void Run(DecryptJob* jobs, std::size_t count, const Kernel& k);

}  // namespace cw::crypt::lanes
