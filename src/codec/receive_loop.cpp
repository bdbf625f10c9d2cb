#include "codec/receive_loop.h"

#include <cstddef>

#include "platform/log.h"
#include "wire/reader.h"

namespace cw {

int32_t MapResultCode(int32_t retCode) {
  switch (retCode) {
    case 0: return 1000;
    case 6: return 1002;
    case 9: return 2001;
    case 12: return 2002;
    case 13: return 2003;
    default: return retCode;
  }
}

int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink) {
  CSSOData frame;
  return ReceivePass(buffer, maxPackageSize, sink, frame);
}

int ReceivePass(RecvBuffer& buffer, int32_t maxPackageSize, PacketSink& sink, CSSOData& frame) {
  const std::size_t n = buffer.size();
  if (n == 0) {
    CW_LOGI("buffer size is 0, end!");
    return 0;
  }
  if (n < 4) {
    CW_LOGE("buffer size < 4");
    return 0;
  }
  int32_t total = 0;
  cw::wire::Reader(buffer.data(), n).be32(total);
  CW_LOGI("totalsize = %d", total);
  if (total > maxPackageSize) {
    CW_LOGE("totalsize %d > MaxPackagSize %d", total, maxPackageSize);
    sink.invalid(total);
    CW_LOGI("call OnInvalidData");
    return 0;
  }
  if (total == 0) {
    // Removing 0 bytes would repeat this pass for ever: report it like an
    // oversized total and leave the stream stuck.
    CW_LOGE("totalsize %d is not a packet length", total);
    sink.invalid(total);
    CW_LOGI("call OnInvalidData");
    return 0;
  }
  if (total > 0 && static_cast<std::size_t>(total) > n) {
    CW_LOGE("totalsize %d > buffer size %d", total, n > INT32_MAX ? INT32_MAX : static_cast<int>(n));
    return 0;
  }

  // The packet is parsed where it lies. A negative total fails the parse.
  frame.reset();
  const bool parsed = frame.deSerialize(buffer.data(), total);
  CW_LOGI("ssoData deserialize done");
  CW_LOGI("uin = %s, cmd = %s", frame.ssoHead.uin.c_str(), frame.reqHead.serviceCmd.c_str());
  const bool goOn = sink.deliver(frame, parsed);
  // Only now is the packet removed; a negative total counts as more than the
  // buffer holds. A callback may have emptied the buffer meanwhile.
  buffer.consume(total < 0 ? buffer.size() : static_cast<std::size_t>(total));
  return goOn ? 1 : 0;
}

}  // namespace cw
