#include "crypt/decrypt_batch.h"

#include "crypt/orl_crypt.h"

namespace cw::crypt {

void DecryptBatch(DecryptJob* jobs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    DecryptJob& job = jobs[i];
    const OrlCrypt cipher(job.key, 0, 0);
    job.ok = cipher.Decrypt(job.in, job.len, job.out, job.outLen);
  }
}

}  // namespace cw::crypt
