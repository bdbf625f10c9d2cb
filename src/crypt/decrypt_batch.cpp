#include "crypt/decrypt_batch.h"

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

// The jobs in the order the lanes take them: longest first, a chunk at a
// time, so that the short ones fill the lanes at the end and the lanes drain
// together rather than behind one long frame.
class Queue {
 public:
  Queue(DecryptJob* jobs, std::size_t count) : jobs_(jobs), count_(count) {}

  // The next job, or null when none is left.
  DecryptJob* Next() {
    if (taken_ == chunkSize_) {
      chunk_ += chunkSize_;
      if (chunk_ >= count_) return nullptr;
      chunkSize_ = count_ - chunk_ < kChunk ? count_ - chunk_ : kChunk;
      // Insertion sort: a chunk is small, and often sorted already.
      for (std::size_t i = 0; i < chunkSize_; ++i) {
        std::size_t j = i;
        for (; j > 0 && jobs_[chunk_ + order_[j - 1]].len < jobs_[chunk_ + i].len; --j) order_[j] = order_[j - 1];
        order_[j] = static_cast<unsigned char>(i);
      }
      taken_ = 0;
    }
    return &jobs_[chunk_ + order_[taken_++]];
  }

 private:
  static constexpr std::size_t kChunk = 64;
  DecryptJob* jobs_;
  std::size_t count_;
  std::size_t chunk_ = 0;  // the chunk's first job
  std::size_t chunkSize_ = 0;
  std::size_t taken_ = 0;  // of the chunk's jobs
  unsigned char order_[kChunk] = {};
};

// Puts the next job that can start on lane l of b; false when none is left.
// A job whose length rules it out fails there (out and outLen untouched).
[[gnu::noinline]] bool Refill(Lane& lane, Queue& queue, Block& b, std::size_t l) {
  lane.job = nullptr;
  while (DecryptJob* job = queue.Next()) {
    if (!framed(job->in, job->len)) {
      job->ok = false;
      continue;
    }
    lane.job = job;
    lane.out = job->out;
    lane.f = Layout{kFixedHead, 0, static_cast<std::size_t>(job->len) / kBlock};
    lane.next = 0;
    lane.prevCipher = {0, 0};
    lane.x = {0, 0};
    const KeyWords k = load_key(job->key);
    b.key[0][l] = k.k0;
    b.key[1][l] = k.k1;
    b.key[2][l] = k.k2;
    b.key[3][l] = k.k3;
    return true;
  }
  return false;
}

// Block `i` of the lane's frame when it is not an inner one: block 0 (the
// layout; the job fails there on a bad pad or too little room), a block
// overlapping the head or the tail, the last block (the zero tail). False
// once the job is over (its ok set).
bool FinishEdge(Lane& lane, Words plain, std::size_t i) {
  DecryptJob& job = *lane.job;
  if (i == 0) {
    const int32_t payloadLen = first_block_layout(plain.y, job.len, lane.out, job.outLen, lane.noPayload, lane.f);
    if (payloadLen < 0) {
      job.ok = false;
      return false;
    }
    job.outLen = payloadLen;
  }
  put_edge_block(lane.f, lane.out, i, plain);
  if (lane.next < lane.f.blocks) return true;
  job.ok = zero_tail(plain);
  return false;
}

}  // namespace

// Every lane takes the next job as soon as its frame ends, so frames of
// unequal length keep all lanes busy.
void Run(DecryptJob* jobs, std::size_t count, const Kernel& k) {
  Queue queue(jobs, count);
  Block b{};
  Lane lanes[kMaxWidth];
  std::size_t active = 0;
  for (std::size_t l = 0; l < k.width; ++l) {
    if (Refill(lanes[l], queue, b, l)) ++active;
  }
  while (active > 0) {
    for (std::size_t l = 0; l < k.width; ++l) {
      Lane& lane = lanes[l];
      if (lane.job == nullptr) continue;
      lane.cipher = load_block(lane.job->in + lane.next * kBlock);
      b.y[l] = lane.cipher.y ^ lane.x.y;
      b.z[l] = lane.cipher.z ^ lane.x.z;
    }
    k.decrypt(b);
    for (std::size_t l = 0; l < k.width; ++l) {
      Lane& lane = lanes[l];
      if (lane.job == nullptr) continue;
      lane.x = {b.y[l], b.z[l]};
      const Words plain = xor_words(lane.x, lane.prevCipher);
      lane.prevCipher = lane.cipher;
      const std::size_t i = lane.next++;
      if (lane.f.inner(i)) {
        store_block(lane.out + lane.f.payload_index(i * kBlock), plain);
      } else if (!FinishEdge(lane, plain, i) && !Refill(lane, queue, b, l)) {
        --active;
      }
    }
  }
  SecureWipe(b.key, sizeof b.key);
}

}  // namespace lanes

void DecryptBatch(DecryptJob* jobs, std::size_t count) {
  lanes::Kernel kernels[lanes::kMaxKernels];
  if (count < 2 || lanes::Available(kernels) == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      DecryptJob& job = jobs[i];
      job.ok = detail::DecryptFrame(job.key, job.in, job.len, job.out, job.outLen);
    }
    return;
  }
  lanes::Run(jobs, count, kernels[0]);
}

}  // namespace cw::crypt
