#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/recv_buffer.h"
#include "codec/result_code.h"
#include "sso/sso_data.h"

namespace cw {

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

// What the front of the buffer holds, as one pass sees it.
struct PacketFront {
  enum Kind {
    kNothing,  // empty, fewer than 4 bytes, or a packet not complete yet
    kInvalid,  // a declared total the stream cannot take: report it, remove nothing
    kPacket,   // a complete packet, parsed into the frame
  };
  Kind kind = kNothing;
  int32_t total = 0;       // the declared total (kInvalid, kPacket)
  bool parsed = false;     // kPacket: the packet parsed and decrypted
  std::size_t length = 0;  // kPacket: the bytes it takes (a negative total takes all)
};

// The first half of a pass: reads the front of the buffer, writes the pass's
// log lines up to the parse, and parses a complete packet into `frame` (reset
// first), which then owns its bytes. Removes nothing.
PacketFront ExamineFront(const RecvBuffer& buffer, int32_t maxPackageSize, CSSOData& frame);

// One pass over the front of the buffer: 1 when a packet was consumed, 0 when
// the loop is to stop (nothing complete, stuck, or the sink asked to stop).
// The packet stays at the front of the buffer while the sink has it.
int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink);
// The same, parsing into `frame` (reset first), so that one frame with its
// grown strings serves packet after packet.
int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink, CSSOData& frame);

}  // namespace cw
