#pragma once

#include <cstdint>

#include "codec/recv_buffer.h"
#include "sso/sso_data.h"

namespace cw {

// Result code delivered for a complete packet that did not parse or decrypt.
// Not 1000 (success) and not one of the codes the gateway's result codes map to.
inline constexpr int32_t kResultCodeUndecodable = 1099;

// Maps a response head's result code to the code the Java side sees.
int32_t MapResultCode(int32_t retCode);

// Where the receive loop hands what it cuts off the stream. The JNI layer
// delivers to Java; tests and fuzzers count.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One complete packet, parsed or not. False stops the loop (an exception is
  // pending for the caller); the packet is removed all the same.
  virtual bool deliver(const CSSOData& frame, bool parsed) = 0;
  // A declared total the stream cannot take (above the maximum, or 0). Nothing is
  // removed: the stream stays stuck until the connection closes.
  virtual void invalid(int32_t declaredTotal) = 0;
};

// One pass over the front of the buffer: 1 when a packet was consumed, 0 when
// the loop is to stop (nothing complete, stuck, or the sink asked to stop).
int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink);
// The same, parsing into `frame` (reset first), so that one frame with its
// grown strings serves packet after packet.
int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink, CSSOData& frame);

}  // namespace cw
