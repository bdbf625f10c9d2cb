// sorn::UniPacket::decode on arbitrary bytes. What it decodes must encode and
// decode again to the same values (envelope fields, store version and both
// attribute maps), and encoding must then be stable. A named attribute read
// back as a structure must leave the store untouched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "brel/kvi_stream.h"
#include "fuzz_check.h"
#include "serial/everything.h"
#include "sorn/uni_packet.h"

namespace {

using Packet = sorn::UniPacket<>;

using fuzz::Probe;

auto Fields(const Packet& p) {
  const brel::RequestPacket& r = p.packet;
  return std::tie(r.version, r.byteField, r.intField, r.requestId, r.servantName, r.funcName, r.secondIntField,
                  r.firstStringMap, r.secondStringMap);
}

bool SameStore(const Packet& a, const Packet& b) {
  return a.attributes.getVersion() == b.attributes.getVersion() &&
         a.attributes.getNestedData() == b.attributes.getNestedData() &&
         a.attributes.getFlatData() == b.attributes.getFlatData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Packet first;
  first.decode(data, size);

  // Reading attributes goes through the scratch reader only.
  const auto nestedBefore = first.attributes.getNestedData();
  const auto flatBefore = first.attributes.getFlatData();
  for (const auto& [name, inner] : nestedBefore) {
    Probe probe;
    first.attributes.get(name, probe);
  }
  for (const auto& [name, bytes] : flatBefore) {
    Probe probe;
    first.attributes.get(name, probe);
  }
  FUZZ_CHECK(first.attributes.getNestedData() == nestedBefore && first.attributes.getFlatData() == flatBefore);

  std::string encoded;
  first.encode(encoded);
  FUZZ_CHECK(encoded.size() >= 4);
  const uint32_t prefix = (uint32_t{static_cast<unsigned char>(encoded[0])} << 24) |
                          (uint32_t{static_cast<unsigned char>(encoded[1])} << 16) |
                          (uint32_t{static_cast<unsigned char>(encoded[2])} << 8) |
                          uint32_t{static_cast<unsigned char>(encoded[3])};
  FUZZ_CHECK(prefix == encoded.size());
  if (first.packet.servantName.empty() || first.packet.funcName.empty()) {
    FUZZ_CHECK(encoded.size() == 4);
    return 0;
  }

  // What the codec wrote itself is always whole.
  Packet second;
  FUZZ_CHECK(second.decode(encoded.data(), encoded.size()));
  FUZZ_CHECK(Fields(second) == Fields(first));
  FUZZ_CHECK(SameStore(second, first));

  std::string again;
  second.encode(again);
  FUZZ_CHECK(again == encoded);
  return 0;
}
