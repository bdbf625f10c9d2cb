#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypt/decrypt_batch.h"
#include "sso/sso_data.h"

namespace cw::receive {

// The packets a receive pass decodes at once, their bodies decrypted side by
// side (cw::crypt::DecryptBatch): the packet at the front of the buffer and
// the complete packets right behind it, as the pass will cut them while
// nothing changes, up to kLanes packets and kBytes bytes in all. The first
// packet always goes, whatever its size, so a single packet is a batch of one.
// The bytes bound how long another call's append may wait for the lock.
//
// The lanes not yet handed out hold the packets at the front of the buffer,
// in stream order, until they are handed out or dropped. A lane whose key
// lookup the key store has changed since is stale: the batch is then decoded
// again from the front.
class Batch {
 public:
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kBytes = std::size_t{64} * 1024;

  // One packet of a batch, parsed into its frame (`parsed` false: the frame
  // holds what the parse reached). The frame's scratch takes its decryption.
  struct Lane {
    CSSOData frame;
    bool parsed = false;
    bool decrypting = false;  // while the batch decrypts its body
  };

  // How many packets make the batch at `front` (`size` bytes buffered), whose
  // first packet, of `first` bytes, the pass judged complete under `max`: 1
  // to kLanes. A negative first total takes everything buffered, so nothing
  // follows it.
  static std::size_t Count(const char* front, std::size_t size, int32_t first, int32_t max);

  // The lane of the packet of `total` bytes at `front`: the next one decoded
  // ahead, or the first of a batch decoded now. Valid until the next take().
  const Lane& take(const char* front, std::size_t size, int32_t total, int32_t max) {
    // A lane decoded before the key store changed (in a callback, or on
    // another thread) may be stale: the batch is decoded again from the front
    // under what the store holds now.
    if (next_ == count_ || !lanes_[next_].frame.responseKeyCurrent()) decodeFront(front, size, total, max);
    return lanes_[next_++];
  }
  // Lanes decoded ahead are left to hand out.
  bool ahead() const { return next_ < count_; }
  // The buffer's bytes are gone: no lane is handed out any more.
  void drop() { next_ = count_ = 0; }

 private:
  // Decodes the batch at the front into the lanes, from the first.
  void decodeFront(const char* front, std::size_t size, int32_t first, int32_t max);

  std::array<Lane, kLanes> lanes_;
  std::array<cw::crypt::DecryptJob, kLanes> jobs_{};
  // Lanes [next_, count_) are the packets at the front of the buffer.
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

}  // namespace cw::receive
