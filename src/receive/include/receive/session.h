#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "receive/batch.h"
#include "receive/pass.h"
#include "receive/recv_buffer.h"
#include "sso/sso_data.h"

namespace cw::receive {

// Where a pass hands what it cuts off the stream, one packet at a time. The
// JNI layer builds the Java message and calls back; tests, the fuzzer, the
// simulator harness and the benchmarks record or count.
class Sink {
 public:
  // Under the session's lock, when a receive call starts a pass: whatever
  // must stay the same for the whole pass is taken here.
  virtual void passStarts() {}
  // One complete packet, parsed or not (`parsed` false: the frame holds what
  // the parse reached). The packet is out of the buffer already and the lock
  // is not held. False ends the pass: what is still buffered waits for the
  // next receive call.
  virtual bool deliver(const CSSOData& frame, bool parsed) = 0;
  // A declared total the stream cannot take (above the maximum, or 0). The
  // pass has ended and nothing is removed: the stream stays stuck until clear().
  virtual void invalid(int32_t declaredTotal) = 0;

 protected:
  Sink() = default;
  Sink(const Sink&) = default;
  Sink& operator=(const Sink&) = default;
  ~Sink() = default;
};

// The receive side of one connection: the buffer of received bytes, the
// maximum packet size, the pass and the batch of packets it decodes. Every
// member may be called from any thread; one lock guards the buffer and the
// batch, and is never held while a sink delivers.
//
// A pass hands out the packet at the front of the buffer, taken out of the
// buffer before it is delivered: nothing a sink sees points into the buffer,
// so a clear() or an append meanwhile, on any thread, cannot move it. The
// packet is decoded with the complete packets behind it, their bodies
// decrypted side by side (see Batch); each is still handed out only when it
// reaches the front, under the maximum then current, and decoded again there
// when the key store changed since.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One receive call. Appends `n` bytes, which `write(dst, n)` copies into
  // place, and unless a pass is already running (on another thread, or
  // further up this thread's stack in a callback) runs one to `sink`: every
  // complete packet is delivered, including those of chunks other calls
  // append meanwhile. A call that finds a pass running only appends. One
  // critical section appends, starts the pass (sink.passStarts()) and cuts
  // the first packet; when that packet was the last one buffered and nothing
  // came in while it was delivered, the pass ends without taking the lock
  // again. std::bad_alloc from the buffer's growth leaves the buffer as it
  // was; thrown later, it ends the pass.
  template <typename Write>
  void receive(std::size_t n, Write&& write, Sink& sink) {
    using W = std::remove_reference_t<Write>;
    run(
        n, [](void* w, char* dst, std::size_t k) { (*static_cast<W*>(w))(dst, k); },
        const_cast<void*>(static_cast<const void*>(&write)), sink);
  }
  void receive(const char* bytes, std::size_t n, Sink& sink);

  // Drops everything buffered (the connection closed), a running pass's
  // packets decoded ahead too: none of them is delivered.
  void clear();

  // Runs `f` under the session's lock: what a sink takes in passStarts() is
  // changed here, so that a pass sees it as it was when the pass started.
  template <typename F>
  void exclusive(F&& f) {
    std::lock_guard<std::mutex> held(mutex_);
    f();
  }

  // Applies from the next packet's total on.
  void setMaxPackageSize(int32_t size) { maxPackageSize_.store(size, std::memory_order_relaxed); }
  int32_t maxPackageSize() const { return maxPackageSize_.load(std::memory_order_relaxed); }
  // The bytes received and not yet handed out.
  std::size_t buffered() const {
    std::lock_guard<std::mutex> held(mutex_);
    return recvBuffer.size();
  }

 private:
  using WriteFn = void (*)(void* context, char* dst, std::size_t n);

  // One look at the front of the buffer, against the maximum then current.
  struct Look {
    enum Kind : uint8_t {
      kEmpty,
      kShort,       // fewer than 4 bytes
      kTooLarge,    // a total above the maximum: reported, and the stream stays stuck
      kZero,        // a total of 0, which would never move: reported like one too large
      kIncomplete,  // the packet's bytes are not all there yet
      kPacket,      // a complete packet (a negative total takes everything buffered)
    };
    Kind kind = kEmpty;
    int32_t total = 0;
    int32_t max = 0;
    std::size_t size = 0;  // the bytes buffered
  };
  // What one step of the pass found: a packet to deliver, or nothing.
  struct Step {
    Look look;
    const Batch::Lane* lane = nullptr;  // kPacket: the packet, out of the buffer
    Look rest;                          // kPacket: the front it left behind, as it was then
  };

  void run(std::size_t n, WriteFn write, void* context, Sink& sink);
  // The pass this call started, from its first look (under `held`) to its
  // end: true, with the look that ended it in `last`, or false when the sink
  // stopped it. Returns with the lock released.
  bool runPass(std::unique_lock<std::mutex>& held, Sink& sink, Look& last);
  // Under the lock: one look at the front of the buffer and, when it holds a
  // complete packet, that packet decoded (with the batch behind it) and out
  // of the buffer, and a look at what it left. A look that finds nothing to
  // deliver ends the pass unless the buffer changes before the pass ends.
  Step ParseRecvData();
  static Look LookAt(const char* front, std::size_t size, int32_t max);
  // The lines of a look, as the pass that makes it logs them.
  static void LogLook(const Look& look);
  // After the pass ended on `look`: its lines, and a total the stream cannot
  // take reported to the sink.
  static void Report(const Look& look, Sink& sink);

  mutable std::mutex mutex_;
  RecvBuffer recvBuffer;  // under mutex_
  Pass pass_;
  // Only the running pass decodes into the batch; the lane it hands out is
  // read by the sink without the lock. Which lanes are left is under mutex_
  // (clear() drops them).
  Batch batch_;
  std::atomic<int32_t> maxPackageSize_{0x100000};
};

}  // namespace cw::receive
