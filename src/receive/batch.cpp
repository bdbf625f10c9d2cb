#include "receive/batch.h"

#include "wire/big_endian.h"

namespace cw::receive {
namespace {

// The decryption of a body into the frame's scratch, which has room for all of it.
cw::crypt::DecryptJob JobOf(const ResponseBody& body) {
  cw::crypt::DecryptJob job;
  job.key = body.key;
  job.in = reinterpret_cast<const unsigned char*>(body.data);
  job.len = body.length;
  job.out = body.plain;
  job.outLen = body.length;
  return job;
}

int32_t TotalAt(const char* p) { return static_cast<int32_t>(cw::wire::LoadBe32(p)); }

}  // namespace

std::size_t Batch::Count(const char* front, std::size_t size, int32_t first, int32_t max) {
  if (first < 0) return 1;
  std::size_t count = 1;
  auto at = static_cast<std::size_t>(first);
  while (count < kLanes && size - at >= 4) {
    const int32_t total = TotalAt(front + at);
    if (total <= 0 || total > max) break;
    const auto bytes = static_cast<std::size_t>(total);
    if (bytes > size - at || at > kBytes || bytes > kBytes - at) break;
    ++count;
    at += bytes;
  }
  return count;
}

void Batch::decodeFront(const char* front, std::size_t size, int32_t first, int32_t max) {
  drop();
  const std::size_t count = Count(front, size, first, max);
  // Heads and keys first, then every body that needs it decrypted in one
  // batch, then the plain bodies. The packets are parsed where they lie; the
  // frames copy what they keep.
  std::size_t jobs = 0;
  const char* packet = front;
  int32_t total = first;
  for (std::size_t i = 0; i < count; ++i) {
    Lane& lane = lanes_[i];
    lane.frame.reset();
    const ResponseBody body = lane.frame.openResponse(packet, total);
    lane.parsed = body.kind == ResponseBody::kClear && lane.frame.readResponseBody(body.data, body.length);
    lane.decrypting = body.kind == ResponseBody::kEncrypted;
    if (lane.decrypting) jobs_[jobs++] = JobOf(body);
    // Count() let only a batch of one have a negative total.
    if (i + 1 < count) {
      packet += total;
      total = TotalAt(packet);
    }
  }
  cw::crypt::DecryptBatch(jobs_.data(), jobs);
  const cw::crypt::DecryptJob* done = jobs_.data();
  for (std::size_t i = 0; i < count; ++i) {
    Lane& lane = lanes_[i];
    if (!lane.decrypting) continue;
    lane.parsed = lane.frame.readDecryptedBody(done->ok, done->outLen);
    lane.decrypting = false;
    ++done;
  }
  count_ = count;
}

}  // namespace cw::receive
