#include "codec/receive_loop.h"

#include "platform/log.h"
#include "wire/reader.h"

namespace cw {

PacketFront ExamineFront(const RecvBuffer& buffer, int32_t maxPackageSize, CSSOData& frame) {
  PacketFront front;
  const std::size_t n = buffer.size();
  if (n == 0) {
    CW_LOGI("buffer size is 0, end!");
    return front;
  }
  if (n < 4) {
    CW_LOGE("buffer size < 4");
    return front;
  }
  int32_t total = 0;
  cw::wire::Reader(buffer.data(), n).be32(total);
  front.total = total;
  CW_LOGI("totalsize = %d", total);
  if (total > maxPackageSize) {
    CW_LOGE("totalsize %d > MaxPackagSize %d", total, maxPackageSize);
    front.kind = PacketFront::kInvalid;
    return front;
  }
  if (total == 0) {
    // Removing 0 bytes would repeat this pass for ever: report it like an
    // oversized total and leave the stream stuck.
    CW_LOGE("totalsize %d is not a packet length", total);
    front.kind = PacketFront::kInvalid;
    return front;
  }
  if (total > 0 && static_cast<std::size_t>(total) > n) {
    CW_LOGE("totalsize %d > buffer size %d", total, n > INT32_MAX ? INT32_MAX : static_cast<int>(n));
    return front;
  }

  // The packet is parsed where it lies; the frame copies what it keeps. A
  // negative total fails the parse and counts as more than the buffer holds.
  frame.reset();
  front.kind = PacketFront::kPacket;
  front.parsed = frame.deSerialize(buffer.data(), total);
  front.length = total < 0 ? n : static_cast<std::size_t>(total);
  CW_LOGI("ssoData deserialize done");
  CW_LOGI("uin = %s, cmd = %s", frame.ssoHead.uin.c_str(), frame.reqHead.serviceCmd.c_str());
  return front;
}

int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink) {
  CSSOData frame;
  return ReceivePass(buffer, maxPackageSize, sink, frame);
}

int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink, CSSOData& frame) {
  const PacketFront front = ExamineFront(buffer, maxPackageSize, frame);
  switch (front.kind) {
    case PacketFront::kNothing: return 0;
    case PacketFront::kInvalid:
      sink.invalid(front.total);
      CW_LOGI("call OnInvalidData");
      return 0;
    case PacketFront::kPacket: break;
  }
  const bool goOn = sink.deliver(frame, front.parsed);
  // Only now is the packet removed. A callback may have emptied the buffer
  // meanwhile; consume() removes what there is.
  buffer.consume(front.length);
  return goOn ? 1 : 0;
}

}  // namespace cw
