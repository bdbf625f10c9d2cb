#include "crypt/decrypt_batch.h"

#include "crypt/orl_crypt.h"
#include "frame_layout.h"
#include "lanes.h"
#include "platform/secure_wipe.h"

namespace cw::crypt {
namespace lanes {
namespace {

using detail::first_block_layout;
using detail::framed;
using detail::kBlock;
using detail::KeyWords;
using detail::kFixedHead;
using detail::Layout;
using detail::load_block;
using detail::load_key;
using detail::put_edge_block;
using detail::store_block;
using detail::Words;
using detail::xor_words;
using detail::zero_tail;

// One frame on its way through a lane, with Decrypt's chaining:
// X(i) = D(C(i) ^ X(i-1)), P(i) = X(i) ^ C(i-1).
struct Lane {
  DecryptJob* job;
  unsigned char* out;
  Layout f;
  std::size_t next;         // the block this lane decrypts next
  Words cipher;             // C(next)
  Words prevCipher;         // C(next - 1)
  Words x;                  // X(next - 1)
  unsigned char noPayload;  // `out` for an empty payload given a null out
};

// Puts job on lane l, or fails it (out and outLen untouched) when its length
// rules it out.
bool Start(Lane& lane, DecryptJob& job, Block& b, std::size_t l) {
  if (!framed(job.in, job.len)) {
    job.ok = false;
    return false;
  }
  lane.job = &job;
  lane.out = job.out;
  lane.f = Layout{kFixedHead, 0, static_cast<std::size_t>(job.len) / kBlock};
  lane.next = 0;
  lane.prevCipher = {0, 0};
  lane.x = {0, 0};
  const KeyWords k = load_key(job.key);
  b.key[0][l] = k.k0;
  b.key[1][l] = k.k1;
  b.key[2][l] = k.k2;
  b.key[3][l] = k.k3;
  return true;
}

void Load(Lane& lane, Block& b, std::size_t l) {
  lane.cipher = load_block(lane.job->in + lane.next * kBlock);
  b.y[l] = lane.cipher.y ^ lane.x.y;
  b.z[l] = lane.cipher.z ^ lane.x.z;
}

// Takes the lane's decrypted block from b and writes what it holds; false
// once the job is over (its ok set).
bool Finish(Lane& lane, const Block& b, std::size_t l) {
  lane.x = {b.y[l], b.z[l]};
  const Words plain = xor_words(lane.x, lane.prevCipher);
  lane.prevCipher = lane.cipher;
  const std::size_t i = lane.next++;
  if (lane.f.inner(i)) {
    store_block(lane.out + lane.f.payload_index(i * kBlock), plain);
    return true;
  }
  DecryptJob& job = *lane.job;
  if (i == 0) {
    const int32_t payloadLen = first_block_layout(plain.y, job.len, lane.out, job.outLen, lane.f);
    if (payloadLen < 0) {
      job.ok = false;
      return false;
    }
    if (lane.out == nullptr) lane.out = &lane.noPayload;
    job.outLen = payloadLen;
  }
  put_edge_block(lane.f, lane.out, i, plain);
  if (lane.next < lane.f.blocks) return true;
  job.ok = zero_tail(plain);
  return false;
}

// Orders n <= 255 jobs by length, longest first (insertion sort: a chunk is
// small and often nearly sorted already).
void LongestFirst(const DecryptJob* jobs, std::size_t n, unsigned char* order) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = i;
    for (; j > 0 && jobs[order[j - 1]].len < jobs[i].len; --j) order[j] = order[j - 1];
    order[j] = static_cast<unsigned char>(i);
  }
}

}  // namespace

// Every lane takes the next job as soon as its frame ends, so frames of
// unequal length keep all lanes busy. The jobs come longest first, a chunk
// at a time: the short ones fill the lanes at the end and the lanes drain
// together rather than behind one long frame.
void Run(DecryptJob* jobs, std::size_t count, const Kernel& k) {
  constexpr std::size_t kChunk = 64;
  unsigned char order[kChunk];
  std::size_t chunk = 0;  // first job of the chunk in `order`
  std::size_t chunkSize = 0;
  std::size_t taken = 0;  // of the chunk's jobs
  const auto nextJob = [&]() -> DecryptJob* {
    if (taken == chunkSize) {
      chunk += chunkSize;
      if (chunk >= count) return nullptr;
      chunkSize = count - chunk < kChunk ? count - chunk : kChunk;
      LongestFirst(jobs + chunk, chunkSize, order);
      taken = 0;
    }
    return &jobs[chunk + order[taken++]];
  };

  Block b{};
  Lane lanes[kMaxWidth];
  std::size_t active = 0;
  const auto refill = [&](std::size_t l) {
    while (DecryptJob* job = nextJob()) {
      if (Start(lanes[l], *job, b, l)) {
        ++active;
        return;
      }
    }
    lanes[l].job = nullptr;
  };
  for (std::size_t l = 0; l < k.width; ++l) refill(l);
  while (active > 0) {
    for (std::size_t l = 0; l < k.width; ++l) {
      if (lanes[l].job != nullptr) Load(lanes[l], b, l);
    }
    k.decrypt(b);
    for (std::size_t l = 0; l < k.width; ++l) {
      if (lanes[l].job != nullptr && !Finish(lanes[l], b, l)) {
        --active;
        refill(l);
      }
    }
  }
  SecureWipe(b.key, sizeof b.key);
}

}  // namespace lanes

void DecryptBatch(DecryptJob* jobs, std::size_t count) {
  const lanes::KernelList available = lanes::Available();
  if (count < 2 || available.count == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      DecryptJob& job = jobs[i];
      const OrlCrypt cipher(job.key, 0, 0);
      job.ok = cipher.Decrypt(job.in, job.len, job.out, job.outLen);
    }
    return;
  }
  lanes::Run(jobs, count, available.kernels[0]);
}

}  // namespace cw::crypt
