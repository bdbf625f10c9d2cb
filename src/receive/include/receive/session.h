#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "crypt/decrypt_batch.h"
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
// maximum packet size, whether a pass runs, and the frames the pass parses
// into. Every member may be called from any thread; one lock guards the
// buffer and the pass, and is never held while a sink delivers.
//
// A pass hands out the packet at the front of the buffer, taken out of the
// buffer before it is delivered: nothing a sink sees points into the buffer,
// so a clear() or an append meanwhile, on any thread, cannot move it. When the
// front holds several complete packets, their bodies are decrypted side by
// side ahead of delivery; each is still handed out only when it reaches the
// front, under the maximum then current, and decrypted again there when the
// key store changed since.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One receive call. Appends `n` bytes, which `write(dst, n)` copies into
  // place, and unless a pass is already running (on another thread, or
  // further up this thread's stack in a callback) runs one to `sink`: every
  // complete packet is delivered, including those of chunks other calls
  // append meanwhile. A call that finds a pass running only appends. One
  // critical section appends, starts the pass (sink.passStarts()) and cuts
  // the first packet. std::bad_alloc from the buffer's growth leaves the
  // buffer as it was; thrown later, it ends the pass.
  template <typename Write>
  void receive(std::size_t n, Write&& write, Sink& sink) {
    using W = std::remove_reference_t<Write>;
    run(
        n, [](void* w, char* dst, std::size_t k) { (*static_cast<W*>(w))(dst, k); },
        const_cast<void*>(static_cast<const void*>(&write)), sink);
  }
  void receive(const char* bytes, std::size_t n, Sink& sink);

  // Drops everything buffered (the connection closed), a running pass's
  // packets decrypted ahead too: none of them is delivered.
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
  std::size_t buffered() const {
    std::lock_guard<std::mutex> held(mutex_);
    return recvBuffer.size();
  }

  // Packets decrypted side by side at most.
  static constexpr std::size_t kLanes = 16;

 private:
  using WriteFn = void (*)(void* context, char* dst, std::size_t n);

  // What one step of the pass hands out.
  struct Step {
    enum Kind { kEnd, kInvalid, kPacket };
    Kind kind = kEnd;
    int32_t total = 0;                // kInvalid: the declared total
    const CSSOData* frame = nullptr;  // kPacket
    bool parsed = false;              // kPacket
  };
  // A packet cut ahead of delivery: its frame, parsed, and the plain body of
  // its decryption.
  struct Lane {
    CSSOData frame;
    bool parsed = false;
    std::string plain;
  };

  void run(std::size_t n, WriteFn write, void* context, Sink& sink);
  // Under the lock: one pass over the front of the buffer. The next packet,
  // parsed and taken out of the buffer, or the end of the pass (the pass is
  // then no longer running), decided with the whole buffer in view.
  Step ParseRecvData();
  // Under the lock: the lane of the complete packet of `total` bytes at the
  // front, decoded ahead or now.
  Lane& decodeFront(int32_t total);
  // Under the lock: cuts the complete packets at the front, up to kLanes and
  // 64 KiB, and decodes them, the bodies decrypted in one batch. Nothing when
  // there are fewer than two.
  void decodeAhead();
  // Hands a step to the sink. False ends the loop.
  bool deliver(const Step& step, Sink& sink);
  void endPass();

  mutable std::mutex mutex_;
  RecvBuffer recvBuffer;      // under mutex_
  bool passRunning_ = false;  // under mutex_
  std::atomic<int32_t> maxPackageSize_{0x100000};
  // Only the running pass touches the lanes; the frame it hands out is read
  // by the sink without the lock. Lanes [aheadNext_, aheadCount_) hold the
  // packets at the front of the buffer, in stream order (under mutex_, which
  // clear() takes to drop them).
  std::array<Lane, kLanes> lanes_;
  std::array<cw::crypt::DecryptJob, kLanes> jobs_{};
  std::size_t aheadNext_ = 0;
  std::size_t aheadCount_ = 0;
};

}  // namespace cw::receive
