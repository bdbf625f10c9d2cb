#pragma once

#include <cstddef>
#include <cstdint>

namespace cw::crypt {

// One decryption of a batch, with exactly the contract of
// OrlCrypt(key, 0, 0).Decrypt(in, len, out, outLen): `outLen` is the capacity
// of `out` on entry and the payload's length after a success (or after a
// failed zero-tail check); `ok` is Decrypt's result. Never reads outside
// [in, in + len) nor writes outside [out, out + capacity).
struct DecryptJob {
  const unsigned char* key = nullptr;  // 16 bytes
  const unsigned char* in = nullptr;
  int32_t len = 0;
  unsigned char* out = nullptr;  // must not overlap `in` nor another job's bytes
  int32_t outLen = 0;
  bool ok = false;
};

// Runs every job. The result of each is the one Decrypt gives for it alone,
// whatever the other jobs hold; the order in which the work is done is the
// implementation's. Two or more jobs run side by side on the vector lanes of
// the target (SSE2 or AVX2 on x86-64, NEON on ARM), longest first; one job,
// or a target without lanes, takes Decrypt's own path. No heap calls.
void DecryptBatch(DecryptJob* jobs, std::size_t count);

}  // namespace cw::crypt
