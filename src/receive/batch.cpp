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

}  // namespace

std::size_t Batch::Totals(const char* front, std::size_t size, int32_t first, int32_t max,
                          std::array<int32_t, kLanes>& totals) {
  totals[0] = first;
  if (first < 0) return 1;
  std::size_t count = 1;
  auto at = static_cast<std::size_t>(first);
  while (count < kLanes && size - at >= 4) {
    const int32_t total = static_cast<int32_t>(cw::wire::LoadBe32(front + at));
    if (total <= 0 || total > max) break;
    const auto bytes = static_cast<std::size_t>(total);
    if (bytes > size - at || at > kBytes || bytes > kBytes - at) break;
    totals[count++] = total;
    at += bytes;
  }
  return count;
}

const Batch::Lane& Batch::take(const char* front, std::size_t size, int32_t total, int32_t max) {
  // A lane decoded before the key store changed (in a callback, or on another
  // thread) may be stale: it is decoded again under what the store holds now,
  // with the packets behind it.
  if (next_ == count_ || !lanes_[next_].frame.responseKeyCurrent()) {
    drop();
    std::array<int32_t, kLanes> totals{};
    const std::size_t count = Totals(front, size, total, max, totals);
    decode(front, totals.data(), count);
    count_ = count;
  }
  return lanes_[next_++];
}

void Batch::decode(const char* front, const int32_t* totals, std::size_t count) {
  // Heads and keys first, then every body that needs it decrypted in one
  // batch, then the plain bodies. The packets are parsed where they lie; the
  // frames copy what they keep.
  std::array<Lane*, kLanes> laneOf{};
  std::size_t jobs = 0;
  const char* packet = front;
  for (std::size_t i = 0; i < count; ++i) {
    Lane& lane = lanes_[i];
    lane.frame.reset();
    const ResponseBody body = lane.frame.openResponse(packet, totals[i]);
    lane.parsed = body.kind == ResponseBody::kClear && lane.frame.readResponseBody(body.data, body.length);
    if (body.kind == ResponseBody::kEncrypted) {
      laneOf[jobs] = &lane;
      jobs_[jobs++] = JobOf(body);
    }
    // Only a batch's last packet may have a negative total (it fails to parse).
    if (totals[i] > 0) packet += totals[i];
  }
  cw::crypt::DecryptBatch(jobs_.data(), jobs);
  for (std::size_t j = 0; j < jobs; ++j) {
    laneOf[j]->parsed = laneOf[j]->frame.readDecryptedBody(jobs_[j].ok, jobs_[j].outLen);
  }
}

}  // namespace cw::receive
