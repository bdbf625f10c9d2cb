#pragma once

#include <atomic>
#include <cstdint>

namespace cw::receive {

// Whether a receive pass runs, and whether the buffer changed since the
// running pass last looked at it. One pass runs at a time: the receive call
// that starts it runs it to its end and delivers every complete packet,
// including those of chunks that other calls (on other threads, or inside its
// callbacks) append meanwhile, which only mark the pass touched.
//
// Every transition but the pass's own end and stop is made under the
// session's lock. The end is made without it: a pass that found nothing to
// deliver ends unless a call changed the buffer since (a compare-and-swap
// against that call's mark), so a pass that cut the last packet of the buffer
// needs no second look under the lock once the packet is delivered.
class Pass {
 public:
  // Under the lock. True when no pass ran and this call's pass starts; false
  // when one runs, which is marked touched so that it looks again before it
  // ends.
  bool start() {
    if (touch()) return false;
    state_.store(kRunning, std::memory_order_relaxed);
    return true;
  }
  // Under the lock, by a call that changed the buffer (an append, a clear):
  // marks a running pass touched. False when none runs.
  bool touch() {
    // Acquire: a pass that ended is seen with all it did, its sink's reads of
    // the frames included, before a new one starts.
    uint8_t s = state_.load(std::memory_order_acquire);
    while (s != kIdle) {
      if (state_.compare_exchange_weak(s, kTouched, std::memory_order_acquire)) return true;
    }
    return false;
  }
  // Under the lock, by the running pass: it now sees the buffer as it is.
  void look() { state_.store(kRunning, std::memory_order_relaxed); }
  // Without the lock, by the running pass, once a look found nothing to
  // deliver: true when the pass ended; false when a call changed the buffer
  // since that look (the pass must look again, under the lock).
  bool end() {
    uint8_t s = kRunning;
    return state_.compare_exchange_strong(s, kIdle, std::memory_order_release, std::memory_order_relaxed);
  }
  // Ends the running pass whatever came since (its sink stopped it, or it
  // failed): what is still buffered waits for the next receive call.
  void stop() { state_.store(kIdle, std::memory_order_release); }

 private:
  enum : uint8_t { kIdle, kRunning, kTouched };
  std::atomic<uint8_t> state_{kIdle};
};

}  // namespace cw::receive
