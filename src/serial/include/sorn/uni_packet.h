// One request envelope with its attribute store, encoded as a single block
// with a 4-byte big-endian length prefix that counts itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "brel/buffer.h"
#include "brel/kvi_stream.h"
#include "brel/request_packet.h"
#include "sorn/uni_attribute.h"

namespace sorn {

template <class Writer = brel::BufferWriter, class Reader = brel::BufferReader>
class UniPacket {
 public:
  brel::RequestPacket packet;
  UniAttribute<Writer, Reader> attributes;

  UniPacket() { packet.version = 2; }

  void setRequestId(std::int32_t id) { packet.requestId = id; }
  void setServantName(const std::string& name) { packet.servantName = name; }
  void setFuncName(const std::string& name) { packet.funcName = name; }

  // Replaces out with the length prefix and the envelope's fields. With an
  // empty servant or function name that is the prefix alone, 00 00 00 04.
  void encode(std::string& out) {
    auto& os = attributes.scratchOut;
    os.reset();
    doEncode(os);
    const std::uint32_t n = os.getLength() + 4;
    out.resize(n);
    brel::detail::storeBE32(out.data(), n);
    if (os.getLength() != 0) std::memcpy(out.data() + 4, os.getBuffer(), os.getLength());
  }

  // Writes the envelope's fields, without prefix, structure begin or end,
  // after putting the encoded store into packet.buffer. Writes nothing when
  // the servant or function name is empty.
  void doEncode(brel::KviOutputStream<Writer>& os) {
    if (packet.servantName.empty() || packet.funcName.empty()) return;
    os.reset();
    if (packet.version == 2) {
      os.write(attributes.nestedData, 0);
    } else {
      os.write(attributes.flatData, 0);
    }
    const char* p = os.getBuffer();
    packet.buffer.assign(p, p + os.getLength());
    os.reset();
    packet.writeTo(os);
  }

  // Fills the envelope and the store from an encoded packet. Data shorter
  // than the prefix changes nothing; the prefix itself is not checked, the
  // length given is trusted. A length beyond the reader's 32-bit range is
  // refused in the same way.
  //
  // Returns true when the data held the whole envelope and the whole store;
  // false when it was refused or cut short. A cut-short packet still fills
  // what it reached, as the stream reads do.
  bool decode(const void* data, std::size_t length) {
    if (length < 4 || length > UINT32_MAX) return false;
    auto& is = attributes.scratchIn;
    is.reset();
    is.setBuffer(static_cast<const char*>(data) + 4, static_cast<std::uint32_t>(length - 4));
    packet.readFrom(is);
    const bool envelopeWhole = is.ok();
    attributes.version = packet.version;
    is.reset();
    is.setBuffer(packet.buffer);
    if (packet.version == 2) {
      attributes.nestedData.clear();
      is.read(attributes.nestedData, 0, true);
    } else {
      attributes.flatData.clear();
      is.read(attributes.flatData, 0, true);
    }
    return envelopeWhole && is.ok();
  }
};

}  // namespace sorn
